// The block parsers of the fast and double-fast strategies and the routines
// that index content into their tables ahead of parsing.
#pragma once

#include "compress/compress_internal.h"

// Returns how many bytes at the end of src no sequence covers; the caller copies them as the last
// literals. rep is the next block's offset history, which arrives holding the previous block's
// values.
size_t VEXA_parseBlock_fast(VEXA_MatchFinderState* ms, VEXA_SequenceStore* seqStore, u32 rep[3], const void* src,
                            size_t srcSize);
size_t VEXA_parseBlock_fast_attached(VEXA_MatchFinderState* ms, VEXA_SequenceStore* seqStore, u32 rep[3],
                                     const void* src, size_t srcSize);
// Chosen when the window's lowLimit lies below its dictLimit, ahead of any attached dictionary.
size_t VEXA_parseBlock_fast_extSegment(VEXA_MatchFinderState* ms, VEXA_SequenceStore* seqStore, u32 rep[3],
                                       const void* src, size_t srcSize);
// Takes an extra n, so its signature does not fit the parser tables and it cannot be placed in
// them.
size_t VEXA_parseBlock_fast_extSegment_generic(VEXA_MatchFinderState* ms, VEXA_SequenceStore* seqStore, u32 rep[3],
                                               const void* src, size_t srcSize, u32 n);
void VEXA_fillFastHashTable(VEXA_MatchFinderState* ms, const void* end, VEXA_TableFillMode mode);

size_t VEXA_parseBlock_dfast(VEXA_MatchFinderState* ms, VEXA_SequenceStore* seqStore, u32 rep[3], const void* src,
                             size_t srcSize);
// The dispatch table has no dedicated-search form of this parser; that combination is refused.
size_t VEXA_parseBlock_dfast_attached(VEXA_MatchFinderState* ms, VEXA_SequenceStore* seqStore, u32 rep[3],
                                      const void* src, size_t srcSize);
size_t VEXA_parseBlock_dfast_extSegment(VEXA_MatchFinderState* ms, VEXA_SequenceStore* seqStore, u32 rep[3],
                                        const void* src, size_t srcSize);
size_t VEXA_parseBlock_dfast_extSegment_generic(VEXA_MatchFinderState* ms, VEXA_SequenceStore* seqStore,
                                                u32 rep[3], const void* src, size_t srcSize, u32 n);
void VEXA_fillDoubleHashTable(VEXA_MatchFinderState* ms, const void* end, VEXA_TableFillMode mode);
