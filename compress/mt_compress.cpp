#include "compress/mt_compress.h"

#include <new>

#include "compress/block_dispatch.h"
#include "compress/cctx.h"
#include "compress/optimal/ldm.h"
#include "compress/cdict.h"
#include "compress/compress_frame.h"
#include "compress/mt_jobs.h"
#include "compress/worker_pool.h"
#include "format/allocator.h"

namespace {

constexpr u64 kRsyncPrime = 0xCF1BBCDCB7A56463ULL;
constexpr u64 kRsyncPrimePower = 0xF5507FE35F91F8CBULL;  // kRsyncPrime to the power 31
constexpr size_t kRsyncWindow = 32;
constexpr size_t kRsyncMinJob = 131072;  // no rsync cut makes a job shorter
// One posted job waits in the pool's queue, so that a worker ending its job
// starts the next at once instead of idling until the calling thread wakes
// (it sleeps on the oldest job, which may be far from its next signal).
constexpr size_t kQueuedJobs = 1;

// Overlap logs by strategy when the request leaves it to the strategy.
constexpr i32 VEXAMT_defaultOverlapLogs[VEXA_STRATEGY_MAX + 1] = {0, 6, 6, 6, 6, 7, 7, 8, 8, 9};

}  // namespace

struct VEXAMT_InputBuffer {
    VEXAMT_Range prefix;   // history for the next job
    VEXAMT_Buffer buffer;  // the section being filled, or empty
    size_t filled;
};

struct VEXAMT_InputRing {
    byte* buffer;
    size_t capacity;
    size_t pos;  // where the next section starts
};

struct VEXAMT_Context_s {
    WorkerPool* pool;
    VEXAMT_Job* jobs;
    VEXAMT_BufferPool* bufferPool;
    VEXAMT_ContextPool* contextPool;
    VEXAMT_BufferPool* sequencePool;
    VEXA_CCtxParams params;
    size_t sectionSize;
    size_t overlapSize;
    i32 jobReady;
    VEXAMT_InputBuffer input;
    VEXAMT_InputRing inputRing;
    VEXAMT_SerialSection serial;
    u64 rsyncHitMask;
    u64 rsyncPrimePower;
    u32 jobMask;
    u32 doneJobId;
    u32 nextJobId;
    i32 frameEnded;
    i32 allJobsDone;
    u64 frameSize;
    u64 consumed;
    u64 produced;
    u64 frameInput;  // input taken in this frame, held against the pledged size
    VEXA_Allocator allocator;
    VEXA_CDict* localDict;
    const VEXA_CDict* startDict;
};

