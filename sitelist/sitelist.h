#pragma once

#include "coreexport.h"
#include "sitecursor.h"
#include "siterecord.h"
#include "sqlitestatement.h"

#include <QObject>
#include <QVector>

#include <memory>

struct sqlite3;

// The open table Sites, and the one cursor on its records (cursor()). Every write reaches the file
// at once. Other programs may change the file meanwhile: refreshIfChanged() takes their changes in,
// and no write lands on a record that is no longer the one this list holds. Each change to the
// records held is told before and after it happens, as an item model needs it
// (SiteListModel shows them as one).
class PAGELARK_CORE_EXPORT SiteList : public QObject {
    Q_OBJECT
public:
    enum class StoreResult {
        Stored,
        Locked,  // another program holds the file; nothing was stored
        Changed, // another program changed the record; nothing was stored
        Removed, // another program deleted the record; nothing was stored
        Failed,  // the store refused it; errorString() says why
        // Another file has taken the list's name and the list keeps the one it has (a run
        // reads it): nothing was stored, and the store is to be made once the list follows.
        Replaced,
    };

    explicit SiteList(QObject* parent = nullptr);
    ~SiteList() override;

    // Opens an existing database file and its table; creates nothing and changes nothing. On a
    // filesystem that refuses locks the list is read without them, and every change is refused
    // (Failed), saying why: nothing could keep another program out meanwhile.
    // Afterwards the cursor is on the first record, or on none when the table is empty.
    bool open(const QString& databasePath, const QString& tableName);
    QString errorString() const { return m_error; }
    // SQLite's own check of the open file (PRAGMA quick_check): empty when it finds nothing
    // wrong, else its first findings on one line. For a list whose records look wrong (a
    // record without URL is what a file cut short by a crash often reads as).
    QString damage() const;
    QString fileName() const { return m_path; }
    // How long later statements wait on another program's lock before giving up.
    void setBusyTimeout(int milliseconds);

    // Reloads the records when another program has committed a change to the file since they
    // were read (one cheap query otherwise). The current record stays current by its rowid;
    // when it is gone, the record that followed it becomes current. True when reloaded.
    bool refreshIfChanged();

    // Whether the file under the list's name is another one than the list has open (by
    // device and inode): renamed over it (mv, rsync, a sync tool). A name that holds no file
    // for the moment is no other file.
    bool replacedOnDisk() const;
    // Opens the file that now holds the list's name when it is another one, keeping the
    // current record by rowid as a reload does; true when it did. When the new file cannot be
    // opened the list keeps the one it has, and errorString() says why.
    bool reopenIfReplaced();
    // Whether a store follows the list's name to another file (reopens it, and stores by the
    // same rules into its record) or waits (Replaced) while the list keeps the file it has.
    // The window's list follows between runs; a run keeps the list it began with.
    void setFollowsReplacement(bool follows) { m_followsReplacement = follows; }

    // The one current record, shared by all who show or walk this list.
    SiteCursor& cursor() { return m_cursor; }
    const SiteCursor& cursor() const { return m_cursor; }

    int count() const { return int(m_records.size()); }
    const SiteRecord& record(int row) const { return m_records.at(row); }
    // The row that holds `rowId`, or -1; `hint` is where it is expected to be.
    int rowOf(qint64 rowId, int hint = -1) const;

    // Writes the fields in which `wanted` differs from `shown` to the record shown.rowId, but
    // only while the file still holds `shown` there, all four fields alike. On Changed and
    // Removed the records are reloaded, so that they show the file as it now is.
    StoreResult store(const SiteRecord& shown, const SiteRecord& wanted);
    // Stores `value` (as typed: text, or a bool for Append and StripHTML) in one field of the
    // record at `row`, as store() would; false with errorString() saying why it was not saved.
    bool setField(int row, SiteRecord::Field field, const QVariant& value);

    // Stores `wanted` as a new record at the end, with the fields that hold a value (the others
    // take the table's defaults); `rowId` gets its rowid. On Locked and Failed nothing is stored.
    StoreResult insert(const SiteRecord& wanted, qint64* rowId = nullptr);
    // Adds records at the end in one transaction: all of them or, on failure, none.
    bool appendRecords(const QVector<SiteRecord>& records);

