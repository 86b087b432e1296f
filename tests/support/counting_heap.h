// An allocator for the tests that records every block it hands out, frees
// only what it handed out, and can refuse allocations from a chosen point.
// Safe to share between threads: worker threads allocate through it too.
#pragma once

#include <cstdlib>
#include <map>
#include <mutex>

#include "vexa.h"

namespace vexatest {

struct CountingHeap {
    std::mutex lock;
    std::map<void*, size_t> live;
    size_t allocations = 0;
    size_t frees = 0;
    size_t badFrees = 0;
    long failAfter = -1;  // refuse allocations once this many succeeded

    static void* alloc(void* opaque, size_t size) {
        CountingHeap* const h = (CountingHeap*)opaque;
        std::lock_guard<std::mutex> guard(h->lock);
        if (h->failAfter >= 0 && (long)h->allocations >= h->failAfter) return nullptr;
        void* const p = malloc(size);
        if (p) {
            h->live[p] = size;
            h->allocations++;
        }
        return p;
    }
    static void release(void* opaque, void* p) {
        CountingHeap* const h = (CountingHeap*)opaque;
        std::lock_guard<std::mutex> guard(h->lock);
        auto it = h->live.find(p);
        if (it == h->live.end()) {
            h->badFrees++;
            return;
        }
        h->live.erase(it);
        h->frees++;
        free(p);
    }
    // Refuses every allocation after the next n (n < 0: none refused).
    void failFromNow(long n) {
        std::lock_guard<std::mutex> guard(lock);
        failAfter = n < 0 ? -1 : (long)allocations + n;
    }
    VEXA_Allocator allocator() { return VEXA_Allocator{&CountingHeap::alloc, &CountingHeap::release, this}; }
};

}  // namespace vexatest
