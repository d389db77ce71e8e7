/*
 * Works out the path of the site list from argv[0] and PATH, looking at the disk only to resolve a
 * bare program name.
 */
#include "sitelistlocation.h"

#include <QFileInfo>
#include <QStringList>

QString SiteListLocation::programDirectory(const QString& argv0, const QString& pathVariable)
{
    if (argv0.contains(QLatin1Char('/')))
        return QFileInfo(argv0).path();
    if (argv0.isEmpty())
        return {};
    // The first executable regular file wins, so PATH order counts. An empty entry means the
    // current directory, as in the middle of "/bin::/usr/bin".
    for (const QString& entry : pathVariable.split(QLatin1Char(':'))) {
        QString directory = entry.isEmpty() ? QStringLiteral(".") : entry;
        const QFileInfo candidate(directory + QLatin1Char('/') + argv0);
        if (candidate.isFile() && candidate.isExecutable())
            return directory;
    }
    return {};
}

QString SiteListLocation::siteListPath(const QString& directory)
{
    return directory + QLatin1Char('/') + QStringLiteral("pagelark.mdb");
}

QString SiteListLocation::forProgram(const QString& argv0)
{
    return siteListPath(programDirectory(argv0, qEnvironmentVariable("PATH")));
}
