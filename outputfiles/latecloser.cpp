#include "latecloser.h"

#include "helperthread.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// A freed file's blocks are often given back to the disk as it is closed (ext4 mounted with
// discard, thin-provisioned virtual disks), which waits for the device: several threads let
// those waits overlap, and a run of small files keeps them all busy. Each file waiting still
// holds its space, so the queue is short and bounded in bytes too.
constexpr int threadCount = 4;
constexpr std::size_t maxWaiting = 32;
constexpr std::int64_t maxWaitingBytes = std::int64_t{64} << 20;
// They only call close().
constexpr std::size_t stackSize = std::size_t{64} * 1024;

struct Waiting {
    int fd;
    std::int64_t bytes; // the space its last close frees
};

struct Queue {
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable idle;
    std::deque<Waiting> waiting;
    std::int64_t waitingBytes = 0;
    int closing = 0; // threads in a close() of their own
    bool held = false;
    bool started = false;
    bool closedOne = false; // the first is closed by the caller
    bool direct = false;    // closes are made by the caller: no thread, or a fork's child
};

// Never destroyed: the threads may still wait on it while the program ends.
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
        const Waiting next = q.waiting.front();
        q.waiting.pop_front();
        q.waitingBytes -= next.bytes;
        ++q.closing;
        lock.unlock();
        ::close(next.fd);
        lock.lock();
        --q.closing;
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
    q.waitingBytes = 0;
    q.closing = 0;
    q.direct = true;
}

// Starts the threads, all at once so that a run always has the same; false when not even one
// can be started (or the fork handlers they need cannot be registered).
bool startThreads(Queue& q)
{
    if (!HelperThread::holdOverFork<queueMutex, afterForkInChild>())
        return false;
    int started = 0;
    while (started < threadCount &&
           HelperThread::start(closeWaiting, &q, stackSize, "pagelark-close"))
        ++started;
    return started > 0;
}

} // namespace

void LateCloser::close(int fd)
{
    if (fd < 0)
        return;
    Queue& q = queue();
    std::unique_lock lock(q.mutex);
    const auto closeHere = [&] {
        lock.unlock();
        ::close(fd);
    };
    // A run that replaces one file has nothing to do meanwhile: its close is not worth a thread.
    if (!q.started && !q.direct && !std::exchange(q.closedOne, true))
        return closeHere();
    if (!q.started && !q.direct) {
        // Without a thread (or the fork handlers the threads need), each close is made here.
        q.direct = !startThreads(q);
        q.started = !q.direct;
    }
    if (q.direct || q.waiting.size() >= maxWaiting)
        return closeHere();
    struct stat state {};
    const std::int64_t bytes = ::fstat(fd, &state) == 0 ? std::int64_t(state.st_blocks) * 512 : 0;
    if (!q.waiting.empty() && q.waitingBytes + bytes > maxWaitingBytes)
        return closeHere();
    q.waiting.push_back({fd, bytes});
    q.waitingBytes += bytes;
    q.work.notify_one();
}

bool LateCloser::settle()
{
    Queue& q = queue();
    std::unique_lock lock(q.mutex);
    std::deque<Waiting> mine;
    mine.swap(q.waiting);
    q.waitingBytes = 0;
    const bool any = !mine.empty() || q.closing > 0;
    lock.unlock();
    for (const Waiting& waiting : mine)
        ::close(waiting.fd);
    lock.lock();
    q.idle.wait(lock, [&] { return q.closing == 0; });
    return any;
}

void LateCloser::hold(bool held)
{
    Queue& q = queue();
    const std::lock_guard lock(q.mutex);
    q.held = held;
    if (!held)
        q.work.notify_all();
}
