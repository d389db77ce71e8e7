#include "helperthread.h"
#include "interruptsignals.h"
#include "sitelistlocation.h"
#include "sitescommand.h"
#include "standardfiles.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringDecoder>

#include <clocale>
#include <csignal>
#include <cstring>
#include <cwchar>
#include <langinfo.h>
#include <optional>
#include <string>
#include <unistd.h>

namespace {
// The C library's name of the encoding the C and POSIX locales take.
constexpr const char* asciiCodeset = "ANSI_X3.4-1968";

// The name of the encoding arguments are taken in: the locale's, except that the C and POSIX
// locales (cron, ssh with no locale) take UTF-8, as the list and the other program do.
QString argumentEncoding()
{
    const char* codeset = nl_langinfo(CODESET);
    return std::strcmp(codeset, asciiCodeset) == 0 ? QStringLiteral("UTF-8")
                                                   : QString::fromLatin1(codeset);
}

// The text of an argument in the locale's encoding; none where its bytes are not text in it.
std::optional<QString> argumentText(const char* bytes)
{
    if (std::strcmp(nl_langinfo(CODESET), asciiCodeset) == 0) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(QByteArrayView(bytes));
        return decoder.hasError() ? std::nullopt : std::optional(text);
    }
    std::mbstate_t state{};
    const char* source = bytes;
    const size_t length = std::mbsrtowcs(nullptr, &source, 0, &state);
    if (length == size_t(-1))
        return std::nullopt;
    std::wstring wide(length, L'\0');
    source = bytes;
    state = {};
    std::mbsrtowcs(wide.data(), &source, length, &state);
    return QString::fromStdWString(wide);
}
} // namespace

int main(int argc, char* argv[])
{
    // Before any thread is started; the files it writes clean up after themselves on a signal.
    HelperThread::limitCosts();
    InterruptSignals::block();
    InterruptSignals::startHandling();
    // A write past the file size limit fails as "File too large", with a message.
    std::signal(SIGXFSZ, SIG_IGN);
    StandardFiles::keepOpen();
    // The locale's encoding as the user set it, before Qt settles on its own.
    std::setlocale(LC_ALL, "");
    QStringList arguments;
    int notText = 0;
    for (int i = 1; i < argc && notText == 0; ++i) {
        if (const std::optional<QString> text = argumentText(argv[i]))
            arguments << *text;
        else
            notText = i;
    }
    const QString encoding = argumentEncoding();
    QCoreApplication app(argc, argv);
    // Unbuffered, so that a write that fails (a full disk, /dev/full) is seen as it happens.
    QFile outFile, errFile;
    if (!outFile.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered) ||
        !errFile.open(STDERR_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered))
        return SitesCommand::Failed;
    QTextStream out(&outFile);
    QTextStream err(&errFile);
    // The list holds text: an argument whose bytes are not text in the locale's encoding would
    // be stored changed, so it is refused.
    if (notText > 0) {
        err << "pagelark-sites: argument " << notText << " is not text in the locale's encoding ("
            << encoding << "); it would be stored changed\n"
            << "Try 'pagelark-sites --help'.\n";
        return SitesCommand::Usage;
    }
    // Beside this program lies the same list that pagelark beside it opens.
    SitesCommand command(out, err);
    return command.run(arguments, SiteListLocation::forProgram(QString::fromLocal8Bit(argv[0])));
}
