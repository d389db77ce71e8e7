#include "pagestage.h"

#include "latecloser.h"
#include "outputfile.h"
#include "stagesync.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

PageStage::PageStage(const QByteArray& folder)
{
    // A replacement can be linked in where the output file will be; any folder that refuses an
    // unnamed file gives way to the temporary folder, where the page is copied from.
    if (!folder.isEmpty() && open(folder, true))
        return;
    const QByteArray temporary = QFile::encodeName(QDir::tempPath());
    if (!open(temporary, false)) {
        const int error = errno;
        // Both folders tried are named: the output's may be the one that matters.
        const QString tried =
            folder.isEmpty()
                ? QDir::tempPath()
                : QStringLiteral("%1 or %2").arg(QFile::decodeName(folder), QDir::tempPath());
        m_failure = FileResult::ofError(
            error, QStringLiteral("No temporary file for the page in %1: ").arg(tried));
    }
}

namespace {
// Stages with a file open, in every thread.
std::atomic<int> openStages{0};
} // namespace

PageStage::PageStage(int fd, dev_t folderDevice, ino_t folderInode)
    : m_fd(fd), m_linkable(fd >= 0), m_folderDevice(folderDevice), m_folderInode(folderInode)
{
    if (m_fd >= 0)
        ++openStages;
}

bool PageStage::mayStageAhead()
{
    rlimit limit{};
    const rlim_t files = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 64;
    return openStages.load() < int(std::min<rlim_t>(256, files / 4));
}

