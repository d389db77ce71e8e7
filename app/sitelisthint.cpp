#include "sitelisthint.h"

#include "messagetext.h"

#include <QFile>
#include <QFileInfo>

QString SiteListHint::sitesCommand(const QString& listPath, const QString& arguments)
{
    return QStringLiteral("pagelark-sites --db %1 %2")
        .arg(MessageText::shellWord(QFileInfo(listPath).absoluteFilePath()), arguments);
}

bool SiteListHint::isAccessDatabase(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(20);
    return head.mid(4, 15) == "Standard Jet DB" || head.mid(4, 15) == "Standard ACE DB";
}

QString SiteListHint::openFailure(const QString& listPath, const QString& storeError)
{
    const QFileInfo info(listPath);
    if (!info.exists() && !info.isSymLink())
        return QStringLiteral("%1: no such file; '%2' makes an empty site list there")
            .arg(info.absoluteFilePath(), sitesCommand(listPath, QStringLiteral("init")));
    if (info.isFile() && isAccessDatabase(listPath))
        return QStringLiteral(
                   "%1 is an Access database; Pagelark keeps its list in SQLite. Move it aside "
                   "and bring its records over with mdb-export (mdbtools): 'mdb-export OLD.mdb "
                   "Sites > sites.csv', then '%2' and '%3'")
            .arg(info.absoluteFilePath(), sitesCommand(listPath, QStringLiteral("init")),
                 sitesCommand(listPath, QStringLiteral("import sites.csv")));
    return storeError;
}

QString SiteListHint::emptyField(const QString& listPath, int number, const QString& field)
{
    const QString n = QString::number(number);
    return QStringLiteral("record %1 has no %2: fill it in with '%3' or remove it with '%4'")
        .arg(n, field,
             sitesCommand(listPath,
                          QStringLiteral("set %1 %2 %3")
                              .arg(n, field,
                                   field == QLatin1String("URL") ? QStringLiteral("https://...")
                                                                 : QStringLiteral("FILE"))),
             sitesCommand(listPath, QStringLiteral("remove ") + n));
}
