#include "sitecursor.h"

#include <algorithm>

SiteCursor::SiteCursor(const QVector<SiteRecord>& records) : m_records(records) {}

void SiteCursor::setCurrentRow(int row)
{
    if (row < 0 || row >= int(m_records.size()))
        row = -1;
    if (row == m_row)
        return;
    m_row = row;
    emit currentRowChanged(m_row);
}

void SiteCursor::first()
{
    setCurrentRow(int(m_records.size()) > 0 ? 0 : -1);
}

void SiteCursor::next()
{
    setCurrentRow(m_row < 0 ? -1 : m_row + 1);
}

void SiteCursor::previous()
{
    // The navigator stays on the first record rather than leaving the list.
    if (m_row > 0)
        setCurrentRow(m_row - 1);
}

void SiteCursor::last()
{
    setCurrentRow(int(m_records.size()) - 1);
}

bool SiteCursor::atEnd() const
{
    return m_row < 0 || m_row >= int(m_records.size());
}

QVariant SiteCursor::fieldValue(const QString& name) const
{
    const SiteRecord::Field field = SiteRecord::fieldFromName(name);
    if (atEnd() || field == SiteRecord::FieldCount)
        return {};
    return m_records.at(m_row).value(field);
}

int SiteCursor::keptRow(const QVector<SiteRecord>& records, bool* currentGone) const
{
    if (onNew()) {
        if (currentGone)
            *currentGone = false;
        return NewRow;
    }
    if (atEnd())
        return -1;
    // Records stand in rowid order, so when the current one is gone the first with a larger
    // rowid is the one that followed it.
    const qint64 currentId = m_records.at(m_row).rowId;
    const auto at = std::lower_bound(records.cbegin(), records.cend(), currentId,
                                     [](const SiteRecord& r, qint64 id) { return r.rowId < id; });
    if (currentGone)
        *currentGone = at == records.cend() || at->rowId != currentId;
    return at != records.cend() ? int(at - records.cbegin()) : -1;
}
