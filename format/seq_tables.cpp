// Sequences section header: the sequence count, the modes byte and the three
// FSE table descriptions, plus the code tables and the decoding-table builder.
#include "format/decompress_internal.h"
#include "format/fse_decode.h"

/* ---------- code tables ---------- */

const u32 VEXA_litLengthBaseline[VEXA_LL_MAX_SYMBOL + 1] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,   9,   10,  11,   12,   13,   14,   15,   16,    18,
    20, 22, 24, 28, 32, 40, 48, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};

// Each code covers the run of lengths from its baseline up to the next code's baseline, so the
// extra bits must span exactly that gap and the two arrays can only change together. Code 25 has
// baseline 64 and 6 extra bits, which gives 64 to 127, and code 26 starts at 128.
const u8 VEXA_litLengthExtraBits[VEXA_LL_MAX_SYMBOL + 1] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  1,  1,
    1, 1, 2, 2, 3, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The smallest value is 3, so codes 0 to 31 stand for the lengths 3 to 34 without extra bits. From
// code 32 on a code covers a range: code 42 is 99 plus 5 bits, 99 to 130, and code 43 starts at
// 131.
const u32 VEXA_matchLengthBaseline[VEXA_ML_MAX_SYMBOL + 1] = {
    3,  4,  5,  6,  7,  8,  9,  10, 11,  12,  13,  14,  15,   16,   17,   18,   19,   20,
    21, 22, 23, 24, 25, 26, 27, 28, 29,  30,  31,  32,  33,   34,   35,   37,   39,   41,
    43, 47, 51, 59, 67, 83, 99, 131, 259, 515, 1027, 2051, 4099, 8195, 16387, 32771, 65539};

const u8 VEXA_matchLengthExtraBits[VEXA_ML_MAX_SYMBOL + 1] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
    0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 4, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// From code 2 on the baseline is 2^code - 3, so code 4 with its 4 extra bits covers 13 to 28 and
// code 5 starts at 29. Codes 0 and 1 fall outside that rule and give 0 and 1 to 2, which overlaps
// code 2's range of 1 to 4, so the value alone does not tell which code produced it.
const u32 VEXA_offsetBaseline[VEXA_OF_MAX_SYMBOL + 1] = {
    0,         1,         1,         5,         0xD,        0x1D,       0x3D,       0x7D,
    0xFD,      0x1FD,     0x3FD,     0x7FD,     0xFFD,      0x1FFD,     0x3FFD,     0x7FFD,
    0xFFFD,    0x1FFFD,   0x3FFFD,   0x7FFFD,   0xFFFFD,    0x1FFFFD,   0x3FFFFD,   0x7FFFFD,
    0xFFFFFD,  0x1FFFFFD, 0x3FFFFFD, 0x7FFFFFD, 0xFFFFFFD,  0x1FFFFFFD, 0x3FFFFFFD, 0x7FFFFFFD};

// The number of extra bits equals the code itself, so a single offset can need up to 31 bits from
// the stream.
const u8 VEXA_offsetExtraBits[VEXA_OF_MAX_SYMBOL + 1] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
    16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

// Counts are cells per code, with -1 standing for a code that gets a single cell. Taken that way
// they add up to 64, the size of the predefined table of log 6.
const i16 VEXA_litLengthDefaultNorm[VEXA_LL_MAX_SYMBOL + 1] = {
    4, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 2,  2,
    2, 2, 2, 2, 2, 2, 2, 3, 2, 1, 1, 1, 1, 1, -1, -1, -1, -1};

// These also add up to 64 cells: 20 for the first nine codes and one for each of the other 44.
const i16 VEXA_matchLengthDefaultNorm[VEXA_ML_MAX_SYMBOL + 1] = {
    1, 4, 3, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1};

// Only codes 0 to 28 have an entry, so predefined mode cannot express codes 29 to 31. The counts
// fill 32 cells, hence the table log of 5.
const i16 VEXA_offsetDefaultNorm[29] = {1, 1, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1,
                                        1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1};

