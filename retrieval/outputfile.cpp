#include "outputfile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

const QByteArray lineEnd("\r\n");

bool failWith(QString* error, const QString& fileName, const QString& reason)
{
    if (error)
        *error = QStringLiteral("Output file %1 cannot be written: %2").arg(fileName, reason);
    return false;
}

bool writeWhole(QFileDevice& file, const QByteArray& text)
{
    return file.write(text) == text.size() && file.write(lineEnd) == lineEnd.size();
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
        if (!writeWhole(file, text) || !file.flush())
            return failWith(error, fileName, file.errorString());
        file.close();
        if (file.error() != QFileDevice::NoError)
            return failWith(error, fileName, file.errorString());
        return true;
    }

    QSaveFile file(fileName);
    // A writable file in a folder that is not: replace it in place rather than fail.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly))
        return failWith(error, fileName, file.errorString());
    if (!writeWhole(file, text)) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return failWith(error, fileName, reason);
    }
    if (!file.commit())
        return failWith(error, fileName, file.errorString());
    return true;
}
