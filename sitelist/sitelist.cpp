#include "sitelist.h"

#include <QAtomicInt>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>

namespace {
// Another program may hold the list; wait this long on its lock before giving up.
constexpr int BusyTimeoutMs = 5000;
QAtomicInt connectionCounter;
} // namespace

SiteList::SiteList(QObject* parent) : QAbstractTableModel(parent)
{
    m_connection =
        QStringLiteral("pagelark-sitelist-%1").arg(connectionCounter.fetchAndAddRelaxed(1));
}

SiteList::~SiteList()
{
    if (m_db.isValid()) {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connection);
    }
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
    if (m_db.isValid()) {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connection);
    }
    return false;
}

bool SiteList::storeFailure(const QString& message)
{
    m_error = message;
    emit storeFailed(message);
    return false;
}

bool SiteList::open(const QString& databasePath, const QString& tableName)
{
    beginResetModel();
    m_records.clear();
    m_current = -1;
    endResetModel();
    m_path = databasePath;
    m_table = tableName;
    m_error.clear();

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
    probe.close();
    static const QByteArray sqliteHeader("SQLite format 3\0", 16);
    if (!header.isEmpty() && header != sqliteHeader)
        return fail(QStringLiteral("%1: is not an SQLite database").arg(databasePath));

    // mode=rw never creates the file, and falls back to reading alone on a write-protected one.
    QUrl uri = QUrl::fromLocalFile(info.absoluteFilePath());
    uri.setQuery(QStringLiteral("mode=rw"));
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    m_db.setDatabaseName(uri.toString(QUrl::FullyEncoded));
    m_db.setConnectOptions(
        QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
    if (!m_db.open())
        return fail(
            QStringLiteral("%1: cannot be opened: %2").arg(databasePath, m_db.lastError().text()));

    QSqlQuery columns(m_db);
    if (!columns.exec(QStringLiteral("PRAGMA table_info(%1)").arg(quotedTable()))) {
        const QString reason = columns.lastError().databaseText();
        if (reason.contains(QLatin1String("not a database")))
            return fail(QStringLiteral("%1: is not an SQLite database").arg(databasePath));
        if (reason.contains(QLatin1String("locked")) || reason.contains(QLatin1String("busy")))
            return fail(
                QStringLiteral("%1: is locked by another program: %2").arg(databasePath, reason));
        return fail(QStringLiteral("%1: cannot be read: %2").arg(databasePath, reason));
    }
    bool present[SiteRecord::FieldCount] = {};
    bool anyColumn = false;
    while (columns.next()) {
        anyColumn = true;
        const SiteRecord::Field field = SiteRecord::fieldFromName(columns.value(1).toString());
        if (field != SiteRecord::FieldCount)
            present[field] = true;
    }
    columns.finish();
    if (!anyColumn)
        return fail(QStringLiteral("%1: has no table %2").arg(databasePath, tableName));
    for (int f = 0; f < SiteRecord::FieldCount; ++f) {
        if (!present[f])
            return fail(
                QStringLiteral("%1: table %2 has no field %3")
                    .arg(databasePath, tableName, SiteRecord::fieldName(SiteRecord::Field(f))));
    }

    if (!loadRecords())
        return false;
    first();
    return true;
}

bool SiteList::loadRecords()
{
    // OutFile once more as its stored bytes, which reading it as text would change.
    const QString sql =
        QStringLiteral("SELECT rowid, %1, CAST(%3 AS BLOB) FROM %2 ORDER BY rowid")
            .arg(fieldColumns(), quotedTable(), quoted(SiteRecord::fieldName(SiteRecord::OutFile)));

    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.exec(sql))
        return fail(QStringLiteral("%1: table %2 cannot be read: %3")
                        .arg(m_path, m_table, query.lastError().databaseText()));
    QVector<SiteRecord> records;
    while (query.next()) {
        SiteRecord record;
        record.rowId = query.value(0).toLongLong();
        for (int f = 0; f < SiteRecord::FieldCount; ++f)
            record.setFromStored(SiteRecord::Field(f), query.value(f + 1));
        if (record.outFileBytes)
            record.outFileBytes = query.value(SiteRecord::FieldCount + 1).toByteArray();
        records.append(std::move(record));
    }
    if (query.lastError().isValid())
        return fail(QStringLiteral("%1: table %2 cannot be read: %3")
                        .arg(m_path, m_table, query.lastError().databaseText()));
    beginResetModel();
    m_records = std::move(records);
    endResetModel();
    return true;
}