/* ---------- predefined decoding tables ----------
 * Prebuilt so that predefined mode costs nothing; the tests check that the
 * builder reproduces them from the default distributions.  Cells are
 * {nextState, nbAdditionalBits, nbBits, baseValue}. */

const VEXA_SeqDTableSet VEXA_defaultSeqDTables = {
    {
        {1, 6},
        {
            {0, 0, 4, 0},      {16, 0, 4, 0},     {32, 0, 5, 1},     {0, 0, 5, 3},
            {0, 0, 5, 4},      {0, 0, 5, 6},      {0, 0, 5, 7},      {0, 0, 5, 9},
            {0, 0, 5, 10},     {0, 0, 5, 12},     {0, 0, 6, 14},     {0, 1, 5, 16},
            {0, 1, 5, 20},     {0, 1, 5, 22},     {0, 2, 5, 28},     {0, 3, 5, 32},
            {0, 4, 5, 48},     {32, 6, 5, 64},    {0, 7, 5, 128},    {0, 8, 6, 256},
            {0, 10, 6, 1024},  {0, 12, 6, 4096},  {32, 0, 4, 0},     {0, 0, 4, 1},
            {0, 0, 5, 2},      {32, 0, 5, 4},     {0, 0, 5, 5},      {32, 0, 5, 7},
            {0, 0, 5, 8},      {32, 0, 5, 10},    {0, 0, 5, 11},     {0, 0, 6, 13},
            {32, 1, 5, 16},    {0, 1, 5, 18},     {32, 1, 5, 22},    {0, 2, 5, 24},
            {32, 3, 5, 32},    {0, 3, 5, 40},     {0, 6, 4, 64},     {16, 6, 4, 64},
            {32, 7, 5, 128},   {0, 9, 6, 512},    {0, 11, 6, 2048},  {48, 0, 4, 0},
            {16, 0, 4, 1},     {32, 0, 5, 2},     {32, 0, 5, 3},     {32, 0, 5, 5},
            {32, 0, 5, 6},     {32, 0, 5, 8},     {32, 0, 5, 9},     {32, 0, 5, 11},
            {32, 0, 5, 12},    {0, 0, 6, 15},     {32, 1, 5, 18},    {32, 1, 5, 20},
            {32, 2, 5, 24},    {32, 2, 5, 28},    {32, 3, 5, 40},    {32, 4, 5, 48},
            {0, 16, 6, 65536}, {0, 15, 6, 32768}, {0, 14, 6, 16384}, {0, 13, 6, 8192},
        }},
    {
        {1, 5},
        {
            {0, 0, 5, 0},          {0, 6, 4, 61},         {0, 9, 5, 509},        {0, 15, 5, 32765},
            {0, 21, 5, 2097149},   {0, 3, 5, 5},          {0, 7, 4, 125},        {0, 12, 5, 4093},
            {0, 18, 5, 262141},    {0, 23, 5, 8388605},   {0, 5, 5, 29},         {0, 8, 4, 253},
            {0, 14, 5, 16381},     {0, 20, 5, 1048573},   {0, 2, 5, 1},          {16, 7, 4, 125},
            {0, 11, 5, 2045},      {0, 17, 5, 131069},    {0, 22, 5, 4194301},   {0, 4, 5, 13},
            {16, 8, 4, 253},       {0, 13, 5, 8189},      {0, 19, 5, 524285},    {0, 1, 5, 1},
            {16, 6, 4, 61},        {0, 10, 5, 1021},      {0, 16, 5, 65533},     {0, 28, 5, 268435453},
            {0, 27, 5, 134217725}, {0, 26, 5, 67108861},  {0, 25, 5, 33554429},  {0, 24, 5, 16777213},
        }},
    {
        {1, 6},
        {
            {0, 0, 6, 3},      {0, 0, 4, 4},      {32, 0, 5, 5},     {0, 0, 5, 6},
            {0, 0, 5, 8},      {0, 0, 5, 9},      {0, 0, 5, 11},     {0, 0, 6, 13},
            {0, 0, 6, 16},     {0, 0, 6, 19},     {0, 0, 6, 22},     {0, 0, 6, 25},
            {0, 0, 6, 28},     {0, 0, 6, 31},     {0, 0, 6, 34},     {0, 1, 6, 37},
            {0, 1, 6, 41},     {0, 2, 6, 47},     {0, 3, 6, 59},     {0, 4, 6, 83},
            {0, 7, 6, 131},    {0, 9, 6, 515},    {16, 0, 4, 4},     {0, 0, 4, 5},
            {32, 0, 5, 6},     {0, 0, 5, 7},      {32, 0, 5, 9},     {0, 0, 5, 10},
            {0, 0, 6, 12},     {0, 0, 6, 15},     {0, 0, 6, 18},     {0, 0, 6, 21},
            {0, 0, 6, 24},     {0, 0, 6, 27},     {0, 0, 6, 30},     {0, 0, 6, 33},
            {0, 1, 6, 35},     {0, 1, 6, 39},     {0, 2, 6, 43},     {0, 3, 6, 51},
            {0, 4, 6, 67},     {0, 5, 6, 99},     {0, 8, 6, 259},    {32, 0, 4, 4},
            {48, 0, 4, 4},     {16, 0, 4, 5},     {32, 0, 5, 7},     {32, 0, 5, 8},
            {32, 0, 5, 10},    {32, 0, 5, 11},    {0, 0, 6, 14},     {0, 0, 6, 17},
            {0, 0, 6, 20},     {0, 0, 6, 23},     {0, 0, 6, 26},     {0, 0, 6, 29},
            {0, 0, 6, 32},     {0, 16, 6, 65539}, {0, 15, 6, 32771}, {0, 14, 6, 16387},
            {0, 13, 6, 8195},  {0, 12, 6, 4099},  {0, 11, 6, 2051},  {0, 10, 6, 1027},
        }},
};

