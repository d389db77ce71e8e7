#include "lastresults.h"

#include "sitelist.h"
#include "siterecord.h"
#include "sqlitestatement.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QScopeGuard>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int BusyTimeoutMs = 5000;
constexpr int ReadBusyTimeoutMs = 200;

const char* const CreateTable =
    "CREATE TABLE IF NOT EXISTS LastResults (RowId INTEGER PRIMARY KEY, URL TEXT, OutFile BLOB,"
    " Append INTEGER, StripHTML INTEGER, TriedAt INTEGER, Outcome INTEGER, Size INTEGER,"
    " Reason TEXT, HttpStatus INTEGER, DurationMs INTEGER, ETag BLOB, LastModified BLOB,"
    " Device INTEGER, Inode INTEGER, FileSize INTEGER, MtimeNs INTEGER, WholeAt INTEGER)";

QVariant optionalText(const std::optional<QString>& value)
{
    return value ? QVariant(*value) : QVariant();
}

QVariant optionalBytes(const std::optional<QByteArray>& value)
{
    return value ? QVariant(*value) : QVariant();
}

QVariant optionalYesNo(const std::optional<bool>& value)
{
    return value ? QVariant(int(*value)) : QVariant();
}

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Every column a run reads and writes: a state that lacks one is of another shape.
const char* const AllColumns =
    "SELECT RowId, URL, OutFile, Append, StripHTML, TriedAt, Outcome, Size, Reason, HttpStatus,"
    " DurationMs, ETag, LastModified, Device, Inode, FileSize, MtimeNs, WholeAt FROM LastResults"
    " LIMIT 0";

const char* const SafeToRemove =
    "removing it is safe: it holds only the records' last results, and the next run makes it "
    "anew";

// What the state is when it is no regular file (links followed), or empty when it is one.
QString notAFile(const struct stat& state)
{
    if (S_ISREG(state.st_mode))
        return {};
    if (S_ISFIFO(state.st_mode))
        return QStringLiteral("a FIFO");
    if (S_ISDIR(state.st_mode))
        return QStringLiteral("a folder");
    if (S_ISCHR(state.st_mode) || S_ISBLK(state.st_mode))
        return QStringLiteral("a device");
    if (S_ISSOCK(state.st_mode))
        return QStringLiteral("a socket");
    return QStringLiteral("no regular file");
}

QString userName(uid_t user)
{
    const passwd* entry = ::getpwuid(user);
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(user);
}

// Why the state that exists as `state` cannot be written by this user, with the way to mend it;
// empty when it can.
QString unwritable(const QString& name, const QByteArray& encoded, const struct stat& state)
{
    if (const QString what = notAFile(state); !what.isEmpty())
        return QStringLiteral("%1 is %2, not a file, and is left alone; remove it (or move it "
                              "away) and the next run keeps results there")
            .arg(name, what);
    if (::access(encoded.constData(), W_OK) == 0)
        return {};
    const QString why = systemText(errno);
    if (state.st_uid != ::geteuid())
        return QStringLiteral("%1 belongs to user %2 and cannot be written (%3): give it to the "
                              "user that runs the list, or remove it; %4")
            .arg(name, userName(state.st_uid), why, QLatin1String(SafeToRemove));
    return QStringLiteral("%1 cannot be written (%2): make it writable, or remove it; %3")
        .arg(name, why, QLatin1String(SafeToRemove));
}

// What the error met on the state's first statements says of it, with the way to mend it.
QString unusable(const QString& name, const SqliteStatement::Error& error)
{
    if (error.primary() == SQLITE_NOTADB || error.primary() == SQLITE_CORRUPT)
        return QStringLiteral("%1 is damaged (%2): %3")
            .arg(name, error.text, QLatin1String(SafeToRemove));
    if (error.text.contains(QLatin1String("no such column")))
        return QStringLiteral("%1 is of another shape (%2): %3")
            .arg(name, error.text, QLatin1String(SafeToRemove));
    return QStringLiteral("%1: %2").arg(name, error.text);
}

} // namespace

LastResults::LastResults() = default;

LastResults::~LastResults()
{
    flush();
    m_select.reset();
    m_selectAhead.reset();
    if (m_db)
        sqlite3_close(m_db);
}

QString LastResults::fileNameFor(const QString& listPath)
{
    return listPath + QStringLiteral("-state");
}

