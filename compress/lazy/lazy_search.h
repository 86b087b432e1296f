// The lazy family: the search routines of its three selection tables, the
// insertions that dictionary loading shares with them, and its block
// parsers, reached through the engine's two parser tables.
#pragma once

#include "compress/compress_internal.h"

typedef size_t (*VEXA_FindBestMatchFn)(VEXA_MatchFinderState* ms, const byte* ip, const byte* iLimit,
                                       size_t* offCode);

typedef struct {
    VEXA_FindBestMatchFn findBestMatch;
} VEXA_MatchSearchEntry;

typedef enum {
    VEXA_searchStructure_chain = 0,
    VEXA_searchStructure_tree = 1,
    VEXA_searchStructure_rows = 2
} VEXA_SearchStructure;

// minMatch and searchLog are clamped to 4..6 (as unsigned values).
static inline u32 VEXA_lazyClamp(u32 v) { return v > 6 ? 6 : v < 4 ? 4 : v; }

extern const VEXA_MatchSearchEntry* const VEXA_chainSearchTable[4][3];
extern const VEXA_MatchSearchEntry* const VEXA_rowSearchTable[4][3][3];
extern const VEXA_MatchSearchEntry* const VEXA_treeSearchTable[4][3];

const VEXA_MatchSearchEntry* VEXA_selectChainSearch(u32 searchLog, u32 minMatch, VEXA_DictMode mode);
const VEXA_MatchSearchEntry* VEXA_selectRowSearch(u32 searchLog, u32 minMatch, VEXA_DictMode mode);
// The cell of the structure's table; any structure but tree and rows
// selects the hash chain.
const VEXA_MatchSearchEntry* VEXA_selectMatchSearch(u32 searchLog, u32 minMatch, VEXA_SearchStructure structure,
                                                    VEXA_DictMode mode);

// Inserts the positions from nextToUpdate up to ip (excluded) into the hash
// chain; returns the chain head for ip.
u32 VEXA_chain_insertUpTo(VEXA_MatchFinderState* ms, const byte* ip);

// The direct row insertion that dictionary loading uses: positions from
// nextToUpdate up to target (excluded), no cache, nothing skipped.
void VEXA_row_updateDirect(VEXA_MatchFinderState* ms, u32 target, u32 rowLog, u32 minMatch);
// Row hashes of up to 8 positions from idx, none beyond limit, into the cache.
void VEXA_row_fillHashCache(VEXA_MatchFinderState* ms, const byte* base, u32 rowLog, u32 minMatch, u32 idx,
                            const byte* limit);

// Sorts the positions from nextToUpdate up to ip (excluded) into the
// binary trees, comparing no byte at or beyond iend; extSegment when the
// window has an older segment (compress/optimal/binary_tree.cpp).
void VEXA_tree_update(VEXA_MatchFinderState* ms, const byte* ip, const byte* iend, int extSegment);

// Builds the bucket tables of a dictionary digested for dedicated search
// over its content up to end (the last 8 positions excluded).
void VEXA_buildDedicatedDictTables(VEXA_MatchFinderState* ms, const void* end);

#define VEXA_LAZY_PARSER(name)                                                                                   \
    size_t name(VEXA_MatchFinderState* ms, VEXA_SequenceStore* seqStore, u32 rep[3], const void* src,          \
                size_t srcSize)
#define VEXA_LAZY_PARSERS_OF(depth)                                                                              \
    VEXA_LAZY_PARSER(VEXA_parseBlock_##depth);                                                                   \
    VEXA_LAZY_PARSER(VEXA_parseBlock_##depth##_extSegment);                                                      \
    VEXA_LAZY_PARSER(VEXA_parseBlock_##depth##_attached);                                                        \
    VEXA_LAZY_PARSER(VEXA_parseBlock_##depth##_attachedDedicated);                                               \
    VEXA_LAZY_PARSER(VEXA_parseBlock_##depth##_rows);                                                            \
    VEXA_LAZY_PARSER(VEXA_parseBlock_##depth##_rows_extSegment);                                                 \
    VEXA_LAZY_PARSER(VEXA_parseBlock_##depth##_rows_attached);                                                   \
    VEXA_LAZY_PARSER(VEXA_parseBlock_##depth##_rows_attachedDedicated);
VEXA_LAZY_PARSERS_OF(greedy)
VEXA_LAZY_PARSERS_OF(lazy)
VEXA_LAZY_PARSERS_OF(lazy2)
#undef VEXA_LAZY_PARSERS_OF
VEXA_LAZY_PARSER(VEXA_parseBlock_btlazy2);
VEXA_LAZY_PARSER(VEXA_parseBlock_btlazy2_extSegment);
VEXA_LAZY_PARSER(VEXA_parseBlock_btlazy2_attached);
