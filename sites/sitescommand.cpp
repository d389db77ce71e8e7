/*
 * Carries out one command line on a site list and turns the outcome into an exit status. run()
 * separates options from arguments, picks a handler from a table and gives it the list's path; the
 * handlers count their arguments before they touch the list. Those that store a URL or OutFile
 * share the same checks: a problem refuses the value, while a doubtful one is stored and warned of
 * afterwards. Options reach the handlers through m_csv, m_append and m_strip, and takenUrl()
 * gathers in m_trimmedUrls what warnOfTrimming() later reports. Messages go to m_err; results go
 * to m_out or straight to its device.
 */
#include "sitescommand.h"

#include "csvtable.h"
#include "lastresults.h"
#include "messagetext.h"
#include "outputfile.h"
#include "recordwarnings.h"
#include "siteaddress.h"
#include "sitelist.h"
#include "sitelisthint.h"
#include "standardfiles.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Marks a negative number ("-1", a Yes spelling) so that the option parser takes it for an
// argument; removed again before the argument is used.
const QChar argumentMark(0xe000);

// Messages and the URL and OutFile cells of the tables pass through here before they are printed.
// CSV output does not, since it has to give the values back unchanged.
QString shown(const QString& text)
{
    return MessageText::oneLine(text);
}

// Three states, not two: "-" is a field without a value, which is kept apart from No.
QString yesNoText(const std::optional<bool>& value)
{
    return value ? (*value ? QStringLiteral("yes") : QStringLiteral("no")) : QStringLiteral("-");
}

// strerror() answers in the locale's encoding, hence the local 8-bit conversion.
QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool decodeUtf8(const QByteArray& bytes, QString* text)
{
    // Stateless, so that a sequence cut off at the end of the bytes counts as an error instead of
    // being held back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    *text = decoder(bytes);
    // Asked only after the assignment above, which is what runs the decoder. On false, `text` is
    // filled all the same, with replacement characters, and must not be stored.
    return !decoder.hasError();
}
} // namespace

// The commands and options named here are written out by hand: a new one also has to be added to
// the table or the parser options in run().
QString SitesCommand::usage()
{
    return QStringLiteral(
        "Usage: pagelark-sites [--db FILE] COMMAND [ARGUMENTS]\n"
        "Keeps Pagelark's site list (pagelark.mdb beside the pagelark program, or FILE).\n"
        "\n"
        "Commands:\n"
        "  init                      create a new, empty site list\n"
        "  list [--csv]              show the records in run order, numbered from 1\n"
        "  status [--csv]            show each record's last result, as the last run left it\n"
        "  add URL OUTFILE [--append] [--strip]\n"
        "                            add a record at the end\n"
        "  remove N                  delete record N\n"
        "  set N FIELD VALUE         change a field: URL, OutFile, Append or StripHTML\n"
        "                            (Yes/No as 1/0, -1, true/false, yes/no; empty for none)\n"
        "  import FILE.csv           add the records of a CSV file with a header row\n"
        "  export [FILE.csv]         write the records as CSV (to standard output without FILE)\n"
        "\n"
        "Options (anywhere on the line; after -- everything is an argument):\n"
        "  --db FILE                 work on FILE instead\n"
        "  -h, --help                show this help\n"
        "  --version                 show the version\n"
        "\n"
        "URL is an http://, https:// or file:// address. A relative OUTFILE is written in the\n"
        "folder that pagelark is started from: cd to the list's folder first, or give a full\n"
        "path.\n"
        "\n"
        "Exit status: 0 done, 1 failed, 2 wrong usage.\n");
}

// Reads a Yes/No spelling, whatever its case and the blanks around it: " YES " gives true. On
// false, `value` is left as it was.
bool SitesCommand::parseYesNo(const QString& text, std::optional<bool>* value)
{
    const QString word = text.trimmed().toLower();
    // Blank text is valid and means no value, not No.
    if (word.isEmpty())
        *value = std::nullopt;
    else if (word == QStringLiteral("1") || word == QStringLiteral("-1") ||
             word == QStringLiteral("true") || word == QStringLiteral("yes"))
        *value = true;
    else if (word == QStringLiteral("0") || word == QStringLiteral("false") ||
             word == QStringLiteral("no"))
        *value = false;
    else
        return false;
    return true;
}

// Returns the message for the user, or an empty string when the URL may be stored. The callers
// pass what takenUrl() returned, so a URL of blanks alone arrives here empty.
QString SitesCommand::urlProblem(const QString& url)
{
    if (url.isEmpty())
        return QStringLiteral("the URL is empty");
    // The run's own check: what the list holds is fetched as it stands.
    const QString problem = SiteAddress::problem(url);
    if (problem.isEmpty())
        return {};
    return QStringLiteral("'%1': %2").arg(shown(SiteAddress::shown(url)), problem);
}

// Trims a URL and remembers that it did. `line` is the CSV line the URL came from, or 0 for one
// given on the command line; warnOfTrimming() chooses its wording by that.
QString SitesCommand::takenUrl(const QString& given, int line)
{
    QString url = given.trimmed();
    // Blanks alone leave nothing to store: urlProblem() refuses the empty result, so no note on
    // trimming is due.
    if (url != given && !url.isEmpty())
        m_trimmedUrls.append(line);
    return url;
}

