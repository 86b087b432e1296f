/*
 * Turns dictionary bytes into state a compressor can start from. VEXA_insertDictionary resets the
 * block state, then sorts input by its magic number: raw bytes go straight to the indexing step,
 * while a formatted dictionary first has its entropy tables and repeat offsets parsed, and only
 * the bytes after that header are indexed. The parsing step walks one cursor through the Huffman
 * weights, the offset, match-length and literal-length counts, then three repeat offsets, so the
 * order of those reads is fixed by the format. Each table also gets a repeat mode: valid when it
 * has a code for every symbol it may need, check otherwise.
 */
#include "compress/dict_load.h"

#include "compress/block_parsers.h"
#include "compress/cctx.h"
#include "compress/compress_frame.h"
#include "compress/fse_encode.h"
#include "compress/lazy/lazy_search.h"
#include "compress/optimal/ldm.h"
#include "format/fse_decode.h"
#include "format/huf_decode.h"

namespace {

constexpr u32 kOffMaxSymbol = 31, kOffMaxLog = 8;
constexpr u32 kMLMaxSymbol = 52, kMLMaxLog = 9;
constexpr u32 kLLMaxSymbol = 35, kLLMaxLog = 9;
constexpr u32 kHufMaxLog = 12;

// Laid over the caller's raw workspace, so nothing here is initialised. The three sequence tables
// share norm and buildScratch, and each load overwrites the previous one's counts.
struct EntropyLoadWorkspace {
    alignas(8) byte weightScratch[FSE_DECODE_WEIGHTS_WORKSPACE_SIZE];
    alignas(8) byte buildScratch[FSE_BUILD_CTABLE_WORKSPACE_NEED(kMLMaxSymbol, kMLMaxLog)];
    byte weights[256];
    u32 rankCounts[HUF_TABLELOG_MAX + 1];
    i16 norm[kMLMaxSymbol + 1];
};
VEXA_STATIC_ASSERT(sizeof(EntropyLoadWorkspace) <= VEXA_ENTROPY_WORKSPACE_SIZE);

// Canonical codes from the weights: lengths tableLog + 1 - weight, the
// longest codes numbered first, symbols in order within a length.
void buildHufCTableFromWeights(HUF_CTable* ct, const byte* weights, u32 tableLog) {
    // Indexed by code length. The caller has already refused a tableLog above kHufMaxLog, which
    // keeps the index in bounds.
    u32 nbPerLength[kHufMaxLog + 2] = {0};
    u32 nextCode[kHufMaxLog + 2] = {0};
    for (u32 s = 0; s < 256; s++)
        if (weights[s]) nbPerLength[tableLog + 1 - weights[s]]++;
    u32 start = 0;
    for (u32 len = tableLog; len >= 1; len--) {
        nextCode[len] = start;
        // Halving turns the first free code of one length into the first of the next shorter
        // length. With tableLog 2 and weights 2, 1, 1, length 2 starts at 0 and holds two codes,
        // so length 1 starts at (0 + 2) >> 1 = 1, giving 1, 00 and 01.
        start = (start + nbPerLength[len]) >> 1;
    }
    ct[0] = tableLog;
    for (u32 s = 0; s < 256; s++) {
        u32 const len = weights[s] ? tableLog + 1 - weights[s] : 0;
        u64 entry = len;
        // The code sits in the top bits and its length in the low ones: code 1 of length 2 becomes
        // 1 << 62 with 2 below it.
        if (len) entry |= (u64)nextCode[len]++ << (64 - len);
        ct[1 + s] = entry;
    }
}

bool allCodesPresent(const i16* norm, u32 lastCode) {
    for (u32 s = 0; s <= lastCode; s++)
        if (norm[s] == 0) return false;
    return true;
}

// One count header into ct: the bytes read, or an error. The table covers
// every symbol up to maxSymbol with buildForAll, else the header's own;
// *complete tells whether the header gives every symbol up to maxSymbol.
size_t loadSeqCTable(FSE_CTable* ct, EntropyLoadWorkspace* wk, u32 maxSymbol, u32 maxLog, bool buildForAll,
                     const byte* ip, const byte* end, u32* headerMax, bool* complete) {
    u32 max = maxSymbol;
    u32 tableLog = 0;
    // A header may stop before maxSymbol, and with buildForAll the table builder still reads
    // counts up to there, so the rest must be zero.
    memset(wk->norm, 0, sizeof(wk->norm));
    size_t const h = FSE_readNCount(wk->norm, &max, &tableLog, ip, (size_t)(end - ip));
    if (VEXA_isError(h) || max > maxSymbol || tableLog > maxLog) return VEXA_ERROR(dictionaryCorrupted);
    size_t const b = FSE_buildCTable(ct, wk->norm, buildForAll ? maxSymbol : max, tableLog, wk->buildScratch,
                                     sizeof(wk->buildScratch));
    if (VEXA_isError(b)) return VEXA_ERROR(dictionaryCorrupted);
    *headerMax = max;
    *complete = max >= maxSymbol && allCodesPresent(wk->norm, maxSymbol);
    return h;
}

}  // namespace

