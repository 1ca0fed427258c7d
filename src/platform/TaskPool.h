#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

// Runs small independent tasks (hashing a file, copying one file's data) on a
// few threads while the caller goes on producing them, e.g. during a walk of
// a bundle. The queue is short, so a producer that outruns the workers waits:
// memory and open descriptors stay bounded whatever the tree holds. When
// tasks fail, finish() reports the failure of the task added first, so a
// message is the same on every run; tasks added after a failure are dropped
// unrun. Threads start only as the work needs them.
class TaskPool
{
public:
    // At most `maxWorkers` threads; 0 sizes the pool to the machine.
    explicit TaskPool(unsigned maxWorkers = 0);
    // Waits for the running tasks; a failure not collected by finish() is dropped.
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Blocks while the queue is full.
    void add(std::function<void()> task);
    // Waits until every task has run; rethrows the earliest task's failure.
    void finish();

    // How many tasks can exist at once: queued, running and one being added.
    std::size_t maxTasksAlive() const;

    // The machine's threads, at least 1 and at most 16.
    static unsigned machineWorkers();

private:
    struct Task
    {
        std::function<void()> run;
        std::size_t order;
    };

    void stop();
    void work();

    const unsigned m_maxWorkers;
    std::mutex m_lock;
    std::condition_variable m_taskWaiting;
    std::condition_variable m_spaceFree;
    std::deque<Task> m_queue; // guarded by m_lock
    std::size_t m_nextOrder = 0; // guarded by m_lock
    unsigned m_idle = 0; // guarded by m_lock
    bool m_closing = false; // guarded by m_lock
    bool m_producerWaiting = false; // guarded by m_lock
    std::optional<std::pair<std::size_t, std::exception_ptr>> m_failure; // guarded by m_lock
    std::vector<std::thread> m_workers; // the producing thread's own
};

} // namespace platform
