#include "compress/mt_jobs.h"

#include <new>

#include "compress/cctx.h"
#include "compress/compress_frame.h"
#include "format/allocator.h"

namespace {

// Input is compressed and its progress published in chunks of this size.
constexpr size_t kChunkSize = 524288;

template <typename T>
T* newRecord(const VEXA_Allocator* allocator) {
    void* const memory = VEXA_Allocator_alloc(sizeof(T), allocator);
    return memory ? new (memory) T{} : nullptr;
}

template <typename T>
void freeRecord(T* record, const VEXA_Allocator* allocator) {
    record->~T();
    VEXA_Allocator_free(record, allocator);
}

// The job's work up to its last chunk; 0 or an error. *lastSize receives
// the last chunk's compressed size.
size_t compressJob(VEXAMT_Job* job, VEXA_CCtx* cctx, const VEXAMT_Buffer& seqBuffer, size_t* lastSize) {
    VEXA_CCtxParams params = job->params;
    if (cctx == nullptr) return VEXA_ERROR(memoryAllocation);
    if (job->output.start == nullptr) {
        VEXAMT_Buffer const output = VEXAMT_takeBuffer(job->bufferPool);
        if (output.start == nullptr) return VEXA_ERROR(memoryAllocation);
        job->output = output;
    }
    if (params.ldmParams.enable == VEXA_switch_on && seqBuffer.start == nullptr) return VEXA_ERROR(memoryAllocation);

    if (job->jobId != 0) params.fParams.checksumFlag = 0;
    // The serial section matches over long distances for the whole stream.
    params.ldmParams.enable = VEXA_switch_off;
    params.nbWorkers = 0;

    // The turn comes first: it waits only for the turn of the job before,
    // which that job takes as soon as it starts, whereas loading a long
    // prefix first would hold up every later job behind a slow one.
    VEXA_RawSequenceStore seqStore{};
    seqStore.seq = (VEXA_RawSequence*)seqBuffer.start;
    seqStore.capacity = seqBuffer.capacity / sizeof(VEXA_RawSequence);
    VEXAMT_serialTurn(job->serial, cctx, &seqStore, job->source, job->jobId);

    size_t r;
    if (job->startDict) {
        r = VEXA_checkCParamsAndBegin(cctx, nullptr, 0, VEXA_dictContent_raw, job->startDict, &params,
                                      job->frameSize);
    } else {
        VEXA_CCtxParams_setParameter(&params, VEXA_c_forceWindow, job->jobId != 0);
        if (job->jobId != 0) VEXA_CCtxParams_setParameter(&params, VEXA_c_prefixOwnSegment, 0);
        r = VEXA_checkCParamsAndBegin(cctx, job->prefix.start, job->prefix.size, VEXA_dictContent_raw, nullptr,
                                      &params, job->isFirst ? job->frameSize : (u64)job->source.size);
    }
    if (VEXA_isError(r)) return r;
    // Beginning the frame emptied the context's external sequences.
    if (seqStore.size > 0 && cctx->stage == VEXA_cs_init && cctx->appliedParams.ldmParams.enable != VEXA_switch_on) {
        cctx->externSeqStore = seqStore;
        cctx->externSeqStore.capacity = seqStore.size;
    }

    if (job->jobId != 0) {
        // Only job 0 keeps its frame header: a later job writes one where its
        // first block will overwrite it.
        if (cctx->stage == VEXA_cs_created) return VEXA_ERROR(stageWrong);
        if (cctx->stage == VEXA_cs_init) {
            size_t const h = VEXA_writeFrameHeader(job->output.start, job->output.capacity, &cctx->appliedParams,
                                                   cctx->pledgedSrcSizePlusOne - 1, cctx->dictID);
            if (VEXA_isError(h)) return h;
            cctx->stage = VEXA_cs_ongoing;
        }
        // Which offsets the decoder holds here depends on the job before.
        cctx->prevCBlock->rep = VEXA_RepOffsets{{0, 0, 0}};
    }

    size_t const srcSize = job->source.size;
    size_t const nbChunks = (srcSize + kChunkSize - 1) / kChunkSize;
    const byte* ip = job->source.start;
    for (size_t chunk = 1; chunk < nbChunks; chunk++) {
        size_t written;
        {
            std::lock_guard<std::mutex> guard(job->lock);
            written = job->compressedSize;
        }
        size_t const c = VEXA_compressFrameChunk(cctx, job->output.start + written, job->output.capacity - written,
                                                 ip, kChunkSize, 1, 0);
        if (VEXA_isError(c)) return c;
        ip += kChunkSize;
        std::lock_guard<std::mutex> guard(job->lock);
        job->compressedSize += c;
        job->consumed = kChunkSize * chunk;
        job->condition.notify_all();
    }
    if (nbChunks > 0 || job->isLast) {
        size_t lastChunk = srcSize % kChunkSize;
        if (lastChunk == 0 && srcSize != 0) lastChunk = kChunkSize;
        size_t written;
        {
            std::lock_guard<std::mutex> guard(job->lock);
            written = job->compressedSize;
        }
        byte* const op = job->output.start + written;
        size_t const room = job->output.capacity - written;
        size_t const c = job->isLast ? VEXA_compressAndEndFrame(cctx, op, room, ip, lastChunk)
                                     : VEXA_compressFrameChunk(cctx, op, room, ip, lastChunk, 1, 0);
        if (VEXA_isError(c)) return c;
        *lastSize = c;
    }
    return 0;
}

}  // namespace

