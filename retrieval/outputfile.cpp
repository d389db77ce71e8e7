#include "outputfile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

const QByteArray lineEnd("\r\n");

bool failWith(QString* error, const QString& fileName, const QString& reason)
{
    if (error)
        *error = QStringLiteral("Output file %1 cannot be written: %2").arg(fileName, reason);
    return false;
}

// The text and its line end in one call where the system takes them whole.
bool writeAll(int fd, const QByteArray& text)
{
    iovec parts[2] = {{const_cast<char*>(text.constData()), size_t(text.size())},
                      {const_cast<char*>(lineEnd.constData()), size_t(lineEnd.size())}};
    int first = 0;
    while (first < 2) {
        const ssize_t done = ::writev(fd, parts + first, 2 - first);
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0 || (done == 0 && parts[first].iov_len > 0))
            return false;
        size_t left = size_t(done);
        while (first < 2 && left >= parts[first].iov_len)
            left -= parts[first++].iov_len;
        if (first < 2) {
            parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + left;
            parts[first].iov_len -= left;
        }
    }
    return true;
}

// Writes the text and its line end to a new file in the target's folder and renames it over
// the target, so the old content stays whole until the new is complete: a full disk, a failure
// or a killed run never leaves part of a page. Where the system allows, the new file has no
// name until it is whole, so a killed run leaves nothing behind either. It is not synced to
// disk: that would cost more than the whole fetch of a small page, and renaming over a file
// already orders its data first on the usual Linux filesystems.
// `old` is the target's state, when `existed`.
bool replaceWhole(const QString& target, const QByteArray& text, bool existed,
                  const struct stat& old, QString* reason)
{
    const QByteArray path = QFile::encodeName(target);
    const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
    const auto temporaryName = [&path] {
        return path + ".pagelark-" +
               QByteArray::number(QRandomGenerator::global()->generate64(), 36);
    };
    const auto fill = [&](int fd) {
        // A replaced file keeps its permissions.
        return (!existed || ::fchmod(fd, old.st_mode & 07777) == 0) && writeAll(fd, text);
    };
    const auto fail = [reason](int fd, const QByteArray& name) {
        *reason = qt_error_string(errno);
        if (fd >= 0)
            ::close(fd);
        if (!name.isEmpty())
            ::unlink(name.constData());
        return false;
    };

    QByteArray temporary;
    int fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
        if (!fill(fd))
            return fail(fd, {});
        // The whole file gets a name only now: the target's own if there is none yet, else one
        // beside it that then takes the target's place.
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        if (!existed && ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, path.constData(),
                                 AT_SYMLINK_FOLLOW) == 0)
            return ::close(fd) == 0 || fail(-1, {});
        for (int attempt = 0; attempt < 8 && temporary.isEmpty(); ++attempt) {
            const QByteArray name = temporaryName();
            if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(),
                         AT_SYMLINK_FOLLOW) == 0)
                temporary = name;
            else if (errno != EEXIST)
                break;
        }
        if (temporary.isEmpty()) { // no /proc, say: fall back to a named file
            ::close(fd);
            fd = -1;
        }
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return fail(-1, {}); // the folder is missing or may not be written in
    }
    if (fd < 0) {
        temporary = temporaryName();
        fd = ::open(temporary.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (fd < 0)
            return fail(-1, {});
        if (!fill(fd))
            return fail(fd, temporary);
    }
    if (::close(fd) != 0)
        return fail(-1, temporary);
    if (::rename(temporary.constData(), path.constData()) != 0)
        return fail(-1, temporary);
    return true;
}

} // namespace

bool OutputFile::write(const QString& fileName, const QByteArray& text, bool append, QString* error)
{
    if (fileName.isEmpty())
        return failWith(error, QStringLiteral("\"\""), QStringLiteral("the name is empty"));

    // One look at the name, following a link only where there is one.
    QString target = fileName;
    struct stat state {};
    bool exists = ::lstat(QFile::encodeName(target).constData(), &state) == 0;
    if (exists && S_ISLNK(state.st_mode)) {
        target = QFileInfo(fileName).symLinkTarget();
        exists = ::stat(QFile::encodeName(target).constData(), &state) == 0;
    }
    if (exists && S_ISDIR(state.st_mode))
        return failWith(error, fileName, QStringLiteral("it is a directory"));

    // Devices and pipes (/dev/null, a FIFO read by another program) cannot be replaced by
    // renaming; they are written in place, as plain appending is.
    const bool special = exists && !S_ISREG(state.st_mode);
    if (append || special) {
        const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
        const int fd = ::open(QFile::encodeName(fileName).constData(), flags, 0666);
        if (fd < 0)
            return failWith(error, fileName, qt_error_string(errno));
        const bool written = writeAll(fd, text);
        const QString reason = written ? QString() : qt_error_string(errno);
        if (::close(fd) != 0 && written)
            return failWith(error, fileName, qt_error_string(errno));
        if (!written)
            return failWith(error, fileName, reason);
        return true;
    }

    QString reason;
    if (!replaceWhole(target, text, exists, state, &reason))
        return failWith(error, fileName, reason);
    return true;
}
