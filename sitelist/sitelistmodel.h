#pragma once

#include "coreexport.h"

#include <QAbstractTableModel>

class SiteList;

// The records of a site list as an item model, one column per field in SiteRecord::Field
// order, for the window to bind to. It holds nothing of its own: it shows the list's records
// as they stand and follows the list's changes, and an edit made through setData reaches the
// file at once, as SiteList::setField() stores it.
class PAGELARK_CORE_EXPORT SiteListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit SiteListModel(SiteList& sites, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

private:
    SiteList& m_sites;
};
