/*
 * Runs posted jobs on worker threads that share one ring of waiting jobs, with a single mutex
 * guarding the ring, the counters and the stopping flag. Posting stores a job at ringTail and
 * signals workCondition; a worker takes it from ringHead, signals roomCondition and runs it with
 * the lock released. Destruction raises stopping under the lock, wakes the waiters and joins the
 * threads, which leave only when there is no job they may take.
 */
#include "compress/worker_pool.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

struct WorkerPool_Job {
    WorkerPool_JobFn function;
    void* opaque;
};

// Each thread has a record of its own, allocated apart from the pool's table
// of threads: the thread writes its result into the record when it ends, so
// the record must outlive it even when a resize replaces the table.
struct WorkerPool_Thread {
    std::thread handle;  // not joinable: no thread to join
    void* (*startRoutine)(void*);
    void* argument;  // the pool before the thread runs; the routine's result after
};

struct WorkerPool {
    VEXA_Allocator allocator;
    WorkerPool_Thread** threads;
    size_t threadCount;
    size_t activeLimit;
    WorkerPool_Job* ring;
    size_t ringHead;
    size_t ringTail;
    size_t ringSize;
    size_t busyCount;
    int ringEmpty;  // ringHead == ringTail both when empty and when a one-slot ring is full
    std::mutex lock;
    std::condition_variable roomCondition;
    std::condition_variable workCondition;
    int stopping;
};

namespace {

long threadStartsBeforeFailure = -1;

// The caller holds the lock. A larger ring keeps one slot free so that equal indices can mean
// empty: with 4 slots and head 0, tail 3 is full at 3 jobs. A one-slot ring is a hand-off, full
// also when the limit of busy workers is reached.
bool queueFull(const WorkerPool* pool) {
    if (pool->ringSize > 1) return (pool->ringTail + 1) % pool->ringSize == pool->ringHead;
    return pool->busyCount == pool->activeLimit || !pool->ringEmpty;
}

void pushJob(WorkerPool* pool, WorkerPool_JobFn function, void* opaque) {
    pool->ringEmpty = 0;
    pool->ring[pool->ringTail] = WorkerPool_Job{function, opaque};
    pool->ringTail = (pool->ringTail + 1) % pool->ringSize;
    pool->workCondition.notify_one();
}

void freeThreadRecord(WorkerPool_Thread* thread, const VEXA_Allocator* allocator) {
    thread->~WorkerPool_Thread();
    VEXA_Allocator_free(thread, allocator);
}

// A started thread's record, or NULL when memory is short or the system
// refuses another thread.
WorkerPool_Thread* startThread(WorkerPool* pool) {
    void* const memory = VEXA_Allocator_alloc(sizeof(WorkerPool_Thread), &pool->allocator);
    if (!memory) return nullptr;
    WorkerPool_Thread* const thread = new (memory) WorkerPool_Thread{};
    thread->startRoutine = WorkerPool_workerLoop;
    thread->argument = pool;
    if (threadStartsBeforeFailure == 0) {
        freeThreadRecord(thread, &pool->allocator);
        return nullptr;
    }
    try {
        // The new thread may run before this assignment finishes, so startRoutine and argument are
        // set first; the thread itself does not touch handle.
        thread->handle = std::thread(WorkerPool_threadStart, thread);
    } catch (const std::system_error&) {
        freeThreadRecord(thread, &pool->allocator);
        return nullptr;
    }
    if (threadStartsBeforeFailure > 0) threadStartsBeforeFailure--;
    return thread;
}

// Starts threads for entries threadCount to n - 1 of the table; threadCount
// counts those that started. False when one could not.
bool startThreadsUpTo(WorkerPool* pool, size_t n) {
    while (pool->threadCount < n) {
        WorkerPool_Thread* const thread = startThread(pool);
        if (!thread) return false;
        pool->threads[pool->threadCount++] = thread;
    }
    return true;
}

}  // namespace

void WorkerPool_failThreadStartsAfter(long starts) { threadStartsBeforeFailure = starts; }

unsigned WorkerPool_threadStart(WorkerPool_Thread* thread) {
    thread->argument = thread->startRoutine(thread->argument);
    return 0;
}

void* WorkerPool_workerLoop(void* opaque) {
    WorkerPool* const pool = (WorkerPool*)opaque;
    if (!pool) return nullptr;
    std::unique_lock<std::mutex> guard(pool->lock);
    for (;;) {
        while (pool->ringEmpty || pool->busyCount >= pool->activeLimit) {
            // Stopping is looked at only when no job may be taken, so queued jobs are run first. A
            // worker leaving because of the limit abandons nothing: the busy ones come back here
            // for the rest.
            if (pool->stopping) return pool;
            pool->workCondition.wait(guard);
        }
        const WorkerPool_Job job = pool->ring[pool->ringHead];
        pool->ringHead = (pool->ringHead + 1) % pool->ringSize;
        pool->busyCount++;
        pool->ringEmpty = pool->ringHead == pool->ringTail;
        pool->roomCondition.notify_one();
        // The job was copied out because its slot can be refilled from here on. Holding the lock
        // through the call would run jobs one at a time and deadlock a job that posts to this
        // pool.
        guard.unlock();

        job.function(job.opaque);

        guard.lock();
        pool->busyCount--;
        // In a hand-off queue it is a freed worker that makes room.
        if (pool->ringSize == 1) pool->roomCondition.notify_one();
    }
}

