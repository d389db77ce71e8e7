#include "sitescommand.h"

#include "csvtable.h"
#include "sitelist.h"

#include <QFile>
#include <QSaveFile>

namespace {
QString yesNoText(const std::optional<bool>& value)
{
    return value ? (*value ? QStringLiteral("yes") : QStringLiteral("no")) : QStringLiteral("-");
}

// The record number N (from 1) of an open list, or 0 when it is not one.
int recordNumber(const QString& text, const SiteList& sites)
{
    bool ok = false;
    const int number = text.toInt(&ok);
    return ok && number >= 1 && number <= sites.count() ? number : 0;
}
} // namespace

QString SitesCommand::usage()
{
    return QStringLiteral(
        "Usage: pagelark-sites [--db FILE] COMMAND [ARGUMENTS]\n"
        "Keeps Pagelark's site list (pagelark.mdb beside the pagelark program, or FILE).\n"
        "\n"
        "Commands:\n"
        "  init                      create a new, empty site list\n"
        "  list [--csv]              show the records in run order, numbered from 1\n"
        "  add URL OUTFILE [--append] [--strip]\n"
        "                            add a record at the end\n"
        "  remove N                  delete record N\n"
        "  set N FIELD VALUE         change a field: URL, OutFile, Append or StripHTML\n"
        "                            (Yes/No as 1/0, -1, true/false, yes/no; empty for none)\n"
        "  import FILE.csv           add the records of a CSV file with a header row\n"
        "  export [FILE.csv]         write the records as CSV (to standard output without FILE)\n"
        "\n"
        "Options:\n"
        "  --db FILE                 work on FILE instead\n"
        "  --help                    show this help\n"
        "  --version                 show the version\n"
        "\n"
        "Exit status: 0 done, 1 failed, 2 wrong usage.\n");
}

