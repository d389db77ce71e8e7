/*
 * Wraps the life of a single SQLite statement: it is prepared on construction, given its
 * parameters in order, stepped row by row or to its end, and finalized on destruction. The first
 * failure is kept in m_error and bars further steps until rewind() clears it; without a prepared
 * statement rewind() changes nothing. m_nextBind and m_done carry the position between calls, so a
 * statement can be bound and run again without preparing it anew.
 */
#include "sqlitestatement.h"

#include <sqlite3.h>

namespace {
QString textOf(const void* utf16)
{
    return utf16 ? QString::fromUtf16(static_cast<const char16_t*>(utf16)) : QString();
}
} // namespace

SqliteStatement::SqliteStatement(sqlite3* db, const QString& sql) : m_db(db)
{
    if (!m_db) {
        m_error = {SQLITE_MISUSE, QStringLiteral("no database is open")};
        return;
    }
    // SQLite takes the length in bytes, two for each UTF-16 unit. The null tail pointer means that
    // text after the first statement is ignored without an error.
    const int code =
        sqlite3_prepare16_v2(m_db, sql.utf16(), int(sql.size() * 2), &m_statement, nullptr);
    if (code != SQLITE_OK)
        fail(code);
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(m_statement);
}

void SqliteStatement::fail(int code)
{
    m_error = errorOf(m_db, code);
}

SqliteStatement::Error SqliteStatement::errorOf(sqlite3* db, int code)
{
    return {code, db ? textOf(sqlite3_errmsg16(db)) : QString()};
}

void SqliteStatement::addBindValue(const QVariant& value)
{
    if (!m_statement)
        return;
    // After a run has ended, the next value goes to parameter 1 again. Older bindings stay in
    // place until overwritten, so a shorter second set leaves the rest of the first.
    if (m_done) {
        m_done = false;
        m_nextBind = 1;
    }
    const int at = m_nextBind++;
    int code = SQLITE_OK;
    // A null string or byte array is no value, as a null variant is.
    const bool null = value.isNull() ||
                      (value.typeId() == QMetaType::QString && value.toString().isNull()) ||
                      (value.typeId() == QMetaType::QByteArray && value.toByteArray().isNull());
    if (null) {
        code = sqlite3_bind_null(m_statement, at);
    } else {
        switch (value.typeId()) {
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            // SQLITE_TRANSIENT makes SQLite copy the bytes, as the local array is gone when the
            // case ends.
            code = sqlite3_bind_blob64(m_statement, at, bytes.constData(),
                                       sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
            break;
        }
        case QMetaType::Int:
        case QMetaType::Bool:
            code = sqlite3_bind_int(m_statement, at, value.toInt());
            break;
        case QMetaType::Double:
            code = sqlite3_bind_double(m_statement, at, value.toDouble());
            break;
        case QMetaType::UInt:
        // A uint above 2147483647 does not fit the 32-bit call, hence 64 bits.
        case QMetaType::LongLong:
            code = sqlite3_bind_int64(m_statement, at, value.toLongLong());
            break;
        default: {
            const QString text = value.toString();
            code = sqlite3_bind_text16(m_statement, at, text.utf16(), int(text.size() * 2),
                                       SQLITE_TRANSIENT);
            break;
        }
        }
    }
    // Keeps the first bind failure: next() and exec() then refuse to run with a value missing.
    if (code != SQLITE_OK && !m_error.isValid())
        fail(code);
}

bool SqliteStatement::next()
{
    if (!m_statement || m_done || m_error.isValid())
        return false;
    const int code = sqlite3_step(m_statement);
    if (code == SQLITE_ROW)
        return true;
    if (code != SQLITE_DONE)
        fail(code);
    // Reset at once: a statement that has ended holds no lock on the file.
    sqlite3_reset(m_statement);
    m_done = true;
    return false;
}

bool SqliteStatement::exec()
{
    if (m_error.isValid())
        return false;
    // Blank or comment-only SQL prepares without an error but gives no statement: nothing to run
    // counts as success.
    if (!m_statement)
        return true;
    int code = SQLITE_ROW;
    while (code == SQLITE_ROW)
        code = sqlite3_step(m_statement);
    if (code != SQLITE_DONE)
        fail(code);
    sqlite3_reset(m_statement);
    m_nextBind = 1;
    m_done = false;
    return code == SQLITE_DONE;
}

void SqliteStatement::rewind()
{
    if (!m_statement)
        return;
    sqlite3_reset(m_statement);
    // sqlite3_reset() alone would keep the bound values for the next run.
    sqlite3_clear_bindings(m_statement);
    m_error = {};
    m_nextBind = 1;
    m_done = false;
}

QVariant SqliteStatement::value(int column) const
{
    if (!m_statement)
        return {};
    switch (sqlite3_column_type(m_statement, column)) {
    case SQLITE_INTEGER:
        return QVariant(qlonglong(sqlite3_column_int64(m_statement, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(m_statement, column));
    case SQLITE_BLOB:
        // A zero-length blob comes without a pointer: an empty, null byte array.
        return QVariant(
            QByteArray(static_cast<const char*>(sqlite3_column_blob(m_statement, column)),
                       sqlite3_column_bytes(m_statement, column)));
    case SQLITE_NULL:
        return QVariant(QMetaType::fromType<QString>());
    default: {
        const auto* text = static_cast<const QChar*>(sqlite3_column_text16(m_statement, column));
        // SQLite counts bytes, QString counts UTF-16 units: 10 bytes make 5.
        return QString(text, sqlite3_column_bytes16(m_statement, column) / int(sizeof(QChar)));
    }
    }
}

bool SqliteStatement::exec(sqlite3* db, const QString& sql, Error* error)
{
    SqliteStatement statement(db, sql);
    const bool done = statement.exec();
    if (error)
        *error = statement.error();
    return done;
}
