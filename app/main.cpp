#include "outputfile.h"
#include "sitelistlocation.h"
#include "startup.h"
#include "unattendedrun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

namespace {
// The window lives in a module beside the program (in the build) or in its library folder
// (installed), so that an unattended run never loads the window's libraries.
int runWindow(int argc, char* argv[], const QString& siteList)
{
    const QString programDir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    QString tried;
    for (const QString& dir : {programDir, programDir + QStringLiteral("/" PAGELARK_MODULE_DIR)}) {
        QLibrary module(QDir(dir).filePath(QStringLiteral("libpagelark-window.so")));
        using Entry = int (*)(int*, char**, const char*);
        if (auto entry = reinterpret_cast<Entry>(module.resolve("pagelark_window_main")))
            return entry(&argc, argv, siteList.toUtf8().constData());
        tried += QStringLiteral("\n  ") + module.errorString();
    }
    Startup::tell(QStringLiteral("the window cannot be shown: its module is missing:") + tried);
    return UnattendedRun::Failed;
}
} // namespace

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const QString siteList = SiteListLocation::forProgram(arguments.value(0));

    // The unattended run needs no display: no window is ever made for it.
    if (!Startup::isQuietSwitch(Startup::argumentText(arguments)))
        return runWindow(argc, argv, siteList);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(Startup::programTitle());
    OutputFile::installInterruptHandler();
    return UnattendedRun().exec(siteList);
}
