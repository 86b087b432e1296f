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
    // Each round reads four words; it runs only while one more word lies
    // beyond it, so the loop needs no per-byte bounds test.
    while ((size_t)(end - ip) >= 20) {
        u32 const w0 = MEM_read32(ip);
        u32 const w1 = MEM_read32(ip + 4);
        u32 const w2 = MEM_read32(ip + 8);
        u32 const w3 = MEM_read32(ip + 12);
        c1[(byte)w0]++; c2[(byte)(w0 >> 8)]++; c3[(byte)(w0 >> 16)]++; c4[w0 >> 24]++;
        c1[(byte)w1]++; c2[(byte)(w1 >> 8)]++; c3[(byte)(w1 >> 16)]++; c4[w1 >> 24]++;
        c1[(byte)w2]++; c2[(byte)(w2 >> 8)]++; c3[(byte)(w2 >> 16)]++; c4[w2 >> 24]++;
        c1[(byte)w3]++; c2[(byte)(w3 >> 8)]++; c3[(byte)(w3 >> 16)]++; c4[w3 >> 24]++;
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