namespace {

/* ---------- job table ---------- */

u32 jobTableSize(u32 workers) {
    u32 log = 0;
    while ((2u << log) <= workers + 2) log++;
    return 2u << log;
}

VEXAMT_Job* newJobTable(u32 slots, const VEXA_Allocator* allocator) {
    VEXAMT_Job* const table = (VEXAMT_Job*)VEXA_Allocator_alloc(slots * sizeof(VEXAMT_Job), allocator);
    if (!table) return nullptr;
    for (u32 i = 0; i < slots; i++) new (&table[i]) VEXAMT_Job{};
    return table;
}

void freeJobTable(VEXAMT_Job* table, u32 slots, const VEXA_Allocator* allocator) {
    if (!table) return;
    for (u32 i = 0; i < slots; i++) table[i].~VEXAMT_Job();
    VEXA_Allocator_free(table, allocator);
}

/* ---------- input space ---------- */

// The oldest input a running job still reads; newer input lies behind it in
// the ring (or at its start), so its start is what matters.
VEXAMT_Range oldestInputInUse(VEXAMT_Context* mtctx) {
    for (u32 id = mtctx->doneJobId; id < mtctx->nextJobId; id++) {
        VEXAMT_Job* const job = &mtctx->jobs[id & mtctx->jobMask];
        size_t consumed;
        {
            std::lock_guard<std::mutex> guard(job->lock);
            consumed = job->consumed;
        }
        if (consumed < job->source.size) return job->prefix.size ? job->prefix : job->source;
    }
    return VEXAMT_Range{nullptr, 0};
}

void claimInputSpace(VEXAMT_Context* mtctx) {
    VEXAMT_Range const inUse = oldestInputInUse(mtctx);
    VEXAMT_InputRing* const ring = &mtctx->inputRing;
    size_t const section = mtctx->sectionSize;
    if (ring->capacity - ring->pos < section) {
        // Wrap: the prefix moves to the start and the next section follows it.
        VEXAMT_Range const prefix = mtctx->input.prefix;
        if (VEXAMT_rangesOverlap(ring->buffer, prefix.size, inUse.start, inUse.size)) return;
        VEXAMT_waitLdmWindowClear(&mtctx->serial, ring->buffer, prefix.size);
        if (prefix.size) memmove(ring->buffer, prefix.start, prefix.size);
        mtctx->input.prefix.start = ring->buffer;
        ring->pos = prefix.size;
    }
    byte* const start = ring->buffer + ring->pos;
    if (VEXAMT_rangesOverlap(start, section, inUse.start, inUse.size)) return;
    VEXAMT_waitLdmWindowClear(&mtctx->serial, start, section);
    mtctx->input.buffer = VEXAMT_Buffer{start, section};
    mtctx->input.filled = 0;
}

/* ---------- rsync cuts ---------- */

struct RsyncCut {
    size_t toLoad;
    bool cut;
};

bool rsyncHit(u64 h, u64 mask) { return (h & mask) == mask; }

u64 rsyncHash(u64 h, const byte* p, size_t n) {
    for (size_t i = 0; i < n; i++) h = h * kRsyncPrime + (u64)(p[i] + 10);
    return h;
}

// How much of the caller's input to load into the section, and whether the
// job ends behind it. A cut falls where the hash of the 32 bytes before it
// hits the mask, so equal content gives equal cuts whatever the buffers.
RsyncCut findRsyncCut(const VEXAMT_Context* mtctx, const VEXA_InBuff* input) {
    const byte* const in = (const byte*)input->src + input->pos;
    size_t const left = input->size - input->pos;
    size_t const filled = mtctx->input.filled;
    const byte* const section = mtctx->input.buffer.start;
    size_t const load = VEXA_MIN(left, mtctx->sectionSize - filled);
    u64 const mask = mtctx->rsyncHitMask;
    if (!mtctx->params.rsyncable) return {load, false};
    if (filled + left < kRsyncMinJob || filled + load < kRsyncWindow) return {load, false};

    size_t p;
    u64 h;
    if (filled < kRsyncMinJob) {
        p = kRsyncMinJob - filled;
        if (load < p) return {load, false};
        if (p >= kRsyncWindow) {
            h = rsyncHash(0, in + p - kRsyncWindow, kRsyncWindow);
        } else {
            h = rsyncHash(0, section + filled - (kRsyncWindow - p), kRsyncWindow - p);
            h = rsyncHash(h, in, p);
        }
    } else {
        p = 0;
        h = rsyncHash(0, section + filled - kRsyncWindow, kRsyncWindow);
    }
    // The window ending right at the current position: a cut found there
    // before, or the first place a cut may fall, however the input came.
    if (rsyncHit(h, mask)) return {p, true};
    for (; p < load; p++) {
        byte const out = p < kRsyncWindow ? section[filled - kRsyncWindow + p] : in[p - kRsyncWindow];
        h = (h - (u64)(out + 10) * mtctx->rsyncPrimePower) * kRsyncPrime + (u64)(in[p] + 10);
        if (rsyncHit(h, mask)) return {p + 1, true};
    }
    return {load, false};
}

/* ---------- posting and flushing ---------- */

// Fills the slot of the next job from the current section (unless it is
// ready from an earlier step) and offers it to the pool; 0 or an error.
size_t postJob(VEXAMT_Context* mtctx, VEXA_Directive endOp) {
    if (mtctx->nextJobId > mtctx->doneJobId + mtctx->jobMask) return 0;  // every slot holds an unflushed job
    VEXAMT_Job* const job = &mtctx->jobs[mtctx->nextJobId & mtctx->jobMask];
    if (!mtctx->jobReady) {
        bool const end = endOp == VEXA_directive_end;
        size_t const size = mtctx->input.filled;
        if (end && mtctx->frameSize != VEXA_CONTENTSIZE_UNKNOWN && mtctx->frameInput != mtctx->frameSize)
            return VEXA_ERROR(srcSizeWrong);
        VEXAMT_clearJob(job);
        job->source = VEXAMT_Range{mtctx->input.buffer.start, size};
        job->prefix = mtctx->input.prefix;
        job->params = mtctx->params;
        job->startDict = mtctx->nextJobId == 0 ? mtctx->startDict : nullptr;
        job->frameSize = mtctx->frameSize;
        job->contextPool = mtctx->contextPool;
        job->bufferPool = mtctx->bufferPool;
        job->sequencePool = mtctx->sequencePool;
        job->serial = &mtctx->serial;
        job->jobId = mtctx->nextJobId;
        job->isFirst = mtctx->nextJobId == 0;
        job->isLast = end;
        job->checksumPending = mtctx->params.fParams.checksumFlag && end && mtctx->nextJobId > 0;

        mtctx->inputRing.pos += size;
        mtctx->input.buffer = VEXAMT_Buffer{nullptr, 0};
        mtctx->input.filled = 0;
        if (!end) {
            size_t const keep = VEXA_MIN(size, mtctx->overlapSize);
            mtctx->input.prefix = VEXAMT_Range{job->source.start + size - keep, keep};
        } else {
            mtctx->input.prefix = VEXAMT_Range{nullptr, 0};
            mtctx->frameEnded = 1;
            // Job 0 of a one-job frame writes the checksum in its own context.
            if (mtctx->nextJobId == 0) mtctx->params.fParams.checksumFlag = 0;
        }
        if (size == 0 && mtctx->nextJobId != 0) {
            // The frame ends on a job boundary: its last block is empty and
            // is written here rather than by a worker.
            VEXAMT_Buffer const buffer = VEXAMT_takeBuffer(mtctx->bufferPool);
            job->output = buffer;
            if (buffer.start == nullptr) {
                job->compressedSize = VEXA_ERROR(memoryAllocation);
            } else if (buffer.capacity < VEXA_BLOCK_HEADER_SIZE) {
                job->compressedSize = VEXA_ERROR(dstSizeTooSmall);
            } else {
                MEM_write24(buffer.start, 1u + ((u32)VEXA_block_raw << 1));
                job->compressedSize = VEXA_BLOCK_HEADER_SIZE;
            }
            mtctx->nextJobId++;
            return 0;
        }
    }
    if (WorkerPool_tryAdd(mtctx->pool, VEXAMT_runJob, job)) {
        mtctx->nextJobId++;
        mtctx->jobReady = 0;
    } else {
        mtctx->jobReady = 1;  // offered again on the next step
    }
    return 0;
}

size_t failFrame(VEXAMT_Context* mtctx, size_t error) {
    VEXAMT_waitAllJobs(mtctx);
    VEXAMT_releaseJobs(mtctx);
    return error;
}

// Hands over what the oldest job has made; waits for it when asked to and
// it has nothing yet. Bytes left to flush, or an error.
size_t flushOldestJob(VEXAMT_Context* mtctx, VEXA_OutBuff* output, bool wait, VEXA_Directive endOp) {
    VEXAMT_Job* const job = &mtctx->jobs[mtctx->doneJobId & mtctx->jobMask];
    size_t cSize, consumed;
    size_t const srcSize = job->source.size;
    {
        std::unique_lock<std::mutex> guard(job->lock);
        if (wait && mtctx->doneJobId < mtctx->nextJobId) {
            while (job->flushed == job->compressedSize && job->consumed != srcSize) job->condition.wait(guard);
        }
        cSize = job->compressedSize;
        consumed = job->consumed;
    }
    if (VEXA_isError(cSize)) return failFrame(mtctx, cSize);
    bool const complete = consumed == srcSize;

    if (complete && job->checksumPending) {
        // The worker is done with the job: its output is the main thread's now.
        if (job->output.capacity - cSize < VEXA_CHECKSUM_SIZE) return failFrame(mtctx, VEXA_ERROR(dstSizeTooSmall));
        u64 digest;
        {
            std::lock_guard<std::mutex> guard(mtctx->serial.lock);
            digest = XXH64_digest(&mtctx->serial.checksumState);
        }
        MEM_write32(job->output.start + cSize, (u32)digest);
        cSize += VEXA_CHECKSUM_SIZE;
        job->checksumPending = 0;
        std::lock_guard<std::mutex> guard(job->lock);
        job->compressedSize = cSize;
    }
    size_t flushed = job->flushed;
    if (cSize > 0) {
        size_t const n = VEXA_MIN(cSize - flushed, output->size - output->pos);
        if (n) memcpy((byte*)output->dst + output->pos, job->output.start + flushed, n);
        output->pos += n;
        flushed += n;
        std::lock_guard<std::mutex> guard(job->lock);
        job->flushed = flushed;
        if (complete && flushed == cSize) {
            VEXAMT_releaseBuffer(mtctx->bufferPool, job->output);
            job->output = VEXAMT_Buffer{nullptr, 0};
            job->compressedSize = 0;
            job->flushed = 0;
            mtctx->consumed += srcSize;
            mtctx->produced += cSize;
            mtctx->doneJobId++;
        }
    }
    if (cSize > flushed) return cSize - flushed;
    if (!complete) return 1;
    if (mtctx->doneJobId < mtctx->nextJobId || mtctx->jobReady || mtctx->input.filled > 0) return 1;
    mtctx->allJobsDone = mtctx->frameEnded;
    return endOp == VEXA_directive_end ? (size_t)(1 - mtctx->frameEnded) : 0;
}

/* ---------- frame preparation ---------- */

// Bigger tables and pools for another worker count; each is replaced only
// once its successor exists. 0 or VEXA_error_memoryAllocation.
size_t resizeWorkers(VEXAMT_Context* mtctx, u32 n) {
    if (WorkerPool_resize(mtctx->pool, n)) return VEXA_ERROR(memoryAllocation);
    if (n + 2 > mtctx->jobMask + 1) {
        u32 const slots = jobTableSize(n);
        VEXAMT_Job* const table = newJobTable(slots, &mtctx->allocator);
        if (!table) return VEXA_ERROR(memoryAllocation);
        freeJobTable(mtctx->jobs, mtctx->jobMask + 1, &mtctx->allocator);
        mtctx->jobs = table;
        mtctx->jobMask = slots - 1;
    }
    VEXAMT_BufferPool** const bufferPools[] = {&mtctx->bufferPool, &mtctx->sequencePool};
    for (VEXAMT_BufferPool** pool : bufferPools) {
        if ((*pool)->slotCount >= 2 * n + 3) continue;
        VEXAMT_BufferPool* const grown = VEXAMT_regrowBufferPool(*pool, n);
        if (!grown) return VEXA_ERROR(memoryAllocation);
        *pool = grown;
    }
    if (mtctx->contextPool->contextCount < (i32)n) {
        VEXAMT_ContextPool* const contexts = VEXAMT_createContextPool((i32)n, mtctx->allocator);
        if (!contexts) return VEXA_ERROR(memoryAllocation);
        VEXAMT_freeContextPool(mtctx->contextPool);
        mtctx->contextPool = contexts;
    }
    VEXA_CCtxParams_setParameter(&mtctx->params, VEXA_c_nbWorkers, (int)n);
    return 0;
}


// The serial section for a new frame: long-distance matching keeps its
// window and tables here over the whole stream, a raw prefix indexed first.
// 0 or VEXA_error_memoryAllocation.
size_t resetSerialSection(VEXAMT_Context* mtctx) {
    VEXAMT_SerialSection* const serial = &mtctx->serial;
    VEXA_CCtxParams params = mtctx->params;
    bool const ldm = params.ldmParams.enable == VEXA_switch_on;
    if (ldm)
        VEXA_ldm_fillDefaults(&params.ldmParams, params.cParams.windowLog);
    else
        params.ldmParams = VEXA_LdmParams{};
    serial->nextJobId = 0;
    if (params.fParams.checksumFlag) XXH64_reset(&serial->checksumState);
    params.jobSize = (u32)mtctx->sectionSize;
    // Set before anything can fail: the main thread reads it to know whether
    // to wait on the window.
    serial->params = params;
    if (ldm) {
        VEXAMT_setBufferSize(mtctx->sequencePool,
                             (mtctx->sectionSize / params.ldmParams.minMatch) * sizeof(VEXA_RawSequence));
        VEXA_LdmMatcherState* const ls = &serial->ldmState;
        VEXA_window_init(&ls->window);
        ls->loadedDictEnd = 0;
        serial->ldmWindow = ls->window;
        size_t const r = VEXA_ldm_reserveTables(ls, &serial->ldmTableSizes, &params.ldmParams, mtctx->allocator);
        if (VEXA_isError(r)) return r;
        // The jobs read the prefix from the frame's own copy, which lives as
        // long as the frame.
        const VEXA_CDict* const local = mtctx->localDict;
        if (local && local->dictContentType == VEXA_dictContent_raw && local->dictContentSize > 0) {
            const byte* const start = (const byte*)local->dictContent;
            const byte* const end = start + local->dictContentSize;
            VEXA_window_update(&ls->window, start, local->dictContentSize, false);
            VEXA_ldm_insertContent(ls, start, end, &params.ldmParams);
            ls->loadedDictEnd = params.forceWindow ? 0 : (u32)(end - ls->window.base);
        }
        serial->ldmWindow = ls->window;
    }
    return 0;
}

}  // namespace

