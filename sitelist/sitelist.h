#pragma once

#include "siterecord.h"

#include <QAbstractTableModel>
#include <QSqlDatabase>
#include <QVector>

// The open table Sites with its one shared cursor. The records also form an item model (one
// column per field, in SiteRecord::Field order) that the window binds its fields to; every
// edit made through setData reaches the file at once.
class SiteList : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit SiteList(QObject* parent = nullptr);
    ~SiteList() override;

    // Opens an existing database file and its table; creates nothing and changes nothing.
    // Afterwards the first record is current, or none when the table is empty.
    bool open(const QString& databasePath, const QString& tableName);
    QString errorString() const { return m_error; }
    QString fileName() const { return m_path; }

    void first();
    void next();
    void previous();
    void last();
    bool atEnd() const;
    int currentRow() const { return m_current; }
    // Any row, or -1 for none; anything out of range means none.
    void setCurrentRow(int row);

    // The named field of the current record: a null variant when there is no value or no
    // current record, else a QString (URL, OutFile) or a bool (Append, StripHTML).
    QVariant fieldValue(const QString& name) const;

    int count() const { return int(m_records.size()); }
    const SiteRecord& record(int row) const { return m_records.at(row); }
    // The row that holds `rowId`, or -1; `hint` is where it is expected to be.
    int rowOf(qint64 rowId, int hint = -1) const;

    bool addBlank();
    // Adds records at the end in one transaction: all of them or, on failure, none.
    bool appendRecords(const QVector<SiteRecord>& records);

    // Creates a new site list file holding an empty table Sites; refuses an existing file.
    static bool createFile(const QString& databasePath, QString* error);
    // Deletes the current record; with none current it does nothing. Afterwards none is current.
    bool removeCurrent();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

signals:
    void currentRowChanged(int row);
    // The store refused an edit, an addition or a deletion; the message says which and why.
    void storeFailed(const QString& message);

private:
    bool fail(const QString& message);
    bool storeFailure(const QString& message);
    bool loadRecords();
    QString quotedTable() const;
    static QString quoted(const QString& identifier);
    // The four fields' columns, quoted, in SiteRecord::Field order.
    static QString fieldColumns();

    QSqlDatabase m_db;
    QString m_connection;
    QString m_path;
    QString m_table;
    QString m_error;
    QVector<SiteRecord> m_records;
    int m_current = -1;
};