size_t VEXA_loadCEntropyFromDict(VEXA_BlockEntropyState* bs, void* workspace, const void* dict, size_t dictSize) {
    EntropyLoadWorkspace* const wk = (EntropyLoadWorkspace*)workspace;
    VEXA_EntropyTables* const e = &bs->entropy;
    const byte* const start = (const byte*)dict;
    const byte* const end = start + dictSize;
    // The magic number and the dictionary identifier take the first 8 bytes; VEXA_insertDictionary
    // reads both, so parsing starts after them.
    if (dictSize < 8) return VEXA_ERROR(dictionaryCorrupted);
    const byte* ip = start + 8;

    e->hufRepeatMode = VEXA_repeat_check;
    {
        u32 nbSymbols = 0, tableLog = 0;
        memset(wk->weights, 0, sizeof(wk->weights));
        size_t const h = HUF_readWeights_default(wk->weights, wk->rankCounts, &nbSymbols, &tableLog, ip,
                                                 (size_t)(end - ip), wk->weightScratch, sizeof(wk->weightScratch));
        // The literal coder needs a code for every byte value it may meet.
        if (VEXA_isError(h) || tableLog > kHufMaxLog || nbSymbols != 256) return VEXA_ERROR(dictionaryCorrupted);
        buildHufCTableFromWeights(e->hufCTable, wk->weights, tableLog);
        bool anyZero = false;
        // A weight of 0 passes the test above but leaves that byte value without a code, so the
        // mode then stays at check.
        for (u32 s = 0; s < 256; s++) anyZero |= wk->weights[s] == 0;
        if (!anyZero) e->hufRepeatMode = VEXA_repeat_valid;
        ip += h;
    }

    u32 offMax = 0, unusedMax = 0;
    bool unusedComplete = false, mlComplete = false, llComplete = false;
    i16 offNorm[kOffMaxSymbol + 1];
    {
        // Built for every offset code: content matched later may lie further back than the header says.
        size_t const h = loadSeqCTable(e->offcodeCTable, wk, kOffMaxSymbol, kOffMaxLog, true, ip, end, &offMax,
                                       &unusedComplete);
        if (VEXA_isError(h)) return h;
        // The next load overwrites wk->norm, while the offset mode can be decided only once the
        // content size is known, after the remaining tables.
        memcpy(offNorm, wk->norm, sizeof(offNorm));
        ip += h;
    }
    {
        size_t const h =
            loadSeqCTable(e->matchlengthCTable, wk, kMLMaxSymbol, kMLMaxLog, false, ip, end, &unusedMax, &mlComplete);
        if (VEXA_isError(h)) return h;
        ip += h;
    }
    {
        size_t const h =
            loadSeqCTable(e->litlengthCTable, wk, kLLMaxSymbol, kLLMaxLog, false, ip, end, &unusedMax, &llComplete);
        if (VEXA_isError(h)) return h;
        ip += h;
    }
    e->matchlengthRepeatMode = mlComplete ? VEXA_repeat_valid : VEXA_repeat_check;
    e->litlengthRepeatMode = llComplete ? VEXA_repeat_valid : VEXA_repeat_check;

    if ((size_t)(end - ip) < 12) return VEXA_ERROR(dictionaryCorrupted);
    u32 reps[3];
    for (int i = 0; i < 3; i++) reps[i] = MEM_read32(ip + 4 * i);
    ip += 12;
    size_t const contentSize = (size_t)(end - ip);

    // Offsets the content can produce need codes up to this one for the table to serve as is.
    u32 const offNeeded = contentSize > 0xFFFDFFFFu ? 31 : VEXA_highbit32((u32)contentSize + 131072);
    e->offcodeRepeatMode =
        (offMax >= offNeeded && allCodesPresent(offNorm, offNeeded)) ? VEXA_repeat_valid : VEXA_repeat_check;

    for (int i = 0; i < 3; i++) {
        // A repeat offset must land inside the content, so a formatted dictionary with no content
        // is refused here whatever its offsets are.
        if (reps[i] == 0 || reps[i] > contentSize) return VEXA_ERROR(dictionaryCorrupted);
        bs->rep.rep[i] = reps[i];
    }
    return (size_t)(ip - start);
}

