#include "sitelistlocation.h"
#include "sitescommand.h"

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QStringList arguments = QCoreApplication::arguments();
    // Beside this program lies the same list that pagelark beside it opens.
    SitesCommand command(out, err);
    return command.run(arguments.mid(1),
                       SiteListLocation::forProgram(QString::fromLocal8Bit(argv[0])));
}
