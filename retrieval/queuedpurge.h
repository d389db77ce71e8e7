#pragma once

#include <QObject>

#include <cstddef>
#include <memory>
#include <vector>

// Objects let go of where their own signal may be on the stack (a transfer dropped from its own
// end, a socket notifier libcurl stops watching): each has already let go of what it holds, and
// is deleted by a queued call, which whatever event loop runs next carries out, a nested one
// included. Not by deleteLater, which waits for the loop that was running when it was called:
// the outer loop, which in the window gets control back only when a run ends, and in /Q does not
// exist.
class QueuedPurge {
public:
    QueuedPurge() = default;
    ~QueuedPurge();
    QueuedPurge(const QueuedPurge&) = delete;
    QueuedPurge& operator=(const QueuedPurge&) = delete;

    // Deleted on the next pass of an event loop, or by purge(), whichever comes first.
    void add(std::unique_ptr<QObject> object);
    // Deletes those added, now.
    void purge();
    // Those added and not deleted yet.
    std::size_t size() const { return m_objects.size(); }

private:
    QObject m_context; // the queued call's: a call left queued goes with this
    std::vector<std::unique_ptr<QObject>> m_objects;
    bool m_queued = false;
};
