/*
 * Digests a dictionary once into tables and entropy state, and starts frames from the result.
 * Creation picks parameters, allocates one workspace for the record, any copied content and the
 * tables, and has the loader fill them. A frame then attaches the tables, copies them into the
 * context, or, when it is large, loads the content again under parameters of its own. Tables and
 * window refer to the dictionary's bytes, so the CDict and a referenced buffer must outlive the
 * frames that use them. Separate calls store a plain dictionary or prefix in the context.
 */
#include "compress/cdict.h"

#include "compress/cctx.h"
#include "compress/dict_load.h"
#include "format/allocator.h"

// Indexed by strategy: a declared size above the entry favours copying the tables, a smaller or
// equal one attaching them. At index 3, for instance, 20000 bytes attach and 40000 copy.
const size_t VEXA_attachDictSizeCutoffs[VEXA_STRATEGY_MAX + 1] = {8192,  8192,  16384, 32768, 32768,
                                                                  32768, 32768, 32768, 8192,  8192};

namespace {

bool isLazyFamily(u32 strategy) { return strategy >= VEXA_greedy && strategy <= VEXA_lazy2; }

// An explicit switch passes through even for a strategy the row search does not serve, since
// VEXA_rowMatchFinderUsed checks the strategy again.
VEXA_AutoSwitch resolveRowSwitch(VEXA_AutoSwitch requested, const VEXA_CompressionParameters& cp) {
    if (requested != VEXA_switch_auto) return requested;
    return isLazyFamily(cp.strategy) && cp.windowLog >= 15 ? VEXA_switch_on : VEXA_switch_off;
}

// The dedicated flag is both request and answer. Dedicated search needs a lazy-family strategy, a
// hashLog above chainLog and a chainLog of at most 24. The hash table is first made four times
// larger, and the caller's overrides come after that and may undo it. If the conditions fail, the
// flag is cleared and ordinary CDict parameters are returned, so the caller must read the flag
// afterwards.
VEXA_CompressionParameters cdictParams(const VEXA_CCtxParams* params, size_t dictSize, bool* dedicated) {
    if (*dedicated) {
        VEXA_CompressionParameters cp = VEXA_getCParams(params->compressionLevel, 0, dictSize, VEXA_cpMode_makeCDict);
        if (isLazyFamily(cp.strategy)) cp.hashLog += 2;
        VEXA_overrideCParams(&cp, &params->cParams);
        if (isLazyFamily(cp.strategy) && cp.hashLog > cp.chainLog && cp.chainLog <= 24) return cp;
        *dedicated = false;
    }
    return VEXA_resolveCParams(params, VEXA_CONTENTSIZE_UNKNOWN, dictSize, VEXA_cpMode_makeCDict);
}

// Must match what VEXA_resetMatchFinderState reserves for a CDict: no hashTable3, no parser
// arrays, and no tags when the search is dedicated. Counting too little could make creation fail.
size_t cdictTablesSize(const VEXA_CompressionParameters& cp, VEXA_AutoSwitch rowSwitch, bool dedicated) {
    size_t const hSize = (size_t)1 << cp.hashLog;
    size_t size = VEXA_ws_alignedSize(hSize * sizeof(u32));
    if (VEXA_hasChainTable(cp.strategy, rowSwitch, dedicated))
        size += VEXA_ws_alignedSize(((size_t)1 << cp.chainLog) * sizeof(u32));
    if (VEXA_rowMatchFinderUsed(cp.strategy, rowSwitch) && !dedicated) size += VEXA_ws_alignedSize(2 * hSize);
    return size;
}

// Sizes come from the source, so the destination must be laid out with the same hashLog, chainLog
// and row switch. A CDict has no hashTable3 to copy; the context's is zeroed because it was
// reserved without cleaning.
void copyCDictTables(VEXA_MatchFinderState* dst, const VEXA_MatchFinderState* src, VEXA_AutoSwitch rowSwitch) {
    const VEXA_CompressionParameters& cp = src->cParams;
    size_t const hSize = (size_t)1 << cp.hashLog;
    memcpy(dst->hashTable, src->hashTable, hSize * sizeof(u32));
    if (dst->chainTable != nullptr && src->chainTable != nullptr)
        memcpy(dst->chainTable, src->chainTable, ((size_t)1 << cp.chainLog) * sizeof(u32));
    if (dst->tagTable != nullptr && src->tagTable != nullptr && VEXA_rowMatchFinderUsed(cp.strategy, rowSwitch))
        memcpy(dst->tagTable, src->tagTable, 2 * hSize);
    if (dst->hashTable3 != nullptr) memset(dst->hashTable3, 0, ((size_t)1 << dst->hashLog3) * sizeof(u32));
}

}  // namespace