/* ---------- the context ---------- */

VEXAMT_Context* VEXAMT_createContext(u32 workers, VEXA_Allocator allocator) {
    if (workers == 0) return nullptr;
    workers = VEXA_MIN(workers, (u32)VEXA_NBWORKERS_MAX);
    void* const memory = VEXA_Allocator_alloc(sizeof(VEXAMT_Context), &allocator);
    if (!memory) return nullptr;
    VEXAMT_Context* const mtctx = new (memory) VEXAMT_Context{};
    mtctx->allocator = allocator;
    VEXA_CCtxParams_setParameter(&mtctx->params, VEXA_c_nbWorkers, (int)workers);
    mtctx->allJobsDone = 1;
    mtctx->pool = WorkerPool_create(workers, kQueuedJobs, allocator);
    u32 const slots = jobTableSize(workers);
    mtctx->jobs = newJobTable(slots, &allocator);
    mtctx->jobMask = slots - 1;
    mtctx->bufferPool = VEXAMT_newBufferPool(workers, allocator);
    mtctx->contextPool = VEXAMT_createContextPool((i32)workers, allocator);
    mtctx->sequencePool = VEXAMT_newBufferPool(workers, allocator);
    if (mtctx->sequencePool) VEXAMT_setBufferSize(mtctx->sequencePool, 0);
    if (!mtctx->pool || !mtctx->jobs || !mtctx->bufferPool || !mtctx->contextPool || !mtctx->sequencePool) {
        VEXAMT_freeContext(mtctx);
        return nullptr;
    }
    return mtctx;
}

