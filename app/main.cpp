#include "erroroutput.h"
#include "helperthread.h"
#include "interruptsignals.h"
#include "pagefetcher.h"
#include "sitelistlocation.h"
#include "standardfiles.h"
#include "startup.h"
#include "unattendedrun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include <csignal>

// libcurl brings GnuTLS in (through its RTMP and LDAP libraries), and GnuTLS sets itself up in
// its constructor in every process that loads it, before main, though nothing here uses it:
// pages go through libcurl's OpenSSL, over http, https and file only. GnuTLS looks up this weak
// hook to let a program skip that implicit set-up; a library that does use GnuTLS (those two
// do) calls gnutls_global_init itself.
extern "C" __attribute__((visibility("default"))) int _gnutls_global_init_skip()
{
    return 1;
}

namespace {
QtMessageHandler qtHandler = nullptr;
// The platform the user asked Qt for ("-platform" or QT_QPA_PLATFORM), and where; empty for
// Qt's own choice.
QString platformAsked;
QString platformAskedBy;

// Qt ends a program whose platform cannot be started by aborting (status 134, a core dump) with
// advice to reinstall; say plainly what is wrong instead and end as any failure does.
void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg && message.contains(QLatin1String("platform plugin"))) {
        // Qt's own choice is the desktop's display; one asked for may need another, or none.
        const QString reason =
            platformAsked.isEmpty()
                ? QStringLiteral("the display cannot be reached (DISPLAY or WAYLAND_DISPLAY "
                                 "names none that answers)")
                : QStringLiteral("the platform '%1' that %2 asks for cannot be started%3")
                      .arg(platformAsked, platformAskedBy,
                           message.startsWith(QLatin1String("Could not find"))
                               ? QStringLiteral(" (Qt has no plugin of that name here)")
                               : QString());
        for (const QString& line : Startup::noDisplayMessage(reason))
            Startup::tell(line);
        Startup::endProgram(1);
    }
    if (qtHandler)
        qtHandler(type, context, message);
}

// The window lives in a module beside the program (in the build) or in its library folder
// (installed), so that an unattended run never loads the window's libraries.
int runWindow(int argc, char* argv[], const QString& siteList)
{
    // Qt's window reads X events and keeps its D-Bus connection on threads of its own, and
    // waits for ever for one that never started: said plainly instead, while the unattended
    // run, which goes on without threads, stays possible.
    if (const int error = HelperThread::tryStart(); error != 0) {
        Startup::tell(QStringLiteral("the window cannot be shown: no thread can be started (%1); "
                                     "pagelark /Q runs without one")
                          .arg(qt_error_string(error)));
        return UnattendedRun::Failed;
    }
    const QString programDir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    QString tried;
    for (const QString& dir : {programDir, programDir + QStringLiteral("/" PAGELARK_MODULE_DIR)}) {
        QLibrary module(QDir(dir).filePath(QStringLiteral("libpagelark-window.so")));
        // The module takes the core from this program: every symbol bound as it loads, so that
        // one this program does not export fails here, said, not at its first call.
        module.setLoadHints(QLibrary::ResolveAllSymbolsHint);
        using Entry = int (*)(int*, char**, const char*);
        if (auto entry = reinterpret_cast<Entry>(module.resolve("pagelark_window_main")))
            return entry(&argc, argv, siteList.toUtf8().constData());
        tried += QStringLiteral("; ") + module.errorString();
    }
    Startup::tell(QStringLiteral("the window cannot be shown: its module is missing") + tried);
    return UnattendedRun::Failed;
}
} // namespace

int main(int argc, char* argv[])
{
    // Before any thread is started: every thread inherits the mask, and one alone takes them;
    // and each thread costs a small stack, and no arena of its own.
    HelperThread::limitCosts();
    InterruptSignals::block();
    StandardFiles::keepOpen();
    // A message that stderr takes nothing of for as long as a page may send nothing is dropped.
    ErrorOutput::setStallTime(PageFetcher::limitsFromEnvironment().inactivityMs);
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const QString siteList = SiteListLocation::forProgram(arguments.value(0));

    // The unattended run needs no display: no window is ever made for it.
    if (!Startup::isQuietSwitch(Startup::argumentText(arguments))) {
        if (!Startup::hasDisplay(qEnvironmentVariable("QT_QPA_PLATFORM"),
                                 qEnvironmentVariable("DISPLAY"),
                                 qEnvironmentVariable("WAYLAND_DISPLAY"))) {
            for (const QString& line : Startup::noDisplayMessage(
                     QStringLiteral("there is no display (DISPLAY and WAYLAND_DISPLAY are unset)")))
                Startup::tell(line);
            return UnattendedRun::Failed;
        }
        platformAsked = qEnvironmentVariable("QT_QPA_PLATFORM");
        platformAskedBy = QStringLiteral("QT_QPA_PLATFORM");
        for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
            if (arguments[i] == QLatin1String("-platform") ||
                arguments[i] == QLatin1String("--platform")) {
                platformAsked = arguments[i + 1];
                platformAskedBy = QStringLiteral("-platform");
            }
        }
        qtHandler = qInstallMessageHandler(onQtMessage);
        return runWindow(argc, argv, siteList);
    }
    // A reader of stderr that goes away (a pipe into head) must not end the run: the pages
    // after it are still written, and the write to the gone reader just fails.
    std::signal(SIGPIPE, SIG_IGN);
    // A write past the file size limit (ulimit -f) fails as "File too large" and ends the run
    // with that message, instead of ending the program without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    // The run waits on sockets, timers and the writing thread only: Qt's own event loop does
    // that with less work per wait than GLib's, which a long list pays for on every page.
    const bool userChose = qEnvironmentVariableIsSet("QT_NO_GLIB");
    if (!userChose)
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    if (!userChose)
        qunsetenv("QT_NO_GLIB");
    QCoreApplication::setApplicationName(Startup::programTitle());
    InterruptSignals::startHandling();
    const int status = UnattendedRun().exec(siteList);
    // The run has closed every file it wrote and the site list; the libraries' own teardown
    // (TLS tables, Qt's globals) would only lengthen every cron start.
    Startup::endProgram(status);
}