// Called once the records are stored, so that a refused command does not also talk of trimming.
void SitesCommand::warnOfTrimming()
{
    if (m_trimmedUrls.isEmpty())
        return;
    if (m_trimmedUrls.first() == 0)
        warn(QStringLiteral("the blanks around the URL were left out: an address holds none, "
                            "and pagelark fetches the URL as stored"));
    else
        warn(QStringLiteral("the blanks around %1 were left out (first on line %2): an address "
                            "holds none, and pagelark fetches the URL as stored")
                 .arg(m_trimmedUrls.size() == 1
                          ? QStringLiteral("1 imported URL")
                          : QStringLiteral("%1 imported URLs").arg(m_trimmedUrls.size()),
                      QString::number(m_trimmedUrls.first())));
    // Emptied so that a later command run on the same object does not report these again.
    m_trimmedUrls.clear();
}

QString SitesCommand::outFileProblem(const QString& outFile)
{
    if (outFile.isEmpty())
        return QStringLiteral("the OutFile is empty");
    // System calls take a path as ending at its first NUL, so the file named would be another one.
    if (outFile.contains(QChar(0)))
        return QStringLiteral("the OutFile '%1' holds a NUL character").arg(shown(outFile));
    return {};
}

// Returns the message, or an empty string when neither starting folder leads to the list or a file
// kept beside it.
QString SitesCommand::outFileOverList(const QString& listPath, const QString& outFile)
{
    // Where the run would write it: from the list's folder (as the README's cron line starts
    // it) or from here; a record writing over its own list, or a file kept beside it, fails
    // every run. The run's own table of those files decides.
    const QFileInfo list(listPath);
    // Only the folder is resolved, and the file name is added as written, because the target need
    // not exist yet. With /lists a link to /srv/lists, a file in either spelling compares as
    // /srv/lists/NAME.
    const QString listName =
        QFileInfo(list.absolutePath()).canonicalFilePath() + QLatin1Char('/') + list.fileName();
    // An absolute name is the same from any starting folder, so one base is enough for it; a
    // relative one is tried from both.
    QStringList bases{list.absolutePath()};
    if (!QDir::isAbsolutePath(outFile))
        bases << QDir::currentPath();
    for (const QString& base : bases) {
        const QFileInfo target(QDir(base).absoluteFilePath(outFile));
        const QString name = QFileInfo(target.absolutePath()).canonicalFilePath() +
                             QLatin1Char('/') + target.fileName();
        // Compared as encoded file names, the form in which the system knows them.
        const QString part =
            OutputFile::partOfList(QFile::encodeName(listName), QFile::encodeName(name));
        // The three texts go into a single arg() call, which replaces the markers in one pass:
        // with chained calls a "%2" inside a file name would itself be replaced.
        if (!part.isEmpty())
            return QStringLiteral("OutFile '%1' names the site list %2 %3: every run would end "
                                  "at it")
                .arg(shown(outFile), shown(listName),
                     part == QLatin1String("itself") ? part : QStringLiteral("(%1)").arg(part));
    }
    return {};
}

// Collects what is odd but allowed about a name. Each note carries its kind, so that import() can
// count equal ones, while warnOfOutFile() prints each text. `outFile` must not be empty, since its
// first and last characters are read: call outFileProblem() first.
QList<SitesCommand::OutFileNote> SitesCommand::outFileNotes(const QString& listPath,
                                                            const QString& outFile)
{
    QList<OutFileNote> notes;
    // Resolved through links, because it is compared with the canonical current folder below.
    const QString listFolder = QFileInfo(QFileInfo(listPath).absolutePath()).canonicalFilePath();
    if (outFile.startsWith(QLatin1Char('~'))) {
        QString note = QStringLiteral("OutFile '%1' begins with '~', which pagelark takes as it "
                                      "stands (no shell expands it there): it names a folder "
                                      "called '~'")
                           .arg(outFile);
        // Only "~/" stands for this user's home, so only then can a full path be offered:
        // "~/out/a.html" becomes out/a.html under the home folder. A name such as "~ann/a.html"
        // gets the note without one.
        if (outFile.startsWith(QLatin1String("~/")))
            note += QStringLiteral("; give the full path, %1")
                        .arg(QDir::home().absoluteFilePath(outFile.mid(2)));
        notes.append({OutFileNote::Tilde, note});
        return notes; // the folder it names, relative or missing, is the same mistake
    }
    // The blank is reported, not removed, unlike those around a URL: a file name may really hold
    // it.
    if (outFile.front().isSpace() || outFile.back().isSpace())
        notes.append({OutFileNote::Blank,
                      QStringLiteral("OutFile '%1' begins or ends with a blank, kept as part of "
                                     "the name")
                          .arg(outFile)});
    // Said only where it matters: started from the list's folder, a relative name lands
    // beside the list, as the README's cron line has it.
    if (!QDir::isAbsolutePath(outFile) && QDir::current().canonicalPath() != listFolder)
        notes.append({OutFileNote::Relative,
                      QStringLiteral("OutFile '%1' is relative: pagelark writes it in the folder "
                                     "it is started from, not beside the list (started from "
                                     "here: %2); cd to the list's folder first, or give a full "
                                     "path")
                          .arg(outFile, QDir::current().absoluteFilePath(outFile))});
    // A relative name is looked up from the list's folder here, wherever the command was started:
    // for a list in /srv/lists, "news/a.html" asks for the folder /srv/lists/news. An absolute
    // name is not changed by this.
    const QFileInfo target(QDir(listFolder).absoluteFilePath(outFile));
    if (!target.absoluteDir().exists())
        notes.append({OutFileNote::NoFolder,
                      QStringLiteral("the folder %1 of OutFile '%2' does not exist: runs fail at "
                                     "this record until it is made")
                          .arg(target.absolutePath(), outFile)});
    // Passed on as UTF-8 bytes, since limits on file names count bytes, not characters: "é" takes
    // two.
    if (const QString tooLong = RecordWarnings::nameTooLong(outFile.toUtf8(), listFolder);
        !tooLong.isEmpty())
        notes.append(
            {OutFileNote::LongName, QStringLiteral("OutFile '%1': %2").arg(outFile, tooLong)});
    return notes;
}