size_t VEXA_loadRawDictContent(VEXA_MatchFinderState* ms, VEXA_LdmMatcherState* ls, VEXA_Workspace* ws,
                               const VEXA_CCtxParams* params, const void* src, size_t srcSize,
                               VEXA_TableFillMode fillMode) {
    const byte* ip = (const byte*)src;
    const byte* const iend = ip + srcSize;
    bool const ldmOn = params->ldmParams.enable == VEXA_switch_on && ls != nullptr;
    if (srcSize > VEXA_DICT_CONTENT_MAX) {
        // iend stays put, so the bytes kept are the last ones, nearest to the data that follows.
        ip = iend - VEXA_DICT_CONTENT_MAX;
        srcSize = VEXA_DICT_CONTENT_MAX;
    }

    // The window takes in the content first because the indices below are measured from its base.
    VEXA_window_update(&ms->window, ip, srcSize, false);
    ms->loadedDictEnd = params->forceWindow ? 0 : (u32)(iend - ms->window.base);
    ms->prefixOwnSegment = params->prefixOwnSegment;
    if (ldmOn) {
        VEXA_window_update(&ls->window, ip, srcSize, false);
        ls->loadedDictEnd = params->forceWindow ? 0 : (u32)(iend - ls->window.base);
    }
    // The finders below stop 8 bytes before the end, so content this short has no position to
    // index; it still belongs to the window.
    if (srcSize <= 8) return 0;

    VEXA_correctOverflow(ms, ws, params, ip, iend);
    if (ldmOn) VEXA_ldm_insertContent(ls, ip, iend, &params->ldmParams);

    // Every finder indexes with the hash width its parser searches with.
    u32 const strategy = ms->cParams.strategy;
    u32 const minMatch = ms->cParams.minMatch;
    // Swapped in only while filling: a lazy strategy with minMatch 3 indexes with 4, and with 7 it
    // uses 6.
    ms->cParams.minMatch = VEXA_dictHashMinMatch(strategy, minMatch);
    size_t result = 0;
    switch (strategy) {
        case VEXA_fast: VEXA_fillFastHashTable(ms, iend, fillMode); break;
        case VEXA_dfast: VEXA_fillDoubleHashTable(ms, iend, fillMode); break;
        case VEXA_greedy:
        case VEXA_lazy:
        case VEXA_lazy2:
            if (ms->dedicatedDictSearch) {
                VEXA_buildDedicatedDictTables(ms, iend);
            } else if (VEXA_rowMatchFinderUsed(strategy, params->useRowMatchFinder)) {
                // Two bytes for each of the 1 << hashLog entries, cleared before the row finder
                // adds its tags.
                memset(ms->tagTable, 0, (size_t)2 << ms->cParams.hashLog);
                VEXA_row_updateDirect(ms, (u32)(iend - 8 - ms->window.base), VEXA_rowLog(ms->cParams.searchLog),
                                      ms->cParams.minMatch);
            } else {
                VEXA_chain_insertUpTo(ms, iend - 8);
            }
            break;
        case VEXA_btlazy2:
        case VEXA_btopt:
        case VEXA_btultra:
        case VEXA_btultra2: VEXA_tree_update(ms, iend - 8, iend, 0); break;
        default: result = VEXA_ERROR(parameterUnsupported); break;
    }
    // Restored before the error check, so an unsupported strategy also leaves the caller's
    // parameters as they were.
    ms->cParams.minMatch = minMatch;
    if (VEXA_isError(result)) return result;

    // Marks the content as indexed up to its end.
    ms->nextToUpdate = (u32)(iend - ms->window.base);
    return 0;
}

size_t VEXA_insertDictionary(VEXA_BlockEntropyState* bs, VEXA_MatchFinderState* ms, VEXA_LdmMatcherState* ls,
                             VEXA_Workspace* ws, const VEXA_CCtxParams* params, const void* dict, size_t dictSize,
                             VEXA_DictContent dictContentType, VEXA_TableFillMode fillMode, void* workspace) {
    VEXA_resetBlockState(bs);

    // The size test comes first so that the magic number is not read from a shorter buffer.
    bool const hasMagic = dictSize >= 8 && MEM_read32(dict) == VEXA_MAGIC_DICTIONARY;
    // An explicit raw type wins even when the magic number is present; auto falls back to raw only
    // without it.
    if (dictContentType == VEXA_dictContent_raw || (!hasMagic && dictContentType == VEXA_dictContent_auto)) {
        size_t const r = VEXA_loadRawDictContent(ms, ls, ws, params, dict, dictSize, fillMode);
        return VEXA_isError(r) ? r : 0;
    }
    if (!hasMagic) return VEXA_ERROR(dictionaryWrong);

    u32 const dictID = params->fParams.noDictIDFlag ? 0 : MEM_read32((const byte*)dict + 4);
    size_t const headerSize = VEXA_loadCEntropyFromDict(bs, workspace, dict, dictSize);
    if (VEXA_isError(headerSize)) return headerSize;
    // Content of a formatted dictionary is never indexed for long distances.
    size_t const r = VEXA_loadRawDictContent(ms, nullptr, ws, params, (const byte*)dict + headerSize,
                                             dictSize - headerSize, fillMode);
    if (VEXA_isError(r)) return r;
    return dictID;
}