/* ---------- table building ---------- */

// Workspace: the spread list (2^tableLog bytes plus 8 for the last 8-byte
// store).
#define VEXA_SEQ_BUILD_MAX_SYMBOLS (VEXA_ML_MAX_SYMBOL + 1)
// The literal-length maximum serves as the bound for all three kinds of table, here and in the
// delta table below, so neither of the other two maximum logs may exceed it.
VEXA_STATIC_ASSERT((1 << VEXA_LL_MAX_TABLELOG) + 8 <= VEXA_SEQ_FSE_WORKSPACE_U32 * 4);
// The builder writes each cell as one u64, which would spill into the next cell or leave a gap at
// any other size.
VEXA_STATIC_ASSERT(sizeof(VEXA_SeqDCell) == 8);

// A whole cell as one 8-byte word, fields in their memory order: nextState,
// nbAdditionalBits, nbBits, baseValue.
static VEXA_FORCE_INLINE u64 VEXA_seqCodePart(u32 baseValue, u32 nbAdditionalBits) {
    // The low 16 bits are left clear for the state and bits 24 to 31 for nbBits, both filled in
    // later by addition. The shifts match the memory order of the fields on a little-endian
    // machine.
    return ((u64)baseValue << 32) | ((u64)nbAdditionalBits << 16);
}