VEXA_CDict* VEXA_createCDict_reporting(const void* dict, size_t dictSize, VEXA_DictOwnership ownership,
                                       VEXA_DictContent contentType, const VEXA_CCtxParams* params,
                                       VEXA_Allocator allocator, size_t* error) {
    size_t unusedError;
    if (error == nullptr) error = &unusedError;
    *error = VEXA_ERROR(memoryAllocation);
    if (VEXA_Allocator_isHalfSet(allocator)) return nullptr;
    if (dict == nullptr) dictSize = 0;

    bool dedicated = params->dedicatedDictSearch != 0;
    VEXA_CompressionParameters const cp = cdictParams(params, dictSize, &dedicated);
    VEXA_AutoSwitch const rowSwitch = resolveRowSwitch(params->useRowMatchFinder, cp);
    bool const copyContent = ownership == VEXA_dictCopied && dictSize > 0;

    size_t const objects = VEXA_ws_alignUp(sizeof(VEXA_CDict), VEXA_WS_OBJECT_ALIGNMENT) +
                           (copyContent ? VEXA_ws_alignUp(dictSize, VEXA_WS_OBJECT_ALIGNMENT) : 0) +
                           VEXA_ws_alignUp(VEXA_ENTROPY_WORKSPACE_SIZE, VEXA_WS_OBJECT_ALIGNMENT);
    size_t const wsSize = objects + cdictTablesSize(cp, rowSwitch, dedicated) + VEXA_WS_SLACK;
    // The record lives inside the workspace it describes, so the workspace starts as a local and
    // is copied into the record once that is zeroed. Later reservations must go through cws,
    // because the local no longer follows them. Before the record exists a failure frees the
    // local; from then on VEXA_freeCDict does the whole release.
    VEXA_Workspace ws;
    if (VEXA_isError(VEXA_ws_create(&ws, wsSize, allocator))) return nullptr;
    VEXA_CDict* const cdict = (VEXA_CDict*)VEXA_ws_reserveObject(&ws, sizeof(VEXA_CDict));
    if (cdict == nullptr) {
        VEXA_ws_free(&ws, allocator);
        return nullptr;
    }
    memset(cdict, 0, sizeof(*cdict));
    cdict->workspace = ws;
    cdict->allocator = allocator;
    VEXA_Workspace* const cws = &cdict->workspace;

    if (copyContent) {
        void* const copy = VEXA_ws_reserveObject(cws, dictSize);
        if (copy == nullptr) {
            VEXA_freeCDict(cdict);
            return nullptr;
        }
        memcpy(copy, dict, dictSize);
        cdict->dictContent = copy;
    } else {
        cdict->dictContent = dictSize ? dict : nullptr;
    }
    cdict->dictContentSize = dictSize;
    cdict->dictContentType = contentType;
    cdict->entropyWorkspace = (u32*)VEXA_ws_reserveObject(cws, VEXA_ENTROPY_WORKSPACE_SIZE);
    cdict->compressionLevel = params->compressionLevel;
    cdict->useRowMatchFinder = rowSwitch;

    VEXA_BlockEntropyState* const es = &cdict->entropyState;
    VEXA_resetBlockState(es);

    // Set before the table layout, which reads it: a dedicated dictionary gets a chain table and
    // no tag rows.
    cdict->matchState.dedicatedDictSearch = dedicated;
    if (cdict->entropyWorkspace == nullptr ||
        VEXA_isError(VEXA_resetMatchFinderState(&cdict->matchState, cws, &cp, rowSwitch, VEXA_tables_zero, 1,
                                                VEXA_resetTarget_cdict))) {
        VEXA_freeCDict(cdict);
        return nullptr;
    }

    // Content this short is refused when a full dictionary is demanded. Otherwise the CDict is
    // valid but nothing is loaded, its window stays empty, and VEXA_startFromCDict attaches no
    // tables.
    if (dictSize <= 7) {
        if (contentType == VEXA_dictContent_full) {
            VEXA_freeCDict(cdict);
            *error = VEXA_ERROR(dictionaryWrong);
            return nullptr;
        }
        cdict->dictID = 0;
        *error = 0;
        return cdict;
    }
    // The loader has to see the parameters the tables were laid out for, which can differ from the
    // requested ones.
    VEXA_CCtxParams loadParams = *params;
    loadParams.cParams = cp;
    loadParams.useRowMatchFinder = rowSwitch;
    size_t const dictID = VEXA_insertDictionary(es, &cdict->matchState, nullptr, cws, &loadParams, cdict->dictContent,
                                                dictSize, contentType, VEXA_tableFill_full, cdict->entropyWorkspace);
    if (VEXA_isError(dictID)) {
        VEXA_freeCDict(cdict);
        *error = dictID;
        return nullptr;
    }
    cdict->dictID = (u32)dictID;
    *error = 0;
    return cdict;
}

