#pragma once

#include <QString>
#include <QVariant>

struct sqlite3;
struct sqlite3_stmt;

// One prepared SQLite statement, finalized when it goes. Values cross as QVariants: a column
// reads as qlonglong (INTEGER), double (REAL), QString (TEXT), QByteArray (BLOB) or a null
// QString variant (NULL); a bound value is stored as its type says: a null variant, a null
// string or byte array as NULL, int, bool, uint and qlonglong as INTEGER, double as REAL, a byte
// array as BLOB, anything else as its text.
class SqliteStatement {
public:
    // Why a statement failed: SQLite's result code (0 for none) and its message.
    struct Error {
        int code = 0;
        QString text;
        bool isValid() const { return code != 0; }
        // The primary result code, without the extended part.
        int primary() const { return code & 0xff; }
    };

    // Prepares `sql` (one statement) on `db`; a failure shows in error() and every later step
    // fails with it.
    SqliteStatement(sqlite3* db, const QString& sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // Binds the values in turn, from the first parameter on; after a run, binding starts over
    // at the first.
    void addBindValue(const QVariant& value);
    // Takes the next row: true on a row, false at the end and on failure (error() says which).
    bool next();
    // Runs the statement to its end, ready to be bound and run again: false on failure.
    bool exec();
    // Makes the statement ready to run again from its start, with its bindings and any failure
    // of the last run forgotten (one that could not be prepared stays failed).
    void rewind();
    QVariant value(int column) const;
    const Error& error() const { return m_error; }

    // Runs one statement that returns nothing wanted.
    static bool exec(sqlite3* db, const QString& sql, Error* error = nullptr);
    // The connection's last error, with `code` as the result code.
    static Error errorOf(sqlite3* db, int code);

private:
    void fail(int code);

    sqlite3* m_db;
    sqlite3_stmt* m_statement = nullptr;
    Error m_error;
    int m_nextBind = 1;
    bool m_done = false; // stepped to its end or failed: the next bind or step starts over
};
