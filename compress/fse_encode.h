// FSE count normalisation, count-header writing, compression tables,
// encoding states and cost estimates.
#pragma once

#include "compress/bitwriter.h"
#include "compress/compress_internal.h"

#define FSE_MIN_TABLELOG 5
#define FSE_MAX_TABLELOG 12
#define FSE_DEFAULT_TABLELOG 11

// Words of an FSE_CTable for the given limits.
#define FSE_CTABLE_SIZE_U32(maxTableLog, maxSymbolValue) \
    (1 + (1u << ((maxTableLog) - 1)) + 2 * ((maxSymbolValue) + 1))
// Bytes FSE_buildCTable touches and requires: start positions (u16 per
// symbol + 1), the symbol table, and the byte list of the spread with its
// 8-byte overhang.
#define FSE_BUILD_CTABLE_WORKSPACE_NEED(maxSymbolValue, tableLog) \
    (2 * ((size_t)(maxSymbolValue) + 2) + 2 * ((size_t)1 << (tableLog)) + 8)
// A size to allocate for it: at least the need, and a whole number of u32.
#define FSE_BUILD_CTABLE_WORKSPACE_SIZE(maxSymbolValue, tableLog) \
    (4 * ((((maxSymbolValue) + 2 + (1u << (tableLog))) / 2) + 2) + 8)
// Worst-case size of a count header.
#define FSE_NCOUNTBOUND(maxSymbolValue, tableLog) \
    ((maxSymbolValue) ? ((((maxSymbolValue) + 1) * (tableLog) + 6) / 8 + 3) : 512)

typedef struct {
    i32 deltaFindState;
    u32 deltaNbBits;
} FSE_SymbolTransform;

typedef struct {
    ptrdiff_t value;
    const u16* stateTable;
    const FSE_SymbolTransform* symbolTT;
    u32 stateLog;
} FSE_CState;

unsigned FSE_optimalTableLog(unsigned maxTableLog, size_t total, unsigned maxSymbolValue);
size_t FSE_normalizeCount(i16* norm, unsigned tableLog, const u32* count, size_t total, unsigned maxSymbolValue,
                          unsigned useLowProbCount);
size_t FSE_writeNCount(void* dst, size_t dstCapacity, const i16* norm, unsigned maxSymbolValue, unsigned tableLog);
size_t FSE_writeNCountTable(void* dst, size_t dstCapacity, const i16* norm, unsigned maxSymbolValue,
                            unsigned tableLog, unsigned writeIsSafe);
// workspace: FSE_BUILD_CTABLE_WORKSPACE_NEED bytes aligned to 2 (less gives
// tableLogTooLarge); the counts must fill the table exactly.
size_t FSE_buildCTable(FSE_CTable* ct, const i16* norm, unsigned maxSymbolValue, unsigned tableLog, void* workspace,
                       size_t workspaceSize);
size_t FSE_encodeWithCTable(void* dst, size_t dstCapacity, const void* src, size_t srcSize, const FSE_CTable* ct,
                            unsigned fast);
size_t FSE_estimateBitCost(const FSE_CTable* ct, const u32* count, unsigned max);
size_t VEXA_estimateNCountHeaderSize(const u32* count, unsigned max, size_t nbSeq, unsigned maxLog);

/* State operations: inline, the sequence writer runs them per sequence. */

static VEXA_FORCE_INLINE void FSE_initCState(FSE_CState* s, const FSE_CTable* ct) {
    u32 const tableLog = ct[0] & 0xFFFF;
    s->value = (ptrdiff_t)1 << tableLog;
    s->stateTable = (const u16*)(ct + 1);
    s->symbolTT = (const FSE_SymbolTransform*)(ct + 1 + (tableLog ? (1u << (tableLog - 1)) : 1));
    s->stateLog = tableLog;
}

// Starts a state on its first symbol without writing any bits.
static VEXA_FORCE_INLINE void FSE_initCState2(FSE_CState* s, const FSE_CTable* ct, u32 symbol) {
    FSE_initCState(s, ct);
    FSE_SymbolTransform const tt = s->symbolTT[symbol];
    u32 const nbBitsOut = (tt.deltaNbBits + (1u << 15)) >> 16;
    s->value = (ptrdiff_t)((nbBitsOut << 16) - tt.deltaNbBits) >> nbBitsOut;
    s->value = s->stateTable[s->value + tt.deltaFindState];
}

static VEXA_FORCE_INLINE void FSE_encodeSymbol(VEXA_BitWriter* w, FSE_CState* s, u32 symbol) {
    FSE_SymbolTransform const tt = s->symbolTT[symbol];
    u32 const nbBitsOut = (u32)((s->value + tt.deltaNbBits) >> 16);
    VEXA_BitWriter_addFewBits(w, (u64)s->value, nbBitsOut);
    s->value = s->stateTable[(s->value >> nbBitsOut) + tt.deltaFindState];
}

static VEXA_FORCE_INLINE void FSE_flushCState(VEXA_BitWriter* w, const FSE_CState* s) {
    VEXA_BitWriter_addBits(w, (u64)s->value, s->stateLog);
    VEXA_BitWriter_flush(w);
}
