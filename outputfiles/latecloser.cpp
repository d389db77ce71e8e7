#include "latecloser.h"

#include "backgroundqueue.h"

#include <cstdint>
#include <deque>
#include <mutex>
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

struct Queue : BackgroundQueue {
    Queue() : BackgroundQueue({threadCount, stackSize, "pagelark-close"}) {}

    std::deque<Waiting> waiting;
    std::int64_t waitingBytes = 0;
    int closing = 0; // threads in a close() of their own
    bool held = false;
    bool closedOne = false; // the first is closed by the caller

private:
    bool hasWork() const override { return !held && !waiting.empty(); }
    void serve(std::unique_lock<std::mutex>& lock) override
    {
        const Waiting next = waiting.front();
        waiting.pop_front();
        waitingBytes -= next.bytes;
        ++closing;
        lock.unlock();
        ::close(next.fd);
        lock.lock();
        --closing;
    }
    // A child of a fork closes what it is given itself; the parent closes its own copies.
    void forget() override
    {
        waiting.clear();
        waitingBytes = 0;
        closing = 0;
    }
};

Queue& queue()
{
    return BackgroundQueue::instance<Queue>();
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
    if (!q.threadsTried() && !std::exchange(q.closedOne, true))
        return closeHere();
    // Without a thread, each close is made here; the threads are all started at once, so that a
    // run always has the same.
    if (!q.threaded() || q.waiting.size() >= maxWaiting)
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
