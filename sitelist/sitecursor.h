#pragma once

#include "coreexport.h"
#include "siterecord.h"

#include <QObject>
#include <QVector>

// The one current record of a site list, which the window and the run share: the run moves
// it from record to record, and the window shows the record it is on. Rows count from 0; -1
// (past the end) means none, and NewRow the new record added in the window, which is not in
// the list until its first field is stored: no stored record is current then either
// (atEnd()). It walks the list's records, which the list (SiteList) holds and
// changes; the list moves it too, as they change: across a reload it stays on its record by
// rowid, or moves to the record that followed it when that one is gone.
class PAGELARK_CORE_EXPORT SiteCursor : public QObject {
    Q_OBJECT
public:
    static constexpr int NewRow = -2;

    explicit SiteCursor(const QVector<SiteRecord>& records);

    void first();
    void next();
    void previous();
    void last();
    bool atEnd() const;
    bool onNew() const { return m_row == NewRow; }
    int currentRow() const { return m_row; }
    // Any row, or -1 for none; anything out of range means none.
    void setCurrentRow(int row);
    // Onto a new record (NewRecords makes them), told even when it was on one already: that
    // one is left.
    void toNew()
    {
        m_row = NewRow;
        tell();
    }

    // The named field of the current record: a null variant when there is no value or no
    // current record, else a QString (URL, OutFile) or a bool (Append, StripHTML).
    QVariant fieldValue(const QString& name) const;

signals:
    void currentRowChanged(int row);

private:
    friend class SiteList;
    // The row in `records` (which stand in rowid order) that is current once they replace
    // the list's: the current record by its rowid, or the one that followed it, or none; the
    // new record stays current.
    // Sets `currentGone` when the current record is not among them.
    int keptRow(const QVector<SiteRecord>& records, bool* currentGone) const;
    // Moves without telling, while the list's records change under it; tell() tells once the
    // change is complete.
    void place(int row) { m_row = row; }
    void tell() { emit currentRowChanged(m_row); }

    const QVector<SiteRecord>& m_records;
    int m_row = -1;
};