void VEXAMT_runJob(void* opaque) {
    VEXAMT_Job* const job = (VEXAMT_Job*)opaque;
    VEXA_CCtx* const cctx = VEXAMT_takeContext(job->contextPool);
    VEXAMT_Buffer seqBuffer{};
    if (job->sequencePool->bufferSize > 0) seqBuffer = VEXAMT_takeBuffer(job->sequencePool);

    size_t lastSize = 0;
    size_t const r = compressJob(job, cctx, seqBuffer, &lastSize);
    if (VEXA_isError(r)) {
        std::lock_guard<std::mutex> guard(job->lock);
        job->compressedSize = r;
        lastSize = 0;
    }

    // Every job ends its turn, so that a failed one never holds up the rest.
    VEXAMT_serialSkip(job->serial, job->jobId);
    VEXAMT_releaseBuffer(job->sequencePool, seqBuffer);
    if (cctx) VEXAMT_releaseContext(job->contextPool, cctx);

    std::lock_guard<std::mutex> guard(job->lock);
    if (!VEXA_isError(job->compressedSize)) job->compressedSize += lastSize;
    job->consumed = job->source.size;
    job->condition.notify_all();
}

/* ---------- serial section ---------- */

void VEXAMT_serialTurn(VEXAMT_SerialSection* serial, VEXA_CCtx* jobCCtx, VEXA_RawSequenceStore* seqStore,
                       VEXAMT_Range source, u32 jobId) {
    (void)jobCCtx;
    std::unique_lock<std::mutex> guard(serial->lock);
    serial->condition.wait(guard, [&] { return serial->nextJobId >= jobId; });
    // A later turn when a job before this one failed and gave its turn up.
    if (serial->nextJobId == jobId) {
        if (serial->params.ldmParams.enable == VEXA_switch_on) {
            if (source.size) VEXA_window_update(&serial->ldmState.window, source.start, source.size, false);
            // The store holds a record per minimum match of a section, more
            // than one section can produce: the result needs no look.
            seqStore->size = 0;
            (void)VEXA_ldm_findSequences(&serial->ldmState, seqStore, &serial->params.ldmParams, source.start,
                                         source.size);
            // The main thread reuses input memory only once it is out of this.
            std::lock_guard<std::mutex> windowGuard(serial->windowLock);
            serial->ldmWindow = serial->ldmState.window;
            serial->windowCondition.notify_all();
        }
        if (serial->params.fParams.checksumFlag && source.size)
            XXH64_update(&serial->checksumState, source.start, source.size);
    }
    serial->nextJobId++;
    serial->condition.notify_all();
}

void VEXAMT_serialSkip(VEXAMT_SerialSection* serial, u32 jobId) {
    std::lock_guard<std::mutex> guard(serial->lock);
    if (serial->nextJobId > jobId) return;
    serial->nextJobId = jobId + 1;
    serial->condition.notify_all();
    std::lock_guard<std::mutex> windowGuard(serial->windowLock);
    VEXA_Window* const w = &serial->ldmWindow;
    w->dictLimit = w->lowLimit = (u32)(w->nextSrc - w->base);
    serial->windowCondition.notify_all();
}

void VEXAMT_waitLdmWindowClear(VEXAMT_SerialSection* serial, const byte* start, size_t capacity) {
    // Read on the main thread, which alone writes the serial parameters.
    if (serial->params.ldmParams.enable != VEXA_switch_on) return;
    std::unique_lock<std::mutex> guard(serial->windowLock);
    serial->windowCondition.wait(guard, [&] {
        const VEXA_Window* const w = &serial->ldmWindow;
        bool const inOlder = VEXAMT_rangesOverlap(start, capacity, w->dictBase + w->lowLimit, w->dictLimit - w->lowLimit);
        bool const inCurrent = VEXAMT_rangesOverlap(start, capacity, w->base + w->dictLimit,
                                                    (size_t)(w->nextSrc - (w->base + w->dictLimit)));
        return !inOlder && !inCurrent;
    });
}

/* ---------- buffer pool ---------- */

