#pragma once

#include "vexa.h"

// Creators refuse an allocator with exactly one of its two functions set.
static inline bool VEXA_Allocator_isHalfSet(VEXA_Allocator a) {
    return (a.allocFn == nullptr) != (a.freeFn == nullptr);
}
