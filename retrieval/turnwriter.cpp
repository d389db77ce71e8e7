#include "turnwriter.h"

#include "backgroundqueue.h"
#include "pagebody.h"

#include <deque>
#include <mutex>
#include <new>
#include <utility>

namespace {

// Names resolved and files renamed or copied: nothing deep, but more than a close.
constexpr std::size_t stackSize = std::size_t{256} * 1024;

struct Queue : BackgroundQueue {
    Queue() : BackgroundQueue({1, stackSize, "pagelark-write"}) {}

    std::deque<TurnWriter::Write> waiting;
    std::deque<TurnWriter::Written> done;
    std::function<void()> wake;
    bool writing = false; // the thread is in a write
    bool stopped = false; // a write failed: nothing more until resume() or drop()

private:
    bool hasWork() const override { return !stopped && !waiting.empty(); }
    // Writes the next page, letting the lock go while the write is made.
    void serve(std::unique_lock<std::mutex>& lock) override
    {
        TurnWriter::Write write = std::move(waiting.front());
        waiting.pop_front();
        writing = true;
        lock.unlock();
        TurnWriter::Written written = TurnWriter::perform(std::move(write));
        lock.lock();
        writing = false;
        stopped = !written.result;
        done.push_back(std::move(written));
        // Called with the lock held: the write cannot be taken, and so its taker cannot be
        // gone, before the call has been made (it only posts an event).
        if (wake)
            std::exchange(wake, {})();
    }
    // A child of a fork writes what it is given itself; what the parent had handed is the
    // parent's to write.
    void forget() override
    {
        for (TurnWriter::Write& write : waiting)
            (void)write.page.release(); // its stage's descriptor is the parent's too
        waiting.clear();
        done.clear();
        wake = {};
        writing = false;
        stopped = false;
    }
};

Queue& queue()
{
    return BackgroundQueue::instance<Queue>();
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
    q.waiting.push_back(std::move(write));
    q.handed(lock);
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
    q.handed(lock);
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
