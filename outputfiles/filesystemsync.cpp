#include "filesystemsync.h"

#include "backgroundqueue.h"

#include <QHash>
#include <QSet>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unistd.h>
#include <utility>

namespace {

// It only calls the system.
constexpr size_t stackSize = size_t{64} * 1024;

struct Queue : BackgroundQueue {
    Queue() : BackgroundQueue({1, stackSize, "pagelark-fssync"}) {}

    std::condition_variable done;
    std::deque<std::pair<quint64, int>> waiting; // ticket, descriptor
    QSet<quint64> pending;                       // queued or being synced
    QHash<quint64, int> failed;                  // ticket → errno, until it is waited for
    quint64 issued = 0;

private:
    bool hasWork() const override { return !waiting.empty(); }
    void serve(std::unique_lock<std::mutex>& lock) override
    {
        const auto [ticket, fd] = waiting.front();
        waiting.pop_front();
        lock.unlock();
        const int error = ::syncfs(fd) == 0 || errno == EINVAL || errno == EROFS ? 0 : errno;
        lock.lock();
        if (error != 0)
            failed.insert(ticket, error);
        pending.remove(ticket);
        done.notify_all();
    }
    // A child of a fork has no thread: its run syncs at its end; what the parent had queued is
    // the parent's.
    void forget() override
    {
        waiting.clear();
        pending.clear();
    }
};

Queue& queue()
{
    return BackgroundQueue::instance<Queue>();
}

} // namespace

quint64 FilesystemSync::start(int fd)
{
    Queue& q = queue();
    const std::lock_guard lock(q.mutex);
    // Without the thread nothing is done here: the sync at the end of the run does it all.
    if (!q.threaded())
        return 0;
    const quint64 ticket = ++q.issued;
    q.pending.insert(ticket);
    q.waiting.emplace_back(ticket, fd);
    q.work.notify_one();
    return ticket;
}

bool FilesystemSync::isDone(quint64 ticket)
{
    Queue& q = queue();
    const std::lock_guard lock(q.mutex);
    return !q.pending.contains(ticket);
}

SystemResult FilesystemSync::wait(quint64 ticket)
{
    Queue& q = queue();
    std::unique_lock lock(q.mutex);
    q.done.wait(lock, [&] { return !q.pending.contains(ticket); });
    const int error = q.failed.take(ticket);
    return error != 0 ? SystemResult::failed(error) : SystemResult();
}
