// Huffman table descriptions, single- and double-symbol decoding tables and
// the one- and four-stream decoders.
#pragma once

#include "format/common.h"

#define HUF_TABLELOG_MAX 12
#define HUF_SYMBOLVALUE_MAX 255
#define HUF_DTABLE_CELLS 4096
// Scratch for reading a description and building either table kind; it
// must fit in the decompression context's 2560-byte table workspace.
#define HUF_DECODE_WORKSPACE_SIZE 2560

// One header word (HUF_DTableHeader) followed by room for 4096 32-bit cells.
typedef u32 HUF_DTable;
#define HUF_DTABLE_SIZE_U32 (1 + HUF_DTABLE_CELLS)
#define HUF_DTABLE_FRESH_HEADER 0x0C00000Cu  // maxTableLog 12, reserved 12

typedef struct {
    u8 maxTableLog;
    u8 tableType;  // 0 single-symbol, 1 double-symbol
    u8 tableLog;
    u8 reserved;
} HUF_DTableHeader;

typedef struct {
    u8 nbBits;
    u8 symbol;
} HUF_SingleCell;

typedef struct {
    u16 sequence;  // first symbol in the low byte, second (or 0) in the high byte
    u8 nbBits;
    u8 length;  // 1 or 2
} HUF_DoubleCell;

static inline void HUF_DTable_reset(HUF_DTable* table) { table[0] = HUF_DTABLE_FRESH_HEADER; }

size_t HUF_readWeights_default(byte weights[256], u32 rankCounts[13], u32* nbSymbols, u32* tableLog,
                               const byte* src, size_t srcSize, void* workspace, size_t workspaceSize);
size_t HUF_readWeights_bmi2(byte weights[256], u32 rankCounts[13], u32* nbSymbols, u32* tableLog,
                            const byte* src, size_t srcSize, void* workspace, size_t workspaceSize);

size_t HUF_readSingleSymbolTable(HUF_DTable* table, const void* src, size_t srcSize, void* workspace,
                                 size_t workspaceSize, int bmi2);
size_t HUF_readDoubleSymbolTable(HUF_DTable* table, const void* src, size_t srcSize, void* workspace,
                                 size_t workspaceSize);

typedef size_t (*HUF_StreamDecoder)(byte* dst, size_t dstSize, const byte* src, size_t srcSize,
                                    const HUF_DTable* table);

size_t HUF_decodeOneStreamSingle_default(byte* dst, size_t dstSize, const byte* src, size_t srcSize, const HUF_DTable* table);
size_t HUF_decodeOneStreamSingle_bmi2(byte* dst, size_t dstSize, const byte* src, size_t srcSize, const HUF_DTable* table);
size_t HUF_decodeOneStreamDouble_default(byte* dst, size_t dstSize, const byte* src, size_t srcSize, const HUF_DTable* table);
size_t HUF_decodeOneStreamDouble_bmi2(byte* dst, size_t dstSize, const byte* src, size_t srcSize, const HUF_DTable* table);
size_t HUF_decodeFourStreamsSingle_default(byte* dst, size_t dstSize, const byte* src, size_t srcSize, const HUF_DTable* table);
size_t HUF_decodeFourStreamsSingle_bmi2(byte* dst, size_t dstSize, const byte* src, size_t srcSize, const HUF_DTable* table);
size_t HUF_decodeFourStreamsDouble_default(byte* dst, size_t dstSize, const byte* src, size_t srcSize, const HUF_DTable* table);
size_t HUF_decodeFourStreamsDouble_bmi2(byte* dst, size_t dstSize, const byte* src, size_t srcSize, const HUF_DTable* table);

// Run-time choice of form by the context's flag (a constant in the BMI2 build).
size_t HUF_decodeOneStream(byte* dst, size_t dstSize, const byte* src, size_t srcSize, const HUF_DTable* table, int bmi2);
size_t HUF_decodeFourStreams(byte* dst, size_t dstSize, const byte* src, size_t srcSize, const HUF_DTable* table, int bmi2);

// Four-stream table choice: true when the double-symbol table is expected
// to decode faster.  dstSize and srcSize are both non-zero.
bool HUF_preferDoubleSymbol(size_t dstSize, size_t srcSize);