// For each table log up to 9 and each x of the state rule (1 to 2^(log+1) - 1),
// what turns a code's cell holding x into the finished cell:
// nextState - x + (nbBits << 24).  One load in place of the bit count's
// arithmetic, which was most of the builder's instructions per cell.
struct VEXA_SeqStateDeltas {
    // The block for a given log starts at index 2 << log and has as many entries, so the blocks
    // lie end to end without overlapping. Log 9 takes 1024 to 2047, which is why the array has
    // twice 2 << 9 entries.
    i32 delta[(2 << VEXA_LL_MAX_TABLELOG) * 2];
    constexpr VEXA_SeqStateDeltas() : delta() {
        for (u32 log = 0; log <= VEXA_LL_MAX_TABLELOG; log++)
            for (u32 x = 1; x < (2u << log); x++) {
                // Ends up as the position of the highest set bit of x. Since x stays below 2 <<
                // log it is at most log, and nb below cannot go negative.
                u32 hb = 0;
                while ((x >> hb) > 1) hb++;
                u32 const nb = log - hb;
                // With log 6 and x = 4, hb is 2 and nb is 4, so the next state is (4 << 4) - 64 =
                // 0; x = 5 gives 16. These are the first two cells of the predefined
                // literal-length table, whose code 0 has a count of 4.
                delta[(2u << log) + x] = (i32)((x << nb) - (1u << log)) - (i32)x + (i32)(nb << 24);
            }
    }
};
// Evaluated at compile time, so the table needs no initialisation at run time and no guard between
// threads.
static constexpr VEXA_SeqStateDeltas VEXA_seqStateDeltas{};

// Prepares one template word per code, then lets FSE_spreadSymbols call finishCell for each table
// position with the code that belongs there. The caller must keep maxSymbolValue below
// VEXA_SEQ_BUILD_MAX_SYMBOLS, the size of the template array, and provide a workspace large enough
// for the spread list.
static VEXA_FORCE_INLINE void VEXA_buildSeqDTable_body(VEXA_SeqDTable* dt, const i16* normalizedCounter,
                                                       u32 maxSymbolValue, const u32* baseline,
                                                       const u8* extraBits, u32 tableLog,
                                                       void* workspace) {
    VEXA_SeqDCell* const cells = dt->cells;
    u32 const maxSV1 = maxSymbolValue + 1;
    u32 const tableSize = 1u << tableLog;
    // Per code, its cell with the code's fields and, in the nextState
    // field, the state rule's x of the code's next cell: each cell is then
    // one load, one store of x + 1 and one whole store of the cell.
    u64 codeCell[VEXA_SEQ_BUILD_MAX_SYMBOLS];

    u32 fastMode = 1;
    // Half the table, or 1 for log 0, where the shift would be by -1. A code with fewer cells than
    // this keeps x below the table size, so each of its cells reads at least one bit: at log 6 a
    // count of 31 gives x up to 61 and still 1 bit. One code at or above the limit clears
    // fastMode.
    i16 const largeLimit = (i16)(tableLog ? 1 << (tableLog - 1) : 1);
    for (u32 s = 0; s < maxSV1; s++) {
        if (normalizedCounter[s] >= largeLimit) fastMode = 0;
        codeCell[s] = VEXA_seqCodePart(baseline[s], extraBits[s]) | FSE_firstState(normalizedCounter[s]);
    }
    dt->header.fastMode = fastMode;
    dt->header.tableLog = tableLog;

    // tableLog is at most 9: the callers check it.
    const i32* const deltas = VEXA_seqStateDeltas.delta + (2u << tableLog);
    // The value of x follows the order of the calls, so a code's cells have to be finished in
    // rising position for the states to agree with the format.
    auto const finishCell = [cells, &codeCell, deltas](u32 u, u32 symbol) __attribute__((always_inline)) {
        // The increment touches only the state field: x stays below 2 << tableLog, at most 1024,
        // and cannot carry into nbAdditionalBits.
        u64 const v = codeCell[symbol]++;
        // Adding the delta replaces x by the next state and sets nbBits in one step. Where nbBits
        // is 0 the delta is negative, minus the table size, so it must be sign-extended to 64
        // bits; the state field itself ends at 0 or more, so no borrow reaches the fields above.
        u64 const cell = v + (u64)(i64)deltas[(u32)v & 0xFFFF];
        memcpy(&cells[u], &cell, sizeof cell);
    };
    if (VEXA_UNLIKELY(!FSE_spreadSymbols((byte*)workspace, normalizedCounter, maxSymbolValue, tableLog,
                                         finishCell))) {
        // Counts from a count header always fill the table; should others
        // arrive, leave a table that still decodes within its bounds.
        u64 const v = VEXA_seqCodePart(baseline[0], extraBits[0]) | ((u64)tableLog << 24);
        // Each cell is code 0 with next state 0 and tableLog bits to read, so the following state
        // is at most tableSize - 1.
        for (u32 u = 0; u < tableSize; u++) memcpy(&cells[u], &v, sizeof v);
        dt->header.fastMode = 0;
    }
}

