// The legacy trainer: dictionary content made of the byte strings that
// repeat across the samples, found over a suffix array of the sample text and
// ranked by the bytes they would save.
#pragma once

#include <cstddef>

#include "dictionary/dict_params.h"

// One candidate segment of the working copy.  Element 0 of a segment list is
// its header: pos = elements in use including itself, length 0, savings
// 0xFFFFFFFF (above every segment, so insertion stops there).
struct DICT_SegmentItem {
    u32 pos;
    u32 length;
    u32 savings;
};

// Pseudo-random bytes behind the copy of the samples; the same every time.
void DICT_fillNoise(void* buffer, size_t length);

// Writes the dictionary at the start of dictBuffer and returns its size, 0
// when the samples hold fewer than 512 bytes, or an error.
size_t DICT_trainLegacy(void* dictBuffer, size_t dictBufferCapacity, const void* samplesBuffer,
                        const size_t* samplesSizes, u32 nbSamples, DICT_LegacyParams params);

// Merges segment into an overlapping entry of list (never the one at skip)
// and returns that entry's index, or 0 when none overlaps.  text is the
// working copy of textSize bytes the positions refer to.
u32 DICT_tryMergeSegment(DICT_SegmentItem* list, DICT_SegmentItem segment, u32 skip, const byte* text,
                         size_t textSize);

// Adds segment to list (room for capacity elements, header included), or
// merges it and then whatever the merged entry now overlaps.
void DICT_insertSegment(DICT_SegmentItem* list, u32 capacity, DICT_SegmentItem segment, const byte* text,
                        size_t textSize);
