// Loading a benchmark's input file whole.
#pragma once

#include <cstdio>
#include <vector>

// The file's bytes; *ok tells whether it could be opened.
inline std::vector<unsigned char> readFile(const char* path, bool* ok) {
    std::vector<unsigned char> data;
    FILE* f = fopen(path, "rb");
    *ok = f != nullptr;
    if (!f) {
        perror(path);
        return data;
    }
    unsigned char chunk[1 << 16];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) data.insert(data.end(), chunk, chunk + n);
    fclose(f);
    return data;
}
