#include "erroroutput.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
enum class Way {
    Unknown, // not looked at yet
    Own,     // a pipe, FIFO or terminal, through an open file of our own that never blocks
    Socket,  // sends that never block
    Polled,  // a pipe that could not be opened anew: a wait, then at most PIPE_BUF bytes
    Plain,   // a file or a device, which takes its bytes without a reader
};

enum class Outcome { Written, Stalled, Gone };

struct State {
    std::mutex lock;
    Way way = Way::Unknown;
    int fd = STDERR_FILENO;
    int stallMs = 30000;
    bool stalled = false;
    bool midLine = false; // a message was cut by a stall: the count begins a line of its own
    int dropped = 0;
};

State& state()
{
    static State shared;
    return shared;
}

void prepare(State& s)
{
    s.way = Way::Plain;
    struct stat given {};
    if (::fstat(STDERR_FILENO, &given) != 0)
        return;
    if (S_ISSOCK(given.st_mode)) {
        s.way = Way::Socket;
        return;
    }
    if (!S_ISFIFO(given.st_mode) && !(S_ISCHR(given.st_mode) && ::isatty(STDERR_FILENO)))
        return;
    // Opened again by its name in /proc, a pipe or a terminal is a new open file of the same
    // pipe or terminal, whose O_NONBLOCK is ours alone; setting it on descriptor 2 would set it
    // for the parent and every other program writing there. (A regular file opened again would
    // have an offset of its own, and is not opened so; it never waits for a reader anyway.)
    const int fd = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat opened {};
    if (fd >= 0 && ::fstat(fd, &opened) == 0 && opened.st_dev == given.st_dev &&
        opened.st_ino == given.st_ino && opened.st_rdev == given.st_rdev) {
        s.fd = fd;
        s.way = Way::Own;
        return;
    }
    if (fd >= 0)
        ::close(fd);
    // Without a reader, or a pipe of another user's: a wait for room, then no more than a pipe
    // takes whole once it has any room, so that only another writer filling it between the
    // two could hold the write.
    s.way = Way::Polled;
}

// True when `fd` takes bytes, or has an error for the write to tell, within `waitMs`.
bool writable(int fd, int waitMs)
{
    pollfd wanted{fd, POLLOUT, 0};
    for (;;) {
        const int ready = ::poll(&wanted, 1, waitMs);
        if (ready < 0 && errno == EINTR)
            continue;
        return ready != 0;
    }
}

Outcome writeWithin(State& s, const QByteArray& bytes, int waitMs)
{
    QElapsedTimer clock;
    clock.start();
    const auto left = [&clock, waitMs] {
        return int(std::max<qint64>(waitMs - clock.elapsed(), 0));
    };
    qsizetype from = 0;
    while (from < bytes.size()) {
        const char* data = bytes.constData() + from;
        const auto size = size_t(bytes.size() - from);
        if (s.way == Way::Polled && !writable(s.fd, left())) {
            s.midLine = from > 0;
            return Outcome::Stalled;
        }
        ssize_t n = 0;
        if (s.way == Way::Socket)
            n = ::send(s.fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        else
            n = ::write(s.fd, data, s.way == Way::Polled ? std::min<size_t>(size, PIPE_BUF) : size);
        if (n > 0) {
            from += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && s.way != Way::Plain) {
            if (!writable(s.fd, left())) {
                s.midLine = from > 0;
                return Outcome::Stalled;
            }
            continue;
        }
        return Outcome::Gone; // closed, or its reader went away: nothing to wait for
    }
    return Outcome::Written;
}
} // namespace

void ErrorOutput::setStallTime(int milliseconds)
{
    State& s = state();
    const std::lock_guard guard(s.lock);
    s.stallMs = milliseconds;
}

bool ErrorOutput::write(const QByteArray& bytes, bool counted)
{
    State& s = state();
    const std::lock_guard guard(s.lock);
    if (s.way == Way::Unknown)
        prepare(s);
    const Outcome outcome = s.stalled ? Outcome::Stalled : writeWithin(s, bytes, s.stallMs);
    if (outcome == Outcome::Stalled) {
        s.stalled = true;
        if (counted)
            ++s.dropped;
    }
    return outcome == Outcome::Written;
}

int ErrorOutput::dropped()
{
    State& s = state();
    const std::lock_guard guard(s.lock);
    return s.dropped;
}

void ErrorOutput::sayDropped(const QByteArray& program)
{
    State& s = state();
    const std::lock_guard guard(s.lock);
    if (s.dropped == 0)
        return;
    const QByteArray line = (s.midLine ? "\n" : "") + program + ": " +
                            QByteArray::number(s.dropped) +
                            (s.dropped == 1 ? " message" : " messages") +
                            " could not be written: stderr took nothing for " +
                            QByteArray::number((s.stallMs + 999) / 1000) + " s\n";
    writeWithin(s, line, 0);
}
