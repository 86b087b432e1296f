// Byte histograms: a plain one for short inputs and a four-table one whose
// interleaved counters keep consecutive increments independent.
#include "compress/hist.h"

#include "format/error.h"

size_t VEXA_histogramSimple(u32* count, unsigned* maxSymbolValuePtr, const void* src, size_t srcSize) {
    const byte* ip = (const byte*)src;
    const byte* const end = ip + srcSize;
    unsigned maxSymbolValue = *maxSymbolValuePtr;
    memset(count, 0, ((size_t)maxSymbolValue + 1) * sizeof(*count));
    if (srcSize == 0) {
        *maxSymbolValuePtr = 0;
        return 0;
    }
    while (ip < end) count[*ip++]++;
    while (!count[maxSymbolValue]) maxSymbolValue--;
    *maxSymbolValuePtr = maxSymbolValue;
    u32 largest = 0;
    for (unsigned s = 0; s <= maxSymbolValue; s++)
        if (count[s] > largest) largest = count[s];
    return largest;
}

size_t VEXA_histogram4Tables(u32* count, unsigned* maxSymbolValuePtr, const void* src, size_t srcSize,
                             int checkMax, u32* workspace) {
    unsigned const maxSymbolValue = *maxSymbolValuePtr;
    if (srcSize == 0) {
        memset(count, 0, ((size_t)maxSymbolValue + 1) * sizeof(*count));
        *maxSymbolValuePtr = 0;
        return 0;
    }
    u32* const c1 = workspace;
    u32* const c2 = c1 + 256;
    u32* const c3 = c2 + 256;
    u32* const c4 = c3 + 256;
    memset(workspace, 0, 4 * 256 * sizeof(*workspace));

    const byte* ip = (const byte*)src;
    const byte* const end = ip + srcSize;
    // Sixteen bytes a round, each read on its own: a byte load per counter
    // takes fewer instructions than taking words apart.
    while ((size_t)(end - ip) >= 16) {
        for (int k = 0; k < 16; k += 4) {
            c1[ip[k]]++;
            c2[ip[k + 1]]++;
            c3[ip[k + 2]]++;
            c4[ip[k + 3]]++;
        }
        ip += 16;
    }
    while (ip < end) c1[*ip++]++;

    u32 largest = 0;
    for (unsigned s = 0; s < 256; s++) {
        c1[s] += c2[s] + c3[s] + c4[s];
        if (c1[s] > largest) largest = c1[s];
    }
    unsigned present = 255;
    while (!c1[present]) present--;
    if (checkMax && present > maxSymbolValue) return VEXA_ERROR(maxSymbolValueTooSmall);
    *maxSymbolValuePtr = present;
    // count may be the workspace itself.
    size_t const nbCopied = maxSymbolValue < 256 ? (size_t)maxSymbolValue + 1 : 256;
    memmove(count, c1, nbCopied * sizeof(*count));
    if (nbCopied < (size_t)maxSymbolValue + 1)
        memset(count + nbCopied, 0, ((size_t)maxSymbolValue + 1 - nbCopied) * sizeof(*count));
    return largest;
}
