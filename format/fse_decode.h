// FSE count headers, the symbol spread shared by every FSE table, byte
// decoding tables and the decoder of FSE-compressed Huffman weights.
#pragma once

#include "format/common.h"

#define FSE_MAX_TABLELOG_READ 15        // largest accuracy log a count header may carry
#define FSE_MAX_SYMBOL_VALUE 255
#define FSE_WEIGHTS_MAX_TABLELOG 6
#define FSE_DECODE_WEIGHTS_WORKSPACE_SIZE 872  // bytes

// Byte decoding table: one header word {u16 tableLog; u16 fastMode} then
// 2^tableLog cells {u16 newState; u8 symbol; u8 nbBits}.
typedef u32 FSE_DTable;
#define FSE_DTABLE_SIZE_U32(tableLog) (1 + (1u << (tableLog)))

typedef struct {
    u16 tableLog;
    u16 fastMode;
} FSE_DTableHeader;

typedef struct {
    u16 newState;
    u8 symbol;
    u8 nbBits;
} FSE_DecodeCell;

size_t FSE_readNCount(i16* normalizedCounter, u32* maxSymbolValuePtr, u32* tableLogPtr,
                      const void* src, size_t srcSize);
size_t FSE_readNCount_bmi2(i16* normalizedCounter, u32* maxSymbolValuePtr, u32* tableLogPtr,
                           const void* src, size_t srcSize);

size_t FSE_buildByteDTable(FSE_DTable* dt, const i16* normalizedCounter, u32 maxSymbolValue,
                           u32 tableLog, void* workspace, size_t workspaceSize);

// Decodes FSE-compressed Huffman weights (count header then bitstream) into
// dst (255 bytes); returns the number of weights or an error.
size_t FSE_decodeWeights_default(u8* dst, const void* src, size_t srcSize, void* workspace);
size_t FSE_decodeWeights_bmi2(u8* dst, const void* src, size_t srcSize, void* workspace);
