#pragma once

#include "coreexport.h"
#include "sitelist.h"

#include <QObject>
#include <QTimer>
#include <QVector>

// The stores into a site list that met another program's lock, or another file under the
// list's name while the list keeps its own (a run reads it): kept, and made when the lock goes
// or the list follows its name (tried on a timer), oldest first. They are edits of stored
// records, and first stores of records added in the window (NewRecords), known by their key. A
// later store of the same record joins the one that waits, since what holds it is still there:
// no wait on it per keystroke.
class PAGELARK_CORE_EXPORT WaitingEdits : public QObject {
    Q_OBJECT
public:
    explicit WaitingEdits(SiteList& sites, QObject* parent = nullptr);
    ~WaitingEdits() override;

    // As SiteList::store(), but an edit that meets a lock is kept; waitingEditEnded tells what
    // became of it.
    SiteList::StoreResult edit(const SiteRecord& shown, const SiteRecord& wanted);
    // As SiteList::insert() for the new record `key`; newStored tells when it is stored.
    SiteList::StoreResult storeNew(qint64 key, const SiteRecord& wanted, qint64* rowId = nullptr);
    // The values waiting to be stored for the record `rowId`, or the new record `key`, or null.
    const SiteRecord* waitingEdit(qint64 rowId) const;
    const SiteRecord* waitingNew(qint64 key) const;
    bool isEmpty() const { return m_waiting.isEmpty(); }
    // Tries the waiting stores now; those that still meet the lock keep waiting.
    void storeWaiting();
    // What waits for the new record `key`, or for the record `rowId`, is not stored: the
    // record is not kept, or has been deleted.
    void forgetNew(qint64 key);
    void forgetRecord(qint64 rowId);

signals:
    // The new record `key` is stored now, as the record `rowId` at the end of the list.
    void newStored(qint64 key, qint64 rowId);
    // A waiting edit of the record `shown` was stored or given up (result says which); for a
    // new record `shown` holds only the rowid it was stored as.
    void waitingEditEnded(const SiteRecord& shown, SiteList::StoreResult result);

private:
    struct Waiting {
        SiteRecord shown;
        SiteRecord wanted;
        qint64 newKey = 0; // a new record's first store, else 0
        // Why it waits: Locked, or Replaced.
        SiteList::StoreResult heldBy = SiteList::StoreResult::Locked;
    };
    Waiting* find(qint64 rowId, qint64 newKey);
    SiteList::StoreResult insert(qint64 key, const SiteRecord& wanted, qint64* rowId);

    SiteList& m_sites;
    QVector<Waiting> m_waiting;
    QTimer m_retry;
};
