#pragma once

#include "coreexport.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

class SqliteStatement;
struct SiteRecord;
struct sqlite3;

// Each record's last result, kept by the run in a file of its own beside the list (the list's
// name with "-state" after it), never in the list: other programs read the list, and every
// commit to it makes the window read it again. A result belongs to a record by its row id and
// its four fields as they were when it was tried, so that a record edited, or deleted and its
// row id given to another, shows none. Results are written in batches, not one commit a record.
class PAGELARK_CORE_EXPORT LastResults {
public:
    enum Outcome { Written, Unchanged, Failed };

    // A file's identity, as a later run finds it unchanged or not.
    struct FileIdentity {
        qint64 device = 0;
        qint64 inode = 0;
        qint64 size = -1;
        qint64 mtimeNs = 0;
        bool operator==(const FileIdentity&) const = default;
    };

    struct Result {
        // The record as it was tried.
        qint64 rowId = 0;
        std::optional<QString> url;
        std::optional<QByteArray> outFile;
        std::optional<bool> append;
        std::optional<bool> strip;

        qint64 triedAtMs = 0; // since the epoch
        Outcome outcome = Failed;
        qint64 size = 0; // bytes written
        QString reason;  // why it failed
        int httpStatus = 0;
        qint64 durationMs = 0;
        // For a replaced page: what its server sent to tell its version, and the output file
        // as the write left it.
        QByteArray etag;
        QByteArray lastModified;
        FileIdentity file;
        qint64 wholeAtMs = 0; // when the page last came whole
    };

    // Results of this many records at most wait in memory, and none longer than the interval.
    static constexpr int BatchSize = 256;
    static constexpr int BatchIntervalMs = 2000;
    // A page is fetched whole at least this often, whatever its server says: a date that
    // cannot tell two versions a second apart may otherwise hold a copy back for ever.
    static constexpr qint64 WholeFetchAgeMs = qint64(24) * 60 * 60 * 1000;

    LastResults();
    ~LastResults();
    LastResults(const LastResults&) = delete;
    LastResults& operator=(const LastResults&) = delete;

    // The state file of the list at `listPath`.
    static QString fileNameFor(const QString& listPath);
    // Opens the state of the list at `listPath` for a run, making it (with the list's owner and
    // permissions) when there is none. False when no state can be kept: why() says why, and the
    // run goes on without.
    bool openForRun(const QString& listPath);
    // Opens the state to read only; false when there is none (why() says why).
    bool openToRead(const QString& listPath);
    bool isOpen() const { return m_db != nullptr; }
    // Why no results, or only older ones, can be had, with the way to mend it; empty when all
    // is well.
    QString why() const { return m_why; }
    // The state cannot be used as it is (no file, damaged, of another shape, not writable by
    // this user, its folder not writable): a record without a result may have been tried.
    // False when all is well, or when no run has made the state yet.
    bool troubled() const { return m_troubled; }
    // Why a run of this user could not store results beside the list at `listPath`, with the
    // way to mend it; empty when it could.
    static QString keepingTrouble(const QString& listPath);

    // The record's last result, when it was tried as it stands now.
    std::optional<Result> of(const SiteRecord& record) const;
    // The header line that asks the record's server for its page only if it changed since it
    // last came whole, or empty when it must come whole: an appending record, a record tried
    // otherwise last time, a file that is no longer as that write left it, no validators, or
    // a whole page too long ago. A strong ETag is asked for before a date.
    QByteArray conditionFor(const SiteRecord& record) const;
    // Keeps `result`: in memory first, written with its batch.
    void keep(const Result& result);
    // Writes what is kept in memory; false (why() says why) when it cannot be.
    bool flush();

    // The result in a few words for a person: "written 14 KB", "failed: ...".
    static QString describe(const Result& result);
    // The result as a line that names its time: "Last retrieved 18 Dec 16:00, 14 kB",
    // "Last checked 19 Dec 05:45: unchanged (last retrieved 18 Dec 16:00)",
    // "Last try 18 Dec 16:00 failed: ...".
    static QString notice(const Result& result);
    static FileIdentity identityOf(const QByteArray& fileName);
    // A validator as a header may carry it, and so as it may be sent back: an entity tag
    // ("...", or W/"..." when weak, of visible characters but the quote, or bytes from 0x80),
    // and a date in one of HTTP's three forms. Anything else is never kept nor sent.
    static bool isEntityTag(const QByteArray& value);
    static bool isHttpDate(const QByteArray& value);

private:
    bool open(const QString& listPath, bool create);
    // The stored result of the row, whichever record it was tried as.
    std::optional<Result> read(qint64 rowId) const;
    // For a run: the stored results of the rows from `rowId` on, a batch of them, into
    // m_looked; the rows from `rowId` to the last one read have no other result stored.
    void readAhead(qint64 rowId) const;
    static Result resultAt(const SqliteStatement& row, int first, qint64 rowId);
    bool failWith(const QString& why, bool troubled);

    sqlite3* m_db = nullptr;
    mutable std::unique_ptr<SqliteStatement> m_select; // a record's result, by row id
    // A run's lookups, kept until the record's new result is: the run looks each record up
    // ahead and again at its turn, and no other program writes the state while it runs. None
    // (no row) is kept too.
    mutable QHash<qint64, std::optional<Result>> m_looked;
    mutable std::unique_ptr<SqliteStatement> m_selectAhead; // the results from a row id on
    // The rows whose stored results are all in m_looked, until results are written.
    mutable qint64 m_readFrom = 0;
    mutable qint64 m_readTo = -1;
    bool m_forRun = false;
    QString m_why;
    bool m_troubled = false;
    QString m_listPath;
    QList<Result> m_pending;
    QElapsedTimer m_sinceFlush;
};
