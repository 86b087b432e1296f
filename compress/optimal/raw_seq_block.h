// Blocks that come with raw sequences: the long-distance matches found for
// them, or a multi-threaded job's share of them. Below the optimal
// strategies the matches are stored as they are and only the gaps between
// them are parsed; from btopt on the optimal parser weighs them itself.
#pragma once

#include "compress/compress_internal.h"

// Returns the literal bytes left at the end of the block. store is read from
// its current position and advanced past the block.
size_t VEXA_parseBlock_withRawSequences(VEXA_RawSequenceStore* store, VEXA_MatchFinderState* ms,
                                        VEXA_SequenceStore* seqStore, u32 rep[3], VEXA_AutoSwitch useRowMatchFinder,
                                        const void* src, size_t srcSize);

// Moves the read position n bytes on, leaving the sequences as they are.
void VEXA_rawStore_skipBytes(VEXA_RawSequenceStore* store, size_t n);

// Moves n bytes on by shortening the sequences themselves; a match remainder
// shorter than minMatch becomes literals of the next sequence.
void VEXA_rawStore_skipSequences(VEXA_RawSequenceStore* store, size_t n, u32 minMatch);
