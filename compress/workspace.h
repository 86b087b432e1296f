// The workspace: one allocation carved by bumping pointers.
//
//   [objects | tables ->        free        <- aligned buffers | buffers]
//   workspace  objectEnd  tableEnd     allocStart                workspaceEnd
//
// Objects are carved once, right after the allocation, and live as long as
// it does. Tables grow forward from objectEnd, buffers backward from the end;
// both are released and carved again for every frame. Tables and aligned
// buffers start on 64-byte boundaries and have sizes that are multiples of 64.
//
// Why 64 bytes of slack are always enough: the padding in front of the tables
// (p1) and the one below the aligned buffers (p2) together are congruent,
// modulo 64, to the free space F = capacity - objects - buffers - aligned
// sizes. p1 + p2 < 127, so with F >= 64 they never exceed F.
//
// tableValidEnd tracks how far the tables region is known to hold zeros or
// live table content: every index in it is older than the current window
// start, so a table laid out there needs no clearing. Buffers carved over it
// pull it back, since they leave arbitrary bytes behind.
#pragma once

#include <cstdint>
#include <cstring>

#include "compress/compress_internal.h"
#include "format/error.h"

#define VEXA_WS_ALIGNMENT 64
#define VEXA_WS_SLACK 64
#define VEXA_WS_OBJECT_ALIGNMENT 8

typedef enum {
    VEXA_wsPhase_objects = 0,
    VEXA_wsPhase_buffers = 1,
    VEXA_wsPhase_aligned = 2  // aligned buffers and tables
} VEXA_WorkspacePhase;

// Workspaces judged wasteful are replaced: at least this many times the
// needed space left free, for more than VEXA_WS_OVERSIZED_RESETS resets.
#define VEXA_WS_TOO_LARGE_FACTOR 3
#define VEXA_WS_OVERSIZED_RESETS 128

static inline size_t VEXA_ws_alignUp(size_t n, size_t align) { return (n + align - 1) & ~(align - 1); }
static inline size_t VEXA_ws_alignedSize(size_t n) { return VEXA_ws_alignUp(n, VEXA_WS_ALIGNMENT); }

static inline void VEXA_ws_init(VEXA_Workspace* ws, void* start, size_t size) {
    byte* const b = (byte*)start;
    ws->workspace = b;
    ws->workspaceEnd = b + size;
    ws->objectEnd = b;
    ws->tableEnd = b;
    ws->tableValidEnd = b;
    ws->allocStart = b + size;
    ws->allocFailed = 0;
    ws->oversizedDuration = 0;
    ws->phase = VEXA_wsPhase_objects;
}

// 0, or VEXA_error_memoryAllocation with ws left empty.
static inline size_t VEXA_ws_create(VEXA_Workspace* ws, size_t size, VEXA_Allocator allocator) {
    void* const start = VEXA_Allocator_alloc(size, &allocator);
    if (start == nullptr) {
        memset(ws, 0, sizeof(*ws));
        return VEXA_ERROR(memoryAllocation);
    }
    VEXA_ws_init(ws, start, size);
    return 0;
}

static inline void VEXA_ws_free(VEXA_Workspace* ws, VEXA_Allocator allocator) {
    void* const start = ws->workspace;
    memset(ws, 0, sizeof(*ws));
    VEXA_Allocator_free(start, &allocator);
}

static inline size_t VEXA_ws_capacity(const VEXA_Workspace* ws) {
    return (size_t)((const byte*)ws->workspaceEnd - (const byte*)ws->workspace);
}

// The free middle between the tables and the buffers.
static inline size_t VEXA_ws_available(const VEXA_Workspace* ws) {
    return (size_t)((const byte*)ws->allocStart - (const byte*)ws->tableEnd);
}

static inline bool VEXA_ws_owns(const VEXA_Workspace* ws, const void* p) {
    return p != nullptr && (const byte*)p >= (const byte*)ws->workspace &&
           (const byte*)p < (const byte*)ws->workspaceEnd;
}

static inline bool VEXA_ws_reserveFailed(const VEXA_Workspace* ws) { return ws->allocFailed != 0; }

static inline void VEXA_ws_lowerValidEnd(VEXA_Workspace* ws) {
    if ((byte*)ws->allocStart < (byte*)ws->tableValidEnd) ws->tableValidEnd = ws->allocStart;
}

