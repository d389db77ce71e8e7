#include "outputfile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>

namespace {

const QByteArray lineEnd("\r\n");

bool failWith(QString* error, const QString& fileName, const QString& reason)
{
    if (error)
        *error = QStringLiteral("Output file %1 cannot be written: %2").arg(fileName, reason);
    return false;
}

// Writes the text and its line end; on failure `reason` says why. A short write with no error
// set (QSaveFile's answer to a full disk) is a failure too, told by the system's own reason.
bool writeWhole(QFileDevice& file, const QByteArray& text, QString* reason)
{
    for (const QByteArray* part : {&text, &lineEnd}) {
        errno = 0;
        if (file.write(*part) == part->size())
            continue;
        const int cause = errno;
        if (file.error() != QFileDevice::NoError)
            *reason = file.errorString();
        else if (cause != 0)
            *reason = qt_error_string(cause);
        else
            *reason = QStringLiteral("only part of it could be written");
        return false;
    }
    return true;
}

} // namespace

bool OutputFile::write(const QString& fileName, const QByteArray& text, bool append, QString* error)
{
    if (fileName.isEmpty())
        return failWith(error, QStringLiteral("\"\""), QStringLiteral("the name is empty"));

    const QFileInfo info(fileName);
    if (info.isDir())
        return failWith(error, fileName, QStringLiteral("it is a directory"));

    // Devices and pipes (/dev/null, a FIFO read by another program) cannot be replaced by
    // renaming; they are written in place, as plain appending is.
    const bool special = info.exists() && !info.isFile();
    if (append || special) {
        QFile file(fileName);
        const QIODevice::OpenMode mode =
            append ? QIODevice::WriteOnly | QIODevice::Append : QIODevice::WriteOnly;
        if (!file.open(mode))
            return failWith(error, fileName, file.errorString());
        QString reason;
        if (!writeWhole(file, text, &reason))
            return failWith(error, fileName, reason);
        if (!file.flush())
            return failWith(error, fileName, file.errorString());
        file.close();
        if (file.error() != QFileDevice::NoError)
            return failWith(error, fileName, file.errorString());
        return true;
    }

    // The new text goes to a temporary file beside the old one and replaces it only when whole,
    // so a full disk or a killed run leaves the old content as it was. That needs a folder the
    // user may write in; the file is never truncated in place.
    QSaveFile file(fileName);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return failWith(error, fileName, file.errorString());
    // Flushed before commit(): on a full disk commit() can fail to write the last buffer and
    // still put the short file in place of the old one.
    QString reason;
    if (writeWhole(file, text, &reason) && !file.flush())
        reason = file.errorString();
    if (!reason.isEmpty()) {
        file.cancelWriting();
        return failWith(error, fileName, reason);
    }
    if (!file.commit())
        return failWith(error, fileName, file.errorString());
    return true;
}