bool LastResults::failWith(const QString& why, bool troubled)
{
    m_why = why;
    m_troubled = troubled;
    m_select.reset();
    m_selectAhead.reset();
    m_looked.clear();
    m_readTo = m_readFrom - 1;
    if (m_db)
        sqlite3_close(m_db);
    m_db = nullptr;
    m_pending.clear();
    return false;
}

bool LastResults::openForRun(const QString& listPath)
{
    return open(listPath, true);
}

bool LastResults::openToRead(const QString& listPath)
{
    return open(listPath, false);
}

QString LastResults::keepingTrouble(const QString& listPath)
{
    const QFileInfo list(listPath);
    const QString name = fileNameFor(list.absoluteFilePath());
    const QByteArray encoded = QFile::encodeName(name);
    // The state's journal comes and goes beside it: a folder that cannot be written keeps no
    // state, and the run goes on as without.
    if (::access(QFile::encodeName(list.absolutePath()).constData(), W_OK | X_OK) != 0)
        return QStringLiteral("the list's folder %1 cannot be written (%2)")
            .arg(list.absolutePath(), systemText(errno));
    // SQLite would take each refused lock for a run's, and wait on it; nothing could keep two
    // writers of the results apart there.
    if (const int refusal = SiteList::lockRefusal(list.absoluteFilePath()))
        return QStringLiteral("the list's folder %1 lies on a filesystem that refuses locks (%2), "
                              "where results cannot be kept safely")
            .arg(list.absolutePath(), systemText(refusal));
    struct stat state {};
    if (::stat(encoded.constData(), &state) != 0)
        return {};
    return unwritable(name, encoded, state);
}