void SiteList::setCurrentRow(int row)
{
    if (row < 0 || row >= count())
        row = -1;
    if (row == m_current)
        return;
    m_current = row;
    emit currentRowChanged(m_current);
}

void SiteList::first()
{
    setCurrentRow(count() > 0 ? 0 : -1);
}

void SiteList::next()
{
    setCurrentRow(m_current < 0 ? -1 : m_current + 1);
}

void SiteList::previous()
{
    // The navigator stays on the first record rather than leaving the list.
    if (m_current > 0)
        setCurrentRow(m_current - 1);
}

void SiteList::last()
{
    setCurrentRow(count() - 1);
}

bool SiteList::atEnd() const
{
    return m_current < 0 || m_current >= count();
}

QVariant SiteList::fieldValue(const QString& name) const
{
    const SiteRecord::Field field = SiteRecord::fieldFromName(name);
    if (atEnd() || field == SiteRecord::FieldCount)
        return {};
    return m_records.at(m_current).value(field);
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

bool SiteList::addBlank()
{
    QSqlQuery insert(m_db);
    if (!insert.exec(QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(quotedTable())))
        return storeFailure(QStringLiteral("%1: a record cannot be added: %2")
                                .arg(m_path, insert.lastError().databaseText()));
    SiteRecord record;
    record.rowId = insert.lastInsertId().toLongLong();

    // Column defaults of the table may have filled something in; show what was stored.
    const QString sql =
        QStringLiteral("SELECT %1 FROM %2 WHERE rowid = ?").arg(fieldColumns(), quotedTable());
    QSqlQuery readBack(m_db);
    readBack.prepare(sql);
    readBack.addBindValue(record.rowId);
    if (readBack.exec() && readBack.next()) {
        for (int f = 0; f < SiteRecord::FieldCount; ++f)
            record.setFromStored(SiteRecord::Field(f), readBack.value(f));
    }

    const int row = count();
    beginInsertRows({}, row, row);
    m_records.append(record);
    endInsertRows();
    setCurrentRow(row);
    return true;
}

bool SiteList::appendRecords(const QVector<SiteRecord>& records)
{
    if (!m_db.transaction())
        return storeFailure(QStringLiteral("%1: cannot start a transaction: %2")
                                .arg(m_path, m_db.lastError().databaseText()));
    const QString sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (?, ?, ?, ?)")
                            .arg(quotedTable(), fieldColumns());
    QSqlQuery insert(m_db);
    insert.prepare(sql);
    QVector<SiteRecord> added;
    added.reserve(records.size());
    for (const SiteRecord& record : records) {
        for (int f = 0; f < SiteRecord::FieldCount; ++f) {
            const auto field = SiteRecord::Field(f);
            insert.addBindValue(SiteRecord::toStored(field, record.value(field)));
        }
        if (!insert.exec()) {
            const QString reason = insert.lastError().databaseText();
            m_db.rollback();
            return storeFailure(
                QStringLiteral("%1: records cannot be added: %2").arg(m_path, reason));
        }
        SiteRecord stored = record;
        stored.rowId = insert.lastInsertId().toLongLong();
        added.append(stored);
    }
    if (!m_db.commit()) {
        const QString reason = m_db.lastError().databaseText();
        m_db.rollback();
        return storeFailure(QStringLiteral("%1: records cannot be added: %2").arg(m_path, reason));
    }
    if (!added.isEmpty()) {
        beginInsertRows({}, count(), count() + int(added.size()) - 1);
        m_records += added;
        endInsertRows();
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
    const QString connection =
        QStringLiteral("pagelark-create-%1").arg(connectionCounter.fetchAndAddRelaxed(1));
    bool created = false;
    QString reason;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(databasePath);
        if (db.open()) {
            QSqlQuery query(db);
            created = query.exec(QStringLiteral(
                "CREATE TABLE Sites (URL TEXT, OutFile TEXT, Append INTEGER, StripHTML INTEGER)"));
            if (!created)
                reason = query.lastError().databaseText();
            db.close();
        } else {
            reason = db.lastError().driverText();
        }
    }
    QSqlDatabase::removeDatabase(connection);
    if (!created) {
        if (QFileInfo(databasePath).size() == 0)
            QFile::remove(databasePath); // only the empty file this call made
        return failWith(QStringLiteral("%1: cannot be created: %2").arg(databasePath, reason));
    }
    return true;
}

bool SiteList::removeCurrent()
{
    if (atEnd())
        return true;
    const int row = m_current;
    QSqlQuery remove(m_db);
    remove.prepare(QStringLiteral("DELETE FROM %1 WHERE rowid = ?").arg(quotedTable()));
    remove.addBindValue(m_records.at(row).rowId);
    if (!remove.exec())
        return storeFailure(
            QStringLiteral("%1: record %2 cannot be deleted: %3")
                .arg(m_path, QString::number(row + 1), remove.lastError().databaseText()));
    m_current = -1;
    beginRemoveRows({}, row, row);
    m_records.removeAt(row);
    endRemoveRows();
    emit currentRowChanged(-1);
    return true;
}

int SiteList::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : count();
}