size_t VEXAMT_freeContext(VEXAMT_Context* mtctx) {
    if (!mtctx) return 0;
    VEXA_Allocator const allocator = mtctx->allocator;
    WorkerPool_free(mtctx->pool);  // every posted job runs to its end first
    if (mtctx->jobs) {
        if (mtctx->bufferPool) VEXAMT_releaseJobs(mtctx);
        freeJobTable(mtctx->jobs, mtctx->jobMask + 1, &allocator);
    }
    VEXAMT_freeBufferPool(mtctx->bufferPool);
    VEXAMT_freeContextPool(mtctx->contextPool);
    VEXAMT_freeBufferPool(mtctx->sequencePool);
    VEXA_ldm_freeTables(&mtctx->serial.ldmState, &mtctx->serial.ldmTableSizes, allocator);
    VEXA_freeCDict(mtctx->localDict);
    VEXA_Allocator_free(mtctx->inputRing.buffer, &allocator);
    mtctx->~VEXAMT_Context();
    VEXA_Allocator_free(mtctx, &allocator);
    return 0;
}

size_t VEXAMT_prepareFrame(VEXAMT_Context* mtctx, const void* prefix, size_t prefixSize,
                           VEXA_DictContent prefixType, const VEXA_CDict* cdict, const VEXA_CCtxParams* params,
                           u64 pledgedSrcSize) {
    // Jobs of an unfinished frame still use the tables, pools and input
    // ring: they end and let go before anything is remade.
    if (!mtctx->allJobsDone) {
        VEXAMT_waitAllJobs(mtctx);
        VEXAMT_releaseJobs(mtctx);
        mtctx->allJobsDone = 1;
    }
    u32 const workers = (u32)VEXA_MIN(VEXA_MAX(params->nbWorkers, 1), VEXA_NBWORKERS_MAX);
    if ((i32)workers != mtctx->params.nbWorkers) {
        size_t const r = resizeWorkers(mtctx, workers);
        if (VEXA_isError(r)) return r;
    }

    size_t jobSize = params->jobSize;
    if (jobSize != 0 && jobSize < VEXA_JOBSIZE_MIN) jobSize = VEXA_JOBSIZE_MIN;
    if (jobSize > VEXA_JOBSIZE_MAX) jobSize = VEXA_JOBSIZE_MAX;
    mtctx->params = *params;
    mtctx->params.nbWorkers = (i32)workers;
    mtctx->params.jobSize = jobSize;
    mtctx->frameSize = pledgedSrcSize;

    VEXA_freeCDict(mtctx->localDict);
    mtctx->localDict = nullptr;
    if (prefix != nullptr && prefixSize > 0) {
        VEXA_CCtxParams dictParams{};
        dictParams.cParams = params->cParams;
        dictParams.fParams.contentSizeFlag = 1;
        mtctx->localDict =
            VEXA_createCDict(prefix, prefixSize, VEXA_dictCopied, prefixType, &dictParams, mtctx->allocator);
        if (!mtctx->localDict) return VEXA_ERROR(memoryAllocation);
        mtctx->startDict = mtctx->localDict;
    } else {
        mtctx->startDict = cdict;
    }

    const VEXA_CompressionParameters* const cp = &mtctx->params.cParams;
    bool const ldm = mtctx->params.ldmParams.enable == VEXA_switch_on;
    u32 const chainForLdm = cp->chainLog - (cp->strategy >= VEXA_btlazy2 ? 1 : 0);
    u32 const ldmLog = VEXA_MIN(VEXA_MAX(chainForLdm + 3, 21u), 30u);
    i32 const ovlog = mtctx->params.overlapLog ? mtctx->params.overlapLog : VEXAMT_defaultOverlapLogs[cp->strategy];
    i32 const reduction = VEXA_OVERLAPLOG_MAX - ovlog;
    i32 overlapLog = 0;
    if (ldm)
        overlapLog = (i32)VEXA_MIN(cp->windowLog, ldmLog - 2) - reduction;
    else if (reduction < 8)
        overlapLog = (i32)cp->windowLog - reduction;
    mtctx->overlapSize = overlapLog > 0 ? (size_t)1 << overlapLog : 0;

    size_t section = jobSize;
    if (section == 0) section = (size_t)1 << (ldm ? ldmLog : VEXA_MIN(VEXA_MAX(cp->windowLog + 2, 20u), 30u));
    if (mtctx->params.rsyncable) {
        u32 log = 0;
        while (((size_t)2 << log) <= section / 1024) log++;
        mtctx->rsyncPrimePower = kRsyncPrimePower;
        mtctx->rsyncHitMask = ((u64)1 << (log + 10)) - 1;
    }
    mtctx->sectionSize = VEXA_MAX(section, mtctx->overlapSize);
    VEXAMT_setBufferSize(mtctx->bufferPool, VEXA_maxCompressedSize(mtctx->sectionSize));

    size_t const windowNeed = ldm ? (size_t)1 << cp->windowLog : 0;
    size_t const ringNeeded = VEXA_MAX(windowNeed, mtctx->sectionSize * workers) +
                              mtctx->sectionSize * (mtctx->overlapSize > 0 ? 3 : 2);
    if (mtctx->inputRing.capacity < ringNeeded) {
        VEXA_Allocator_free(mtctx->inputRing.buffer, &mtctx->allocator);
        mtctx->inputRing.buffer = (byte*)VEXA_Allocator_alloc(ringNeeded, &mtctx->allocator);
        mtctx->inputRing.capacity = mtctx->inputRing.buffer ? ringNeeded : 0;
        if (!mtctx->inputRing.buffer) return VEXA_ERROR(memoryAllocation);
    }

    mtctx->inputRing.pos = 0;
    mtctx->input = VEXAMT_InputBuffer{};
    mtctx->jobReady = 0;
    mtctx->doneJobId = mtctx->nextJobId = 0;
    mtctx->frameEnded = mtctx->allJobsDone = 0;
    mtctx->consumed = mtctx->produced = mtctx->frameInput = 0;
    return resetSerialSection(mtctx);
}