// Both forms share the forced-inline body, so a change there reaches each of them;
// VEXA_prepareSeqDTable picks one by its bmi2 argument.
VEXA_TWIN_FORMS(void, VEXA_buildSeqDTable,
                (VEXA_SeqDTable * dt, const i16* normalizedCounter, u32 maxSymbolValue, const u32* baseline,
                 const u8* extraBits, u32 tableLog, void* workspace),
                (dt, normalizedCounter, maxSymbolValue, baseline, extraBits, tableLog, workspace))

/* ---------- preparation from a header ---------- */

size_t VEXA_prepareSeqDTable(VEXA_SeqDTable* storage, const VEXA_SeqDTable** tableInUse,
                             VEXA_EncodingType type, u32 maxCode, u32 maxTableLog, const void* src,
                             size_t srcSize, const u32* baseline, const u8* extraBits,
                             const VEXA_SeqDTable* predefinedTable, int tablesValid,
                             int dictTablesCold, int nbSeq, void* workspace, int bmi2) {
    // Each successful case returns the number of source bytes its description took and leaves
    // *tableInUse at the table to decode with. Errors are returned before anything is written to
    // storage or *tableInUse.
    switch (type) {
    case VEXA_encoding_rle: {
        VEXA_RETURN_ERROR_IF(srcSize == 0, srcSizeWrong);
        u32 const code = *(const byte*)src;
        // The code indexes extraBits and baseline below, so it has to be checked first.
        VEXA_RETURN_ERROR_IF(code > maxCode, corruptionDetected);
        storage->header.fastMode = 0;
        storage->header.tableLog = 0;
        // With next state 0 and no state bits the decoder stays on this one cell, and each
        // sequence gets the same code. Only the extra bits still come from the stream.
        storage->cells[0].nextState = 0;
        storage->cells[0].nbAdditionalBits = extraBits[code];
        storage->cells[0].nbBits = 0;
        storage->cells[0].baseValue = baseline[code];
        *tableInUse = storage;
        return 1;
    }
    case VEXA_encoding_predefined:
        *tableInUse = predefinedTable;
        return 0;
    case VEXA_encoding_repeat:
        // Repeat keeps the pointer left by an earlier block or a dictionary, which may only be
        // followed once valid tables have been set.
        VEXA_RETURN_ERROR_IF(!tablesValid, corruptionDetected);
        if (dictTablesCold && nbSeq > 24) {
            // A dictionary's table unused by the previous frame is likely cold.
            const byte* const p = (const byte*)(const void*)*tableInUse;
            // Sized by the largest log allowed, so the table's own header need not be read from
            // cold memory first. The one extra cell accounts for the header; at log 9 this is 4104
            // bytes, or 65 prefetches.
            size_t const bytes = ((size_t)(1u << maxTableLog) + 1) * sizeof(VEXA_SeqDCell);
            for (size_t pos = 0; pos < bytes; pos += 64) VEXA_PREFETCH_L1(p + pos);
        }
        return 0;
    case VEXA_encoding_compressed: {
        i16 norm[VEXA_SEQ_BUILD_MAX_SYMBOLS];
        u32 tableLog;
        // Goes in as the highest code allowed and comes back as the highest code the header
        // describes, which also bounds how much of norm is filled.
        u32 maxSymbol = maxCode;
        size_t const headerSize = FSE_readNCount(norm, &maxSymbol, &tableLog, src, srcSize);
        VEXA_RETURN_ERROR_IF(VEXA_isError(headerSize), corruptionDetected);
        // A count header can describe logs larger than the storage, the workspace and the delta
        // table can hold, so this must come before the build.
        VEXA_RETURN_ERROR_IF(tableLog > maxTableLog, corruptionDetected);
        VEXA_PICK_FORM(bmi2, VEXA_buildSeqDTable)(storage, norm, maxSymbol, baseline, extraBits, tableLog,
                                                  workspace);
        *tableInUse = storage;
        return headerSize;
    }
    default:
        return VEXA_ERROR(generic);  // a 2-bit field has no other value
    }
}

