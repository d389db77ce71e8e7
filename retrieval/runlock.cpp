#include "runlock.h"

#include "fileresult.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// F_OFD_SETLK on [start, start + length), F_UNLCK or F_WRLCK; true when done.
bool setLock(int fd, short type, off_t start, off_t length)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// True when `folder` is a folder of the user's own that no one else may enter (a link is not),
// made so when `make` and missing.
bool ownFolder(const QString& folder, bool make)
{
    const QByteArray name = QFile::encodeName(folder);
    if (make)
        ::mkdir(name.constData(), 0700);
    struct stat info {};
    return ::lstat(name.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

// The system's reason; a limit on open files that is too low is named as such.
QString systemReason(int error)
{
    return error == EMFILE ? FileResult::tooFewDescriptors() : qt_error_string(error);
}

// The filesystem keeps no locks (or none of this kind): another place is needed.
bool noLocksHere(int error)
{
    return error == ENOLCK || error == EINVAL || error == EOPNOTSUPP || error == EBADF;
}
} // namespace

RunLock::~RunLock()
{
    release();
}

qint64 RunLock::waitBoundMs()
{
    for (const QByteArray& item : qgetenv("PAGELARK_TEST_LIMITS").split(',')) {
        if (item.trimmed().startsWith("run-wait-ms=")) {
            bool ok = false;
            const qint64 value = item.mid(item.indexOf('=') + 1).trimmed().toLongLong(&ok);
            if (ok && value > 0)
                return value;
        }
    }
    return qint64(60) * 60 * 1000;
}

bool RunLock::openList(const QString& listPath)
{
    m_fd = ::open(QFile::encodeName(listPath).constData(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    m_base = ListOffset;
    return m_fd >= 0;
}

bool RunLock::openUserLock(const QString& listPath)
{
    closeFile();
    struct stat list {};
    if (::stat(QFile::encodeName(listPath).constData(), &list) != 0) {
        m_warning =
            QStringLiteral("runs of this list are not kept apart: %1").arg(systemReason(errno));
        return false;
    }
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!QDir::isAbsolutePath(folder) || !ownFolder(folder, false)) {
        // cron sets none: the user's runtime folder while logged in, else a folder of the
        // user's own among the temporary files.
        folder = QStringLiteral("/run/user/%1").arg(::getuid());
        if (!ownFolder(folder, false)) {
            folder = QDir::tempPath() + QStringLiteral("/pagelark-%1").arg(::getuid());
            if (!ownFolder(folder, true))
                folder.clear();
        }
    }
    if (folder.isEmpty()) {
        m_warning = QStringLiteral(
            "runs of this list are not kept apart: the list cannot be locked here, and no folder "
            "of your own could be had for a lock; two runs at once may mix their pages");
        return false;
    }
    const QString name =
        QStringLiteral("%1/pagelark-run-%2-%3.lock")
            .arg(folder, QString::number(list.st_dev), QString::number(list.st_ino));
    m_fd =
        ::open(QFile::encodeName(name).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    m_base = 0;
    if (m_fd < 0)
        m_warning = QStringLiteral("runs of this list are not kept apart: %1: %2")
                        .arg(name, systemReason(errno));
    return m_fd >= 0;
}

void RunLock::closeFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_held = false;
}

RunLock::Outcome RunLock::tryTake(const QString& listPath)
{
    if (m_held)
        return Outcome::Taken;
    m_holder = 0;
    m_warning.clear();
    if (m_fd < 0 && !openList(listPath) && !openUserLock(listPath))
        return Outcome::Unlockable;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const off_t pidByte = m_base + 1 + off_t(::getpid());
        // Who holds it is said before it is held, so a waiter always finds it.
        if (setLock(m_fd, F_WRLCK, pidByte, 1) && setLock(m_fd, F_WRLCK, m_base, 1)) {
            m_held = true;
            return Outcome::Taken;
        }
        const int error = errno;
        setLock(m_fd, F_UNLCK, pidByte, 1);
        if (error == EAGAIN || error == EACCES) {
            struct flock probe {};
            probe.l_type = F_WRLCK;
            probe.l_whence = SEEK_SET;
            probe.l_start = m_base + 1;
            probe.l_len = MaximumPid + 1;
            if (::fcntl(m_fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK)
                m_holder = pid_t(probe.l_start - m_base - 1);
            return Outcome::Busy;
        }
        // No locks where the list lies: a lock of the user's own, once.
        if (attempt > 0 || m_base != ListOffset || !noLocksHere(error) || !openUserLock(listPath))
            break;
    }
    if (m_warning.isEmpty())
        m_warning = QStringLiteral("runs of this list are not kept apart: it cannot be locked (%1)")
                        .arg(systemReason(errno));
    closeFile();
    return Outcome::Unlockable;
}

void RunLock::release()
{
    if (m_held) {
        setLock(m_fd, F_UNLCK, m_base, 1);
        setLock(m_fd, F_UNLCK, m_base + 1, MaximumPid + 1);
    }
    closeFile();
}
