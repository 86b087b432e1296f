// Dictionary finalisation: raw content becomes a dictionary (magic,
// identifier, entropy tables gathered by compressing the samples, content).
#pragma once

#include <cstddef>

#include "dictionary/dict_params.h"

// The entropy section of a finished dictionary never exceeds this, so its
// header fits in 256 bytes.
#define DICT_ENTROPY_SECTION_MAX 248
#define DICT_HEADER_MAX 256
#define DICT_CONTENT_MIN 8

// Writes the dictionary at the start of dictBuffer and returns its size, or
// an error.  content may lie inside dictBuffer (the trainers pass its end).
size_t DICT_finalizeDictionary(void* dictBuffer, size_t dictBufferCapacity, const void* content, size_t contentSize,
                               const void* samplesBuffer, const size_t* samplesSizes, u32 nbSamples,
                               DICT_Params params);

// Writes the entropy section (Huffman table to repeat offsets) into dst and
// returns its size, or an error.  dst is written only after every sample was
// compressed, so it may overlap the content.
size_t DICT_buildEntropyTables(void* dst, size_t dstCapacity, int compressionLevel, const void* samplesBuffer,
                               const size_t* samplesSizes, u32 nbSamples, const void* content, size_t contentSize,
                               u32 notificationLevel);

// The identifier derived from content when none is requested.
u32 DICT_deriveDictID(const void* content, size_t contentSize);