// Reads the count, the modes byte and then the table descriptions in stream order: literal
// lengths, offsets, match lengths. Each description starts where the previous one ended, and the
// returned size is where the sequence bits begin. On an error *nbSeq and the tables prepared so
// far may already have changed.
size_t VEXA_readSequencesHeader(VEXA_DCtx* dctx, int* nbSeq, const void* src, size_t srcSize) {
    const byte* const istart = (const byte*)src;
    const byte* const iend = istart + srcSize;
    const byte* ip = istart;

    VEXA_RETURN_ERROR_IF(srcSize == 0, srcSizeWrong);
    int nb = *ip++;
    // Without sequences there is no modes byte, so the section must be this single byte. The table
    // pointers stay as they were.
    if (nb == 0) {
        *nbSeq = 0;
        VEXA_RETURN_ERROR_IF(srcSize != 1, srcSizeWrong);
        return 1;
    }
    // Values up to 127 take one byte. First bytes 0x80 to 0xFE add a second one, so 0x81 0x02 is
    // (1 << 8) + 2 = 258, up to 32511. 0xFF is followed by a 16-bit value counted from 0x7F00,
    // which continues at 32512 and reaches 98047.
    if (nb > 0x7F) {
        if (nb == 0xFF) {
            VEXA_RETURN_ERROR_IF(srcSize < 3, srcSizeWrong);
            nb = (int)MEM_read16(ip) + 0x7F00;
            ip += 2;
        } else {
            VEXA_RETURN_ERROR_IF(srcSize < 2, srcSizeWrong);
            nb = ((nb - 0x80) << 8) + *ip++;
        }
    }
    *nbSeq = nb;

    VEXA_RETURN_ERROR_IF(ip >= iend, srcSizeWrong);
    u32 const modes = *ip++;
    VEXA_EncodingType const llType = (VEXA_EncodingType)(modes >> 6);
    VEXA_EncodingType const ofType = (VEXA_EncodingType)((modes >> 4) & 3);
    VEXA_EncodingType const mlType = (VEXA_EncodingType)((modes >> 2) & 3);
    // One flag speaks for all three tables, so either each of them may be repeated or none.
    int const valid = (int)dctx->seqTablesValid;
    int const cold = (int)dctx->dictTablesCold;
    int const bmi2 = (int)dctx->bmi2;
    void* const wksp = dctx->tableWorkspace;

    // The remaining size may be 0 here, which is fine for the predefined and repeat modes as they
    // read nothing. The three calls can share one workspace because each build is finished before
    // the next begins.
    size_t const llSize = VEXA_prepareSeqDTable(
        &dctx->entropy.seq.litLengthTable, &dctx->litLengthTablePtr, llType, VEXA_LL_MAX_SYMBOL,
        VEXA_LL_MAX_TABLELOG, ip, (size_t)(iend - ip), VEXA_litLengthBaseline, VEXA_litLengthExtraBits,
        &VEXA_litLengthDefaultDTable, valid, cold, nb, wksp, bmi2);
    VEXA_RETURN_ERROR_IF(VEXA_isError(llSize), corruptionDetected);
    ip += llSize;

    size_t const ofSize = VEXA_prepareSeqDTable(
        &dctx->entropy.seq.offsetTable, &dctx->offsetTablePtr, ofType, VEXA_OF_MAX_SYMBOL,
        VEXA_OF_MAX_TABLELOG, ip, (size_t)(iend - ip), VEXA_offsetBaseline, VEXA_offsetExtraBits,
        &VEXA_offsetDefaultDTable, valid, cold, nb, wksp, bmi2);
    VEXA_RETURN_ERROR_IF(VEXA_isError(ofSize), corruptionDetected);
    ip += ofSize;

    size_t const mlSize = VEXA_prepareSeqDTable(
        &dctx->entropy.seq.matchLengthTable, &dctx->matchLengthTablePtr, mlType, VEXA_ML_MAX_SYMBOL,
        VEXA_ML_MAX_TABLELOG, ip, (size_t)(iend - ip), VEXA_matchLengthBaseline,
        VEXA_matchLengthExtraBits, &VEXA_matchLengthDefaultDTable, valid, cold, nb, wksp, bmi2);
    VEXA_RETURN_ERROR_IF(VEXA_isError(mlSize), corruptionDetected);
    ip += mlSize;

    return (size_t)(ip - istart);
}