int SiteList::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : SiteRecord::FieldCount;
}

QVariant SiteList::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const auto field = SiteRecord::Field(index.column());
    const QVariant value = m_records.at(index.row()).value(field);
    const bool yesNo = SiteRecord::isYesNo(field);
    if (role == Qt::CheckStateRole && yesNo)
        return value.toBool() ? Qt::Checked : Qt::Unchecked;
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return value;
    return {};
}

QVariant SiteList::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        return SiteRecord::fieldName(SiteRecord::Field(section));
    return section + 1;
}

Qt::ItemFlags SiteList::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
    const auto field = SiteRecord::Field(index.column());
    if (SiteRecord::isYesNo(field))
        result |= Qt::ItemIsUserCheckable;
    return result;
}

bool SiteList::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.row() >= count())
        return false;
    const auto field = SiteRecord::Field(index.column());
    const bool yesNo = SiteRecord::isYesNo(field);
    QVariant stored;
    if (role == Qt::CheckStateRole && yesNo)
        stored = SiteRecord::toStored(field, value.toInt() == Qt::Checked);
    else if (role == Qt::EditRole)
        stored = SiteRecord::toStored(field, value);
    else
        return false;

    SiteRecord& record = m_records[index.row()];
    SiteRecord edited = record;
    edited.setFromStored(field, stored);
    // Writing the same value again would only turn a stored -1 into 1.
    if (edited.value(field) == record.value(field) &&
        edited.value(field).isNull() == record.value(field).isNull())
        return true;

    QSqlQuery update(m_db);
    update.prepare(QStringLiteral("UPDATE %1 SET %2 = ? WHERE rowid = ?")
                       .arg(quotedTable(), quoted(SiteRecord::fieldName(field))));
    update.addBindValue(stored);
    update.addBindValue(record.rowId);
    if (!update.exec())
        return storeFailure(QStringLiteral("%1: field %2 of record %3 cannot be saved: %4")
                                .arg(m_path, SiteRecord::fieldName(field),
                                     QString::number(index.row() + 1),
                                     update.lastError().databaseText()));
    record = edited;
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole, Qt::CheckStateRole});
    return true;
}
