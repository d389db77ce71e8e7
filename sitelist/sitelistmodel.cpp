/*
 * Presents a SiteList as a flat table without keeping a copy of it. The list's paired signals
 * drive the begin and end calls an item model owes its views, and each cell is read from the list
 * on demand. Edits go the other way, through setData to SiteList::setField, and a changed record
 * comes back as dataChanged. Only a reference to the list is held, so the list must outlive the
 * model's use.
 */
#include "sitelistmodel.h"

#include "sitelist.h"

SiteListModel::SiteListModel(SiteList& sites, QObject* parent)
    : QAbstractTableModel(parent), m_sites(sites)
{
    // With both objects in one thread these slots run inside the emit, so the begin call is done
    // before the records change. A queued connection would lose that order.
    connect(&m_sites, &SiteList::aboutToReload, this, &SiteListModel::beginResetModel);
    connect(&m_sites, &SiteList::reloaded, this, &SiteListModel::endResetModel);
    connect(&m_sites, &SiteList::aboutToAdd, this,
            [this](int first, int last) { beginInsertRows({}, first, last); });
    connect(&m_sites, &SiteList::added, this, &SiteListModel::endInsertRows);
    connect(&m_sites, &SiteList::aboutToRemove, this,
            [this](int row) { beginRemoveRows({}, row, row); });
    connect(&m_sites, &SiteList::removed, this, &SiteListModel::endRemoveRows);
    connect(&m_sites, &SiteList::recordChanged, this, [this](int row) {
        // The signal names no field, so the whole row is refreshed, columns 0 to 3. The check
        // state role is included or check boxes would go stale.
        emit dataChanged(index(row, 0), index(row, SiteRecord::FieldCount - 1),
                         {Qt::DisplayRole, Qt::EditRole, Qt::CheckStateRole});
    });
}

int SiteListModel::rowCount(const QModelIndex& parent) const
{
    // A cell has no children, so a valid parent gives 0.
    return parent.isValid() ? 0 : m_sites.count();
}

int SiteListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : SiteRecord::FieldCount;
}

QVariant SiteListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_sites.count())
        return {};
    const auto field = SiteRecord::Field(index.column());
    QVariant value = m_sites.record(index.row()).value(field);
    const bool yesNo = SiteRecord::isYesNo(field);
    // A field without a value converts to false and shows as unchecked, while the display role
    // still returns the null variant.
    if (role == Qt::CheckStateRole && yesNo)
        return value.toBool() ? Qt::Checked : Qt::Unchecked;
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return value;
    return {};
}

QVariant SiteListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        return SiteRecord::fieldName(SiteRecord::Field(section));
    return section + 1;
}

Qt::ItemFlags SiteListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
    const auto field = SiteRecord::Field(index.column());
    if (SiteRecord::isYesNo(field))
        result |= Qt::ItemIsUserCheckable;
    return result;
}

bool SiteListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.row() >= m_sites.count())
        return false;
    const auto field = SiteRecord::Field(index.column());
    // Only Qt::Checked, numerically 2, stores Yes; a partial state, 1, would store No.
    if (role == Qt::CheckStateRole && SiteRecord::isYesNo(field))
        return m_sites.setField(index.row(), field, value.toInt() == Qt::Checked);
    if (role == Qt::EditRole)
        return m_sites.setField(index.row(), field, value);
    return false;
}
