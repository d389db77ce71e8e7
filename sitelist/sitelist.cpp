#include "sitelist.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>
#include <sys/stat.h>
#include <utility>

#include <cerrno>
#include <fcntl.h>

namespace {
// Another program may hold the list; wait this long on its lock before giving up.
constexpr int BusyTimeoutMs = 5000;
// Each list has a connection of its own, used from one thread.
constexpr int OpenFlags = SQLITE_OPEN_PRIVATECACHE | SQLITE_OPEN_NOMUTEX;

// Opens `path` (taken as it stands, never as a URI: a name may hold '?' or '#', or begin
// with "file:") with `flags`, through `vfs` (SQLite's default when null); false with `reason`
// set when it cannot.
bool openConnection(const QString& path, int flags, sqlite3** db, QString* reason,
                    const char* vfs = nullptr)
{
    // An absolute name cannot begin with "file:", which SQLite may read as a URI even
    // without SQLITE_OPEN_URI (a build option that Debian's library has).
    const QByteArray name = QFileInfo(path).absoluteFilePath().toUtf8();
    const int code = sqlite3_open_v2(name.constData(), db, flags | OpenFlags, vfs);
    if (code == SQLITE_OK) {
        sqlite3_busy_timeout(*db, BusyTimeoutMs);
        sqlite3_extended_result_codes(*db, 1);
        return true;
    }
    *reason = SqliteStatement::errorOf(*db, code).text;
    sqlite3_close_v2(*db);
    *db = nullptr;
    return false;
}

// The errno with which the filesystem of `fd` refuses a lock, or 0 (SiteList::lockRefusal).
int lockRefusalOf(int fd)
{
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (::fcntl(fd, F_GETLK, &probe) == 0)
        return 0;
    return errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS ? errno : 0;
}

// The device and inode of the file `path` leads to (links followed), or false when none.
bool identityOf(const QString& path, quint64* device, quint64* inode)
{
    struct stat state {};
    if (::stat(QFile::encodeName(QFileInfo(path).absoluteFilePath()).constData(), &state) != 0)
        return false;
    *device = quint64(state.st_dev);
    *inode = quint64(state.st_ino);
    return true;
}

bool sameFields(const SiteRecord& a, const SiteRecord& b)
{
    return a.url == b.url && a.outFile == b.outFile && a.append == b.append &&
           a.stripHtml == b.stripHtml;
}
} // namespace

SiteList::SiteList(QObject* parent) : QObject(parent) {}

SiteList::~SiteList()
{
    close();
}

void SiteList::close()
{
    m_dataVersionQuery.reset();
    sqlite3_close_v2(m_db);
    m_db = nullptr;
}