    // The errno with which the filesystem holding the file `path` refuses locks (ENOLCK, ...),
    // or 0 when it keeps them or the file cannot be opened. SQLite takes a refused lock for
    // another program's and waits its whole busy time on it; this test of a lock takes none.
    static int lockRefusal(const QString& path);
    // SQLite's way to a file without any lock (all its lock calls do nothing): only for
    // reading a file on such a filesystem, where nothing is written.
    static constexpr const char* LocklessVfs = "unix-none";

    // Creates a new site list file holding an empty table Sites; refuses an existing file.
    static bool createFile(const QString& databasePath, QString* error);
    // Deletes the current record; with none current it does nothing. Afterwards none is current.
    // When another program has changed or deleted the record meanwhile, nothing is deleted,
    // the records are reloaded and errorString() says so.
    bool removeCurrent();
    // Deletes the record at `row` as removeCurrent() does; the cursor stays on its own record,
    // or on none when it was this one.
    bool removeRecord(int row);

signals:
    // All records are about to be replaced, and have been.
    void aboutToReload();
    void reloaded();
    // Records `first` to `last` are about to be added at the end, and have been.
    void aboutToAdd(int first, int last);
    void added();
    // The record at `row` is about to be removed, and has been.
    void aboutToRemove(int row);
    void removed();
    // The fields of the record at `row` changed.
    void recordChanged(int row);
    // refreshIfChanged() took in another program's changes; `currentGone` when the record that
    // was current is no longer in the file.
    void changedElsewhere(bool currentGone);
    // reopenIfReplaced() opened the file that took the list's name; `currentGone` as above.
    void reopened(bool currentGone);

private:
    bool fail(const QString& message);
    void close();
    bool storeFailure(const QString& message);
    // Before a write: false when the file under the list's name is another and the list does
    // not follow it (the write would reach a file no longer in the list's place).
    bool followIfReplaced();
    // Reads all records, keeping the current one by rowid (`currentGone` when it is gone).
    bool loadRecords(bool* currentGone = nullptr);
    bool readDataVersion(qint64* version);
    // Reloads and keeps the current record by rowid; false when the reload failed. Sets
    // `currentGone` when that record is no longer in the file.
    bool reloadKeepingCurrent(bool* currentGone = nullptr);
    // The stored fields of the record `rowId`: false when there is none (or the read failed,
    // then with *failed set).
    bool readStored(qint64 rowId, SiteRecord* record, SqliteStatement::Error* failed);
    // Plain words for why a statement failed; a lock reads as such.
    static QString reasonOf(const SqliteStatement::Error& error);
    static bool isLocked(const SqliteStatement::Error& error);
    // Why no change is made on a filesystem that refuses locks (with `error`, its errno).
    static QString locklessReason(int error);
    // On such a filesystem, fails the change `what` (may be empty) saying why: true then.
    bool refuseLockless(const QString& what);
    QString quotedTable() const;
    static QString quoted(const QString& identifier);
    // The four fields' columns, quoted, in SiteRecord::Field order.
    static QString fieldColumns();
    // The fields and OutFile's stored bytes, as every read of whole records selects them, and
    // the record read from them (starting at column `first`).
    static QString recordColumns();
    static void readRecord(const SqliteStatement& query, int first, SiteRecord* record);

    sqlite3* m_db = nullptr;
    std::unique_ptr<SqliteStatement> m_dataVersionQuery;
    QString m_path;
    QString m_table;
    QString m_error;
    QString m_storeReason; // why the last store failed, in plain words
    QString m_rowId = QStringLiteral("rowid");
    QVector<SiteRecord> m_records;
    SiteCursor m_cursor{m_records}; // after the records it walks
    qint64 m_dataVersion = -1;
    int m_locklessError = 0;  // the filesystem refuses locks with this errno: read only
    int m_busyTimeoutMs = -1; // as set; the default until then
    // The file open, as its name led to it when it was opened.
    quint64 m_device = 0;
    quint64 m_inode = 0;
    bool m_followsReplacement = false;
};