PageStage::PageStage(PageStage&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_size(std::exchange(other.m_size, 0)),
      m_lineEnded(other.m_lineEnded), m_syncTicket(std::exchange(other.m_syncTicket, 0)),
      m_synced(std::exchange(other.m_synced, false)), m_made(std::move(other.m_made)),
      m_linkable(other.m_linkable), m_folderDevice(other.m_folderDevice),
      m_folderInode(other.m_folderInode), m_failure(std::move(other.m_failure))
{
}

struct PageStage::Made {
    int fd = -1;
    dev_t folderDevice = 0;
    ino_t folderInode = 0;
    qint64 size = 0;
    bool syncAsked = false;
    QByteArray unwritten; // the page, when its file could not be made
};

int PageStage::openBeside(const QByteArray& folder, dev_t* device, ino_t* inode)
{
    const int folderFd = ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return -1;
    struct stat state {};
    int fd = -1;
    if (::fstat(folderFd, &state) == 0) {
        fd = ::openat(folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        *device = state.st_dev;
        *inode = state.st_ino;
    }
    ::close(folderFd);
    return fd;
}

PageStage PageStage::besideOnly(const QByteArray& folder)
{
    if (folder.isEmpty())
        return {-1, 0, 0};
    dev_t device = 0;
    ino_t inode = 0;
    const int fd = openBeside(folder, &device, &inode);
    return {fd, device, inode};
}

namespace {
// Writes all of `size` bytes at `offset`; false (errno set) when the file takes no more.
bool writeAt(int fd, const char* data, qsizetype size, off_t offset)
{
    while (size > 0) {
        const ssize_t done = ::pwrite(fd, data, size_t(size), offset);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        data += done;
        size -= done;
        offset += done;
    }
    return true;
}
} // namespace

std::unique_ptr<PageStage> PageStage::besideSoon(const QByteArray& outputName, QByteArray bytes)
{
    std::unique_ptr<PageStage> stage(new PageStage(-1, 0, 0));
    auto made = std::make_shared<Made>();
    // Counted from now, as its descriptor is on its way.
    ++openStages;
    stage->m_made = made;
    // A page that becomes a file, new or replacing one, has its bytes on disk before it is
    // named; one for a pipe or a device is copied. The job holds the bytes, and lets go of them
    // once they are in the file.
    stage->m_syncTicket = StageSync::request([made, outputName, bytes = std::move(bytes)]() -> int {
        // Where no file can be made, the page is written from memory at its turn.
        const auto keepInMemory = [&] {
            made->unwritten = bytes;
            return -1;
        };
        const QByteArray folder = OutputFile::finalFolder(outputName);
        if (folder.isEmpty())
            return keepInMemory();
        struct stat output {};
        made->syncAsked = ::stat(outputName.constData(), &output) != 0 || S_ISREG(output.st_mode);
        const int fd = openBeside(folder, &made->folderDevice, &made->folderInode);
        if (fd < 0)
            return keepInMemory();
        if (!writeAt(fd, bytes.constData(), bytes.size(), 0) ||
            !writeAt(fd, "\r\n", 2, off_t(bytes.size()))) {
            ::close(fd);
            return keepInMemory();
        }
        made->fd = fd;
        made->size = bytes.size();
        return made->syncAsked ? fd : -1;
    });
    return stage;
}

void PageStage::settle()
{
    if (!m_made)
        return;
    const bool synced = StageSync::wait(std::exchange(m_syncTicket, 0)).ok();
    const std::shared_ptr<Made> made = std::move(m_made);
    m_fd = made->fd;
    if (m_fd < 0) {
        --openStages;
        m_unwritten = std::move(made->unwritten);
        return;
    }
    m_size = made->size;
    m_lineEnded = true;
    m_linkable = true;
    m_folderDevice = made->folderDevice;
    m_folderInode = made->folderInode;
    m_synced = made->syncAsked && synced;
}

PageStage::~PageStage()
{
    if (m_made) {
        // Dropped before it was begun, or waited for: then its descriptor is closed here.
        StageSync::cancel(std::exchange(m_syncTicket, 0));
        m_fd = m_made->fd;
        m_made.reset();
        if (m_fd < 0)
            --openStages;
    }
    forgetSync();
    if (m_fd >= 0) {
        ::close(m_fd);
        --openStages;
    }
}

bool PageStage::open(const QByteArray& folder, bool unnamedOnly)
{
    const int folderFd = ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return false;
    struct stat state {};
    const bool known = ::fstat(folderFd, &state) == 0;
    // The mode the file gets is the one a newly created output file would get (umask applied):
    // nobody can reach it by name while it has none.
    m_fd = ::openat(folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    m_linkable = m_fd >= 0 && known;
    if (m_fd < 0 && !unnamedOnly) {
        // No unnamed files here: a named one, unlinked at once.
        QByteArray name = folder + "/pagelark-stage-XXXXXX";
        m_fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (m_fd >= 0)
            ::unlink(name.constData());
    }
    if (m_fd >= 0)
        ++openStages;
    const int saved = errno;
    ::close(folderFd);
    errno = saved;
    if (m_linkable) {
        m_folderDevice = state.st_dev;
        m_folderInode = state.st_ino;
    }
    return m_fd >= 0;
}

bool PageStage::linkableInto(dev_t folderDevice, ino_t folderInode) const
{
    return m_linkable && m_folderDevice == folderDevice && m_folderInode == folderInode;
}

void PageStage::forgetSync()
{
    settle();
    m_synced = false;
    if (m_syncTicket != 0)
        StageSync::cancel(std::exchange(m_syncTicket, 0));
}

bool PageStage::write(const char* data, qsizetype size)
{
    if (m_fd < 0) {
        if (m_failure.ok())
            m_failure =
                FileResult(FileResult::Other, QStringLiteral("The page has no temporary file"));
        return false;
    }
    // A piece is kept whole or not at all.
    const qint64 start = m_size;
    forgetSync();
    m_lineEnded = false;
    bool settled = false;
    while (size > 0) {
        const ssize_t done = ::pwrite(m_fd, data, size_t(size), off_t(m_size));
        if (done < 0 && errno == EINTR)
            continue;
        // The space of files replaced a moment ago may not be free yet.
        if (done < 0 && (errno == ENOSPC || errno == EDQUOT) && !settled) {
            settled = true;
            const int error = errno;
            if (LateCloser::settle())
                continue;
            errno = error;
        }
        if (done <= 0) {
            m_failure = FileResult::ofError(done < 0 ? errno : ENOSPC,
                                            QStringLiteral("The page cannot be kept: "));
            if (::ftruncate(m_fd, off_t(start)) == 0)
                m_size = start;
            return false;
        }
        data += done;
        size -= done;
        m_size += done;
    }
    return true;
}

bool PageStage::truncate(qint64 size)
{
    if (m_fd < 0 || size < 0 || ::ftruncate(m_fd, off_t(size)) != 0) {
        m_failure = FileResult::ofError(m_fd < 0 ? EBADF : errno,
                                        QStringLiteral("The page cannot be cut: "));
        return false;
    }
    m_size = size;
    forgetSync();
    m_lineEnded = false;
    return true;
}

SystemResult PageStage::endLine()
{
    if (m_lineEnded)
        return {};
    static const char lineEnd[] = "\r\n";
    for (qint64 done = 0; done < 2;) {
        const ssize_t n = ::pwrite(m_fd, lineEnd + done, size_t(2 - done), off_t(m_size + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            [[maybe_unused]] const int cut = ::ftruncate(m_fd, off_t(m_size));
            return SystemResult::failed(error);
        }
        done += n;
    }
    m_lineEnded = true;
    forgetSync();
    return {};
}

void PageStage::syncSoon()
{
    if (m_fd >= 0 && m_syncTicket == 0)
        m_syncTicket = StageSync::request(m_fd);
}

SystemResult PageStage::sync() const
{
    if (m_fd < 0)
        return SystemResult::failed(EBADF);
    if (m_synced)
        return {};
    if (m_syncTicket != 0)
        return StageSync::wait(m_syncTicket);
    int result;
    do
        result = ::fdatasync(m_fd);
    while (result != 0 && errno == EINTR);
    return SystemResult::of(result == 0);
}

void PageStage::handOver()
{
    forgetSync();
    if (m_fd >= 0)
        --openStages;
    ::close(m_fd);
    m_fd = -1;
    m_size = 0;
    m_linkable = false;
    m_lineEnded = false;
}