bool LastResults::open(const QString& listPath, bool create)
{
    const QFileInfo list(listPath);
    const QString name = fileNameFor(list.absoluteFilePath());
    const QByteArray encoded = QFile::encodeName(name);
    m_listPath = list.absoluteFilePath();
    struct stat state {};
    const bool exists = ::stat(encoded.constData(), &state) == 0;
    // Never opened when it is no file: SQLite would wait for ever for a FIFO's writer.
    if (exists && !notAFile(state).isEmpty())
        return failWith(QStringLiteral("no results are kept: ") + unwritable(name, encoded, state),
                        true);
    const QString trouble = keepingTrouble(listPath);
    if (!exists && !create)
        return failWith(trouble.isEmpty()
                            ? QStringLiteral("no results are kept yet: the list has not been run "
                                             "since results are kept")
                            : QStringLiteral("no results are kept: ") + trouble,
                        !trouble.isEmpty());
    // The results a run cannot add to are still read by status and the window: older ones.
    if (create && !trouble.isEmpty())
        return failWith((exists && state.st_size > 0
                             ? QStringLiteral("results are older than this run: ")
                             : QStringLiteral("no results are kept: ")) +
                            trouble,
                        true);
    if (create) {
        if (!exists) {
            struct stat listState {};
            if (::stat(QFile::encodeName(list.absoluteFilePath()).constData(), &listState) != 0)
                return failWith(QStringLiteral("no results are kept: %1").arg(systemText(errno)),
                                true);
            // With the list's owner and permissions, so that whoever may read or write the list
            // may do the same with its state; and its owner may always write it, so that a list
            // kept read-only still keeps its results.
            const mode_t mode = (listState.st_mode & 0666) | S_IWUSR;
            const int fd = ::open(encoded.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (fd < 0 && errno != EEXIST)
                return failWith(QStringLiteral("no results are kept: %1 cannot be made (%2)")
                                    .arg(name, systemText(errno)),
                                true);
            if (fd >= 0) {
                if (::fchown(fd, listState.st_uid, listState.st_gid) != 0) {
                    // Only root may give a file away; the group is tried alone.
                    [[maybe_unused]] const int ignored = ::fchown(fd, uid_t(-1), listState.st_gid);
                }
                ::fchmod(fd, mode);
                ::close(fd);
            }
        }
    }
    const int flags = (create ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) |
                      SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
    sqlite3* db = nullptr;
    // Results kept before the list came onto a filesystem without locks are read without them.
    const char* vfs = !create && SiteList::lockRefusal(name) != 0 ? SiteList::LocklessVfs : nullptr;
    const int code = sqlite3_open_v2(encoded.constData(), &db, flags, vfs);
    m_db = db;
    if (code != SQLITE_OK)
        return failWith(QStringLiteral("no results are kept: %1: %2")
                            .arg(name, QString::fromUtf8(sqlite3_errstr(code))),
                        true);
    // A reader (the window, status) never waits long for a run's commit: it shows no result.
    sqlite3_busy_timeout(m_db, create ? BusyTimeoutMs : ReadBusyTimeoutMs);
    SqliteStatement::Error error;
    // Results are worth keeping, not worth a run's time: a commit syncs the file once, not
    // its journal too (a crash of the system may lose the last batch, never the list).
    // A run reads and writes the results in list order, a batch at a time: a small cache
    // serves that as well as the default 2 MB would.
    if (create &&
        (!SqliteStatement::exec(m_db, QStringLiteral("PRAGMA synchronous=NORMAL"), &error) ||
         !SqliteStatement::exec(m_db, QStringLiteral("PRAGMA cache_size=-256"), &error) ||
         !SqliteStatement::exec(m_db, QString::fromLatin1(CreateTable), &error)))
        return failWith(QStringLiteral("no results are kept: ") + unusable(name, error), true);
    // A damaged state, or one of another shape, is said as such here, not shown as records
    // without results; one that no run has filled (a run could not write it) holds none yet.
    if (const SqliteStatement probe(m_db, QString::fromLatin1(AllColumns));
        probe.error().isValid()) {
        if (create || !probe.error().text.contains(QLatin1String("no such table")))
            return failWith(QStringLiteral("no results are kept: ") + unusable(name, probe.error()),
                            true);
        return failWith(trouble.isEmpty()
                            ? QStringLiteral("no results are kept yet: the list has not been run "
                                             "since results are kept")
                            : QStringLiteral("no results are kept: ") + trouble,
                        !trouble.isEmpty());
    }
    m_why.clear();
    m_troubled = false;
    // What is read may be older than the last run, which could not add to it.
    if (!create && !trouble.isEmpty()) {
        m_why = QStringLiteral("results may be older than the last run: ") + trouble;
        m_troubled = true;
    }
    m_forRun = create;
    m_sinceFlush.start();
    return true;
}

std::optional<LastResults::Result> LastResults::of(const SiteRecord& record) const
{
    const std::optional<QByteArray> outFile = record.outFileStored();
    // A result of this run not yet written is the newest.
    for (auto it = m_pending.crbegin(); it != m_pending.crend(); ++it) {
        if (it->rowId == record.rowId) {
            if (it->url == record.url && it->outFile == outFile && it->append == record.append &&
                it->strip == record.stripHtml)
                return *it;
            return std::nullopt;
        }
    }
    if (!m_db)
        return std::nullopt;
    const auto sameRecord = [&record, &outFile](const Result& result) {
        return result.url == record.url && result.outFile == outFile &&
               result.append == record.append && result.strip == record.stripHtml;
    };
    if (m_forRun) {
        // A run looks the records up in list order: one read for a batch of them.
        if (!m_looked.contains(record.rowId) &&
            (record.rowId < m_readFrom || record.rowId > m_readTo))
            readAhead(record.rowId);
        const auto looked = m_looked.constFind(record.rowId);
        if (looked != m_looked.cend() && *looked && sameRecord(**looked))
            return *looked;
        return std::nullopt; // none stored, or the record was edited
    }
    std::optional<Result> stored = read(record.rowId);
    if (stored && sameRecord(*stored))
        return stored;
    return std::nullopt; // the record was edited, or its row id is another record's now
}

void LastResults::readAhead(qint64 rowId) const
{
    constexpr int batch = BatchSize;
    if (!m_selectAhead)
        m_selectAhead = std::make_unique<SqliteStatement>(
            m_db, QStringLiteral("SELECT RowId, URL, OutFile, Append, StripHTML, TriedAt, "
                                 "Outcome, Size, Reason, HttpStatus, DurationMs, ETag, "
                                 "LastModified, Device, Inode, FileSize, MtimeNs, WholeAt "
                                 "FROM LastResults WHERE RowId >= ? ORDER BY RowId LIMIT %1")
                      .arg(batch));
    SqliteStatement& select = *m_selectAhead;
    select.rewind();
    select.addBindValue(rowId);
    int rows = 0;
    qint64 last = rowId;
    while (select.next()) {
        last = select.value(0).toLongLong();
        if (!m_looked.contains(last))
            m_looked.insert(last, resultAt(select, 1, last));
        ++rows;
    }
    if (select.error().isValid()) {
        m_readTo = m_readFrom - 1; // nothing known: each record is looked up alone
        m_looked.insert(rowId, read(rowId));
        return;
    }
    m_readFrom = rowId;
    m_readTo = rows < batch ? std::numeric_limits<qint64>::max() : last;
}

std::optional<LastResults::Result> LastResults::read(qint64 rowId) const
{
    // Prepared once: a run looks up every record.
    if (!m_select)
        m_select = std::make_unique<SqliteStatement>(
            m_db, QStringLiteral("SELECT URL, OutFile, Append, StripHTML, TriedAt, Outcome, "
                                 "Size, Reason, HttpStatus, DurationMs, ETag, LastModified, "
                                 "Device, Inode, FileSize, MtimeNs, WholeAt FROM LastResults "
                                 "WHERE RowId = ?"));
    SqliteStatement& select = *m_select;
    select.addBindValue(rowId);
    if (!select.next())
        return std::nullopt;
    // The row's values are copies: the statement is stepped to its end, ready for the next.
    const auto finish = qScopeGuard([&select] { select.next(); });
    return resultAt(select, 0, rowId);
}

LastResults::Result LastResults::resultAt(const SqliteStatement& row, int first, qint64 rowId)
{
    const auto value = [&row, first](int column) { return row.value(first + column); };
    Result result;
    result.rowId = rowId;
    result.url = SiteRecord::textFromStored(value(0));
    const QVariant outFile = value(1);
    if (!outFile.isNull())
        result.outFile = outFile.toByteArray();
    result.append = SiteRecord::yesNoFromStored(value(2));
    result.strip = SiteRecord::yesNoFromStored(value(3));
    result.triedAtMs = value(4).toLongLong();
    result.outcome = Outcome(value(5).toInt());
    result.size = value(6).toLongLong();
    result.reason = value(7).toString();
    result.httpStatus = value(8).toInt();
    result.durationMs = value(9).toLongLong();
    result.etag = value(10).toByteArray();
    result.lastModified = value(11).toByteArray();
    result.file = {value(12).toLongLong(), value(13).toLongLong(), value(14).toLongLong(),
                   value(15).toLongLong()};
    result.wholeAtMs = value(16).toLongLong();
    return result;
}

QByteArray LastResults::conditionFor(const SiteRecord& record) const
{
    if (record.append.value_or(false))
        return {};
    // No file, nothing to keep: a look at it costs less than a look into the state.
    const FileIdentity now = identityOf(record.outFileName());
    if (now.size < 0)
        return {};
    const auto last = of(record);
    if (!last || last->outcome == Failed || last->file.size < 0 ||
        QDateTime::currentMSecsSinceEpoch() - last->wholeAtMs > WholeFetchAgeMs)
        return {};
    if (now != last->file)
        return {}; // edited, moved or written since
    // Kept by an earlier version, a value may be one no header can carry.
    if (!last->etag.startsWith("W/") && isEntityTag(last->etag))
        return "If-None-Match: " + last->etag;
    if (isHttpDate(last->lastModified))
        return "If-Modified-Since: " + last->lastModified;
    return {};
}

bool LastResults::isEntityTag(const QByteArray& value)
{
    const qsizetype open = value.startsWith("W/") ? 2 : 0;
    if (value.size() < open + 2 || value[open] != '"' || !value.endsWith('"'))
        return false;
    for (qsizetype i = open + 1; i + 1 < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c < 0x21 || c == '"' || c == 0x7f)
            return false;
    }
    return true;
}