// For add and set, which handle one record and so can print each note. import() sums them up
// instead.
void SitesCommand::warnOfOutFile(const QString& listPath, const QString& outFile)
{
    for (const OutFileNote& note : outFileNotes(listPath, outFile))
        warn(note.text);
}

// Leaves the exit status alone: the command goes on and can still return Done.
void SitesCommand::warn(const QString& message)
{
    m_err << "pagelark-sites: warning: " << shown(message) << "\n";
    m_err.flush();
}

// Prints the message and returns the status, so that a handler can leave with `return
// usageError(...)`. It is meant for a command that was put wrongly.
int SitesCommand::usageError(const QString& message)
{
    m_err << "pagelark-sites: " << shown(message) << "\n"
          << "Try 'pagelark-sites --help'.\n";
    m_err.flush();
    return Usage;
}

// The counterpart of usageError() for a command that was put correctly but could not be carried
// out; the hint at --help is left out.
int SitesCommand::failure(const QString& message)
{
    m_err << "pagelark-sites: " << shown(message) << "\n";
    m_err.flush();
    return Failed;
}

// Checks the number of arguments left after the command's name and the options. No value means the
// number is right; otherwise the message has been printed and the value is the status to return.
std::optional<int> SitesCommand::countError(const QString& command, const QStringList& args,
                                            int least, int most, const QString& synopsis)
{
    const qsizetype given = args.size();
    const QString count = given == 1 ? QStringLiteral("1 argument given")
                                     : QStringLiteral("%1 arguments given").arg(given);
    if (given < least)
        return usageError(QStringLiteral("%1 needs %2 (%3)").arg(command, synopsis, count));
    // With `most` 0 the synopsis is not used, which is why init, list and status pass an empty
    // one. "init x" gives "too many arguments: init takes none (1 argument given)".
    if (given > most)
        return usageError(
            most == 0 ? QStringLiteral("too many arguments: %1 takes none (%2)").arg(command, count)
                      : QStringLiteral("too many arguments: %1 takes %2 (%3)")
                            .arg(command, synopsis, count));
    return std::nullopt;
}

