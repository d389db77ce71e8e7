#pragma once

#include "coreexport.h"
#include "sitelist.h"
#include "waitingedits.h"

#include <QObject>

// The records added with "Add", before they are stored. Adding one writes nothing: the cursor
// goes onto it (SiteCursor::NewRow), and it reaches the file with its first store, so that no
// run ever meets it blank. Each add makes another, known by its key; one left without a store
// is simply gone. A store that meets a lock waits (WaitingEdits) and later stores join it.
class PAGELARK_CORE_EXPORT NewRecords : public QObject {
    Q_OBJECT
public:
    NewRecords(SiteList& sites, WaitingEdits& waiting, QObject* parent = nullptr);
    ~NewRecords() override;

    // Makes a new record current without writing anything.
    void addNew();
    // Which new record the cursor is on, or 0 when it is on none.
    qint64 newKey() const { return m_sites.cursor().onNew() ? m_newKey : 0; }
    // Stores the new record `key` as a record at the end, with the fields that hold a value in
    // `wanted` (the others take the table's defaults); `rowId` gets its rowid. While the
    // cursor is still on that new record it moves to the stored one.
    SiteList::StoreResult storeNew(qint64 key, const SiteRecord& wanted, qint64* rowId = nullptr)
    {
        return m_waiting.storeNew(key, wanted, rowId);
    }
    // The values waiting to be stored for the new record `key`, or null.
    const SiteRecord* waitingNew(qint64 key) const { return m_waiting.waitingNew(key); }
    // The new record `key` is not kept: a store of it that waits is dropped.
    void forgetNew(qint64 key) { m_waiting.forgetNew(key); }

signals:
    // The new record `key` is stored now, as the record `rowId`: told before the cursor moves
    // to it, so that what is still typed there goes on as an edit of that record.
    void newStored(qint64 key, qint64 rowId);

private:
    void stored(qint64 key, qint64 rowId);

    SiteList& m_sites;
    WaitingEdits& m_waiting;
    qint64 m_newKey = 0; // the last new record made by addNew()
};