bool LastResults::isHttpDate(const QByteArray& value)
{
    static const QList<QByteArray> days{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const QList<QByteArray> longDays{"Monday", "Tuesday",  "Wednesday", "Thursday",
                                            "Friday", "Saturday", "Sunday"};
    const auto parses = [](const QByteArray& text, const char* form) {
        return QDateTime::fromString(QString::fromLatin1(text), QLatin1String(form)).isValid();
    };
    // The day's name is one of the seven, not checked against the date: a server that names the
    // wrong day still tells its date. The standard form, the obsolete one of RFC 850, and
    // asctime's, which pads a day below 10 with a blank.
    const qsizetype comma = value.indexOf(',');
    if (comma > 0) {
        const QByteArray day = value.left(comma);
        if (days.contains(day))
            return parses(value.mid(comma + 1), " dd MMM yyyy HH:mm:ss 'GMT'");
        return longDays.contains(day) && parses(value.mid(comma + 1), " dd-MMM-yy HH:mm:ss 'GMT'");
    }
    return value.size() > 4 && value[3] == ' ' && days.contains(value.left(3)) &&
           parses(QByteArray(value.mid(4)).replace("  ", " "), "MMM d HH:mm:ss yyyy");
}

void LastResults::keep(const Result& result)
{
    if (!m_db)
        return;
    m_looked.remove(result.rowId);
    m_pending.append(result);
    if (m_pending.size() >= BatchSize || m_sinceFlush.elapsed() >= BatchIntervalMs)
        flush();
}

bool LastResults::flush()
{
    if (!m_db || m_pending.isEmpty())
        return true;
    m_sinceFlush.start();
    SqliteStatement::Error error;
    if (!SqliteStatement::exec(m_db, QStringLiteral("BEGIN IMMEDIATE"), &error))
        return failWith(QStringLiteral("results are older than this run: the newest cannot be "
                                       "stored in %1 (%2)")
                            .arg(fileNameFor(m_listPath), error.text),
                        true);
    SqliteStatement insert(
        m_db, QStringLiteral("INSERT OR REPLACE INTO LastResults VALUES "
                             "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    for (const Result& result : std::as_const(m_pending)) {
        for (const QVariant& value :
             {QVariant(result.rowId), optionalText(result.url), optionalBytes(result.outFile),
              optionalYesNo(result.append), optionalYesNo(result.strip), QVariant(result.triedAtMs),
              QVariant(int(result.outcome)), QVariant(result.size), QVariant(result.reason),
              QVariant(result.httpStatus), QVariant(result.durationMs), QVariant(result.etag),
              QVariant(result.lastModified), QVariant(result.file.device),
              QVariant(result.file.inode), QVariant(result.file.size),
              QVariant(result.file.mtimeNs), QVariant(result.wholeAtMs)})
            insert.addBindValue(value);
        if (!insert.exec()) {
            const QString why = insert.error().text;
            SqliteStatement::exec(m_db, QStringLiteral("ROLLBACK"));
            return failWith(QStringLiteral("results are older than this run: the newest cannot be "
                                           "stored in %1 (%2)")
                                .arg(fileNameFor(m_listPath), why),
                            true);
        }
    }
    if (!SqliteStatement::exec(m_db, QStringLiteral("COMMIT"), &error)) {
        SqliteStatement::exec(m_db, QStringLiteral("ROLLBACK"));
        return failWith(QStringLiteral("results are older than this run: the newest cannot be "
                                       "stored in %1 (%2)")
                            .arg(fileNameFor(m_listPath), error.text),
                        true);
    }
    m_pending.clear();
    m_readTo = m_readFrom - 1; // the rows written are read again when looked up
    return true;
}

QString LastResults::describe(const Result& result)
{
    const QLocale c = QLocale::c();
    switch (result.outcome) {
    case Written:
        return QStringLiteral("written, %1")
            .arg(c.formattedDataSize(result.size, 0, QLocale::DataSizeSIFormat));
    case Unchanged:
        return QStringLiteral("unchanged");
    case Failed:
        break;
    }
    return QStringLiteral("failed: ") + result.reason;
}

QString LastResults::notice(const Result& result)
{
    const QLocale c = QLocale::c();
    const auto at = [&c](qint64 ms) {
        return c.toString(QDateTime::fromMSecsSinceEpoch(ms), QStringLiteral("d MMM HH:mm"));
    };
    const QString when = at(result.triedAtMs);
    switch (result.outcome) {
    case Written:
        return QStringLiteral("Last retrieved %1, %2")
            .arg(when, c.formattedDataSize(result.size, 0, QLocale::DataSizeSIFormat));
    case Unchanged:
        // The try asked the server, which said the page had not changed: the page itself last
        // came when it came whole.
        if (result.wholeAtMs <= 0)
            return QStringLiteral("Last checked %1: unchanged").arg(when);
        return QStringLiteral("Last checked %1: unchanged (last retrieved %2)")
            .arg(when, at(result.wholeAtMs));
    case Failed:
        break;
    }
    return QStringLiteral("Last try %1 failed: %2").arg(when, result.reason);
}

LastResults::FileIdentity LastResults::identityOf(const QByteArray& fileName)
{
    struct stat state {};
    if (::stat(fileName.constData(), &state) != 0)
        return {};
    return {qint64(state.st_dev), qint64(state.st_ino), qint64(state.st_size),
            qint64(state.st_mtim.tv_sec) * 1000000000 + state.st_mtim.tv_nsec};
}
