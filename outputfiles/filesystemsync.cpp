#include "filesystemsync.h"

#include "helperthread.h"

#include <QHash>
#include <QSet>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <unistd.h>
#include <utility>

namespace {

// It only calls the system.
constexpr size_t stackSize = size_t{64} * 1024;

struct Queue {
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable done;
    std::deque<std::pair<quint64, int>> waiting; // ticket, descriptor
    QSet<quint64> pending;                       // queued or being synced
    QHash<quint64, int> failed;                  // ticket → errno, until it is waited for
    quint64 issued = 0;
    bool started = false;
    bool unavailable = false; // no thread could be started, or a fork's child
};

// Never destroyed: the thread may still wait on it while the program ends.
Queue& queue()
{
    static Queue* const instance = new Queue;
    return *instance;
}

void* syncWaiting(void*)
{
    Queue& q = queue();
    std::unique_lock lock(q.mutex);
    for (;;) {
        q.work.wait(lock, [&] { return !q.waiting.empty(); });
        const auto [ticket, fd] = q.waiting.front();
        q.waiting.pop_front();
        lock.unlock();
        const int error = ::syncfs(fd) == 0 || errno == EINVAL || errno == EROFS ? 0 : errno;
        lock.lock();
        if (error != 0)
            q.failed.insert(ticket, error);
        q.pending.remove(ticket);
        q.done.notify_all();
    }
    return nullptr;
}

std::mutex& queueMutex()
{
    return queue().mutex;
}

// A child of a fork has no thread: its run syncs at its end; what the parent had queued is the
// parent's.
void afterForkInChild()
{
    Queue& q = queue();
    q.waiting.clear();
    q.pending.clear();
    q.unavailable = true;
}

bool startThread()
{
    return HelperThread::holdOverFork<queueMutex, afterForkInChild>() &&
           HelperThread::start(syncWaiting, nullptr, stackSize, "pagelark-fssync");
}

} // namespace

quint64 FilesystemSync::start(int fd)
{
    Queue& q = queue();
    const std::lock_guard lock(q.mutex);
    if (!q.started && !q.unavailable) {
        q.started = startThread();
        q.unavailable = !q.started;
    }
    if (q.unavailable)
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

bool FilesystemSync::wait(quint64 ticket)
{
    Queue& q = queue();
    std::unique_lock lock(q.mutex);
    q.done.wait(lock, [&] { return !q.pending.contains(ticket); });
    const int error = q.failed.take(ticket);
    if (error != 0)
        errno = error;
    return error == 0;
}