// Phases only move forward within one layout; false when the request would
// move backward or the alignment padding does not fit.
static inline bool VEXA_ws_enterPhase(VEXA_Workspace* ws, int phase) {
    if (phase < ws->phase) return false;
    if (ws->phase == VEXA_wsPhase_objects && phase > VEXA_wsPhase_objects) {
        // The tables start on a boundary right after the objects.
        uintptr_t const end = (uintptr_t)ws->objectEnd;
        size_t const pad = (size_t)((VEXA_WS_ALIGNMENT - (end & (VEXA_WS_ALIGNMENT - 1))) & (VEXA_WS_ALIGNMENT - 1));
        if (pad > VEXA_ws_available(ws)) return false;
        ws->objectEnd = (byte*)ws->objectEnd + pad;
        ws->tableEnd = ws->objectEnd;
        if ((byte*)ws->tableValidEnd < (byte*)ws->objectEnd) ws->tableValidEnd = ws->objectEnd;
    }
    if (ws->phase < VEXA_wsPhase_aligned && phase == VEXA_wsPhase_aligned) {
        // Aligned buffers start on a boundary below the plain buffers.
        uintptr_t const start = (uintptr_t)ws->allocStart;
        size_t const pad = (size_t)(start & (VEXA_WS_ALIGNMENT - 1));
        if (pad > VEXA_ws_available(ws)) return false;
        ws->allocStart = (byte*)ws->allocStart - pad;
        VEXA_ws_lowerValidEnd(ws);
    }
    ws->phase = phase;
    return true;
}

// Objects: at the front, only before any buffer or table of the allocation.
static inline void* VEXA_ws_reserveObject(VEXA_Workspace* ws, size_t bytes) {
    size_t const size = VEXA_ws_alignUp(bytes, VEXA_WS_OBJECT_ALIGNMENT);
    if (ws->phase != VEXA_wsPhase_objects || size > VEXA_ws_available(ws)) {
        ws->allocFailed = 1;
        return nullptr;
    }
    void* const p = ws->objectEnd;
    ws->objectEnd = (byte*)ws->objectEnd + size;
    ws->tableEnd = ws->objectEnd;
    ws->tableValidEnd = ws->objectEnd;
    return p;
}

static inline void* VEXA_ws_reserveFromBack(VEXA_Workspace* ws, size_t bytes, int phase) {
    if (!VEXA_ws_enterPhase(ws, phase) || bytes > VEXA_ws_available(ws)) {
        ws->allocFailed = 1;
        return nullptr;
    }
    ws->allocStart = (byte*)ws->allocStart - bytes;
    VEXA_ws_lowerValidEnd(ws);
    return ws->allocStart;
}

// Buffers: from the back, no alignment.
static inline void* VEXA_ws_reserveBuffer(VEXA_Workspace* ws, size_t bytes) {
    return VEXA_ws_reserveFromBack(ws, bytes, VEXA_wsPhase_buffers);
}

// Aligned buffers: from the back, 64-byte aligned, size rounded up to 64.
static inline void* VEXA_ws_reserveAligned(VEXA_Workspace* ws, size_t bytes) {
    return VEXA_ws_reserveFromBack(ws, VEXA_ws_alignedSize(bytes), VEXA_wsPhase_aligned);
}

// Tables: forward from the objects, 64-byte aligned, size rounded up to 64.
static inline void* VEXA_ws_reserveTable(VEXA_Workspace* ws, size_t bytes) {
    size_t const size = VEXA_ws_alignedSize(bytes);
    if (!VEXA_ws_enterPhase(ws, VEXA_wsPhase_aligned) || size > VEXA_ws_available(ws)) {
        ws->allocFailed = 1;
        return nullptr;
    }
    void* const p = ws->tableEnd;
    ws->tableEnd = (byte*)ws->tableEnd + size;
    return p;
}

// Nothing in the tables region can be trusted any more.
static inline void VEXA_ws_markTablesDirty(VEXA_Workspace* ws) { ws->tableValidEnd = ws->objectEnd; }

// The tables carved so far hold valid content.
static inline void VEXA_ws_markTablesClean(VEXA_Workspace* ws) {
    if ((byte*)ws->tableValidEnd < (byte*)ws->tableEnd) ws->tableValidEnd = ws->tableEnd;
}

// Zeroes the part of the carved tables not known to be valid.
static inline void VEXA_ws_cleanTables(VEXA_Workspace* ws) {
    if ((byte*)ws->tableValidEnd < (byte*)ws->tableEnd)
        memset(ws->tableValidEnd, 0, (size_t)((byte*)ws->tableEnd - (byte*)ws->tableValidEnd));
    VEXA_ws_markTablesClean(ws);
}

// Releases the tables; buffers and objects stay.
static inline void VEXA_ws_clearTables(VEXA_Workspace* ws) { ws->tableEnd = ws->objectEnd; }

// Releases tables and buffers for a new layout; objects stay.
static inline void VEXA_ws_clear(VEXA_Workspace* ws) {
    ws->tableEnd = ws->objectEnd;
    ws->allocStart = ws->workspaceEnd;
    ws->allocFailed = 0;
    if (ws->phase > VEXA_wsPhase_buffers) ws->phase = VEXA_wsPhase_buffers;
}

static inline void VEXA_ws_bumpOversizedDuration(VEXA_Workspace* ws) { ws->oversizedDuration++; }

// Judged on the free middle left by the previous layout.
static inline bool VEXA_ws_isWasteful(const VEXA_Workspace* ws, size_t neededSpace) {
    return VEXA_ws_available(ws) >= (u64)neededSpace * VEXA_WS_TOO_LARGE_FACTOR &&
           ws->oversizedDuration > VEXA_WS_OVERSIZED_RESETS;
}