VEXA_CDict* VEXA_createCDict(const void* dict, size_t dictSize, VEXA_DictOwnership ownership,
                             VEXA_DictContent contentType, const VEXA_CCtxParams* params, VEXA_Allocator allocator) {
    return VEXA_createCDict_reporting(dict, dictSize, ownership, contentType, params, allocator, nullptr);
}

VEXA_CDict* VEXA_createCDict(const void* dict, size_t dictSize, int compressionLevel) {
    VEXA_CCtxParams params;
    memset(&params, 0, sizeof(params));
    params.compressionLevel = compressionLevel;
    return VEXA_createCDict(dict, dictSize, VEXA_dictCopied, VEXA_dictContent_auto, &params,
                            VEXA_Allocator{nullptr, nullptr, nullptr});
}

size_t VEXA_freeCDict(VEXA_CDict* cdict) {
    if (cdict == nullptr) return 0;
    // The record normally lives inside its own workspace: copy what the
    // release needs before the memory goes.
    VEXA_Allocator const allocator = cdict->allocator;
    VEXA_Workspace ws = cdict->workspace;
    bool const inWorkspace = VEXA_ws_owns(&ws, cdict);
    VEXA_ws_free(&ws, allocator);
    if (!inWorkspace) VEXA_Allocator_free(cdict, &allocator);
    return 0;
}

// A dedicated CDict is attached whatever the settings say. For the others an unknown size attaches
// unless a copy or forceWindow is asked for, and VEXA_attach_always overrides the size cutoff but
// not forceWindow.
bool VEXA_cdictCopiedForFrame(const VEXA_CDict* cdict, const VEXA_CCtxParams* params, u64 pledgedSrcSize) {
    if (cdict->matchState.dedicatedDictSearch) return false;
    bool const large = pledgedSrcSize != VEXA_CONTENTSIZE_UNKNOWN && params->dictAttachMode != VEXA_attach_always &&
                       pledgedSrcSize > VEXA_attachDictSizeCutoffs[cdict->matchState.cParams.strategy];
    return large || params->dictAttachMode == VEXA_attach_copy || params->forceWindow;
}

