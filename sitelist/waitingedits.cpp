#include "waitingedits.h"

namespace {
// How often a store that met a lock is tried again.
constexpr int RetryMs = 250;

// A store that cannot be made yet, though nothing is wrong with it: another program's lock,
// or another file under the list's name that the list does not follow yet (a run reads it).
bool mustWait(SiteList::StoreResult result)
{
    return result == SiteList::StoreResult::Locked || result == SiteList::StoreResult::Replaced;
}
} // namespace

WaitingEdits::WaitingEdits(SiteList& sites, QObject* parent) : QObject(parent), m_sites(sites)
{
    m_retry.setSingleShot(true);
    m_retry.setInterval(RetryMs);
    connect(&m_retry, &QTimer::timeout, this, &WaitingEdits::storeWaiting);
}

WaitingEdits::~WaitingEdits() = default;

WaitingEdits::Waiting* WaitingEdits::find(qint64 rowId, qint64 newKey)
{
    for (Waiting& waiting : m_waiting) {
        if (newKey != 0 ? waiting.newKey == newKey
                        : waiting.newKey == 0 && waiting.shown.rowId == rowId)
            return &waiting;
    }
    return nullptr;
}

SiteList::StoreResult WaitingEdits::edit(const SiteRecord& shown, const SiteRecord& wanted)
{
    if (Waiting* waiting = find(shown.rowId, 0)) {
        // What holds it is still there (the timer says when it is not).
        waiting->wanted = wanted;
        return waiting->heldBy;
    }
    const SiteList::StoreResult result = m_sites.store(shown, wanted);
    if (mustWait(result)) {
        m_waiting.append({shown, wanted, 0, result});
        m_retry.start();
    }
    return result;
}

SiteList::StoreResult WaitingEdits::storeNew(qint64 key, const SiteRecord& wanted, qint64* rowId)
{
    if (Waiting* waiting = find(0, key)) {
        waiting->wanted = wanted; // as in edit()
        return waiting->heldBy;
    }
    const SiteList::StoreResult result = insert(key, wanted, rowId);
    if (mustWait(result)) {
        m_waiting.append({SiteRecord(), wanted, key, result});
        m_retry.start();
    }
    return result;
}

SiteList::StoreResult WaitingEdits::insert(qint64 key, const SiteRecord& wanted, qint64* rowId)
{
    qint64 stored = 0;
    const SiteList::StoreResult result = m_sites.insert(wanted, &stored);
    if (result != SiteList::StoreResult::Stored)
        return result;
    if (rowId)
        *rowId = stored;
    emit newStored(key, stored);
    return result;
}

const SiteRecord* WaitingEdits::waitingEdit(qint64 rowId) const
{
    for (const Waiting& waiting : m_waiting) {
        if (waiting.newKey == 0 && waiting.shown.rowId == rowId)
            return &waiting.wanted;
    }
    return nullptr;
}

const SiteRecord* WaitingEdits::waitingNew(qint64 key) const
{
    for (const Waiting& waiting : m_waiting) {
        if (key != 0 && waiting.newKey == key)
            return &waiting.wanted;
    }
    return nullptr;
}

void WaitingEdits::storeWaiting()
{
    while (!m_waiting.isEmpty()) {
        Waiting waiting = m_waiting.takeFirst();
        const SiteList::StoreResult result =
            waiting.newKey != 0 ? insert(waiting.newKey, waiting.wanted, &waiting.shown.rowId)
                                : m_sites.store(waiting.shown, waiting.wanted);
        if (mustWait(result)) {
            waiting.heldBy = result;
            m_waiting.prepend(waiting); // the lock covers the whole file: try all later
            m_retry.start();
            return;
        }
        emit waitingEditEnded(waiting.shown, result);
    }
}

void WaitingEdits::forgetNew(qint64 key)
{
    m_waiting.removeIf([&](const Waiting& w) { return key != 0 && w.newKey == key; });
}

void WaitingEdits::forgetRecord(qint64 rowId)
{
    m_waiting.removeIf([&](const Waiting& w) { return w.newKey == 0 && w.shown.rowId == rowId; });
}