size_t VEXAMT_sectionSize(const VEXAMT_Context* mtctx) { return mtctx->sectionSize; }

/* ---------- streaming ---------- */

size_t VEXAMT_streamStep(VEXAMT_Context* mtctx, VEXA_OutBuff* output, VEXA_InBuff* input, VEXA_Directive endOp) {
    if (mtctx->frameEnded && endOp == VEXA_directive_continue) return VEXA_ERROR(stageWrong);
    bool progress = false;
    if (!mtctx->jobReady && input->pos < input->size) {
        if (mtctx->input.buffer.start == nullptr) claimInputSpace(mtctx);
        if (mtctx->input.buffer.start != nullptr) {
            RsyncCut const cut = findRsyncCut(mtctx, input);
            if (cut.cut && endOp == VEXA_directive_continue) endOp = VEXA_directive_flush;
            // Counted here, as the single-threaded path counts its blocks:
            // no job sees the whole frame.
            if (mtctx->frameSize != VEXA_CONTENTSIZE_UNKNOWN && mtctx->frameInput + cut.toLoad > mtctx->frameSize)
                return failFrame(mtctx, VEXA_ERROR(srcSizeWrong));
            if (cut.toLoad)
                memcpy(mtctx->input.buffer.start + mtctx->input.filled, (const byte*)input->src + input->pos,
                       cut.toLoad);
            input->pos += cut.toLoad;
            mtctx->input.filled += cut.toLoad;
            mtctx->frameInput += cut.toLoad;
            progress = cut.toLoad > 0;
        }
    }
    if (input->pos < input->size && endOp == VEXA_directive_end) endOp = VEXA_directive_flush;
    if (mtctx->jobReady || mtctx->input.filled >= mtctx->sectionSize ||
        (endOp != VEXA_directive_continue && mtctx->input.filled > 0) ||
        (endOp == VEXA_directive_end && !mtctx->frameEnded)) {
        size_t const r = postJob(mtctx, endOp);
        if (VEXA_isError(r)) return failFrame(mtctx, r);
    }
    size_t const left = flushOldestJob(mtctx, output, !progress, endOp);
    if (VEXA_isError(left)) return left;
    if (input->pos < input->size) return VEXA_MAX(left, (size_t)1);
    return left;
}

