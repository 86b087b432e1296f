// XXH64 with seed 0: the frame checksum, dictionary identifiers and the
// long-distance matcher's checksums.
#pragma once

#include "format/common.h"

typedef struct {
    u64 totalLength;
    u64 acc[4];
    u64 buffer[4];
    u32 bufferedSize;
} XXH64_State;

u64 XXH64(const void* data, size_t length);
void XXH64_reset(XXH64_State* state);
size_t XXH64_update(XXH64_State* state, const void* data, size_t length);
u64 XXH64_digest(const XXH64_State* state);