size_t VEXA_startFromCDict(VEXA_CCtx* cctx, const VEXA_CDict* cdict, const VEXA_CCtxParams* params,
                           u64 pledgedSrcSize, VEXA_BufferPolicy bufferPolicy) {
    VEXA_CCtxParams p = *params;
    const VEXA_MatchFinderState* const dms = &cdict->matchState;
    p.useRowMatchFinder = cdict->useRowMatchFinder;

    if (!VEXA_cdictCopiedForFrame(cdict, params, pledgedSrcSize)) {
        VEXA_CompressionParameters cp = dms->cParams;
        // Takes back the factor of four that creation gave a dedicated hash table, so 19 becomes
        // 17 for the frame's own table; values from 2 to 7 give 6.
        if (dms->dedicatedDictSearch && isLazyFamily(cp.strategy))
            cp.hashLog = (cp.hashLog >= 2 && cp.hashLog <= 7) ? 6 : cp.hashLog - 2;
        VEXA_adjustCParams(&cp, pledgedSrcSize, cdict->dictContentSize, VEXA_cpMode_attach);
        cp.windowLog = params->cParams.windowLog;
        p.cParams = cp;
        VEXA_FORWARD_IF_ERROR(VEXA_resetCCtx(cctx, &p, pledgedSrcSize, 0, VEXA_tables_zero, bufferPolicy));
        // The end of the dictionary's index range, equal to dictLimit when nothing was loaded. If
        // it is 5002, a frame window starting at 2 is moved up to 5002, while one already at 9000
        // stays.
        u32 const cdictEnd = (u32)(dms->window.nextSrc - dms->window.base);
        if (cdictEnd != dms->window.dictLimit) {
            VEXA_MatchFinderState* const ms = &cctx->matchState;
            ms->dictMatchState = dms;
            // The frame's indices start after the dictionary's, so the two ranges never overlap.
            if (ms->window.dictLimit < cdictEnd) {
                ms->window.nextSrc = ms->window.base + cdictEnd;
                ms->window.dictLimit = cdictEnd;
                ms->window.lowLimit = cdictEnd;
            }
            ms->loadedDictEnd = ms->window.dictLimit;
        }
    } else {
        // The copy needs equal table sizes, so the compression parameters other than the window
        // come from the CDict. The tables may be reserved dirty because the copy fills them before
        // they are marked clean. The window is taken over as well, since the entries are indices
        // from the dictionary's base.
        VEXA_CompressionParameters cp = dms->cParams;
        cp.windowLog = params->cParams.windowLog;
        p.cParams = cp;
        VEXA_FORWARD_IF_ERROR(VEXA_resetCCtx(cctx, &p, pledgedSrcSize, 0, VEXA_tables_leaveDirty, bufferPolicy));
        VEXA_MatchFinderState* const ms = &cctx->matchState;
        copyCDictTables(ms, dms, cdict->useRowMatchFinder);
        VEXA_ws_markTablesClean(&cctx->workspace);
        ms->window = dms->window;
        ms->loadedDictEnd = dms->loadedDictEnd;
        ms->nextToUpdate = dms->nextToUpdate;
    }
    // Has to follow the reset, which zeroes the ID and size and returns prevCBlock to its starting
    // state.
    cctx->dictID = cdict->dictID;
    cctx->dictContentSize = cdict->dictContentSize;
    memcpy(cctx->prevCBlock, &cdict->entropyState, sizeof(*cctx->prevCBlock));
    return 0;
}

