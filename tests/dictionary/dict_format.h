// Reads a dictionary back field by field, as its readers lay it out.
#pragma once

#include <cstring>
#include <string>

#include "format/common.h"
#include "format/error.h"
#include "format/fse_decode.h"
#include "vexa.h"

namespace dicttest {

// Walks a finished dictionary from front to back and records where its parts lie, so the tests can
// check single fields. readDictLayout sets valid last: an early return leaves it false but keeps
// the fields read so far, so callers test it before they use the offsets in contentOf.
struct DictLayout {
    bool valid = false;
    u32 magic = 0;
    u32 dictID = 0;
    u32 rep[3] = {0, 0, 0};
    size_t contentStart = 0;
    size_t contentSize = 0;
};

inline DictLayout readDictLayout(const void* dict, size_t size) {
    DictLayout l;
    const byte* const p = (const byte*)dict;
    if (size < 9) return l;
    l.magic = MEM_read32(p);
    l.dictID = MEM_read32(p + 4);
    size_t pos = 8 + 1 + p[8];  // Huffman description: its size byte, then the weights
    u32 const maxSymbols[3] = {31, 52, 35};
    for (u32 maxSymbol : maxSymbols) {
        // Without this check, size - pos below would wrap to a huge length when the size byte p[8]
        // points past the end.
        if (pos > size) return l;
        i16 norm[64];
        u32 max = maxSymbol, log = 0;
        size_t const h = FSE_readNCount(norm, &max, &log, p + pos, size - pos);
        if (VEXA_isError(h)) return l;
        pos += h;
    }
    if (pos + 12 > size) return l;
    for (int i = 0; i < 3; i++) l.rep[i] = MEM_read32(p + pos + 4 * i);
    l.contentStart = pos + 12;
    l.contentSize = size - l.contentStart;
    l.valid = true;
    return l;
}

inline std::string contentOf(const void* dict, const DictLayout& l) {
    return std::string((const char*)dict + l.contentStart, l.contentSize);
}

}  // namespace dicttest