// Runs one command and returns the exit status. Whatever is wrong with the line itself is reported
// before a handler is called, so such a line leaves the list untouched.
int SitesCommand::run(const QStringList& arguments, const QString& defaultList)
{
    // "set 2 Append -1" is a valid command, yet the parser would look for an option named 1. Only
    // a minus followed by nothing but digits is marked, so a mistyped option is still reported.
    static const QRegularExpression negativeNumber(QStringLiteral("^-[0-9]+$"));
    // The parser skips the first item as the program's name, so one has to be put there.
    QStringList marked{QStringLiteral("pagelark-sites")};
    for (const QString& argument : arguments)
        marked << (negativeNumber.match(argument).hasMatch() ? argumentMark + argument : argument);

    QCommandLineParser parser;
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));
    const QCommandLineOption db(QStringLiteral("db"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption csv(QStringLiteral("csv"));
    const QCommandLineOption append(QStringLiteral("append"));
    const QCommandLineOption strip(QStringLiteral("strip"));
    parser.addOptions({help, version, db, csv, append, strip});
    // parse() reports an error back, where process() would print it and end the program itself;
    // the exit status stays in this function's hands.
    if (!parser.parse(marked))
        return usageError(parser.errorText());
    // Help and version come before the check for a command, so they work without one. An unknown
    // option has already been refused by then.
    if (parser.isSet(help)) {
        m_out << usage();
    } else if (parser.isSet(version)) {
        m_out << "pagelark-sites 2.0\n";
    } else {
        QStringList args;
        // Takes the mark off again, so that the handlers see "-1" as it was typed.
        for (const QString& argument : parser.positionalArguments())
            args << (argument.startsWith(argumentMark) ? argument.mid(1) : argument);
        if (args.isEmpty())
            return usageError(QStringLiteral("no command given"));
        // An empty path can come from an explicit --db "" and is stopped here, before it is taken
        // for a file.
        const QString listPath = parser.isSet(db) ? parser.value(db) : defaultList;
        if (listPath.isEmpty())
            return usageError(QStringLiteral("--db needs a file name"));
        using Handler = int (SitesCommand::*)(const QString&, const QStringList&);
        // The handlers share one signature, so adding a command takes one line here and a method
        // of that shape.
        static const std::pair<const char*, Handler> commands[] = {
            {"init", &SitesCommand::init},     {"list", &SitesCommand::list},
            {"status", &SitesCommand::status}, {"add", &SitesCommand::add},
            {"remove", &SitesCommand::remove}, {"set", &SitesCommand::set},
            {"import", &SitesCommand::import}, {"export", &SitesCommand::exportCsv}};
        // Taken off the list, so that the handlers count and index only their own arguments:
        // args[0] is the first one after the command.
        const QString command = args.takeFirst();
        Handler handler = nullptr;
        // Names are compared in full and by case: "List" or "exp" is an unknown command.
        for (const auto& [name, candidate] : commands) {
            if (command == QLatin1String(name))
                handler = candidate;
        }
        if (!handler)
            return usageError(QStringLiteral("unknown command '%1'").arg(command));
        // The parser accepts its options with any command. Without these checks an option that has
        // no effect would be passed over in silence.
        if (parser.isSet(csv) && command != QLatin1String("list") &&
            command != QLatin1String("status"))
            return usageError(QStringLiteral("--csv is an option of list and status only"));
        for (const QCommandLineOption* option : {&append, &strip}) {
            if (parser.isSet(*option) && command != QLatin1String("add"))
                return usageError(
                    QStringLiteral("--%1 is an option of add only").arg(option->names().first()));
        }
        // The handlers read the options from these members, so they have to be set before the
        // call.
        m_csv = parser.isSet(csv);
        m_append = parser.isSet(append);
        m_strip = parser.isSet(strip);
        // A handler that did not succeed has already said why, so the check of the output below is
        // skipped and its status returned as it is.
        const int status = (this->*handler)(listPath, args);
        if (status != Done)
            return status;
    }
    // Output that did not reach its file (a full disk, /dev/full) is a failure, not a success.
    m_out.flush();
    // The text may still sit in the stream's buffer until the flush, so a failed write can show up
    // only now. A stream on a string has no device to ask for the reason.
    if (m_out.status() != QTextStream::Ok)
        return failure(QStringLiteral("standard output cannot be written: %1")
                           .arg(m_out.device() ? m_out.device()->errorString()
                                               : QStringLiteral("write failed")));
    return Done;
}

// Prints the reason when the list cannot be opened, so callers just pass the status on. Their `if
// (const int status = open(...))` relies on Done being 0.
int SitesCommand::open(const QString& path, SiteList& sites)
{
    if (!sites.open(path, QStringLiteral("Sites")))
        return failure(SiteListHint::openFailure(path, sites.errorString()));
    return Done;
}

// Creates the list's file. The folder is looked at first, step by step, so that the message can
// name the folder and the system's reason.
int SitesCommand::init(const QString& path, const QStringList& args)
{
    if (const auto error = countError(QStringLiteral("init"), args, 0, 0, {}))
        return *error;
    // Said here in the system's words; the database engine only says it cannot open the file.
    const QFileInfo info(path);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    struct stat folderStat {};
    if (::stat(folder.constData(), &folderStat) != 0)
        return failure(QStringLiteral("%1: cannot be created: folder %2: %3")
                           .arg(path, info.absolutePath(), errnoText(errno)));
    // The path can run through an ordinary file, as in "notes.txt/new.mdb": stat() succeeds there,
    // but nothing can be created in it.
    if (!S_ISDIR(folderStat.st_mode))
        return failure(QStringLiteral("%1: cannot be created: %2 is not a folder")
                           .arg(path, info.absolutePath()));
    // A new entry in a folder needs both the right to write and the right to search it. With a
    // file already there no entry has to be made, and createFile() decides.
    if (!info.exists() && ::access(folder.constData(), W_OK | X_OK) != 0)
        return failure(QStringLiteral("%1: cannot be created: folder %2: %3")
                           .arg(path, info.absolutePath(), errnoText(errno)));
    QString error;
    if (!SiteList::createFile(path, &error))
        return failure(error);
    return Done;
}

// Prints the records as a table. It goes over them twice, because the column widths have to be
// known before the first line is printed.
int SitesCommand::list(const QString& path, const QStringList& args)
{
    if (const auto error = countError(QStringLiteral("list"), args, 0, 0, {}))
        return *error;
    // The same output as export without a file, so it is left to that handler with an empty
    // argument list. This comes before open(), since exportCsv() opens the list itself.
    if (m_csv)
        return exportCsv(path, {});
    SiteList sites;
    if (const int status = open(path, sites))
        return status;
    // Each field on one line, escaped, so that no field can move the cursor or fake a row.
    const auto text = [](const std::optional<QString>& value) {
        return value ? shown(*value) : QStringLiteral("-");
    };
    // The starting widths are the lengths of the headings "URL" and "OutFile". The cells are
    // measured after escaping, in the form in which they are printed, or the columns would not
    // line up.
    int urlWidth = 3, outWidth = 7;
    for (int row = 0; row < sites.count(); ++row) {
        urlWidth = qMax(urlWidth, int(text(sites.record(row).url).size()));
        outWidth = qMax(outWidth, int(text(sites.record(row).outFile).size()));
    }
    // As wide as the highest record number: 120 records take 3 columns.
    const int numberWidth = int(QString::number(sites.count()).size());
    // A negative width aligns to the left and a positive one to the right. The last column needs
    // no padding.
    m_out << QStringLiteral("%1  %2  %3  %4  %5\n")
                 .arg(QStringLiteral("#"), numberWidth)
                 .arg(QStringLiteral("URL"), -urlWidth)
                 .arg(QStringLiteral("OutFile"), -outWidth)
                 .arg(QStringLiteral("Append"), -6)
                 .arg(QStringLiteral("StripHTML"));
    for (int row = 0; row < sites.count(); ++row) {
        const SiteRecord& record = sites.record(row);
        // Joined piece by piece and not with chained arg() calls: a URL often holds something like
        // "%20", which arg() would take for a marker.
        m_out << QString::number(row + 1).rightJustified(numberWidth) << "  "
              << text(record.url).leftJustified(urlWidth) << "  "
              << text(record.outFile).leftJustified(outWidth) << "  "
              << yesNoText(record.append).leftJustified(6) << "  " << yesNoText(record.stripHtml)
              << "\n";
    }
    return Done;
}

// Shows the stored records, each beside the last result found for it, as a table or as CSV. The
// list has to open; the results need not.
int SitesCommand::status(const QString& path, const QStringList& args)
{
    if (const auto error = countError(QStringLiteral("status"), args, 0, 0, {}))
        return *error;
    SiteList sites;
    if (const int status = open(path, sites))
        return status;
    LastResults results;
    results.openToRead(path);
    // Trouble with the results is reported but does not end the command: the records are still
    // shown, and the status can still be Done.
    if (!results.why().isEmpty())
        m_err << "pagelark-sites: " << shown(results.why()) << "\n";
    // The format also decides the time zone: the CSV branch passes ISODateWithMs and gets UTC, the
    // table passes ISODate and gets local time.
    const auto when = [](const LastResults::Result& result, Qt::DateFormat format) {
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(result.triedAtMs);
        // Local time for a person; in CSV, UTC with its mark, for programs.
        return format == Qt::ISODateWithMs ? at.toUTC().toString(format) : at.toString(format);
    };
    if (m_csv) {
        QByteArray csv = "URL,OutFile,TriedAt,Outcome,Size,HttpStatus,Reason,DurationMs\r\n";
        // Indexed by the number of the outcome, so the order must follow that numbering: 1 prints
        // as "unchanged".
        static const char* const outcomes[] = {"written", "unchanged", "failed"};
        for (int row = 0; row < sites.count(); ++row) {
            const SiteRecord& record = sites.record(row);
            csv +=
                CsvTable::field(record.url ? std::optional<QByteArray>(
                                                 SiteAddress::withoutPassword(*record.url).toUtf8())
                                           : std::nullopt) +
                ',' + CsvTable::field(record.outFileStored());
            if (const auto result = results.of(record)) {
                // Each value brings the comma before it. An HTTP status of 0 and an empty reason
                // become empty cells, not "0" or "\"\"".
                csv +=
                    ',' + when(*result, Qt::ISODateWithMs).toUtf8() + ',' +
                    outcomes[result->outcome] + ',' + QByteArray::number(result->size) + ',' +
                    (result->httpStatus ? QByteArray::number(result->httpStatus) : QByteArray()) +
                    ',' +
                    CsvTable::field(result->reason.isEmpty()
                                        ? std::nullopt
                                        : std::optional(result->reason.toUtf8())) +
                    ',' + QByteArray::number(result->durationMs);
            } else {
                // Six commas for the six columns after OutFile, so that a record without a result
                // still has all eight cells.
                csv += ",,,,,,";
            }
            csv += "\r\n";
        }
        m_out << QString::fromUtf8(csv);
        return Done;
    }
    // One line a record, escaped as list shows it; unlike list, which shows what is stored, an
    // address without its password, as every report of a run shows it.
    const auto text = [](const std::optional<QString>& value) {
        return value ? shown(*value) : QStringLiteral("-");
    };
    const auto address = [](const std::optional<QString>& url) {
        return url ? shown(SiteAddress::withoutPassword(*url)) : QStringLiteral("-");
    };
    // Measured on the address without its password, since that shorter form is what gets printed.
    int urlWidth = 3, outWidth = 7;
    for (int row = 0; row < sites.count(); ++row) {
        urlWidth = qMax(urlWidth, int(address(sites.record(row).url).size()));
        outWidth = qMax(outWidth, int(text(sites.record(row).outFile).size()));
    }
    const int numberWidth = int(QString::number(sites.count()).size());
    // The length of an ISO local time in seconds: 10 characters for the date, 1 between, 8 for the
    // time. The heading and the "-" of an untried record are padded to it.
    constexpr int whenWidth = 19;
    m_out << QStringLiteral("%1  %2  %3  %4  %5\n")
                 .arg(QStringLiteral("#"), numberWidth)
                 .arg(QStringLiteral("URL"), -urlWidth)
                 .arg(QStringLiteral("OutFile"), -outWidth)
                 .arg(QStringLiteral("Last try"), -whenWidth)
                 .arg(QStringLiteral("Result"));
    // A record without a result may have run, when the results could not be kept.
    const QString untried = results.troubled()
                                ? QStringLiteral("no result could be kept")
                                : QStringLiteral("not tried since it was last changed");
    for (int row = 0; row < sites.count(); ++row) {
        const SiteRecord& record = sites.record(row);
        const auto result = results.of(record);
        // The "T" between date and time becomes a blank for reading, which keeps the width. A
        // duration of 1234 ms is shown as "(1.2 s)".
        m_out << QString::number(row + 1).rightJustified(numberWidth) << "  "
              << address(record.url).leftJustified(urlWidth) << "  "
              << text(record.outFile).leftJustified(outWidth) << "  "
              << (result ? when(*result, Qt::ISODate).replace(QLatin1Char('T'), QLatin1Char(' '))
                         : QStringLiteral("-"))
                     .leftJustified(whenWidth)
              << "  "
              << (result ? shown(LastResults::describe(*result) +
                                 QStringLiteral(" (%1 s)").arg(double(result->durationMs) / 1000, 0,
                                                               'f', 1))
                         : untried)
              << "\n";
    }
    return Done;
}

// Adds one record at the end. What can be judged from the arguments alone comes before the list is
// opened, and the warnings come after the record is stored.
int SitesCommand::add(const QString& path, const QStringList& args)
{
    if (const auto error =
            countError(QStringLiteral("add"), args, 2, 2, QStringLiteral("URL and OUTFILE")))
        return *error;
    const QString url = takenUrl(args[0], 0);
    // Both texts are worked out before the loop looks at the first, so outFileProblem() runs even
    // for a refused URL. The first problem found is the one reported.
    for (const QString& problem : {urlProblem(url), outFileProblem(args[1])}) {
        if (!problem.isEmpty())
            return usageError(problem);
    }
    SiteRecord record;
    record.url = url;
    record.outFile = args[1];
    // A missing option is stored as No, not as a field without a value.
    record.append = m_append;
    record.stripHtml = m_strip;
    SiteList sites;
    if (const int status = open(path, sites))
        return status;
    // Done after open(), when the list's folder is known to exist: the comparison needs the
    // canonical path of that folder, which a missing one does not have.
    if (const QString problem = outFileOverList(path, args[1]); !problem.isEmpty())
        return usageError(problem);
    if (!sites.appendRecords({record}))
        return failure(sites.errorString());
    warnOfTrimming();
    warnOfOutFile(path, args[1]);
    return Done;
}

// Shared by remove and set: turns the record number a user types into a row and opens the list.
// `row` is written only on success.
int SitesCommand::openAt(const QString& path, const QString& number, SiteList& sites, int* row)
{
    bool ok = false;
    // Text, and a number too large for an int, leave `ok` false. Such input is wrong usage
    // whatever the list holds, so the list is not opened for it.
    const int n = number.toInt(&ok);
    if (!ok || n < 1)
        return usageError(
            QStringLiteral("'%1' is not a record number (1 for the first)").arg(number));
    if (const int status = open(path, sites))
        return status;
    // A number past the end depends on what is in the list, so it is a failure and not wrong
    // usage. N counts from 1 and rows from 0: in a list of 3, N 3 is row 2 and N 4 is refused; an
    // empty list refuses any N.
    if (n > sites.count())
        return failure(QStringLiteral("there is no record %1 (the list has %2)")
                           .arg(number, QString::number(sites.count())));
    *row = n - 1;
    return Done;
}

int SitesCommand::remove(const QString& path, const QStringList& args)
{
    if (const auto error = countError(QStringLiteral("remove"), args, 1, 1,
                                      QStringLiteral("the record's number N")))
        return *error;
    SiteList sites;
    int row = 0;
    if (const int status = openAt(path, args[0], sites, &row))
        return status;
    // removeCurrent() takes no row: it works on the cursor's, which therefore has to be set first.
    sites.cursor().setCurrentRow(row);
    if (!sites.removeCurrent())
        return failure(sites.errorString());
    return Done;
}

// Changes one field of one record. The field decides how VALUE is read: as a Yes/No spelling, as a
// URL to be trimmed, or as a file name kept as given.
int SitesCommand::set(const QString& path, const QStringList& args)
{
    if (const auto error =
            countError(QStringLiteral("set"), args, 3, 3, QStringLiteral("N, FIELD and VALUE")))
        return *error;
    // FieldCount is the answer for a name that is no field.
    const SiteRecord::Field field = SiteRecord::fieldFromName(args[1]);
    if (field == SiteRecord::FieldCount)
        return usageError(
            QStringLiteral("unknown field '%1' (URL, OutFile, Append, StripHTML)").arg(args[1]));
    QVariant value = args[2];
    if (SiteRecord::isYesNo(field)) {
        std::optional<bool> yesNo;
        if (!parseYesNo(args[2], &yesNo))
            return usageError(QStringLiteral("'%1' is not a Yes/No value").arg(args[2]));
        // An empty VALUE becomes a null variant, which clears the field. That works for the Yes/No
        // fields; an empty URL or OutFile is refused below.
        value = yesNo ? QVariant(*yesNo) : QVariant();
    } else {
        // From here on `value` holds the trimmed URL, so the check has to read it from there and
        // not from args[2].
        if (field == SiteRecord::Url)
            value = takenUrl(args[2], 0);
        const QString problem =
            field == SiteRecord::Url ? urlProblem(value.toString()) : outFileProblem(args[2]);
        if (!problem.isEmpty())
            return usageError(problem);
    }
    SiteList sites;
    int row = 0;
    if (const int status = openAt(path, args[0], sites, &row))
        return status;
    // Needs the path of a list that has opened, as in add(), and so cannot join the checks above.
    if (field == SiteRecord::OutFile) {
        if (const QString problem = outFileOverList(path, args[2]); !problem.isEmpty())
            return usageError(problem);
    }
    if (!sites.setField(row, field, value))
        return failure(sites.errorString());
    warnOfTrimming();
    if (field == SiteRecord::OutFile)
        warnOfOutFile(path, args[2]);
    // Read back after the change: the field just set is filled, but the record's other one may
    // have been empty before and would still stop a run.
    if (const QString missing = RecordWarnings::missingField(sites.record(row)); !missing.isEmpty())
        warn(QStringLiteral("record %1 has no %2: every run ends at it until it has one")
                 .arg(args[0], missing));
    return Done;
}

// Imports all rows or none. Each row is read and checked while the list is still closed, and the
// records are then handed over in one call; a bad row returns before anything is stored.
int SitesCommand::import(const QString& path, const QStringList& args)
{
    if (const auto error =
            countError(QStringLiteral("import"), args, 1, 1, QStringLiteral("a CSV file")))
        return *error;
    const QString& source = args[0];
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly))
        return failure(QStringLiteral("%1: %2").arg(source, file.errorString()));
    QByteArray bytes = file.readAll();
    // Left in place, the mark would become part of the first header name, and a leading URL column
    // would not be recognized.
    if (bytes.startsWith("\xef\xbb\xbf")) // as spreadsheets save UTF-8
        bytes.remove(0, 3);
    QList<CsvTable::Row> rows;
    QString error;
    // A file written with semicolons: its first line holds them and no comma.
    const QByteArray firstLine = bytes.left(bytes.indexOf('\n'));
    // Used only to explain a failure; the file is still read with commas. A header such as
    // "URL";"OutFile" fails in the parser, as a ';' may not follow a closing quote. Without quotes
    // it parses as one single field and is caught at the header check below.
    const bool semicolons = firstLine.contains(';') && !firstLine.contains(',');
    const QString separatorHint = QStringLiteral(
        "the separator must be a comma (mdb-export writes commas; a spreadsheet may need its CSV "
        "export set to commas)");
    if (!CsvTable::parse(bytes, &rows, &error))
        return failure(QStringLiteral("%1: %2").arg(source, error) +
                       (semicolons
                            ? QStringLiteral("; it holds ';' between its fields: ") + separatorHint
                            : QString()));
    if (rows.isEmpty())
        return failure(QStringLiteral("%1: no header row").arg(source));

    // For each field the index of its column in the file, or -1 when the header does not name it.
    int column[SiteRecord::FieldCount];
    std::fill(std::begin(column), std::end(column), -1);
    const CsvTable::Row& header = rows.first();
    // Columns may come in any order, and unknown ones are passed over: "OutFile,Note,URL" gives 0
    // for OutFile and 2 for URL. If a name appears twice, the first column counts.
    for (int i = 0; i < header.fields.size(); ++i) {
        const SiteRecord::Field field =
            SiteRecord::fieldFromName(QString::fromUtf8(header.fields[i].value_or("")).trimmed());
        if (field != SiteRecord::FieldCount && column[field] < 0)
            column[field] = i;
    }
    // Only URL and OutFile are required; Append and StripHTML may be missing and then have no
    // value. The test relies on URL and OutFile being numbered before the other fields.
    for (int f = 0; f < SiteRecord::FieldCount; ++f) {
        if (column[f] >= 0 || f > SiteRecord::OutFile)
            continue;
        QString message = QStringLiteral("%1: the header row names no %2 column")
                              .arg(source, SiteRecord::fieldName(SiteRecord::Field(f)));
        if (header.fields.size() == 1 && header.fields[0].value_or("").contains(';'))
            message += QStringLiteral("; it is one field holding ';': ") + separatorHint;
        return failure(message);
    }

    QVector<SiteRecord> records;
    // Each kind of note on the names once: its first row, and how many rows have it.
    QHash<OutFileNote::Kind, QPair<int, QString>> notes;
    // Relative names are counted apart from the other notes, because they get a sentence of their
    // own at the end.
    int relative = 0, firstRelativeLine = 0;
    // Starts at 1, since row 0 is the header.
    for (qsizetype r = 1; r < rows.size(); ++r) {
        const CsvTable::Row& row = rows[r];
        const QString line = QString::number(row.line);
        // Builds the message with the line in the file and returns the exit status, so that each
        // check below can leave the whole import with `return refuse(...)`.
        const auto refuse = [&](const QString& why) {
            return failure(
                QStringLiteral("%1: line %2: %3; nothing was imported").arg(source, line, why));
        };
        // A column the header lacks and a row too short to reach it both give no value: value()
        // returns an empty optional for an index past the end.
        const auto cell = [&](int f) -> std::optional<QByteArray> {
            return column[f] >= 0 ? row.fields.value(column[f]) : std::nullopt;
        };
        SiteRecord record;
        for (SiteRecord::Field f : {SiteRecord::Url, SiteRecord::OutFile}) {
            const QString name = SiteRecord::fieldName(f);
            const std::optional<QByteArray> bytesOf = cell(f);
            // Such a record would end every run at it.
            if (!bytesOf || bytesOf->isEmpty())
                return refuse(QStringLiteral("no %1").arg(name));
            if (bytesOf->contains('\0'))
                return refuse(QStringLiteral("the %1 holds a NUL character").arg(name));
            QString text;
            // Strict, because a lenient conversion would put replacement characters into the
            // stored address or name without a word.
            if (!decodeUtf8(*bytesOf, &text))
                return refuse(QStringLiteral("the %1 is not UTF-8 text").arg(name));
            (f == SiteRecord::Url ? record.url : record.outFile) = text;
        }
        for (SiteRecord::Field f : {SiteRecord::Append, SiteRecord::StripHtml}) {
            std::optional<bool> value;
            // The lenient conversion does no harm here: a replacement character is in none of the
            // accepted spellings, so parseYesNo() refuses the cell.
            const QString text = QString::fromUtf8(cell(f).value_or(""));
            if (!parseYesNo(text, &value))
                return refuse(QStringLiteral("'%1' is not a Yes/No value for %2")
                                  .arg(text, SiteRecord::fieldName(f)));
            (f == SiteRecord::Append ? record.append : record.stripHtml) = value;
        }
        // The same rules as add: what add refuses, import refuses.
        record.url = takenUrl(*record.url, row.line);
        // All three are worked out before the first is looked at; their order only decides which
        // problem is reported.
        for (const QString& problem : {urlProblem(*record.url), outFileProblem(*record.outFile),
                                       outFileOverList(path, *record.outFile)}) {
            if (!problem.isEmpty())
                return refuse(problem);
        }
        // The name is known not to be empty by now, as outFileNotes() requires.
        for (const OutFileNote& note : outFileNotes(path, *record.outFile)) {
            if (note.kind == OutFileNote::Relative) {
                if (relative++ == 0)
                    firstRelativeLine = row.line;
                continue;
            }
            auto& [count, first] = notes[note.kind];
            if (count++ == 0)
                first = QStringLiteral("line %1: %2").arg(line, note.text);
        }
        records.append(record);
    }
    // Opened only now that the whole file has passed.
    SiteList sites;
    if (const int status = open(path, sites)) {
        // Nothing was stored, so no trimming is to be reported for these rows.
        m_trimmedUrls.clear();
        return status;
    }
    // One call for all the records, on which the promise of "nothing was imported" rests.
    if (!sites.appendRecords(records)) {
        m_trimmedUrls.clear();
        return failure(sites.errorString() + QStringLiteral("; nothing was imported"));
    }
    warnOfTrimming();
    // The kinds are listed here because a QHash has no order of its own: the warnings come out in
    // the same order each time. A kind without notes gives a count of 0 and prints nothing.
    for (const OutFileNote::Kind kind :
         {OutFileNote::Tilde, OutFileNote::Blank, OutFileNote::NoFolder, OutFileNote::LongName}) {
        const auto [count, first] = notes.value(kind);
        if (count == 1)
            warn(first);
        else if (count > 1)
            warn(first + QStringLiteral(" (%1 records in all)").arg(count));
    }
    // One warning for all of them, as a file written for a single folder may hold nothing but
    // relative names.
    if (relative > 0)
        warn(QStringLiteral("%1 of the imported OutFile names %2 relative (first on line %3): "
                            "pagelark writes them in the folder it is started from, not beside "
                            "the list; cd to the list's folder first, or set full paths")
                 .arg(QString::number(relative),
                      relative == 1 ? QStringLiteral("is") : QStringLiteral("are"),
                      QString::number(firstRelativeLine)));
    return Done;
}

