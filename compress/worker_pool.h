// The worker pool: a fixed set of threads taking jobs from a bounded ring.
// Multi-threaded compression posts with WorkerPool_tryAdd on a queue of 1
// (never waiting: a job the queue cannot take stays with the caller); the
// dictionary trainers' parameter search posts with WorkerPool_add on a queue
// of 1.
#pragma once

#include <cstddef>

#include "vexa.h"

typedef void (*WorkerPool_JobFn)(void* opaque);

struct WorkerPool;
struct WorkerPool_Thread;

// n threads (at least 1; 0 gives NULL), a queue of queueSize waiting jobs;
// NULL on an allocation failure or a thread that cannot start, with every
// thread already started stopped and joined and nothing left allocated.
WorkerPool* WorkerPool_create(size_t n, size_t queueSize, VEXA_Allocator allocator);

// Blocks while the queue is full; a stopping pool drops the job.
void WorkerPool_add(WorkerPool* pool, WorkerPool_JobFn function, void* opaque);

// 1 when the job was accepted (or dropped by a stopping pool), 0 when the
// queue is full and the caller keeps the job. Never waits.
int WorkerPool_tryAdd(WorkerPool* pool, WorkerPool_JobFn function, void* opaque);

// Starts threads up to n and lets n run jobs at once; threads above n stay
// idle. 0 on success; 1 on n = 0, an allocation failure or a thread that
// cannot start (the pool then keeps its threads and its old limit).
int WorkerPool_resize(WorkerPool* pool, size_t n);

// NULL is ignored; anything else goes to WorkerPool_destroy.
void WorkerPool_free(WorkerPool* pool);

// Stops the pool: jobs still waiting are run, the threads are joined and
// everything is released.
void WorkerPool_destroy(WorkerPool* pool);

// The body of every worker thread; returns the pool.
void* WorkerPool_workerLoop(void* pool);

// The routine every thread starts with: runs the record's start routine on
// its argument and keeps the result there; always 0.
unsigned WorkerPool_threadStart(WorkerPool_Thread* thread);

// Testing aid: when non-negative, thread starts fail once this many more
// have succeeded (a stand-in for a system out of threads). Set it only while
// no pool is being created or resized.
void WorkerPool_failThreadStartsAfter(long starts);
