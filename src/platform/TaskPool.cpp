#include "platform/TaskPool.h"

#include <algorithm>

namespace platform {

namespace {
// How many tasks may wait per worker before the producer waits.
constexpr std::size_t kQueuedPerWorker = 4;
} // namespace

unsigned TaskPool::machineWorkers()
{
    return std::clamp(std::thread::hardware_concurrency(), 1U, 16U);
}

TaskPool::TaskPool(unsigned maxWorkers)
    : m_maxWorkers(maxWorkers == 0 ? machineWorkers() : maxWorkers)
{
}

std::size_t TaskPool::maxTasksAlive() const
{
    return kQueuedPerWorker * std::size_t(m_maxWorkers) + m_maxWorkers + 1;
}

TaskPool::~TaskPool()
{
    stop();
}

void TaskPool::add(std::function<void()> task)
{
    std::unique_lock lock(m_lock);
    if (m_queue.size() >= kQueuedPerWorker * std::size_t(m_maxWorkers)) {
        m_producerWaiting = true;
        m_spaceFree.wait(lock,
                         [this] { return m_queue.size() < kQueuedPerWorker * std::size_t(m_maxWorkers); });
        m_producerWaiting = false;
    }
    m_queue.push_back(Task { std::move(task), m_nextOrder++ });
    // Wake-ups cost more than small tasks: wake a worker only when one
    // sleeps, and start another only when none is free.
    const bool wakeWorker = m_idle > 0;
    const bool startWorker = !wakeWorker && m_workers.size() < m_maxWorkers;
    lock.unlock();
    if (startWorker) {
        m_workers.emplace_back([this] { work(); });
    } else if (wakeWorker) {
        m_taskWaiting.notify_one();
    }
}

void TaskPool::finish()
{
    stop();
    std::lock_guard lock(m_lock);
    if (m_failure) {
        std::exception_ptr failure = m_failure->second;
        m_failure.reset();
        std::rethrow_exception(failure);
    }
}

void TaskPool::stop()
{
    {
        std::lock_guard lock(m_lock);
        m_closing = true;
    }
    m_taskWaiting.notify_all();
    for (std::thread& worker : m_workers) {
        worker.join();
    }
    m_workers.clear();
    std::lock_guard lock(m_lock);
    m_closing = false;
}

void TaskPool::work()
{
    std::unique_lock lock(m_lock);
    for (;;) {
        ++m_idle;
        m_taskWaiting.wait(lock, [this] { return !m_queue.empty() || m_closing; });
        --m_idle;
        if (m_queue.empty()) {
            return;
        }
        Task task = std::move(m_queue.front());
        m_queue.pop_front();
        // Once a task has failed, a later one need not run: only an earlier
        // one could still be the failure reported.
        const bool skip = m_failure && task.order > m_failure->first;
        const bool wakeProducer = m_producerWaiting;
        lock.unlock();
        if (wakeProducer) {
            m_spaceFree.notify_one();
        }
        std::exception_ptr failure;
        if (!skip) {
            try {
                task.run();
            } catch (...) {
                failure = std::current_exception();
            }
        }
        // The task and what it owns (open files) go before the lock is taken again.
        task.run = nullptr;
        lock.lock();
        if (failure && (!m_failure || task.order < m_failure->first)) {
            m_failure.emplace(task.order, failure);
        }
    }
}

} // namespace platform
