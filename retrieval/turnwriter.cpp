#include "turnwriter.h"

#include "helperthread.h"
#include "pagebody.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <pthread.h>
#include <utility>

namespace {

// Names resolved and files renamed or copied: nothing deep, but more than a close.
constexpr std::size_t stackSize = std::size_t{256} * 1024;

struct Queue {
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable idle;
    std::deque<TurnWriter::Write> waiting;
    std::deque<TurnWriter::Written> done;
    std::function<void()> wake;
    bool writing = false; // the thread is in a write
    bool stopped = false; // a write failed: nothing more until resume() or drop()
    bool started = false;
    bool direct = false; // writes are made by the caller: no thread, or a fork's child
};

// Never destroyed: the thread may still wait on it while the program ends.
Queue& queue()
{
    static Queue* const instance = new Queue;
    return *instance;
}

// Called with the lock held; lets it go while the write is made.
void writeNext(Queue& q, std::unique_lock<std::mutex>& lock)
{
    TurnWriter::Write write = std::move(q.waiting.front());
    q.waiting.pop_front();
    q.writing = true;
    lock.unlock();
    TurnWriter::Written written = TurnWriter::perform(std::move(write));
    lock.lock();
    q.writing = false;
    q.stopped = !written.result;
    q.done.push_back(std::move(written));
    q.idle.notify_all();
    // Called with the lock held: the write cannot be taken, and so its taker cannot be gone,
    // before the call has been made (it only posts an event).
    if (q.wake)
        std::exchange(q.wake, {})();
}

void* writeWaiting(void*)
{
    Queue& q = queue();
    std::unique_lock lock(q.mutex);
    for (;;) {
        q.work.wait(lock, [&] { return !q.stopped && !q.waiting.empty(); });
        writeNext(q, lock);
    }
    return nullptr;
}

std::mutex& queueMutex()
{
    return queue().mutex;
}

// A child of a fork has no thread: it writes what it is given itself; what the parent had
// handed is the parent's to write.
void afterForkInChild()
{
    Queue& q = queue();
    for (TurnWriter::Write& write : q.waiting)
        (void)write.page.release(); // its stage's descriptor is the parent's too
    q.waiting.clear();
    q.done.clear();
    q.wake = {};
    q.writing = false;
    q.stopped = false;
    q.direct = true;
}

// Where writes are made by the caller, those that may be made now.
void writeHere(Queue& q, std::unique_lock<std::mutex>& lock)
{
    while (q.direct && !q.stopped && !q.waiting.empty())
        writeNext(q, lock);
}

} // namespace

TurnWriter::Written TurnWriter::perform(Write write)
{
    Written written;
    try {
        if (!write.page) {
            written.result = {FileResult::Other, QStringLiteral("the fetched page was lost")};
        } else {
            if (write.append)
                written.sizeBefore =
                    std::max<qint64>(LastResults::identityOf(write.fileName).size, qint64(0));
            written.result = write.page->writeTo(write.fileName, write.append);
        }
    } catch (const std::bad_alloc&) {
        written.result = {FileResult::NoMemory,
                          QStringLiteral("not enough memory to write the page")};
    }
    if (written.result) {
        written.file = LastResults::identityOf(write.fileName);
        write.page.reset(); // its stage, if it still has one, goes now
    }
    written.write = std::move(write);
    written.endedAt = std::chrono::steady_clock::now();
    return written;
}

void TurnWriter::hand(Write write)
{
    Queue& q = queue();
    std::unique_lock lock(q.mutex);
    if (!q.started && !q.direct) {
        q.direct = !HelperThread::holdOverFork<queueMutex, afterForkInChild>() ||
                   !HelperThread::start(writeWaiting, nullptr, stackSize, "pagelark-write");
        q.started = !q.direct;
    }
    q.waiting.push_back(std::move(write));
    if (q.direct)
        writeHere(q, lock);
    else
        q.work.notify_one();
}

std::optional<TurnWriter::Written> TurnWriter::take(std::function<void()> wake)
{
    Queue& q = queue();
    const std::lock_guard lock(q.mutex);
    if (!q.done.empty()) {
        Written written = std::move(q.done.front());
        q.done.pop_front();
        return written;
    }
    if (wake && (q.writing || (!q.stopped && !q.waiting.empty())))
        q.wake = std::move(wake);
    return std::nullopt;
}

void TurnWriter::resume()
{
    Queue& q = queue();
    std::unique_lock lock(q.mutex);
    q.stopped = false;
    if (q.direct)
        writeHere(q, lock);
    else
        q.work.notify_one();
}

void TurnWriter::drop()
{
    Queue& q = queue();
    std::deque<Write> dropped;
    {
        const std::lock_guard lock(q.mutex);
        dropped.swap(q.waiting);
        q.stopped = false;
    }
    // Their pages and stages go here, outside the lock.
}

void TurnWriter::finish()
{
    Queue& q = queue();
    std::unique_lock lock(q.mutex);
    q.idle.wait(lock, [&] { return !q.writing && (q.stopped || q.waiting.empty()); });
}
