#include "form1.h"
#include "sitelistlocation.h"
#include "startup.h"
#include "unattendedrun.h"

#include <QApplication>
#include <QCoreApplication>

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const QString siteList = SiteListLocation::forProgram(arguments.value(0));

    // The unattended run needs no display: no window is ever made for it.
    if (Startup::isQuietSwitch(Startup::argumentText(arguments))) {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(Startup::programTitle());
        return UnattendedRun().exec(siteList);
    }

    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(Startup::programTitle());
    Form1 form;
    QString error;
    if (!form.load(siteList, &error))
        Startup::reportFailure(error, true);
    form.show();
    return app.exec();
}
