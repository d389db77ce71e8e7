#include "pagestage.h"

#include "latecloser.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

PageStage::~PageStage()
{
    if (m_fd >= 0)
        ::close(m_fd);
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
    return true;
}

void PageStage::handOver()
{
    ::close(m_fd);
    m_fd = -1;
    m_size = 0;
    m_linkable = false;
}
