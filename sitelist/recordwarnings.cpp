#include "recordwarnings.h"

#include "siterecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

QString RecordWarnings::missingField(const SiteRecord& record)
{
    const bool url = record.url && !record.url->isEmpty();
    const bool outFile = !record.outFileName().isEmpty();
    if (url == outFile)
        return {};
    return url ? QStringLiteral("OutFile") : QStringLiteral("URL");
}

QString RecordWarnings::nameTooLong(const QByteArray& outFile, const QString& base)
{
    const QString path = QDir(base).absoluteFilePath(QFile::decodeName(outFile));
    const QByteArray last = outFile.mid(outFile.lastIndexOf('/') + 1);
    // 255 bytes on most filesystems; the folder's own says, or the nearest one that exists.
    QString folder = QFileInfo(path).absolutePath();
    while (!QFileInfo(folder).isDir() && !QDir(folder).isRoot())
        folder = QFileInfo(folder).absolutePath();
    const long most = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    if (most <= 0 || last.size() <= most)
        return {};
    return QStringLiteral("its last part is %1 bytes long, and the filesystem of %2 takes at "
                          "most %3: every run ends at this record")
        .arg(QString::number(last.size()), folder, QString::number(most));
}