// Copies the table in use into its slot of the context's set, the header and
// the cells of its size only.
static void VEXA_copySeqDTableIn(VEXA_SeqDTable* slot, const VEXA_SeqDTable** inUse) {
    const VEXA_SeqDTable* const t = *inUse;
    if (t == slot) return;
    // A table of log 6 copies 64 cells of 8 bytes after the header, 512 bytes, however large the
    // slot is.
    size_t const size = offsetof(VEXA_SeqDTable, cells) + (sizeof(VEXA_SeqDCell) << t->header.tableLog);
    memmove(slot, t, size);
    *inUse = slot;
}

// Gives the decoder one base pointer from which the three tables lie at fixed offsets. If the
// tables in use already form such a set it is returned as it is; otherwise they are brought
// together in the context's own set. The context's pointers follow the copies, so a later repeat
// mode finds the same tables.
const VEXA_SeqDTableSet* VEXA_gatherSeqDTables(VEXA_DCtx* dctx) {
    VEXA_STATIC_ASSERT(offsetof(VEXA_SeqDTableSet, litLengthTable) == 0);
    // Compared as integers: the tables may come from three different objects.
    uintptr_t const base = (uintptr_t)dctx->litLengthTablePtr;
    if ((uintptr_t)dctx->offsetTablePtr == base + offsetof(VEXA_SeqDTableSet, offsetTable) &&
        (uintptr_t)dctx->matchLengthTablePtr == base + offsetof(VEXA_SeqDTableSet, matchLengthTable))
        return (const VEXA_SeqDTableSet*)(const void*)dctx->litLengthTablePtr;
    VEXA_SeqDTableSet* const own = &dctx->entropy.seq;
    // A slot is overwritten only when its pointer leads elsewhere, so a table already in use from
    // its own slot survives.
    VEXA_copySeqDTableIn(&own->litLengthTable, &dctx->litLengthTablePtr);
    VEXA_copySeqDTableIn(&own->offsetTable, &dctx->offsetTablePtr);
    VEXA_copySeqDTableIn(&own->matchLengthTable, &dctx->matchLengthTablePtr);
    return own;
}

// Counts the cells whose code needs more than 22 extra bits and scales the count to a table of 256
// cells, so that tables of different logs compare directly. The predefined offset table has 6 such
// cells out of 32, codes 23 to 28, which gives 6 << 3 = 48. A table of log 0 gives either 0 or
// 256.
u32 VEXA_longOffsetShare(const VEXA_SeqDTable* offsetTable) {
    u32 const tableLog = offsetTable->header.tableLog;
    u32 const tableSize = 1u << tableLog;
    u32 total = 0;
    for (u32 u = 0; u < tableSize; u++) total += offsetTable->cells[u].nbAdditionalBits > 22;
    // Offset tables never exceed 8 bits; the guard keeps the shift defined.
    return tableLog <= 8 ? total << (8 - tableLog) : total >> (tableLog - 8);
}