QString SiteList::quoted(const QString& identifier)
{
    QString escaped = identifier;
    escaped.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString SiteList::quotedTable() const
{
    return quoted(m_table);
}

QString SiteList::recordColumns()
{
    // OutFile once more as its stored bytes, which reading it as text would change.
    return fieldColumns() + QStringLiteral(", CAST(%1 AS BLOB)")
                                .arg(quoted(SiteRecord::fieldName(SiteRecord::OutFile)));
}

void SiteList::readRecord(const SqliteStatement& query, int first, SiteRecord* record)
{
    for (int f = 0; f < SiteRecord::FieldCount; ++f)
        record->setFromStored(SiteRecord::Field(f), query.value(first + f));
    if (record->outFile)
        record->keepOutFileBytes(query.value(first + SiteRecord::FieldCount).toByteArray());
}

QString SiteList::fieldColumns()
{
    QStringList columns;
    for (int f = 0; f < SiteRecord::FieldCount; ++f)
        columns << quoted(SiteRecord::fieldName(SiteRecord::Field(f)));
    return columns.join(QLatin1String(", "));
}

bool SiteList::fail(const QString& message)
{
    m_error = message;
    close();
    return false;
}

bool SiteList::isLocked(const SqliteStatement::Error& error)
{
    return error.primary() == SQLITE_BUSY || error.primary() == SQLITE_LOCKED;
}

QString SiteList::reasonOf(const SqliteStatement::Error& error)
{
    if (isLocked(error))
        return QStringLiteral("the site list is locked by another program");
    if (error.primary() == SQLITE_READONLY)
        return QStringLiteral("the site list may not be written (the file or its folder is "
                              "read-only)");
    return error.text;
}

int SiteList::lockRefusal(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? lockRefusalOf(int(file.handle())) : 0;
}

QString SiteList::locklessReason(int error)
{
    return QStringLiteral("the site list lies on a filesystem that refuses locks (%1): it is "
                          "read without them, but no change can be made safely, as another "
                          "program reading or writing it meanwhile could not be kept out; "
                          "change a copy on a disk with locks, and put it back while nothing "
                          "uses the list")
        .arg(qt_error_string(error));
}

bool SiteList::refuseLockless(const QString& what)
{
    if (m_locklessError == 0)
        return false;
    m_storeReason = locklessReason(m_locklessError);
    m_error = what.isEmpty() ? QStringLiteral("%1: %2").arg(m_path, m_storeReason)
                             : QStringLiteral("%1: %2: %3").arg(m_path, what, m_storeReason);
    return true;
}

void SiteList::setBusyTimeout(int milliseconds)
{
    m_busyTimeoutMs = milliseconds;
    if (m_db)
        sqlite3_busy_timeout(m_db, milliseconds);
}

bool SiteList::storeFailure(const QString& message)
{
    m_error = message;
    return false;
}

bool SiteList::open(const QString& databasePath, const QString& tableName)
{
    close();
    emit aboutToReload();
    m_records.clear();
    m_cursor.place(-1);
    emit reloaded();
    m_path = databasePath;
    m_table = tableName;
    m_error.clear();
    m_locklessError = 0;

    // SQLite would create a missing file; look first so that nothing is ever created.
    const QFileInfo info(databasePath);
    if (!info.exists())
        return fail(QStringLiteral("%1: no such file").arg(databasePath));
    if (info.isDir())
        return fail(QStringLiteral("%1: is a directory, not a site list").arg(databasePath));

    QFile probe(databasePath);
    if (!probe.open(QIODevice::ReadOnly))
        return fail(
            QStringLiteral("%1: cannot be read: %2").arg(databasePath, probe.errorString()));
    const QByteArray header = probe.read(16);
    m_locklessError = lockRefusalOf(int(probe.handle()));
    probe.close();
    static const QByteArray sqliteHeader("SQLite format 3\0", 16);
    if (!header.isEmpty() && header != sqliteHeader)
        return fail(QStringLiteral("%1: is not an SQLite database").arg(databasePath));

    // Taken before the file is opened: a file that takes the name in between is then seen as
    // another at the next look, never the other way round.
    m_device = 0;
    m_inode = 0;
    identityOf(databasePath, &m_device, &m_inode);
    // Without SQLITE_OPEN_CREATE a missing file is never created, and a write-protected one
    // opens for reading alone.
    // Where the filesystem refuses locks, the list is only read, and without locks: SQLite
    // would take every refusal for another program's lock.
    QString openError;
    if (!(m_locklessError != 0
              ? openConnection(databasePath, SQLITE_OPEN_READONLY, &m_db, &openError, LocklessVfs)
              : openConnection(databasePath, SQLITE_OPEN_READWRITE, &m_db, &openError)))
        // SQLite's reason, then what failed: worded as the list has always said it.
        return fail(QStringLiteral("%1: cannot be opened: %2 Error opening database")
                        .arg(databasePath, openError));

    m_rowId = QString();
    bool present[SiteRecord::FieldCount] = {};
    bool anyColumn = false;
    QStringList declared;
    {
        SqliteStatement columns(m_db, QStringLiteral("PRAGMA table_info(%1)").arg(quotedTable()));
        bool row = columns.next();
        if (columns.error().isValid()) {
            const QString reason = columns.error().text;
            if (reason.contains(QLatin1String("not a database")))
                return fail(QStringLiteral("%1: is not an SQLite database").arg(databasePath));
            if (isLocked(columns.error()))
                return fail(QStringLiteral("%1: is locked by another program: %2")
                                .arg(databasePath, reason));
            return fail(QStringLiteral("%1: cannot be read: %2").arg(databasePath, reason));
        }
        // The records are held in memory as they are read: a cache of the file's pages (2 MB
        // by default) would only hold a second copy of a long list. Set once the schema is
        // read, so that it waits for no lock.
        sqlite3_exec(m_db, "PRAGMA cache_size=-256", nullptr, nullptr, nullptr);
        for (; row; row = columns.next()) {
            anyColumn = true;
            declared << columns.value(1).toString().toLower();
            const SiteRecord::Field field = SiteRecord::fieldFromName(columns.value(1).toString());
            if (field != SiteRecord::FieldCount)
                present[field] = true;
        }
    }
    // A column may itself be called rowid; then one of the other names reaches the real one.
    for (const QString& alias :
         {QStringLiteral("rowid"), QStringLiteral("_rowid_"), QStringLiteral("oid")}) {
        if (!declared.contains(alias)) {
            m_rowId = alias;
            break;
        }
    }
    if (!anyColumn)
        return fail(QStringLiteral("%1: has no table %2").arg(databasePath, tableName));
    for (int f = 0; f < SiteRecord::FieldCount; ++f) {
        if (!present[f])
            return fail(
                QStringLiteral("%1: table %2 has no field %3")
                    .arg(databasePath, tableName, SiteRecord::fieldName(SiteRecord::Field(f))));
    }

    // Records are told apart by their rowid; a table without one cannot be kept safely.
    {
        // SQLite tells whether it made the table WITHOUT ROWID (wr), whatever its CREATE
        // statement's text holds in comments or defaults.
        SqliteStatement kind(m_db, QStringLiteral("SELECT type, wr FROM pragma_table_list "
                                                  "WHERE schema = 'main' AND name = ? "
                                                  "COLLATE NOCASE"));
        kind.addBindValue(tableName);
        if (kind.next()) {
            if (kind.value(0).toString() == QLatin1String("view"))
                return fail(QStringLiteral("%1: %2 is a view, not a table; the site list must "
                                           "be a table whose records can be edited one by one")
                                .arg(databasePath, tableName));
            if (kind.value(1).toInt() != 0)
                m_rowId.clear();
        }
    }
    if (m_rowId.isEmpty())
        return fail(QStringLiteral("%1: table %2 has no rowid (it was made WITHOUT ROWID, or "
                                   "its columns take all of the names rowid, _rowid_ and oid); "
                                   "records are told apart by their rowid, so this table "
                                   "cannot be kept. Copy its rows into an ordinary table.")
                        .arg(databasePath, tableName));

    if (!loadRecords())
        return fail(m_error);
    m_cursor.first();
    return true;
}

bool SiteList::readDataVersion(qint64* version)
{
    // Prepared once: a run looks before every record.
    if (!m_dataVersionQuery)
        m_dataVersionQuery =
            std::make_unique<SqliteStatement>(m_db, QStringLiteral("PRAGMA data_version"));
    SqliteStatement& pragma = *m_dataVersionQuery;
    pragma.rewind();
    if (!pragma.next())
        return false;
    *version = pragma.value(0).toLongLong();
    pragma.next(); // to its end, which ends the read
    return true;
}

bool SiteList::loadRecords(bool* currentGone)
{
    // The version is read first: a change that lands in between only costs one more reload.
    qint64 version = -1;
    readDataVersion(&version);
    const QString sql = QStringLiteral("SELECT %1, %2 FROM %3 ORDER BY %1")
                            .arg(m_rowId, recordColumns(), quotedTable());

    // A long list is held for the whole run: room for as many records as it has, not the
    // spare room of growing (nor two buffers at once while it grows).
    QVector<SiteRecord> records;
    SqliteStatement count(m_db, QStringLiteral("SELECT count(*) FROM %1").arg(quotedTable()));
    if (count.next())
        records.reserve(qsizetype(count.value(0).toLongLong()));
    count.next();
    SqliteStatement query(m_db, sql);
    while (query.next()) {
        SiteRecord record;
        record.rowId = query.value(0).toLongLong();
        readRecord(query, 1, &record);
        records.append(std::move(record));
    }
    if (query.error().isValid()) {
        m_error = QStringLiteral("%1: table %2 cannot be read: %3")
                      .arg(m_path, m_table, reasonOf(query.error()));
        return false;
    }
    // Nor the database's cache of the pages just read (read again only when it changes).
    sqlite3_db_release_memory(m_db);
    const int current = m_cursor.keptRow(records, currentGone);
    emit aboutToReload();
    m_records = std::move(records);
    m_cursor.place(current);
    emit reloaded();
    m_dataVersion = version;
    return true;
}

bool SiteList::reloadKeepingCurrent(bool* currentGone)
{
    if (!loadRecords(currentGone))
        return false; // keeps what it had; the next look tries again
    m_cursor.tell();
    return true;
}

bool SiteList::refreshIfChanged()
{
    if (!m_db)
        return false;
    qint64 version = -1;
    if (!readDataVersion(&version) || version == m_dataVersion)
        return false; // unchanged, or locked for the moment: the next look sees it
    bool gone = false;
    if (!reloadKeepingCurrent(&gone))
        return false;
    emit changedElsewhere(gone);
    return true;
}

bool SiteList::replacedOnDisk() const
{
    quint64 device = 0;
    quint64 inode = 0;
    if (!m_db || !identityOf(m_path, &device, &inode))
        return false;
    return device != m_device || inode != m_inode;
}

bool SiteList::reopenIfReplaced()
{
    if (!replacedOnDisk())
        return false;
    // Opened and checked as a list of its own first, so that a file that cannot be used
    // leaves this one as it is.
    SiteList fresh;
    if (!fresh.open(m_path, m_table)) {
        m_error = fresh.errorString();
        return false;
    }
    close();
    m_db = std::exchange(fresh.m_db, nullptr);
    m_dataVersionQuery = std::move(fresh.m_dataVersionQuery);
    m_rowId = fresh.m_rowId;
    m_dataVersion = fresh.m_dataVersion;
    m_device = fresh.m_device;
    m_inode = fresh.m_inode;
    if (m_busyTimeoutMs >= 0)
        setBusyTimeout(m_busyTimeoutMs);
    bool gone = false;
    const int current = m_cursor.keptRow(fresh.m_records, &gone);
    emit aboutToReload();
    m_records = std::move(fresh.m_records);
    m_cursor.place(current);
    emit reloaded();
    m_cursor.tell();
    emit reopened(gone);
    return true;
}

bool SiteList::followIfReplaced()
{
    if (!replacedOnDisk())
        return true;
    m_storeReason = QStringLiteral("the site list was replaced on disk by another file");
    // The new file is opened and the store made there; one that cannot be opened yet (still
    // being written, say) is tried again at the next store.
    return m_followsReplacement && reopenIfReplaced();
}

bool SiteList::readStored(qint64 rowId, SiteRecord* record, SqliteStatement::Error* failed)
{
    SqliteStatement read(m_db, QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                                   .arg(recordColumns(), quotedTable(), m_rowId));
    read.addBindValue(rowId);
    if (!read.next()) {
        *failed = read.error();
        return false;
    }
    record->rowId = rowId;
    readRecord(read, 0, record);
    return true;
}

SiteList::StoreResult SiteList::store(const SiteRecord& shown, const SiteRecord& wanted)
{
    if (!followIfReplaced()) {
        m_error = QStringLiteral("%1: %2").arg(m_path, m_storeReason);
        return StoreResult::Replaced;
    }
    if (refuseLockless({}))
        return StoreResult::Failed;
    SqliteStatement::Error error;
    // The write lock first, so that nothing changes between the look and the write.
    if (!SqliteStatement::exec(m_db, QStringLiteral("BEGIN IMMEDIATE"), &error)) {
        m_storeReason = reasonOf(error);
        m_error = QStringLiteral("%1: %2").arg(m_path, m_storeReason);
        return isLocked(error) ? StoreResult::Locked : StoreResult::Failed;
    }
    const auto giveUp = [&](StoreResult result, const SqliteStatement::Error& failure) {
        m_storeReason = reasonOf(failure);
        m_error = QStringLiteral("%1: %2").arg(m_path, m_storeReason);
        SqliteStatement::exec(m_db, QStringLiteral("ROLLBACK"));
        if (result == StoreResult::Changed || result == StoreResult::Removed)
            reloadKeepingCurrent();
        else if (isLocked(failure))
            result = StoreResult::Locked;
        return result;
    };
    SiteRecord stored;
    SqliteStatement::Error readError;
    if (!readStored(shown.rowId, &stored, &readError))
        return giveUp(readError.isValid() ? StoreResult::Failed : StoreResult::Removed, readError);
    if (!sameFields(stored, shown))
        return giveUp(StoreResult::Changed, {});

    QStringList assignments;
    QVariantList values;
    SiteRecord result = stored;
    for (int f = 0; f < SiteRecord::FieldCount; ++f) {
        const auto field = SiteRecord::Field(f);
        const QVariant value = wanted.value(field);
        // Writing the same value again would only turn a stored -1 into 1.
        if (value == shown.value(field) && value.isNull() == shown.value(field).isNull())
            continue;
        assignments << quoted(SiteRecord::fieldName(field)) + QStringLiteral(" = ?");
        values << SiteRecord::toStored(field, value);
        result.setFromStored(field, values.last());
    }
    if (!assignments.isEmpty()) {
        SqliteStatement update(
            m_db, QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?")
                      .arg(quotedTable(), assignments.join(QLatin1String(", ")), m_rowId));
        for (const QVariant& value : values)
            update.addBindValue(value);
        update.addBindValue(shown.rowId);
        if (!update.exec())
            return giveUp(StoreResult::Failed, update.error());
    }
    if (!SqliteStatement::exec(m_db, QStringLiteral("COMMIT"), &error))
        return giveUp(StoreResult::Failed, error);

    const int row = rowOf(shown.rowId, m_cursor.currentRow());
    if (row >= 0) {
        m_records[row] = result;
        emit recordChanged(row);
    }
    return StoreResult::Stored;
}

QString SiteList::damage() const
{
    if (!m_db)
        return {};
    SqliteStatement check(m_db, QStringLiteral("PRAGMA quick_check(5)"));
    QStringList findings;
    while (check.next()) {
        // One finding may hold several lines, headed by the database they are about.
        for (const QString& line : check.value(0).toString().split(QLatin1Char('\n'))) {
            if (!line.isEmpty() && !line.startsWith(QLatin1String("*** ")))
                findings << line;
        }
    }
    if (check.error().isValid())
        return check.error().text;
    if (findings == QStringList{QStringLiteral("ok")})
        return {};
    return findings.join(QLatin1String("; "));
}

int SiteList::rowOf(qint64 rowId, int hint) const
{
    if (hint >= 0 && hint < count() && m_records.at(hint).rowId == rowId)
        return hint;
    for (int row = 0; row < count(); ++row) {
        if (m_records.at(row).rowId == rowId)
            return row;
    }
    return -1;
}

SiteList::StoreResult SiteList::insert(const SiteRecord& wanted, qint64* rowId)
{
    if (!followIfReplaced()) {
        m_error = QStringLiteral("%1: a record cannot be added: %2").arg(m_path, m_storeReason);
        return StoreResult::Replaced;
    }
    if (refuseLockless(QStringLiteral("a record cannot be added")))
        return StoreResult::Failed;
    QStringList columns;
    QVariantList values;
    for (int f = 0; f < SiteRecord::FieldCount; ++f) {
        const auto field = SiteRecord::Field(f);
        const QVariant value = wanted.value(field);
        if (value.isNull())
            continue; // the table's default, if it has one
        columns << quoted(SiteRecord::fieldName(field));
        values << SiteRecord::toStored(field, value);
    }
    const QString sql = columns.isEmpty()
                            ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(quotedTable())
                            : QStringLiteral("INSERT INTO %1 (%2) VALUES (?%3)")
                                  .arg(quotedTable(), columns.join(QLatin1String(", ")),
                                       QStringLiteral(", ?").repeated(columns.size() - 1));
    SqliteStatement insert(m_db, sql);
    for (const QVariant& value : values)
        insert.addBindValue(value);
    if (!insert.exec()) {
        m_storeReason = reasonOf(insert.error());
        m_error = QStringLiteral("%1: a record cannot be added: %2").arg(m_path, m_storeReason);
        return isLocked(insert.error()) ? StoreResult::Locked : StoreResult::Failed;
    }
    SiteRecord record = wanted;
    record.rowId = sqlite3_last_insert_rowid(m_db);
    // Column defaults of the table may have filled something in; show what was stored.
    SqliteStatement::Error ignored;
    readStored(record.rowId, &record, &ignored);
    if (rowId)
        *rowId = record.rowId;

    const int row = count();
    emit aboutToAdd(row, row);
    m_records.append(record);
    emit added();
    return StoreResult::Stored;
}

bool SiteList::appendRecords(const QVector<SiteRecord>& records)
{
    if (refuseLockless(QStringLiteral("records cannot be added")))
        return false;
    SqliteStatement::Error error;
    if (!SqliteStatement::exec(m_db, QStringLiteral("BEGIN"), &error))
        return storeFailure(
            QStringLiteral("%1: cannot start a transaction: %2").arg(m_path, error.text));
    const QString sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (?, ?, ?, ?)")
                            .arg(quotedTable(), fieldColumns());
    SqliteStatement insert(m_db, sql);
    QVector<SiteRecord> fresh;
    fresh.reserve(records.size());
    for (const SiteRecord& record : records) {
        for (int f = 0; f < SiteRecord::FieldCount; ++f) {
            const auto field = SiteRecord::Field(f);
            insert.addBindValue(SiteRecord::toStored(field, record.value(field)));
        }
        if (!insert.exec()) {
            SqliteStatement::exec(m_db, QStringLiteral("ROLLBACK"));
            return storeFailure(
                QStringLiteral("%1: records cannot be added: %2").arg(m_path, insert.error().text));
        }
        SiteRecord stored = record;
        stored.rowId = sqlite3_last_insert_rowid(m_db);
        fresh.append(stored);
    }
    if (!SqliteStatement::exec(m_db, QStringLiteral("COMMIT"), &error)) {
        SqliteStatement::exec(m_db, QStringLiteral("ROLLBACK"));
        return storeFailure(
            QStringLiteral("%1: records cannot be added: %2").arg(m_path, error.text));
    }
    if (!fresh.isEmpty()) {
        emit aboutToAdd(count(), count() + int(fresh.size()) - 1);
        m_records += fresh;
        emit added();
    }
    return true;
}

bool SiteList::createFile(const QString& databasePath, QString* error)
{
    const auto failWith = [&](const QString& message) {
        if (error)
            *error = message;
        return false;
    };
    if (QFileInfo::exists(databasePath))
        return failWith(
            QStringLiteral("%1: already exists; it is left as it is").arg(databasePath));
    bool created = false;
    QString reason;
    sqlite3* db = nullptr;
    if (openConnection(databasePath, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &db, &reason)) {
        // The file is there once opened: a filesystem that refuses locks is said as such,
        // not as a lock held after the whole busy time.
        const int refusal = lockRefusal(databasePath);
        SqliteStatement::Error failure;
        created = refusal == 0 &&
                  SqliteStatement::exec(db,
                                        QStringLiteral("CREATE TABLE Sites (URL TEXT, OutFile "
                                                       "TEXT, Append INTEGER, StripHTML INTEGER)"),
                                        &failure);
        if (refusal != 0)
            reason = QStringLiteral("the filesystem refuses locks (%1): a site list there could "
                                    "be read, but never changed safely; make it on a disk "
                                    "with locks")
                         .arg(qt_error_string(refusal));
        else if (!created)
            reason = failure.text;
        sqlite3_close_v2(db);
    } else {
        reason = QStringLiteral("Error opening database");
    }
    if (!created) {
        if (QFileInfo(databasePath).size() == 0)
            QFile::remove(databasePath); // only the empty file this call made
        return failWith(QStringLiteral("%1: cannot be created: %2").arg(databasePath, reason));
    }
    return true;
}

bool SiteList::removeCurrent()
{
    if (m_cursor.atEnd())
        return true;
    return removeRecord(m_cursor.currentRow());
}

bool SiteList::removeRecord(int row)
{
    if (row < 0 || row >= count())
        return true;
    const SiteRecord shown = m_records.at(row);
    const QString number = QString::number(row + 1);
    if (!followIfReplaced())
        return storeFailure(QStringLiteral("%1: record %2 cannot be deleted: %3")
                                .arg(m_path, number, m_storeReason));
    // The file that took the list's name holds the record by the same rules as a reload.
    row = rowOf(shown.rowId, row);
    if (row < 0)
        return true; // not in it: nothing to delete
    const bool wasCurrent = m_cursor.currentRow() == row;
    if (refuseLockless(QStringLiteral("record %1 cannot be deleted").arg(number)))
        return false;
    const auto refuse = [&](const QString& reason) {
        SqliteStatement::exec(m_db, QStringLiteral("ROLLBACK"));
        return storeFailure(
            QStringLiteral("%1: record %2 cannot be deleted: %3").arg(m_path, number, reason));
    };
    SqliteStatement::Error error;
    if (!SqliteStatement::exec(m_db, QStringLiteral("BEGIN IMMEDIATE"), &error))
        return storeFailure(QStringLiteral("%1: record %2 cannot be deleted: %3")
                                .arg(m_path, number, reasonOf(error)));
    SiteRecord stored;
    SqliteStatement::Error readError;
    if (!readStored(shown.rowId, &stored, &readError)) {
        if (readError.isValid())
            return refuse(reasonOf(readError));
        // Another program deleted it already: what was asked for is done.
        SqliteStatement::exec(m_db, QStringLiteral("ROLLBACK"));
        reloadKeepingCurrent();
        if (wasCurrent)
            m_cursor.setCurrentRow(-1);
        return true;
    }
    if (!sameFields(stored, shown)) {
        refuse(QStringLiteral("another program changed it meanwhile; it now shows as stored"));
        reloadKeepingCurrent();
        return false;
    }
    SqliteStatement remove(
        m_db, QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(quotedTable(), m_rowId));
    remove.addBindValue(shown.rowId);
    if (!remove.exec())
        return refuse(reasonOf(remove.error()));
    if (!SqliteStatement::exec(m_db, QStringLiteral("COMMIT"), &error))
        return refuse(reasonOf(error));
    const int current = m_cursor.currentRow();
    m_cursor.place(wasCurrent ? -1 : current > row ? current - 1 : current);
    emit aboutToRemove(row);
    m_records.removeAt(row);
    emit removed();
    m_cursor.tell();
    return true;
}

bool SiteList::setField(int row, SiteRecord::Field field, const QVariant& value)
{
    if (row < 0 || row >= count() || field < 0 || field >= SiteRecord::FieldCount)
        return false;
    const SiteRecord record = m_records.at(row);
    SiteRecord edited = record;
    edited.setFromStored(field, SiteRecord::toStored(field, value));
    const QString what = QStringLiteral("%1: field %2 of record %3 cannot be saved: ")
                             .arg(m_path, SiteRecord::fieldName(field), QString::number(row + 1));
    switch (store(record, edited)) {
    case StoreResult::Stored:
        return true;
    case StoreResult::Changed:
        return storeFailure(what + QStringLiteral("another program changed the record meanwhile"));
    case StoreResult::Removed:
        return storeFailure(what + QStringLiteral("another program deleted the record meanwhile"));
    case StoreResult::Locked:
    case StoreResult::Failed:
    case StoreResult::Replaced:
        break;
    }
    return storeFailure(what + m_storeReason);
}
