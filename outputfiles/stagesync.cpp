#include "stagesync.h"

#include "backgroundqueue.h"

#include <QHash>
#include <QSet>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <utility>

namespace {

// A batch of this many files is synced without waiting for more.
constexpr std::size_t batchSize = 32;
constexpr auto gatherTime = std::chrono::milliseconds(2);
// Eight threads, each with a small stack: they call the system, and make files by name. Syncs
// made side by side share the journal's commits and the disk's cache flushes, where one after
// another each waits for its own.
constexpr int threadCount = 8;
constexpr size_t stackSize = size_t{128} * 1024;

// A file to sync, or to make first.
struct Job {
    quint64 ticket = 0;
    int fd = -1;
    std::function<int()> make;
};

struct Queue : BackgroundQueue {
    Queue() : BackgroundQueue({threadCount, stackSize, "pagelark-sync"}) {}

    std::condition_variable done;
    std::deque<Job> waiting;
    int unmade = 0;             // of them, files still to make
    QSet<quint64> pending;      // queued, being made or being synced
    QHash<quint64, int> failed; // ticket → errno, until it is waited for
    quint64 issued = 0;
    int waiters = 0; // callers in wait()

private:
    bool hasWork() const override { return !waiting.empty(); }
    void serve(std::unique_lock<std::mutex>& lock) override;
    // A child of a fork has no threads: it syncs what it asks for itself; what the parent had
    // queued is the parent's.
    void forget() override
    {
        waiting.clear();
        unmade = 0;
        pending.clear();
    }
};

Queue& queue()
{
    return BackgroundQueue::instance<Queue>();
}

int syncOne(int fd)
{
    int result;
    do
        result = ::fdatasync(fd);
    while (result != 0 && errno == EINTR);
    return result == 0 || errno == EINVAL ? 0 : errno;
}

// Marks the ticket done, with its sync's errno (0: none failed).
void finish(Queue& q, quint64 ticket, int error)
{
    if (error != 0)
        q.failed.insert(ticket, error);
    q.pending.remove(ticket);
    q.done.notify_all();
}

// Syncs the files of `batch`, unlocked. Their writing to disk is begun for all of them first:
// the first fdatasync then commits the journal entries of them all at once (on ext4), and the
// syncs after it have only their own bytes left to wait for, which are on their way already.
void syncBatch(Queue& q, std::unique_lock<std::mutex>& lock, const std::deque<Job>& batch)
{
    lock.unlock();
    if (batch.size() > 1) {
        for (const Job& job : batch)
            ::sync_file_range(job.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    for (const Job& job : batch) {
        const int error = syncOne(job.fd);
        lock.lock();
        finish(q, job.ticket, error);
        lock.unlock();
    }
    lock.lock();
}

// Makes the files queued to be made, then syncs what has queued up while it synced the last
// files, until none is left to sync.
void Queue::serve(std::unique_lock<std::mutex>& lock)
{
    std::deque<Job> toSync; // made, or handed over made, and gathering
    std::chrono::steady_clock::time_point gathered{};
    for (;;) {
        std::deque<Job> batch;
        batch.swap(waiting);
        const bool making = unmade > 0;
        unmade = 0;
        if (making) {
            lock.unlock();
            for (Job& job : batch) {
                if (job.make)
                    job.fd = std::exchange(job.make, {})();
            }
            lock.lock();
        }
        for (Job& job : batch) {
            if (job.fd < 0) {
                finish(*this, job.ticket, 0); // made, nothing to sync
                continue;
            }
            if (toSync.empty())
                gathered = std::chrono::steady_clock::now() + gatherTime;
            toSync.push_back(std::move(job));
        }
        if (!toSync.empty() && (waiters > 0 || toSync.size() >= batchSize ||
                                std::chrono::steady_clock::now() >= gathered)) {
            syncBatch(*this, lock, toSync);
            toSync.clear();
        }
        if (toSync.empty())
            return;
        // Files come one by one as pages arrive: a moment's gathering lets one journal commit
        // put them on disk together (unless a caller waits for one). Files to make are made
        // meanwhile, at once: a turn may be waiting for one.
        work.wait_until(lock, gathered, [&] {
            return waiters > 0 || unmade > 0 || toSync.size() + waiting.size() >= batchSize;
        });
    }
}

// Queues the job and returns its ticket; does it here, now, where no thread can be started.
quint64 enqueue(Job job)
{
    Queue& q = queue();
    std::unique_lock lock(q.mutex);
    const quint64 ticket = ++q.issued;
    if (!q.threaded()) {
        lock.unlock();
        const int fd = job.make ? job.make() : job.fd;
        const int error = fd >= 0 ? syncOne(fd) : 0;
        lock.lock();
        if (error != 0)
            q.failed.insert(ticket, error);
        return ticket;
    }
    job.ticket = ticket;
    q.pending.insert(ticket);
    if (job.make)
        ++q.unmade;
    q.waiting.push_back(std::move(job));
    q.work.notify_one();
    return ticket;
}

} // namespace

quint64 StageSync::request(int fd)
{
    return enqueue({0, fd, {}});
}

quint64 StageSync::request(std::function<int()> make)
{
    return enqueue({0, -1, std::move(make)});
}

SystemResult StageSync::wait(quint64 ticket)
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
    return error != 0 ? SystemResult::failed(error) : SystemResult();
}

void StageSync::cancel(quint64 ticket)
{
    Queue& q = queue();
    std::unique_lock lock(q.mutex);
    for (auto it = q.waiting.begin(); it != q.waiting.end(); ++it) {
        if (it->ticket == ticket) {
            if (it->make)
                --q.unmade;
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
