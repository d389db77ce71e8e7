#include "helperthread.h"
#include "interruptsignals.h"
#include "sitelistlocation.h"
#include "sitescommand.h"
#include "standardfiles.h"

#include <QCoreApplication>
#include <QFile>

#include <csignal>
#include <unistd.h>

int main(int argc, char* argv[])
{
    // Before any thread is started; the files it writes clean up after themselves on a signal.
    HelperThread::limitCosts();
    InterruptSignals::block();
    InterruptSignals::startHandling();
    // A write past the file size limit fails as "File too large", with a message.
    std::signal(SIGXFSZ, SIG_IGN);
    StandardFiles::keepOpen();
    QCoreApplication app(argc, argv);
    // Unbuffered, so that a write that fails (a full disk, /dev/full) is seen as it happens.
    QFile outFile, errFile;
    if (!outFile.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered) ||
        !errFile.open(STDERR_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered))
        return SitesCommand::Failed;
    QTextStream out(&outFile);
    QTextStream err(&errFile);
    const QStringList arguments = QCoreApplication::arguments();
    // The list holds text: an argument whose bytes are not text in the system's encoding would
    // be stored changed (each bad byte as U+FFFD), so it is refused.
    for (int i = 1; i < argc; ++i) {
        if (QString::fromLocal8Bit(argv[i]).toLocal8Bit() != QByteArray(argv[i])) {
            err << "pagelark-sites: argument " << i
                << " is not text in the system's encoding; it would be stored changed\n"
                << "Try 'pagelark-sites --help'.\n";
            return SitesCommand::Usage;
        }
    }
    // Beside this program lies the same list that pagelark beside it opens.
    SitesCommand command(out, err);
    return command.run(arguments.mid(1),
                       SiteListLocation::forProgram(QString::fromLocal8Bit(argv[0])));
}