WorkerPool* WorkerPool_create(size_t n, size_t queueSize, VEXA_Allocator allocator) {
    if (n == 0) return nullptr;
    void* const memory = VEXA_Allocator_alloc(sizeof(WorkerPool), &allocator);
    if (!memory) return nullptr;
    WorkerPool* const pool = new (memory) WorkerPool{};
    pool->allocator = allocator;
    // The extra slot is the one queueFull keeps free; a queueSize of 0 gives the one-slot hand-off
    // ring.
    pool->ringSize = queueSize + 1;
    pool->ring = (WorkerPool_Job*)VEXA_Allocator_alloc(pool->ringSize * sizeof(WorkerPool_Job), &allocator);
    pool->ringEmpty = 1;
    pool->threads = (WorkerPool_Thread**)VEXA_Allocator_alloc(n * sizeof(WorkerPool_Thread*), &allocator);
    if (!pool->ring || !pool->threads) {
        WorkerPool_destroy(pool);
        return nullptr;
    }
    {
        // New threads wait for the lock until every field is settled.
        std::lock_guard<std::mutex> guard(pool->lock);
        pool->activeLimit = n;
        if (!startThreadsUpTo(pool, n)) pool->activeLimit = 0;
    }
    // Tested after the guard is gone, because WorkerPool_destroy locks the same non-recursive
    // mutex.
    if (pool->threadCount < n) {
        WorkerPool_destroy(pool);
        return nullptr;
    }
    return pool;
}

void WorkerPool_add(WorkerPool* pool, WorkerPool_JobFn function, void* opaque) {
    std::unique_lock<std::mutex> guard(pool->lock);
    while (queueFull(pool) && !pool->stopping) pool->roomCondition.wait(guard);
    if (!pool->stopping) pushJob(pool, function, opaque);
}

int WorkerPool_tryAdd(WorkerPool* pool, WorkerPool_JobFn function, void* opaque) {
    std::lock_guard<std::mutex> guard(pool->lock);
    // Fullness is tested before stopping, so a stopping pool with a full queue still answers 0.
    if (queueFull(pool)) return 0;
    if (!pool->stopping) pushJob(pool, function, opaque);
    return 1;
}

int WorkerPool_resize(WorkerPool* pool, size_t n) {
    if (!pool) return 1;
    std::lock_guard<std::mutex> guard(pool->lock);
    if (n > pool->threadCount) {
        WorkerPool_Thread** const table =
            (WorkerPool_Thread**)VEXA_Allocator_alloc(n * sizeof(WorkerPool_Thread*), &pool->allocator);
        if (!table) {
            pool->workCondition.notify_all();
            return 1;
        }
        // Only pointers move; the records stay where the running threads expect them.
        if (pool->threadCount) memcpy(table, pool->threads, pool->threadCount * sizeof(WorkerPool_Thread*));
        VEXA_Allocator_free(pool->threads, &pool->allocator);
        pool->threads = table;
        // Threads that did start are kept under the old limit: going from 4 to 8 with the third
        // start refused leaves 6 threads and a limit of 4.
        if (!startThreadsUpTo(pool, n)) {
            pool->workCondition.notify_all();
            return 1;
        }
    } else if (n == 0) {
        pool->workCondition.notify_all();
        return 1;
    }
    pool->activeLimit = n;
    pool->workCondition.notify_all();
    return 0;
}

void WorkerPool_free(WorkerPool* pool) {
    if (pool) WorkerPool_destroy(pool);
}

void WorkerPool_destroy(WorkerPool* pool) {
    {
        std::lock_guard<std::mutex> guard(pool->lock);
        // Set under the lock so that a worker cannot test the flag, miss the change and then sleep
        // through the wake-up.
        pool->stopping = 1;
    }
    pool->roomCondition.notify_all();
    pool->workCondition.notify_all();
    // Copied because the last release happens after the pool that holds it is destroyed.
    const VEXA_Allocator allocator = pool->allocator;
    for (size_t i = 0; i < pool->threadCount; i++) {
        WorkerPool_Thread* const thread = pool->threads[i];
        // The join comes before the record is freed, since the thread writes its result there as
        // it ends. A job must not destroy its own pool, as a worker would then join itself.
        if (thread->handle.joinable()) thread->handle.join();
        freeThreadRecord(thread, &allocator);
    }
    VEXA_Allocator_free(pool->ring, &allocator);
    VEXA_Allocator_free(pool->threads, &allocator);
    pool->~WorkerPool();
    VEXA_Allocator_free(pool, &allocator);
}
