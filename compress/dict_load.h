// Loading dictionary content into a finder state and a dictionary's
// entropy tables into a block entropy state: the one place every match
// finder's dictionary indexing is reached from.
#pragma once

#include "compress/compress_internal.h"

// Content beyond this many bytes is cut to its tail: indices must stay
// below the overflow-correction limit.
#define VEXA_DICT_CONTENT_MAX 0xDFFFFFFFu

// The hash width dictionary content is indexed with for a strategy: it must
// be the width that strategy's parser searches with, or matches into the
// dictionary are silently lost. Fast and double-fast hash 5, 6 or 7 bytes
// for those minimum matches and 4 otherwise; every other finder clamps the
// minimum match to 4..6.
static inline u32 VEXA_dictHashMinMatch(u32 strategy, u32 minMatch) {
    if (strategy == VEXA_fast || strategy == VEXA_dfast) return (minMatch >= 5 && minMatch <= 7) ? minMatch : 4;
    return minMatch < 4 ? 4 : minMatch > 6 ? 6 : minMatch;
}

// Reads the entropy section of a dictionary-format buffer into bs:
// the header's size (up to the content), or VEXA_error_dictionaryCorrupted.
// workspace: VEXA_ENTROPY_WORKSPACE_SIZE bytes, 8-byte aligned.
size_t VEXA_loadCEntropyFromDict(VEXA_BlockEntropyState* bs, void* workspace, const void* dict, size_t dictSize);

// Adds raw content to the window of ms (and of ls with long-distance
// matching on) and indexes it for the strategy of ms->cParams. 0, or
// VEXA_error_parameterUnsupported for a strategy whose finder is not built.
size_t VEXA_loadRawDictContent(VEXA_MatchFinderState* ms, VEXA_LdmMatcherState* ls, VEXA_Workspace* ws,
                               const VEXA_CCtxParams* params, const void* src, size_t srcSize,
                               VEXA_TableFillMode fillMode);

// Loads a dictionary of any content type: the dictionary identifier (0 for
// raw content or with noDictIDFlag), or an error.
size_t VEXA_insertDictionary(VEXA_BlockEntropyState* bs, VEXA_MatchFinderState* ms, VEXA_LdmMatcherState* ls,
                             VEXA_Workspace* ws, const VEXA_CCtxParams* params, const void* dict, size_t dictSize,
                             VEXA_DictContent dictContentType, VEXA_TableFillMode fillMode, void* workspace);