void VEXAMT_applyLevelChange(VEXAMT_Context* mtctx, const VEXA_CCtxParams* requested) {
    VEXA_CompressionParameters cp =
        VEXA_resolveCParams(requested, VEXA_CONTENTSIZE_UNKNOWN, 0, VEXA_cpMode_default);
    cp.windowLog = mtctx->params.cParams.windowLog;
    // A level whose match finder this build lacks would leave the jobs
    // without a parser: the frame keeps the parameters it has.
    if (VEXA_selectBlockParser(cp.strategy, mtctx->params.useRowMatchFinder, VEXA_dictMode_none) == nullptr) return;
    mtctx->params.compressionLevel = requested->compressionLevel;
    mtctx->params.cParams = cp;
}

size_t VEXAMT_readyToFlush(const VEXAMT_Context* mtctx) {
    if (!mtctx || mtctx->doneJobId == mtctx->nextJobId) return 0;
    VEXAMT_Job* const job = &mtctx->jobs[mtctx->doneJobId & mtctx->jobMask];
    std::lock_guard<std::mutex> guard(job->lock);
    if (VEXA_isError(job->compressedSize)) return 0;
    return job->compressedSize - job->flushed;
}

VEXA_FrameProgress VEXAMT_frameProgress(const VEXAMT_Context* mtctx) {
    VEXA_FrameProgress fp;
    fp.ingested = mtctx->consumed + mtctx->input.filled;
    fp.consumed = mtctx->consumed;
    fp.produced = fp.flushed = mtctx->produced;
    fp.currentJobId = mtctx->nextJobId;
    fp.activeWorkers = 0;
    u32 const last = mtctx->nextJobId + (u32)mtctx->jobReady;
    for (u32 id = mtctx->doneJobId; id < last; id++) {
        VEXAMT_Job* const job = &mtctx->jobs[id & mtctx->jobMask];
        std::lock_guard<std::mutex> guard(job->lock);
        fp.ingested += job->source.size;
        fp.consumed += job->consumed;
        if (!VEXA_isError(job->compressedSize)) {
            fp.produced += job->compressedSize;
            fp.flushed += job->flushed;
        }
        if (job->consumed < job->source.size) fp.activeWorkers++;
    }
    return fp;
}

void VEXAMT_waitAllJobs(VEXAMT_Context* mtctx) {
    for (; mtctx->doneJobId < mtctx->nextJobId; mtctx->doneJobId++) {
        VEXAMT_Job* const job = &mtctx->jobs[mtctx->doneJobId & mtctx->jobMask];
        std::unique_lock<std::mutex> guard(job->lock);
        job->condition.wait(guard, [job] { return job->consumed >= job->source.size; });
    }
}

void VEXAMT_releaseJobs(VEXAMT_Context* mtctx) {
    for (u32 i = 0; i <= mtctx->jobMask; i++) {
        VEXAMT_releaseBuffer(mtctx->bufferPool, mtctx->jobs[i].output);
        VEXAMT_clearJob(&mtctx->jobs[i]);
    }
    mtctx->input.buffer = VEXAMT_Buffer{nullptr, 0};
    mtctx->input.filled = 0;
    // The slot of a job the pool had not taken is empty now.
    mtctx->jobReady = 0;
    mtctx->allJobsDone = 1;
}
