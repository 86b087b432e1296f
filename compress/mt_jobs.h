// The worker side of multi-threaded compression: one job compresses a slice
// of a frame in a context of its own; the serial section makes jobs take
// turns for what depends on all earlier content (the checksum, long-distance
// matching); buffer and context pools let jobs and frames reuse memory.
#pragma once

#include <condition_variable>
#include <mutex>

#include "compress/compress_internal.h"
#include "compress/optimal/ldm.h"

typedef struct {
    byte* start;  // NULL when none
    size_t capacity;
} VEXAMT_Buffer;

typedef struct {
    const byte* start;
    size_t size;
} VEXAMT_Range;

struct VEXAMT_BufferPool {
    std::mutex lock;
    size_t bufferSize;  // what VEXAMT_takeBuffer hands out
    u32 slotCount;
    u32 bufferCount;  // idle buffers, in the first bufferCount slots
    VEXA_Allocator allocator;
    VEXAMT_Buffer* slots;
};

struct VEXAMT_ContextPool {
    std::mutex lock;
    i32 contextCount;
    i32 availableCount;  // idle contexts, in the first availableCount slots
    VEXA_Allocator allocator;
    VEXA_CCtx** contexts;
};

struct VEXAMT_SerialSection {
    std::mutex lock;
    std::condition_variable condition;  // broadcast whenever nextJobId changes
    VEXA_CCtxParams params;             // long-distance defaults filled, jobSize = the section size
    VEXA_LdmMatcherState ldmState;
    VEXA_LdmTableSizes ldmTableSizes;  // what ldmState's arrays were made for, kept across frames
    XXH64_State checksumState;
    u32 nextJobId;  // whose turn it is
    std::mutex windowLock;
    std::condition_variable windowCondition;
    VEXA_Window ldmWindow;  // the long-distance window as last published
};

// What the main thread fills in and empties; the lock and condition of a
// slot outlive its jobs.
struct VEXAMT_JobData {
    size_t consumed;        // source bytes compressed; the source size once the job is over
    size_t compressedSize;  // bytes written to output, or an error
    VEXAMT_ContextPool* contextPool;
    VEXAMT_BufferPool* bufferPool;
    VEXAMT_BufferPool* sequencePool;
    VEXAMT_SerialSection* serial;
    VEXAMT_Buffer output;
    VEXAMT_Range prefix;
    VEXAMT_Range source;
    u32 jobId;
    u32 isFirst;
    u32 isLast;
    VEXA_CCtxParams params;
    const VEXA_CDict* startDict;
    u64 frameSize;
    size_t flushed;  // written by the main thread only
    u32 checksumPending;
};

struct VEXAMT_Job : VEXAMT_JobData {
    std::mutex lock;  // guards consumed, compressedSize and flushed
    std::condition_variable condition;
};

// Empties a slot, keeping its lock and condition.
static inline void VEXAMT_clearJob(VEXAMT_Job* job) { static_cast<VEXAMT_JobData&>(*job) = VEXAMT_JobData{}; }

// The job function posted to the worker pool; its outcome lands in the
// job's compressedSize and consumed.
void VEXAMT_runJob(void* job);

void VEXAMT_serialTurn(VEXAMT_SerialSection* serial, VEXA_CCtx* jobCCtx, VEXA_RawSequenceStore* seqStore,
                       VEXAMT_Range source, u32 jobId);
void VEXAMT_serialSkip(VEXAMT_SerialSection* serial, u32 jobId);

// Returns once [start, start + capacity) is out of the published
// long-distance window (at once when long-distance matching is off).
void VEXAMT_waitLdmWindowClear(VEXAMT_SerialSection* serial, const byte* start, size_t capacity);

// 2 x workers + 3 slots, buffers of 65536 bytes; NULL when memory is short.
VEXAMT_BufferPool* VEXAMT_newBufferPool(u32 workers, VEXA_Allocator allocator);
// A pool with room for more workers and the same buffer size; NULL when
// memory is short, and then the old pool stays as it was.
VEXAMT_BufferPool* VEXAMT_regrowBufferPool(VEXAMT_BufferPool* pool, u32 workers);
// A buffer of the pool's size, or an empty one when memory is short.
VEXAMT_Buffer VEXAMT_takeBuffer(VEXAMT_BufferPool* pool);
void VEXAMT_releaseBuffer(VEXAMT_BufferPool* pool, VEXAMT_Buffer buffer);
void VEXAMT_setBufferSize(VEXAMT_BufferPool* pool, size_t size);
void VEXAMT_freeBufferPool(VEXAMT_BufferPool* pool);

// A pool holding one new context, or NULL.
VEXAMT_ContextPool* VEXAMT_createContextPool(i32 workers, VEXA_Allocator allocator);
VEXA_CCtx* VEXAMT_takeContext(VEXAMT_ContextPool* pool);
void VEXAMT_releaseContext(VEXAMT_ContextPool* pool, VEXA_CCtx* cctx);
void VEXAMT_freeContextPool(VEXAMT_ContextPool* pool);

// True when both ranges are non-empty and each starts before the other ends.
static inline bool VEXAMT_rangesOverlap(const byte* a, size_t aSize, const byte* b, size_t bSize) {
    if (!a || !b || aSize == 0 || bSize == 0) return false;
    return a < b + bSize && b < a + aSize;
}
