// Huffman code construction, table descriptions, stream encoding and the
// literals section.
#pragma once

#include "compress/compress_internal.h"

#define HUF_TABLELOG_DEFAULT 11
#define HUF_TABLELOG_MAX_ENC 12
#define HUF_SYMBOLVALUE_MAX_ENC 255
#define HUF_BUILD_CTABLE_WORKSPACE_SIZE 4864
#define HUF_WRITE_CTABLE_WORKSPACE_SIZE 748
// Workspace of HUF_compressLiterals (and of VEXA_compressLiterals).
#define HUF_COMPRESS_LITERALS_WORKSPACE_SIZE (VEXA_ENTROPY_WORKSPACE_SIZE - 53 * 4)

typedef struct {
    u32 count;
    u16 parent;
    byte symbol;
    byte nbBits;
} HUF_Node;

unsigned HUF_optimalTableLog(unsigned maxTableLog, size_t srcSize, unsigned maxSymbolValue);
size_t HUF_buildCTable(HUF_CTable* ct, const u32* count, unsigned maxSymbolValue, unsigned maxNbBits,
                       void* workspace, size_t workspaceSize);
void HUF_sortNodes(HUF_Node* nodes, int low, int high);
// Bytes the counted symbols take with the table's code lengths.
size_t HUF_estimateCompressedSize(const HUF_CTable* ct, const u32* count, unsigned maxSymbolValue);
// Whether every counted symbol has a code in the table.
bool HUF_validateCTable(const HUF_CTable* ct, const u32* count, unsigned maxSymbolValue);
size_t HUF_writeCTable(void* dst, size_t dstCapacity, const HUF_CTable* ct, unsigned maxSymbolValue,
                       unsigned tableLog, void* workspace, size_t workspaceSize);
size_t HUF_fseEncodeWeights(void* dst, size_t dstCapacity, const byte* weights, size_t nbWeights,
                            void* workspace);
size_t HUF_encodeStream_default(void* dst, size_t dstCapacity, const void* src, size_t srcSize,
                                const HUF_CTable* ct);
size_t HUF_encodeStream_bmi2(void* dst, size_t dstCapacity, const void* src, size_t srcSize,
                             const HUF_CTable* ct);
size_t HUF_compressStreams(byte* sectionStart, byte* op, byte* outEnd, const void* src, size_t srcSize,
                           int fourStreams, const HUF_CTable* ct, int bmi2);
size_t HUF_compressLiterals(void* dst, size_t dstCapacity, const void* src, size_t srcSize, int fourStreams,
                            void* workspace, size_t workspaceSize, HUF_CTable* tableInOut,
                            VEXA_TableRepeatMode* repeat, int preferRepeat, int bmi2, int suspectUncompressible);

// Reads and writes only the literal parts (hufCTable, hufRepeatMode) of
// the two entropy states. disableLiteralCompression is the caller's rule:
// literal mode 2, or mode 0 with the fast strategy and a non-zero targetLength.
size_t VEXA_compressLiterals(const VEXA_EntropyTables* prev, VEXA_EntropyTables* next, VEXA_Strategy strategy,
                             int disableLiteralCompression, void* dst, size_t dstCapacity, const void* literals,
                             size_t litSize, void* workspace, size_t workspaceSize, int bmi2,
                             int suspectUncompressible);
size_t VEXA_writeRawLiterals(void* dst, size_t dstCapacity, const void* src, size_t srcSize);

// Literals stay raw with literal mode 2, and with mode 0 (automatic) for the
// fast strategy with a non-zero targetLength (the fastest, negative levels);
// mode 1 always allows Huffman coding.
static inline int VEXA_literalsCompressionDisabled(const VEXA_CCtxParams* params, VEXA_Strategy strategy) {
    return params->literalCompressionMode == 2 ||
           (params->literalCompressionMode == 0 && strategy == VEXA_fast && params->cParams.targetLength != 0);
}
