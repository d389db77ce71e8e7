/*
 * Words the advice that follows a failure, from the state of the file system at the moment of the
 * call; nothing is kept between calls. A list that did not open is tested for being missing, then
 * damaged, then an Access database, and the first match decides the message; otherwise the store's
 * own error goes back unchanged. The commands for pagelark-sites are built in one place, which
 * makes the list's path absolute and quotes it, so they work from whatever folder they are pasted
 * in.
 */
#include "sitelisthint.h"

#include "messagetext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

QString SiteListHint::sitesCommand(const QString& listPath, const QString& arguments)
{
    // Both values go in with one arg call, so a "%2" within the path stays as it is. Only the path
    // is quoted: `arguments` may hold several words, and the caller quotes those that need it.
    return QStringLiteral("pagelark-sites --db %1 %2")
        .arg(MessageText::shellWord(QFileInfo(listPath).absoluteFilePath()), arguments);
}

bool SiteListHint::isAccessDatabase(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The name takes bytes 4 to 18. A file shorter than that yields fewer bytes and simply does
    // not match.
    const QByteArray head = file.read(20);
    return head.mid(4, 15) == "Standard Jet DB" || head.mid(4, 15) == "Standard ACE DB";
}

QString SiteListHint::openFailure(const QString& listPath, const QString& storeError)
{
    const QFileInfo info(listPath);
    // exists() follows links, so a link whose target is gone counts as not existing; isSymLink()
    // keeps it out of this branch, as its name is already taken in the folder.
    if (!info.exists() && !info.isSymLink()) {
        if (::access(QFile::encodeName(info.absolutePath()).constData(), W_OK | X_OK) == 0)
            return QStringLiteral("%1: no such file; '%2' makes an empty site list there")
                .arg(info.absoluteFilePath(), sitesCommand(listPath, QStringLiteral("init")));
        // An installed program: no list can be made beside it, so name the ways that work.
        const QString own = QDir(menuListFolder()).filePath(QStringLiteral("pagelark.mdb"));
        const QDir programDir(info.absolutePath());
        const QString program =
            MessageText::shellWord(programDir.filePath(QStringLiteral("pagelark")));
        const QString sites =
            MessageText::shellWord(programDir.filePath(QStringLiteral("pagelark-sites")));
        // The menu's folder appears twice: %3 is for reading, with a slash at its end, and %5 is
        // quoted for the shell.
        return QStringLiteral(
                   "%1: no such file, and no list can be made in %2, a folder you may not write "
                   "in. The desktop menu's Pagelark keeps a list of your own in %3 ('%4' shows "
                   "it; 'cd %5 && ./pagelark /Q' runs it); or keep a folder per list with a link "
                   "to the program in it: 'mkdir -p ~/pagelark-lists/news && cd "
                   "~/pagelark-lists/news && ln -s %6 pagelark && %7 --db pagelark.mdb init', "
                   "then './pagelark /Q' there")
            .arg(info.absoluteFilePath(), info.absolutePath(), menuListFolder() + QLatin1Char('/'),
                 sitesCommand(own, QStringLiteral("list")),
                 MessageText::shellWord(menuListFolder()), program, sites);
    }
    // The damage is known only by SQLite's wording; an error worded otherwise goes on to the tests
    // below.
    if (storeError.contains(QLatin1String("database disk image is malformed")))
        return storeError + QStringLiteral(": the file is damaged (cut short by a crash, or "
                                           "overwritten); restore it from a copy; sqlite3 may save "
                                           "what can still be read into a new list: 'sqlite3 %1 "
                                           ".recover | sqlite3 new.mdb'")
                                .arg(MessageText::shellWord(info.absoluteFilePath()));
    // isFile() comes first because opening a FIFO to read its head would wait for a writer.
    if (info.isFile() && isAccessDatabase(listPath))
        return QStringLiteral(
                   "%1 is an Access database; Pagelark keeps its list in SQLite. Move it aside "
                   "and bring its records over with mdb-export (mdbtools): 'mdb-export OLD.mdb "
                   "Sites > sites.csv', then '%2' and '%3'")
            .arg(info.absoluteFilePath(), sitesCommand(listPath, QStringLiteral("init")),
                 sitesCommand(listPath, QStringLiteral("import sites.csv")));
    return storeError;
}

QString SiteListHint::menuListFolder()
{
    // As the menu's starter finds it: a relative XDG_DATA_HOME is ignored, as desktops do.
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    // An unset or empty variable is not absolute either, so it takes the default under the home
    // folder too.
    if (!QDir::isAbsolutePath(data))
        data = QDir::homePath() + QStringLiteral("/.local/share");
    return data + QStringLiteral("/pagelark");
}

QString SiteListHint::emptyField(const QString& listPath, int number, const QString& field)
{
    const QString n = QString::number(number);
    // Record 4 without a URL gets "set 4 URL" with an address to complete, and "remove 4"; a field
    // other than URL gets the word FILE to replace.
    return QStringLiteral("fill it in with '%1' or remove the record with '%2'")
        .arg(sitesCommand(listPath,
                          QStringLiteral("set %1 %2 %3")
                              .arg(n, field,
                                   field == QLatin1String("URL") ? QStringLiteral("https://...")
                                                                 : QStringLiteral("FILE"))),
             sitesCommand(listPath, QStringLiteral("remove ") + n));
}
