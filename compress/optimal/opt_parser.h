// The optimal parser's block parsers (strategies btopt, btultra and
// btultra2), reached through the engine's block-parser table.
#pragma once

#include "compress/compress_internal.h"

struct VEXA_OptimalNode_s {
    i32 price;         // cheapest known cost from the window start, in 1/256 bit
    u32 offCode;       // of the match ending here: 0..2 a repeat code, otherwise distance + 2
    u32 matchLength;   // 0 when the position is reached by a literal
    u32 litLength;     // literals before that match, or the literal run ending here
    u32 rep[3];        // repeat offsets in force after this position
};
VEXA_STATIC_ASSERT(sizeof(VEXA_OptimalNode) == VEXA_OPTIMAL_NODE_SIZE);

#define VEXA_OPT_PARSER(name) \
    size_t name(VEXA_MatchFinderState* ms, VEXA_SequenceStore* seqStore, u32 rep[3], const void* src, size_t srcSize)
VEXA_OPT_PARSER(VEXA_parseBlock_btopt);
VEXA_OPT_PARSER(VEXA_parseBlock_btopt_extSegment);
VEXA_OPT_PARSER(VEXA_parseBlock_btopt_attached);
VEXA_OPT_PARSER(VEXA_parseBlock_btultra);
VEXA_OPT_PARSER(VEXA_parseBlock_btultra_extSegment);
VEXA_OPT_PARSER(VEXA_parseBlock_btultra_attached);
VEXA_OPT_PARSER(VEXA_parseBlock_btultra2);
#undef VEXA_OPT_PARSER
