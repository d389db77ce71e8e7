#include "latecloser.h"

#include "helperthread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <unistd.h>
#include <utility>

namespace {

// Enough to keep the thread busy through a run of small files; each one waiting still holds
// its file's space, so the queue stays short.
constexpr std::size_t maxWaiting = 8;
// It only calls close().
constexpr std::size_t stackSize = std::size_t{64} * 1024;

struct Queue {
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable idle;
    std::deque<int> waiting;
    bool closing = false; // the thread is in a close() of its own
    bool held = false;
    bool started = false;
    bool closedOne = false; // the first is closed by the caller
    bool direct = false;    // closes are made by the caller: no thread, or a fork's child
};

// Never destroyed: the thread may still wait on it while the program ends.
Queue& queue()
{
    static Queue* const instance = new Queue;
    return *instance;
}

void* closeWaiting(void* queue)
{
    Queue& q = *static_cast<Queue*>(queue);
    std::unique_lock lock(q.mutex);
    for (;;) {
        q.work.wait(lock, [&] { return !q.held && !q.waiting.empty(); });
        const int fd = q.waiting.front();
        q.waiting.pop_front();
        q.closing = true;
        lock.unlock();
        ::close(fd);
        lock.lock();
        q.closing = false;
        q.idle.notify_all();
    }
}

std::mutex& queueMutex()
{
    return queue().mutex;
}

// A child of a fork has no thread: it closes what it is given itself.
void afterForkInChild()
{
    Queue& q = queue();
    q.waiting.clear(); // the parent closes its own copies
    q.closing = false;
    q.direct = true;
}

} // namespace

void LateCloser::close(int fd)
{
    if (fd < 0)
        return;
    Queue& q = queue();
    std::unique_lock lock(q.mutex);
    // A run that replaces one file has nothing to do meanwhile: its close is not worth a thread.
    if (!q.started && !q.direct && !std::exchange(q.closedOne, true)) {
        lock.unlock();
        ::close(fd);
        return;
    }
    if (!q.started && !q.direct) {
        // Without a thread (or the fork handlers the thread needs), each close is made here.
        q.direct = !HelperThread::holdOverFork<queueMutex, afterForkInChild>() ||
                   !HelperThread::start(closeWaiting, &q, stackSize, "pagelark-close");
        q.started = !q.direct;
    }
    if (q.direct || q.waiting.size() >= maxWaiting) {
        lock.unlock();
        ::close(fd);
        return;
    }
    q.waiting.push_back(fd);
    q.work.notify_one();
}

bool LateCloser::settle()
{
    Queue& q = queue();
    std::unique_lock lock(q.mutex);
    std::deque<int> mine;
    mine.swap(q.waiting);
    const bool any = !mine.empty() || q.closing;
    lock.unlock();
    for (const int fd : mine)
        ::close(fd);
    lock.lock();
    q.idle.wait(lock, [&] { return !q.closing; });
    return any;
}

void LateCloser::hold(bool held)
{
    Queue& q = queue();
    const std::lock_guard lock(q.mutex);
    q.held = held;
    if (!held)
        q.work.notify_one();
}
