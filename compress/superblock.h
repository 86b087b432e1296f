// Superblocks: one parsed block written as several compressed blocks of
// about a target compressed size, sharing the tables chosen for the whole.
#pragma once

#include "compress/compress_internal.h"

// Bytes written (one or more blocks with headers), 0 when the block must be
// stored raw instead, or an error (dstSizeTooSmall when the room is short).
size_t VEXA_compressInSubBlocks(VEXA_CCtx* cctx, void* dst, size_t dstCapacity, const void* src, size_t srcSize,
                                u32 lastBlock);