size_t VEXA_compressBegin_usingCDict(VEXA_CCtx* cctx, const VEXA_CDict* cdict, VEXA_FrameParameters fParams,
                                     unsigned long long pledgedSrcSize) {
    if (cdict == nullptr) return VEXA_ERROR(dictionaryWrong);
    u64 const pledged = pledgedSrcSize;
    bool const known = pledged != VEXA_CONTENTSIZE_UNKNOWN;
    // A large frame is better served by its own level's parameters, with
    // the content loaded again.
    bool const ownParams = !(known && pledged >= 131072 && pledged >= 6 * (u64)cdict->dictContentSize &&
                             cdict->compressionLevel != 0);
    // ownParams stands for the CDict's parameters, not the frame's. With 30000 bytes of content
    // the sixfold limit is 180000: a declared 150000 keeps them, while 200000 gets new ones for
    // the level. Level 0 keeps them at any size.
    VEXA_CCtxParams p;
    memset(&p, 0, sizeof(p));
    p.cParams = ownParams ? cdict->matchState.cParams
                          : VEXA_getCParams(cdict->compressionLevel, pledged, cdict->dictContentSize,
                                            VEXA_cpMode_unspecified);
    p.fParams = fParams;
    p.compressionLevel = cdict->compressionLevel;
    u32 const strategy = p.cParams.strategy;
    u32 const windowLog = p.cParams.windowLog;
    // These switches are decided from the window before it is enlarged below; VEXA_startFromCDict
    // later replaces the row switch with the CDict's.
    p.useRowMatchFinder = resolveRowSwitch(VEXA_switch_auto, p.cParams);
    p.useBlockSplitter = strategy >= VEXA_btopt && windowLog >= 17 ? VEXA_switch_on : VEXA_switch_off;
    p.ldmParams.enable = strategy >= VEXA_btopt && windowLog >= 27 ? VEXA_switch_on : VEXA_switch_off;
    if (known) {
        // Raises the window to cover a known source, counted up to 512 KiB. For 100000 bytes the
        // highest set bit of 99999 is 16, which gives 17; taking 1 off first keeps 65536 at 16.
        // Sizes 0 and 1 are set apart because zero has no highest bit.
        u64 const limited = VEXA_MIN(pledged, (u64)524288);
        u32 const limitedLog = limited > 1 ? VEXA_highbit32((u32)limited - 1) + 1 : 1;
        p.cParams.windowLog = VEXA_MAX(p.cParams.windowLog, limitedLog);
    }

    if (cdict->dictContentSize > 0 && ownParams) return VEXA_startFromCDict(cctx, cdict, &p, pledged, VEXA_buffers_none);

    // The content size is passed along so that a very large dictionary makes the indices start
    // over before it is loaded.
    VEXA_FORWARD_IF_ERROR(
        VEXA_resetCCtx(cctx, &p, pledged, cdict->dictContentSize, VEXA_tables_zero, VEXA_buffers_none));
    if (cdict->dictContent == nullptr || cdict->dictContentSize <= 7) {
        if (cdict->dictContentType == VEXA_dictContent_full) return VEXA_ERROR(dictionaryWrong);
        cctx->dictID = 0;
    } else {
        size_t const dictID = VEXA_insertDictionary(
            cctx->prevCBlock, &cctx->matchState, &cctx->ldmState, &cctx->workspace, &cctx->appliedParams,
            cdict->dictContent, cdict->dictContentSize, cdict->dictContentType, VEXA_tableFill_fast,
            cctx->entropyWorkspace);
        if (VEXA_isError(dictID)) return dictID;
        cctx->dictID = (u32)dictID;
    }
    cctx->dictContentSize = cdict->dictContentSize;
    return 0;
}

// Keeps a private copy and builds no CDict here. The previous dictionary or prefix is dropped
// first, so a null or empty dictionary serves to clear it, and after a failed allocation the
// context has none.
size_t VEXA_CCtx_loadDictionary(VEXA_CCtx* cctx, const void* dict, size_t dictSize) {
    if (cctx->streamStage != VEXA_cstage_init) return VEXA_ERROR(stageWrong);
    VEXA_dropDictionaries(cctx);
    if (dict == nullptr || dictSize == 0) return 0;
    void* const copy = VEXA_Allocator_alloc(dictSize, &cctx->allocator);
    if (copy == nullptr) return VEXA_ERROR(memoryAllocation);
    memcpy(copy, dict, dictSize);
    cctx->localDict.dictBuffer = copy;
    cctx->localDict.dict = copy;
    cctx->localDict.dictSize = dictSize;
    cctx->localDict.dictContentType = VEXA_dictContent_auto;
    return 0;
}

// Nothing is copied, so the caller must keep the prefix alive while the context may use it. It is
// stored as raw content, not to be parsed as a formatted dictionary. An empty prefix just clears
// what was set before.
size_t VEXA_CCtx_refPrefix(VEXA_CCtx* cctx, const void* prefix, size_t prefixSize) {
    if (cctx->streamStage != VEXA_cstage_init) return VEXA_ERROR(stageWrong);
    VEXA_dropDictionaries(cctx);
    if (prefix != nullptr && prefixSize > 0) {
        cctx->prefixDict.dict = prefix;
        cctx->prefixDict.dictSize = prefixSize;
        cctx->prefixDict.dictContentType = VEXA_dictContent_raw;
    }
    return 0;
}
