/*
 * Sends each request to the caller's function when it is set and to malloc or free otherwise; null
 * is never passed on for freeing.
 */
#include <cstdlib>

#include "vexa.h"

void* VEXA_Allocator_alloc(size_t size, const VEXA_Allocator* allocator) {
    if (allocator->allocFn) return allocator->allocFn(allocator->opaque, size);
    return malloc(size);
}

void VEXA_Allocator_free(void* address, const VEXA_Allocator* allocator) {
    if (address == nullptr) return;
    if (allocator->freeFn)
        allocator->freeFn(allocator->opaque, address);
    else
        free(address);
}