VEXAMT_BufferPool* VEXAMT_newBufferPool(u32 workers, VEXA_Allocator allocator) {
    VEXAMT_BufferPool* const pool = newRecord<VEXAMT_BufferPool>(&allocator);
    if (!pool) return nullptr;
    pool->allocator = allocator;
    pool->slotCount = 2 * workers + 3;
    pool->bufferSize = 65536;
    pool->slots = (VEXAMT_Buffer*)VEXA_Allocator_alloc(pool->slotCount * sizeof(VEXAMT_Buffer), &allocator);
    if (!pool->slots) {
        freeRecord(pool, &allocator);
        return nullptr;
    }
    memset(pool->slots, 0, pool->slotCount * sizeof(VEXAMT_Buffer));
    return pool;
}

VEXAMT_BufferPool* VEXAMT_regrowBufferPool(VEXAMT_BufferPool* pool, u32 workers) {
    VEXAMT_BufferPool* const grown = VEXAMT_newBufferPool(workers, pool->allocator);
    if (!grown) return nullptr;
    VEXAMT_setBufferSize(grown, pool->bufferSize);
    VEXAMT_freeBufferPool(pool);
    return grown;
}

void VEXAMT_setBufferSize(VEXAMT_BufferPool* pool, size_t size) {
    std::lock_guard<std::mutex> guard(pool->lock);
    pool->bufferSize = size;
}

VEXAMT_Buffer VEXAMT_takeBuffer(VEXAMT_BufferPool* pool) {
    // Changed by the main thread only while no job of the frame is posted.
    size_t const size = pool->bufferSize;
    {
        std::lock_guard<std::mutex> guard(pool->lock);
        if (pool->bufferCount > 0) {
            VEXAMT_Buffer const buffer = pool->slots[--pool->bufferCount];
            pool->slots[pool->bufferCount] = VEXAMT_Buffer{nullptr, 0};
            // Kept when it fits and is not far too large.
            if (size <= buffer.capacity && buffer.capacity / 8 <= size) return buffer;
            VEXA_Allocator_free(buffer.start, &pool->allocator);
        }
    }
    byte* const start = (byte*)VEXA_Allocator_alloc(size, &pool->allocator);
    return start ? VEXAMT_Buffer{start, size} : VEXAMT_Buffer{nullptr, 0};
}

void VEXAMT_releaseBuffer(VEXAMT_BufferPool* pool, VEXAMT_Buffer buffer) {
    if (buffer.start == nullptr) return;
    {
        std::lock_guard<std::mutex> guard(pool->lock);
        if (pool->bufferCount < pool->slotCount) {
            pool->slots[pool->bufferCount++] = buffer;
            return;
        }
    }
    VEXA_Allocator_free(buffer.start, &pool->allocator);
}

void VEXAMT_freeBufferPool(VEXAMT_BufferPool* pool) {
    if (!pool) return;
    VEXA_Allocator const allocator = pool->allocator;
    for (u32 i = 0; i < pool->slotCount; i++) VEXA_Allocator_free(pool->slots[i].start, &allocator);
    VEXA_Allocator_free(pool->slots, &allocator);
    freeRecord(pool, &allocator);
}

/* ---------- context pool ---------- */

VEXAMT_ContextPool* VEXAMT_createContextPool(i32 workers, VEXA_Allocator allocator) {
    VEXAMT_ContextPool* const pool = newRecord<VEXAMT_ContextPool>(&allocator);
    if (!pool) return nullptr;
    pool->allocator = allocator;
    pool->contextCount = workers;
    pool->contexts = (VEXA_CCtx**)VEXA_Allocator_alloc((size_t)workers * sizeof(VEXA_CCtx*), &allocator);
    if (pool->contexts) {
        memset(pool->contexts, 0, (size_t)workers * sizeof(VEXA_CCtx*));
        pool->contexts[0] = VEXA_createCCtx(allocator);
    }
    if (!pool->contexts || !pool->contexts[0]) {
        VEXAMT_freeContextPool(pool);
        return nullptr;
    }
    pool->availableCount = 1;
    return pool;
}

VEXA_CCtx* VEXAMT_takeContext(VEXAMT_ContextPool* pool) {
    {
        std::lock_guard<std::mutex> guard(pool->lock);
        if (pool->availableCount > 0) {
            // No slot names a context that is out with a job.
            VEXA_CCtx* const cctx = pool->contexts[--pool->availableCount];
            pool->contexts[pool->availableCount] = nullptr;
            return cctx;
        }
    }
    return VEXA_createCCtx(pool->allocator);
}

void VEXAMT_releaseContext(VEXAMT_ContextPool* pool, VEXA_CCtx* cctx) {
    std::lock_guard<std::mutex> guard(pool->lock);
    if (pool->availableCount < pool->contextCount)
        pool->contexts[pool->availableCount++] = cctx;
    else
        VEXA_freeCCtx(cctx);
}

void VEXAMT_freeContextPool(VEXAMT_ContextPool* pool) {
    if (!pool) return;
    VEXA_Allocator const allocator = pool->allocator;
    if (pool->contexts) {
        for (i32 i = 0; i < pool->contextCount; i++) VEXA_freeCCtx(pool->contexts[i]);
        VEXA_Allocator_free(pool->contexts, &allocator);
    }
    freeRecord(pool, &allocator);
}
