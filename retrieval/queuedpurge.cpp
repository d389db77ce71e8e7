/*
 * Gathers objects and deletes them in one batch, a single queued call serving the adds made before
 * it runs.
 */
#include "queuedpurge.h"

QueuedPurge::~QueuedPurge()
{
    purge();
}

void QueuedPurge::add(std::unique_ptr<QObject> object)
{
    m_objects.push_back(std::move(object));
    if (m_queued)
        return;
    m_queued = true;
    QMetaObject::invokeMethod(
        &m_context,
        [this] {
            // Reset first, so that an add from here on queues a new call.
            m_queued = false;
            purge();
        },
        Qt::QueuedConnection);
}

void QueuedPurge::purge()
{
    m_objects.clear();
}
