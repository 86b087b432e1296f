// Decompression dictionaries: the dictionary format as the decoder reads
// it, digested copies, and how a context takes one.
#include "format/allocator.h"
#include "format/decompress_internal.h"
#include "format/fse_decode.h"

namespace {

// Reads one sequence-code count header and builds its table; the bytes
// used or an error.
size_t loadSeqTable(VEXA_SeqDTable* table, u32 maxCode, u32 maxTableLog, const u32* baseline,
                    const u8* extraBits, const byte* ip, size_t size, u32* workspace) {
    // Sized for match length codes, which run to 52; literal lengths stop at 35 and offsets at 31,
    // so one array serves all three tables.
    i16 counts[VEXA_ML_MAX_SYMBOL + 1];
    u32 maxSymbol = maxCode;
    u32 tableLog = 0;
    size_t const h = FSE_readNCount(counts, &maxSymbol, &tableLog, ip, size);
    // The log must be bounded before building: a log of 9 gives 512 cells, all that VEXA_SeqDTable
    // holds, and a log of 10 would write past them.
    if (VEXA_isError(h) || maxSymbol > maxCode || tableLog > maxTableLog)
        return VEXA_ERROR(dictionaryCorrupted);
    VEXA_buildSeqDTable_default(table, counts, maxSymbol, baseline, extraBits, tableLog, workspace);
    return h;
}

}  // namespace

// Walks the entropy part in stored order: Huffman table, offsets, match lengths, literal lengths,
// then three repeat offsets. Returns the distance from the dictionary's start to its content.
// After an error, entropy may be partly filled.
size_t VEXA_loadDEntropyFromDict(VEXA_EntropyDTables* entropy, const void* dict, size_t dictSize) {
    if (dictSize <= 8) return VEXA_ERROR(dictionaryCorrupted);
    const byte* const start = (const byte*)dict;
    const byte* const end = start + dictSize;
    const byte* ip = start + 8;

    // The sequence tables are not built yet, so their storage serves as scratch.
    size_t const hSize = HUF_readDoubleSymbolTable(entropy->hufTable, ip, (size_t)(end - ip),
                                                   &entropy->seq.litLengthTable, sizeof(entropy->seq.litLengthTable));
    if (VEXA_isError(hSize)) return VEXA_ERROR(dictionaryCorrupted);
    ip += hSize;

    size_t r = loadSeqTable(&entropy->seq.offsetTable, VEXA_OF_MAX_SYMBOL, VEXA_OF_MAX_TABLELOG, VEXA_offsetBaseline,
                            VEXA_offsetExtraBits, ip, (size_t)(end - ip), entropy->fseWorkspace);
    if (VEXA_isError(r)) return r;
    ip += r;
    r = loadSeqTable(&entropy->seq.matchLengthTable, VEXA_ML_MAX_SYMBOL, VEXA_ML_MAX_TABLELOG, VEXA_matchLengthBaseline,
                     VEXA_matchLengthExtraBits, ip, (size_t)(end - ip), entropy->fseWorkspace);
    if (VEXA_isError(r)) return r;
    ip += r;
    r = loadSeqTable(&entropy->seq.litLengthTable, VEXA_LL_MAX_SYMBOL, VEXA_LL_MAX_TABLELOG, VEXA_litLengthBaseline,
                     VEXA_litLengthExtraBits, ip, (size_t)(end - ip), entropy->fseWorkspace);
    if (VEXA_isError(r)) return r;
    ip += r;

    if ((size_t)(end - ip) < 12) return VEXA_ERROR(dictionaryCorrupted);
    size_t const contentSize = (size_t)(end - ip) - 12;
    for (int i = 0; i < 3; i++) {
        u32 const rep = MEM_read32(ip);
        ip += 4;
        // A repeat offset reaches back from the end of the content, so it must lie in
        // 1..contentSize. With 112 bytes left before the loop, contentSize is 100 and a value of
        // 101 is rejected.
        if (rep == 0 || rep > contentSize) return VEXA_ERROR(dictionaryCorrupted);
        entropy->rep[i] = rep;
    }
    return (size_t)(ip - start);
}

