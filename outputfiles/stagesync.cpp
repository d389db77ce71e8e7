#include "stagesync.h"

#include <QHash>
#include <QSet>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// One thread, with a small stack (it only calls the system): it syncs what has queued up
// while it synced the last files.
constexpr int maxThreads = 1;
// From this many files waiting together, one syncfs for them all.
constexpr std::size_t batchSize = 8;
constexpr auto gatherTime = std::chrono::milliseconds(2);
constexpr size_t stackSize = size_t{64} * 1024;

struct Queue {
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable done;
    std::deque<std::pair<quint64, int>> waiting; // ticket, descriptor
    QSet<quint64> pending;                       // queued or being synced
    QHash<quint64, int> failed;                  // ticket → errno, until it is waited for
    quint64 issued = 0;
    int threads = 0;
    int idle = 0;
    int waiters = 0;     // callers in wait()
    bool direct = false; // no thread could be started, or a fork's child
    bool forkHandlers = false;
};

// Never destroyed: the threads may still wait on it while the program ends.
Queue& queue()
{
    static Queue* const instance = new Queue;
    return *instance;
}

int syncOne(int fd)
{
    int result;
    do
        result = ::fdatasync(fd);
    while (result != 0 && errno == EINTR);
    return result == 0 || errno == EINVAL ? 0 : errno;
}

void* syncWaiting(void*)
{
    Queue& q = queue();
    std::unique_lock lock(q.mutex);
    for (;;) {
        ++q.idle;
        q.work.wait(lock, [&] { return !q.waiting.empty(); });
        // Files come one by one as pages arrive: a moment's gathering lets one syncfs write
        // them together (unless a caller waits for one).
        q.work.wait_for(lock, gatherTime,
                        [&] { return q.waiters > 0 || q.waiting.size() >= 4 * batchSize; });
        --q.idle;
        std::deque<std::pair<quint64, int>> batch;
        batch.swap(q.waiting);
        lock.unlock();
        // Many files at once: one syncfs of their filesystem writes them all, for the cost of
        // a few syncs. Fewer: each its own sync.
        int shared = -1;
        if (batch.size() >= batchSize) {
            struct stat first {};
            bool one = ::fstat(batch.front().second, &first) == 0;
            for (std::size_t i = 1; one && i < batch.size(); ++i) {
                struct stat other {};
                one = ::fstat(batch[i].second, &other) == 0 && other.st_dev == first.st_dev;
            }
            if (one)
                shared = ::syncfs(batch.front().second) == 0 ? 0 : errno;
        }
        for (const auto& [ticket, fd] : batch) {
            const int error = shared >= 0 ? shared : syncOne(fd);
            lock.lock();
            if (error != 0)
                q.failed.insert(ticket, error);
            q.pending.remove(ticket);
            q.done.notify_all();
            lock.unlock();
        }
        lock.lock();
    }
    return nullptr;
}

void beforeFork()
{
    queue().mutex.lock();
}

void afterForkInParent()
{
    queue().mutex.unlock();
}

// A child of a fork has no threads: it syncs what it asks for itself; what the parent had
// queued is the parent's.
void afterForkInChild()
{
    Queue& q = queue();
    q.waiting.clear();
    q.pending.clear();
    q.threads = 0;
    q.idle = 0;
    q.direct = true;
    q.mutex.unlock();
}

// Starts one more thread; false when none can be started.
bool startThread(Queue& q)
{
    if (!q.forkHandlers) {
        if (::pthread_atfork(beforeFork, afterForkInParent, afterForkInChild) != 0)
            return false;
        q.forkHandlers = true;
    }
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0)
        return false;
    pthread_t thread;
    const bool started = ::pthread_attr_setstacksize(&attributes, stackSize) == 0 &&
                         ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
                         ::pthread_create(&thread, &attributes, syncWaiting, nullptr) == 0;
    ::pthread_attr_destroy(&attributes);
    if (started)
        ++q.threads;
    return started;
}

} // namespace

quint64 StageSync::request(int fd)
{
    Queue& q = queue();
    std::unique_lock lock(q.mutex);
    const quint64 ticket = ++q.issued;
    // One more thread while more files wait than threads are idle.
    if (!q.direct && q.waiting.size() >= size_t(q.idle) && q.threads < maxThreads &&
        !startThread(q) && q.threads == 0)
        q.direct = true;
    if (q.direct) {
        // No thread: synced here, now.
        lock.unlock();
        const int error = syncOne(fd);
        lock.lock();
        if (error != 0)
            q.failed.insert(ticket, error);
        return ticket;
    }
    q.pending.insert(ticket);
    q.waiting.emplace_back(ticket, fd);
    q.work.notify_one();
    return ticket;
}

bool StageSync::wait(quint64 ticket)
{
    Queue& q = queue();
    std::unique_lock lock(q.mutex);
    if (q.pending.contains(ticket)) {
        ++q.waiters;
        q.work.notify_all();
        q.done.wait(lock, [&] { return !q.pending.contains(ticket); });
        --q.waiters;
    }
    const int error = q.failed.take(ticket);
    if (error != 0)
        errno = error;
    return error == 0;
}

bool StageSync::isDone(quint64 ticket)
{
    Queue& q = queue();
    const std::lock_guard lock(q.mutex);
    return !q.pending.contains(ticket);
}

void StageSync::cancel(quint64 ticket)
{
    Queue& q = queue();
    std::unique_lock lock(q.mutex);
    for (auto it = q.waiting.begin(); it != q.waiting.end(); ++it) {
        if (it->first == ticket) {
            q.waiting.erase(it);
            q.pending.remove(ticket);
            q.done.notify_all();
            break;
        }
    }
    // One being synced now is let finish: its descriptor is in use until then.
    q.done.wait(lock, [&] { return !q.pending.contains(ticket); });
    q.failed.remove(ticket);
}
