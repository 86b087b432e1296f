// Byte histograms.
#pragma once

#include "format/common.h"

#define VEXA_HISTOGRAM_WORKSPACE_U32 1024

// Counts every byte of src; *maxSymbolValuePtr comes in as the largest
// symbol the caller accepts (no byte may exceed it) and leaves as the
// largest present. Returns the largest count.
size_t VEXA_histogramSimple(u32* count, unsigned* maxSymbolValuePtr, const void* src, size_t srcSize);

// The same through four interleaved tables in workspace (1024 u32); with
// checkMax, a symbol above *maxSymbolValuePtr gives maxSymbolValueTooSmall.
size_t VEXA_histogram4Tables(u32* count, unsigned* maxSymbolValuePtr, const void* src, size_t srcSize,
                             int checkMax, u32* workspace);
