/*
 * Settles at the first need, under the queue's lock, whether helper threads or the caller do the
 * work, and drives both through the same hasWork() and serve() loop.
 */
#include "backgroundqueue.h"

bool BackgroundQueue::threaded()
{
    if (!m_started && !m_direct) {
        // Without the fork handlers a fork's child could find the lock taken: no thread then.
        int started = 0;
        if (m_holdOverFork()) {
            while (started < m_threads.count &&
                   HelperThread::start(threadMain, this, m_threads.stackBytes, m_threads.name))
                ++started;
        }
        m_started = started > 0;
        // One thread is enough: with 1 of 3 started, m_direct stays false.
        m_direct = !m_started;
    }
    return !m_direct;
}

void BackgroundQueue::handed(std::unique_lock<std::mutex>& lock)
{
    if (threaded()) {
        work.notify_one();
        return;
    }
    while (hasWork()) {
        serve(lock);
        idle.notify_all();
    }
}

void BackgroundQueue::afterForkInChild()
{
    forget();
    m_direct = true;
}

void* BackgroundQueue::threadMain(void* queue)
{
    BackgroundQueue& q = *static_cast<BackgroundQueue*>(queue);
    std::unique_lock lock(q.mutex);
    for (;;) {
        // hasWork() is tested before sleeping, so work queued before this thread first ran is not
        // missed.
        q.work.wait(lock, [&] { return q.hasWork(); });
        q.serve(lock);
        q.idle.notify_all();
    }
}
