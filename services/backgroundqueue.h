#pragma once

#include "helperthread.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>

// What every queue that helper threads work through shares: its state, never destroyed (its
// threads may still wait on it while the program ends); its threads, started at the first need;
// its lock, held over every fork; and the caller doing the work itself where there are no
// threads (none could be started, or in a fork's child, which has none of the parent's). What
// the items are, how many may wait and in what order they are worked is the queue's own: a
// queue derives from this, in its class's source, and is reached through instance().
class BackgroundQueue {
public:
    struct Threads {
        int count = 1; // started together; the queue goes on with as many as could be
        std::size_t stackBytes = 0;
        const char* name = nullptr; // as ps and top show them
    };

    // The one queue of its kind, made at the first call.
    template <class Queue> static Queue& instance()
    {
        static Queue* const queue = [] {
            auto* made = new Queue;
            made->m_holdOverFork = &HelperThread::holdOverFork<&BackgroundQueue::mutexOf<Queue>,
                                                               &BackgroundQueue::inChildOf<Queue>>;
            return made;
        }();
        return *queue;
    }

    // Guards the queue's state, this part's and the derived queue's.
    std::mutex mutex;
    // The threads wait on it for work.
    std::condition_variable work;
    // Notified, with the lock held, each time a round of work ends (serve() has returned).
    std::condition_variable idle;

    // With the lock held: true when the threads do the work, started now at the first call;
    // false when the caller does it itself, from now on.
    bool threaded();
    // Whether threaded() has been asked yet (the threads started, or found not to be had).
    bool threadsTried() const { return m_started || m_direct; }
    // Work was queued, with the lock held: a thread is woken (the threads started at the first
    // call), or where there are none the caller works the queue until nothing more is ready, as
    // a thread would.
    void handed(std::unique_lock<std::mutex>& lock);

protected:
    explicit BackgroundQueue(Threads threads) : m_threads(threads) {}
    ~BackgroundQueue() = default;
    BackgroundQueue(const BackgroundQueue&) = delete;
    BackgroundQueue& operator=(const BackgroundQueue&) = delete;

private:
    // With the lock held: whether there is work a thread may take now.
    virtual bool hasWork() const = 0;
    // With the lock held, when hasWork(): takes work and does it, letting the lock go meanwhile.
    virtual void serve(std::unique_lock<std::mutex>& lock) = 0;
    // In a fork's child, with the lock held: forgets what the parent's threads had to do (it is
    // the parent's), and what they were doing. The child then does its work itself.
    virtual void forget() = 0;

    template <class Queue> static std::mutex& mutexOf() { return instance<Queue>().mutex; }
    template <class Queue> static void inChildOf() { instance<Queue>().afterForkInChild(); }
    void afterForkInChild();
    static void* threadMain(void* queue);

    const Threads m_threads;
    bool (*m_holdOverFork)() = nullptr;
    bool m_started = false;
    bool m_direct = false; // the caller does the work: no thread, or a fork's child
};
