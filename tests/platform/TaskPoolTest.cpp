// The pool that hashes and copies a bundle's files on a few threads.

#include "platform/TaskPool.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// Counts how many tasks exist at once (queued or running).
struct Alive
{
    std::atomic<int>& now;
    std::atomic<int>& most;
    explicit Alive(std::atomic<int>& n, std::atomic<int>& m)
        : now(n)
        , most(m)
    {
        const int value = ++now;
        int seen = most.load();
        while (value > seen && !most.compare_exchange_weak(seen, value)) { }
    }
    ~Alive() { --now; }
};

TEST(TaskPool, runsEveryTaskOnceAndKeepsFewAtATime)
{
    std::atomic<int> runs = 0;
    std::atomic<int> alive = 0;
    std::atomic<int> most = 0;
    platform::TaskPool pool(4);
    for (int i = 0; i < 2000; ++i) {
        auto token = std::make_shared<Alive>(alive, most);
        pool.add([token, &runs] {
            ++runs;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        });
    }
    pool.finish();
    EXPECT_EQ(runs.load(), 2000);
    EXPECT_EQ(alive.load(), 0);
    // The queue (four per worker), the running tasks and the one being added.
    EXPECT_LE(most.load(), 4 * 4 + 4 + 1);
}

// Whatever order the threads finish in, the failure reported is the one of
// the task added first, so the same tree always gives the same message.
TEST(TaskPool, reportsTheFailureOfTheEarliestTask)
{
    for (int round = 0; round < 20; ++round) {
        platform::TaskPool pool(4);
        pool.add([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            throw std::runtime_error("first");
        });
        for (int i = 1; i < 6; ++i) {
            pool.add([i] { throw std::runtime_error("later " + std::to_string(i)); });
        }
        try {
            pool.finish();
            FAIL() << "no failure reported";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "first");
        }
        // A pool that reported its failure can be used again.
        std::atomic<int> runs = 0;
        pool.add([&runs] { ++runs; });
        pool.finish();
        EXPECT_EQ(runs.load(), 1);
    }
}

} // namespace
