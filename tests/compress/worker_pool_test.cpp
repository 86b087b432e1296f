#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "compress/worker_pool.h"
#include "support/counting_heap.h"

namespace {

// Jobs that hold their worker until the test opens the gate, counting how
// many run now, at most, and in all.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    int running = 0;
    int mostRunning = 0;
    int finished = 0;

    static void job(void* opaque) {
        Gate* const g = (Gate*)opaque;
        std::unique_lock<std::mutex> guard(g->lock);
        g->running++;
        g->mostRunning = std::max(g->mostRunning, g->running);
        g->changed.notify_all();
        g->changed.wait(guard, [g] { return g->open; });
        g->running--;
        g->finished++;
        g->changed.notify_all();
    }
    void release() {
        std::lock_guard<std::mutex> guard(lock);
        open = true;
        changed.notify_all();
    }
    void waitRunning(int n) {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return running >= n; });
    }
    void waitFinished(int n) {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return finished >= n; });
    }
    int finishedNow() {
        std::lock_guard<std::mutex> guard(lock);
        return finished;
    }
};

// Offers a job until the hand-off queue takes it: a worker counts itself
// free only a moment after its job has returned.
void tryAddUntilAccepted(WorkerPool* pool, WorkerPool_JobFn fn, void* opaque) {
    while (!WorkerPool_tryAdd(pool, fn, opaque)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

using vexatest::CountingHeap;

// A non-blocking add is taken while a worker is idle or the queue has room,
// and refused otherwise; what the queue holds starts as workers free up,
// with no further add.
TEST(WorkerPool, NonBlockingAddTakesWhatAnIdleWorkerOrTheQueueHasRoomFor) {
    for (size_t queueSize : {0, 1, 3}) {
        SCOPED_TRACE("queue of " + std::to_string(queueSize));
        WorkerPool* const pool = WorkerPool_create(1, queueSize, VEXA_Allocator{});
        ASSERT_NE(pool, nullptr);
        Gate gate;
        EXPECT_EQ(WorkerPool_tryAdd(pool, Gate::job, &gate), 1);
        gate.waitRunning(1);
        for (size_t i = 0; i < queueSize; i++) EXPECT_EQ(WorkerPool_tryAdd(pool, Gate::job, &gate), 1);
        EXPECT_EQ(WorkerPool_tryAdd(pool, Gate::job, &gate), 0);
        gate.release();
        gate.waitFinished((int)queueSize + 1);
        tryAddUntilAccepted(pool, Gate::job, &gate);
        gate.waitFinished((int)queueSize + 2);
        WorkerPool_free(pool);
        EXPECT_EQ(gate.finished, (int)queueSize + 2);
        EXPECT_EQ(gate.mostRunning, 1);
    }
}

TEST(WorkerPool, BlockingAddWaitsForRoomInTheQueue) {
    WorkerPool* const pool = WorkerPool_create(2, 1, VEXA_Allocator{});
    ASSERT_NE(pool, nullptr);
    Gate gate;
    WorkerPool_add(pool, Gate::job, &gate);
    WorkerPool_add(pool, Gate::job, &gate);
    gate.waitRunning(2);
    WorkerPool_add(pool, Gate::job, &gate);  // waits in the queue, no block

    std::mutex lock;
    bool fourthAdded = false;
    std::thread adder([&] {
        WorkerPool_add(pool, Gate::job, &gate);
        std::lock_guard<std::mutex> guard(lock);
        fourthAdded = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_FALSE(fourthAdded) << "the fourth add must wait while two jobs run and one waits";
    }
    gate.release();
    adder.join();
    EXPECT_TRUE(fourthAdded);
    gate.waitFinished(4);
    WorkerPool_free(pool);
    EXPECT_EQ(gate.mostRunning, 2);
}

TEST(WorkerPool, FreeingRunsTheJobsStillWaiting) {
    WorkerPool_free(nullptr);
    WorkerPool* const pool = WorkerPool_create(1, 4, VEXA_Allocator{});
    ASSERT_NE(pool, nullptr);
    Gate gate;
    for (int i = 0; i < 4; i++) WorkerPool_add(pool, Gate::job, &gate);
    gate.waitRunning(1);
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the free begin first
        gate.release();
    });
    WorkerPool_free(pool);
    opener.join();
    EXPECT_EQ(gate.finished, 4);
}

TEST(WorkerPool, ResizeLimitsHowManyJobsRunAtOnce) {
    WorkerPool* const pool = WorkerPool_create(3, 8, VEXA_Allocator{});
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(WorkerPool_resize(pool, 0), 1);  // refused, the pool runs on with 3
    EXPECT_EQ(WorkerPool_resize(pool, 1), 0);
    Gate one;
    for (int i = 0; i < 3; i++) WorkerPool_add(pool, Gate::job, &one);
    one.waitRunning(1);
    one.release();
    one.waitFinished(3);
    EXPECT_EQ(one.mostRunning, 1);

    EXPECT_EQ(WorkerPool_resize(pool, 3), 0);  // the idle threads take work again
    Gate three;
    for (int i = 0; i < 3; i++) WorkerPool_add(pool, Gate::job, &three);
    three.waitRunning(3);
    three.release();
    WorkerPool_free(pool);
    EXPECT_EQ(three.finished, 3);
}

// Threads started before a resize end after the thread table was replaced;
// the sanitizer builds see any write into a freed table.
TEST(WorkerPool, GrowingWhileWorkersRunKeepsEveryThreadsRecord) {
    WorkerPool* const pool = WorkerPool_create(1, 0, VEXA_Allocator{});
    ASSERT_NE(pool, nullptr);
    Gate gate;
    EXPECT_EQ(WorkerPool_tryAdd(pool, Gate::job, &gate), 1);
    gate.waitRunning(1);
    for (size_t n = 2; n <= 8; n++) ASSERT_EQ(WorkerPool_resize(pool, n), 0);
    for (int i = 1; i < 8; i++) tryAddUntilAccepted(pool, Gate::job, &gate);
    gate.waitRunning(8);
    gate.release();
    WorkerPool_free(pool);
    EXPECT_EQ(gate.finished, 8);
    EXPECT_EQ(gate.mostRunning, 8);
}

TEST(WorkerPool, FailedCreationLeavesNothingBehind) {
    EXPECT_EQ(WorkerPool_create(0, 0, VEXA_Allocator{}), nullptr);
    // Every allocation of a pool of 4 threads refused in turn.
    for (long failAfter = 0;; failAfter++) {
        CountingHeap heap;
        heap.failAfter = failAfter;
        WorkerPool* const pool = WorkerPool_create(4, 1, heap.allocator());
        if (pool) {
            WorkerPool_free(pool);
            EXPECT_TRUE(heap.live.empty());
            EXPECT_GE(failAfter, 4);
            break;
        }
        EXPECT_TRUE(heap.live.empty()) << "after " << failAfter << " allocations";
    }
    // Every thread start refused in turn.
    for (long starts = 0; starts < 4; starts++) {
        CountingHeap heap;
        WorkerPool_failThreadStartsAfter(starts);
        WorkerPool* const pool = WorkerPool_create(4, 0, heap.allocator());
        WorkerPool_failThreadStartsAfter(-1);
        EXPECT_EQ(pool, nullptr) << starts << " threads started";
        WorkerPool_free(pool);
        EXPECT_TRUE(heap.live.empty()) << starts << " threads started";
    }
}

TEST(WorkerPool, FailedResizeKeepsThePoolWorking) {
    CountingHeap heap;
    WorkerPool* const pool = WorkerPool_create(2, 0, heap.allocator());
    ASSERT_NE(pool, nullptr);
    WorkerPool_failThreadStartsAfter(1);
    EXPECT_EQ(WorkerPool_resize(pool, 4), 1);  // one more thread starts, the next fails
    WorkerPool_failThreadStartsAfter(-1);
    heap.failFromNow(0);
    EXPECT_EQ(WorkerPool_resize(pool, 8), 1);  // no table
    heap.failFromNow(-1);

    // The old limit of two holds, though three threads are started.
    Gate gate;
    tryAddUntilAccepted(pool, Gate::job, &gate);
    tryAddUntilAccepted(pool, Gate::job, &gate);
    gate.waitRunning(2);
    EXPECT_EQ(WorkerPool_tryAdd(pool, Gate::job, &gate), 0);
    gate.release();
    gate.waitFinished(2);
    EXPECT_EQ(WorkerPool_resize(pool, 4), 0);
    WorkerPool_free(pool);
    EXPECT_TRUE(heap.live.empty());
    EXPECT_EQ(gate.mostRunning, 2);
}

}  // namespace