// Writes all records as CSV, to a file or to standard output. list() also comes here for --csv,
// with no arguments.
int SitesCommand::exportCsv(const QString& path, const QStringList& args)
{
    if (const auto error =
            countError(QStringLiteral("export"), args, 0, 1, QStringLiteral("at most one file")))
        return *error;
    SiteList sites;
    if (const int status = open(path, sites))
        return status;
    QByteArray csv = "URL,OutFile,Append,StripHTML\r\n";
    const auto text = [](const std::optional<QString>& value) {
        return CsvTable::field(value ? std::optional<QByteArray>(value->toUtf8()) : std::nullopt);
    };
    // The spellings 1, 0 and nothing are ones that parseYesNo() reads back to the same three
    // states, so import() can take an exported file.
    const auto yesNo = [](const std::optional<bool>& value) {
        return value ? QByteArray(*value ? "1" : "0") : QByteArray();
    };
    for (int row = 0; row < sites.count(); ++row) {
        const SiteRecord& record = sites.record(row);
        // OutFile as the bytes stored: the name the run writes, even where it is not UTF-8.
        csv += text(record.url) + ',' + CsvTable::field(record.outFileStored()) + ',' +
               yesNo(record.append) + ',' + yesNo(record.stripHtml) + "\r\n";
    }
    if (args.isEmpty()) {
        // The bytes below go to the device past the stream's buffer, so text still waiting there
        // has to go out first to keep its place.
        m_out.flush();
        // The bytes as stored, not decoded and encoded again.
        if (QIODevice* device = m_out.device()) {
            // The final check in run() sees only the stream's own writes, so a short write to the
            // device has to be caught here.
            if (device->write(csv) != csv.size())
                return failure(QStringLiteral("standard output cannot be written: %1")
                                   .arg(device->errorString()));
        } else {
            // A stream without a device writes to a string and can only take text.
            m_out << QString::fromUtf8(csv);
        }
        return Done;
    }
    // As the run writes its output files: never over the list, replaced whole or written in
    // place as overwriting would be seen, on disk before it is done.
    OutputFile::guard(QFile::encodeName(path));
    const FileResult written = OutputFile::writeWhole(QFile::encodeName(args[0]), csv);
    // Lifted before the result is looked at, so that a failed write does not leave the guard set
    // for later writes.
    OutputFile::guard({});
    if (!written)
        return failure(written.message());
    // A write that returned may still be in the system's cache. Done is returned only after the
    // sync has succeeded too.
    if (const FileResult synced = OutputFile::syncWritten(); !synced)
        return failure(synced.message());
    return Done;
}
