#include "newrecords.h"

NewRecords::NewRecords(SiteList& sites, WaitingEdits& waiting, QObject* parent)
    : QObject(parent), m_sites(sites), m_waiting(waiting)
{
    connect(&m_waiting, &WaitingEdits::newStored, this, &NewRecords::stored);
}

NewRecords::~NewRecords() = default;

void NewRecords::addNew()
{
    ++m_newKey;
    m_sites.cursor().toNew();
}

void NewRecords::stored(qint64 key, qint64 rowId)
{
    emit newStored(key, rowId);
    SiteCursor& cursor = m_sites.cursor();
    if (cursor.onNew() && m_newKey == key)
        cursor.setCurrentRow(m_sites.rowOf(rowId));
}