// Copies the bytes, so the caller need not keep dict. Without the magic number the dictionary is
// raw content with ID 0 and no entropy tables; with it, the tables must parse or the result is
// nullptr, the same as for a failed allocation.
VEXA_DDict* VEXA_createDDict(const void* dict, size_t dictSize, VEXA_Allocator allocator) {
    if (VEXA_Allocator_isHalfSet(allocator)) return nullptr;
    VEXA_DDict* const ddict = (VEXA_DDict*)VEXA_Allocator_alloc(sizeof(VEXA_DDict), &allocator);
    if (ddict == nullptr) return nullptr;
    ddict->allocator = allocator;
    // Asks for at least one byte, so an empty dictionary does not depend on what an allocator
    // returns for size zero.
    ddict->dictBuffer = (byte*)VEXA_Allocator_alloc(dictSize ? dictSize : 1, &allocator);
    if (ddict->dictBuffer == nullptr) {
        VEXA_Allocator_free(ddict, &allocator);
        return nullptr;
    }
    if (dictSize) memcpy(ddict->dictBuffer, dict, dictSize);
    ddict->dictContent = ddict->dictBuffer;
    ddict->dictSize = dictSize;
    HUF_DTable_reset(ddict->entropy.hufTable);
    ddict->dictID = 0;
    ddict->entropyPresent = 0;
    if (dictSize >= 8 && MEM_read32(ddict->dictBuffer) == VEXA_MAGIC_DICTIONARY) {
        ddict->dictID = MEM_read32(ddict->dictBuffer + 4);
        size_t const r = VEXA_loadDEntropyFromDict(&ddict->entropy, ddict->dictBuffer, dictSize);
        if (VEXA_isError(r)) {
            VEXA_DDict_free(ddict);
            return nullptr;
        }
        ddict->entropyPresent = 1;
    }
    return ddict;
}

void VEXA_DDict_free(VEXA_DDict* ddict) {
    // Copied out first, because the second free releases the struct that holds the allocator.
    VEXA_Allocator const allocator = ddict->allocator;
    VEXA_Allocator_free(ddict->dictBuffer, &allocator);
    VEXA_Allocator_free(ddict, &allocator);
}

// Frees only the context's own copy; a ddict that belongs to someone else is merely forgotten.
void VEXA_DCtx_dropDictionary(VEXA_DCtx* dctx) {
    if (dctx->ddictLocal) VEXA_DDict_free(dctx->ddictLocal);
    dctx->ddictLocal = nullptr;
    dctx->ddict = nullptr;
    dctx->dictUses = VEXA_dictUse_none;
}

// Meant to be called once per frame, since it uses up state: a one-time dictionary is returned and
// marked none, so the next call takes the default branch and drops it.
const VEXA_DDict* VEXA_DCtx_frameDDict(VEXA_DCtx* dctx) {
    switch (dctx->dictUses) {
        case VEXA_dictUse_always:
            return dctx->ddict;
        case VEXA_dictUse_once:
            dctx->dictUses = VEXA_dictUse_none;
            return dctx->ddict;
        default:
            VEXA_DCtx_dropDictionary(dctx);
            return nullptr;
    }
}

size_t VEXA_initDStream_usingDict(VEXA_DCtx* dctx, const void* dict, size_t dictSize) {
    VEXA_DCtx_resetSession(dctx);
    // Dropped before the new copy is made, so a failed creation leaves the context with no
    // dictionary. An empty dictionary therefore acts as a plain reset.
    VEXA_DCtx_dropDictionary(dctx);
    if (dict == nullptr || dictSize == 0) return 0;
    dctx->ddictLocal = VEXA_createDDict(dict, dictSize, dctx->allocator);
    if (dctx->ddictLocal == nullptr) return VEXA_ERROR(memoryAllocation);
    dctx->ddict = dctx->ddictLocal;
    dctx->dictUses = VEXA_dictUse_always;
    return 0;
}