bool SitesCommand::parseYesNo(const QString& text, std::optional<bool>* value)
{
    const QString word = text.trimmed().toLower();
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

int SitesCommand::usageError(const QString& message)
{
    m_err << "pagelark-sites: " << message << "\n"
          << "Try 'pagelark-sites --help'.\n";
    m_err.flush();
    return Usage;
}

int SitesCommand::failure(const QString& message)
{
    m_err << "pagelark-sites: " << message << "\n";
    m_err.flush();
    return Failed;
}

int SitesCommand::run(const QStringList& arguments, const QString& defaultList)
{
    QStringList args = arguments;
    QString listPath = defaultList;
    if (args.contains(QStringLiteral("--help"))) {
        m_out << usage();
        m_out.flush();
        return Done;
    }
    if (args.contains(QStringLiteral("--version"))) {
        m_out << "pagelark-sites 2.0\n";
        m_out.flush();
        return Done;
    }
    while (!args.isEmpty() && args.first().startsWith(QStringLiteral("--db"))) {
        const QString option = args.takeFirst();
        if (option.startsWith(QStringLiteral("--db="))) {
            listPath = option.mid(5);
        } else if (option == QStringLiteral("--db") && !args.isEmpty()) {
            listPath = args.takeFirst();
        } else {
            return usageError(QStringLiteral("--db needs a file name"));
        }
    }
    if (args.isEmpty())
        return usageError(QStringLiteral("no command given"));
    using Handler = int (SitesCommand::*)(const QString&, const QStringList&);
    static const std::pair<const char*, Handler> commands[] = {
        {"init", &SitesCommand::init},       {"list", &SitesCommand::list},
        {"add", &SitesCommand::add},         {"remove", &SitesCommand::remove},
        {"set", &SitesCommand::set},         {"import", &SitesCommand::import},
        {"export", &SitesCommand::exportCsv}};
    const QString command = args.takeFirst();
    for (const auto& [name, handler] : commands) {
        if (command == QLatin1String(name))
            return (this->*handler)(listPath, args);
    }
    return usageError(QStringLiteral("unknown command '%1'").arg(command));
}

int SitesCommand::init(const QString& path, const QStringList& args)
{
    if (!args.isEmpty())
        return usageError(QStringLiteral("init takes no arguments"));
    QString error;
    if (!SiteList::createFile(path, &error))
        return failure(error);
    return Done;
}

int SitesCommand::list(const QString& path, const QStringList& args)
{
    if (!args.isEmpty() && args != QStringList{QStringLiteral("--csv")})
        return usageError(QStringLiteral("list takes only --csv"));
    if (args.contains(QStringLiteral("--csv")))
        return exportCsv(path, {});
    SiteList sites;
    if (!sites.open(path, QStringLiteral("Sites")))
        return failure(sites.errorString());
    int urlWidth = 3, outWidth = 7;
    for (int row = 0; row < sites.count(); ++row) {
        urlWidth = qMax(urlWidth, int(sites.record(row).url.value_or(QStringLiteral("-")).size()));
        outWidth =
            qMax(outWidth, int(sites.record(row).outFile.value_or(QStringLiteral("-")).size()));
    }
    const int numberWidth = int(QString::number(sites.count()).size());
    m_out << QStringLiteral("%1  %2  %3  %4  %5\n")
                 .arg(QStringLiteral("#"), numberWidth)
                 .arg(QStringLiteral("URL"), -urlWidth)
                 .arg(QStringLiteral("OutFile"), -outWidth)
                 .arg(QStringLiteral("Append"), -6)
                 .arg(QStringLiteral("StripHTML"));
    for (int row = 0; row < sites.count(); ++row) {
        const SiteRecord& record = sites.record(row);
        m_out << QString::number(row + 1).rightJustified(numberWidth) << "  "
              << record.url.value_or(QStringLiteral("-")).leftJustified(urlWidth) << "  "
              << record.outFile.value_or(QStringLiteral("-")).leftJustified(outWidth) << "  "
              << yesNoText(record.append).leftJustified(6) << "  " << yesNoText(record.stripHtml)
              << "\n";
    }
    m_out.flush();
    return Done;
}

int SitesCommand::add(const QString& path, const QStringList& args)
{
    SiteRecord record;
    QStringList positional;
    for (const QString& arg : args) {
        if (arg == QStringLiteral("--append"))
            record.append = true;
        else if (arg == QStringLiteral("--strip"))
            record.stripHtml = true;
        else if (arg.startsWith(QStringLiteral("--")))
            return usageError(QStringLiteral("add: unknown option '%1'").arg(arg));
        else
            positional << arg;
    }
    if (positional.size() != 2)
        return usageError(QStringLiteral("add needs URL and OUTFILE"));
    record.url = positional[0];
    record.outFile = positional[1];
    record.append = record.append.value_or(false);
    record.stripHtml = record.stripHtml.value_or(false);
    SiteList sites;
    if (!sites.open(path, QStringLiteral("Sites")))
        return failure(sites.errorString());
    if (!sites.appendRecords({record}))
        return failure(sites.errorString());
    return Done;
}

int SitesCommand::openAt(const QString& path, const QString& number, SiteList& sites, int* row)
{
    if (!sites.open(path, QStringLiteral("Sites")))
        return failure(sites.errorString());
    *row = recordNumber(number, sites) - 1;
    if (*row < 0)
        return failure(QStringLiteral("there is no record %1 (the list has %2)")
                           .arg(number, QString::number(sites.count())));
    return Done;
}

int SitesCommand::remove(const QString& path, const QStringList& args)
{
    if (args.size() != 1)
        return usageError(QStringLiteral("remove needs the record's number"));
    SiteList sites;
    int row = 0;
    if (const int status = openAt(path, args[0], sites, &row))
        return status;
    sites.setCurrentRow(row);
    if (!sites.removeCurrent())
        return failure(sites.errorString());
    return Done;
}

int SitesCommand::set(const QString& path, const QStringList& args)
{
    if (args.size() != 3)
        return usageError(QStringLiteral("set needs N, FIELD and VALUE"));
    const SiteRecord::Field field = SiteRecord::fieldFromName(args[1]);
    if (field == SiteRecord::FieldCount)
        return usageError(
            QStringLiteral("unknown field '%1' (URL, OutFile, Append, StripHTML)").arg(args[1]));
    QVariant value = args[2];
    if (SiteRecord::isYesNo(field)) {
        std::optional<bool> yesNo;
        if (!parseYesNo(args[2], &yesNo))
            return usageError(QStringLiteral("'%1' is not a Yes/No value").arg(args[2]));
        value = yesNo ? QVariant(*yesNo) : QVariant();
    }
    SiteList sites;
    int row = 0;
    if (const int status = openAt(path, args[0], sites, &row))
        return status;
    if (!sites.setData(sites.index(row, field), value))
        return failure(sites.errorString());
    return Done;
}

int SitesCommand::import(const QString& path, const QStringList& args)
{
    if (args.size() != 1)
        return usageError(QStringLiteral("import needs a CSV file"));
    QFile file(args[0]);
    if (!file.open(QIODevice::ReadOnly))
        return failure(QStringLiteral("%1: %2").arg(args[0], file.errorString()));
    QList<CsvTable::Row> rows;
    QString error;
    if (!CsvTable::parse(file.readAll(), &rows, &error))
        return failure(QStringLiteral("%1: %2").arg(args[0], error));
    if (rows.isEmpty())
        return failure(QStringLiteral("%1: no header row").arg(args[0]));

    int column[SiteRecord::FieldCount];
    std::fill(std::begin(column), std::end(column), -1);
    const CsvTable::Row& header = rows.first();
    for (int i = 0; i < header.fields.size(); ++i) {
        const SiteRecord::Field field =
            SiteRecord::fieldFromName(QString::fromUtf8(header.fields[i].value_or("")).trimmed());
        if (field != SiteRecord::FieldCount && column[field] < 0)
            column[field] = i;
    }
    for (int f = 0; f < SiteRecord::FieldCount; ++f) {
        if (column[f] < 0 && f <= SiteRecord::OutFile)
            return failure(QStringLiteral("%1: the header row names no %2 column")
                               .arg(args[0], SiteRecord::fieldName(SiteRecord::Field(f))));
    }

    QVector<SiteRecord> records;
    for (qsizetype r = 1; r < rows.size(); ++r) {
        const CsvTable::Row& row = rows[r];
        const auto cell = [&](int f) -> std::optional<QByteArray> {
            return column[f] >= 0 ? row.fields.value(column[f]) : std::nullopt;
        };
        SiteRecord record;
        if (const auto url = cell(SiteRecord::Url))
            record.url = QString::fromUtf8(*url);
        if (const auto outFile = cell(SiteRecord::OutFile))
            record.outFile = QString::fromUtf8(*outFile);
        for (SiteRecord::Field f : {SiteRecord::Append, SiteRecord::StripHtml}) {
            std::optional<bool> value;
            const QString text = QString::fromUtf8(cell(f).value_or(""));
            if (!parseYesNo(text, &value))
                return failure(
                    QStringLiteral("%1: line %2: '%3' is not a Yes/No value for %4; "
                                   "nothing was imported")
                        .arg(args[0], QString::number(row.line), text, SiteRecord::fieldName(f)));
            (f == SiteRecord::Append ? record.append : record.stripHtml) = value;
        }
        records.append(record);
    }
    SiteList sites;
    if (!sites.open(path, QStringLiteral("Sites")))
        return failure(sites.errorString());
    if (!sites.appendRecords(records))
        return failure(sites.errorString() + QStringLiteral("; nothing was imported"));
    return Done;
}

int SitesCommand::exportCsv(const QString& path, const QStringList& args)
{
    if (args.size() > 1)
        return usageError(QStringLiteral("export takes at most one file"));
    SiteList sites;
    if (!sites.open(path, QStringLiteral("Sites")))
        return failure(sites.errorString());
    QByteArray csv = "URL,OutFile,Append,StripHTML\r\n";
    const auto text = [](const std::optional<QString>& value) {
        return CsvTable::field(value ? std::optional<QByteArray>(value->toUtf8()) : std::nullopt);
    };
    const auto yesNo = [](const std::optional<bool>& value) {
        return value ? QByteArray(*value ? "1" : "0") : QByteArray();
    };
    for (int row = 0; row < sites.count(); ++row) {
        const SiteRecord& record = sites.record(row);
        csv += text(record.url) + ',' + text(record.outFile) + ',' + yesNo(record.append) + ',' +
               yesNo(record.stripHtml) + "\r\n";
    }
    if (args.isEmpty()) {
        m_out.flush();
        QFile out;
        if (!out.open(stdout, QIODevice::WriteOnly) || out.write(csv) != csv.size())
            return failure(QStringLiteral("standard output: %1").arg(out.errorString()));
        return Done;
    }
    QSaveFile file(args[0]);
    if (!file.open(QIODevice::WriteOnly) || file.write(csv) != csv.size() || !file.commit())
        return failure(QStringLiteral("%1: %2").arg(args[0], file.errorString()));
    return Done;
}
