#pragma once

#include "systemresult.h"

#include <QtGlobal>

#include <functional>

// Puts files' bytes on disk on a thread of its own, so that a page fetched ahead of its turn is
// on disk by the time it is made the output file, and the run does not wait for one
// sync after another. Files that queued up together are synced together: their writing to disk
// is begun for all before the first fdatasync, which then commits the journal for them all,
// where one sync after another would cost a journal commit each (ext4). Only the files
// themselves are synced, never the whole filesystem, which would wait for other programs' data
// as well. A complete small page's file is made there too, so that the thread that runs the
// list only renames it.
class StageSync {
public:
    // Queues the file open as `fd`; returns the ticket to wait for. The descriptor stays open
    // until wait() or cancel() for the ticket has returned. Synced at once, on the calling
    // thread, where no thread can be started.
    static quint64 request(int fd);
    // Queues `make`, which the thread runs as soon as it can (the calling thread where no
    // thread can be started): it makes a file and returns its descriptor to sync, or -1 when
    // there is nothing to sync. The ticket is done once the file is made and, if asked, synced.
    static quint64 request(std::function<int()> make);
    // Waits until the ticket's file is on disk; the sync's failure, if it failed.
    static SystemResult wait(quint64 ticket);
    // The file is not wanted any more: a sync not begun yet is dropped, one under way is waited
    // for; then the descriptor may be closed.
    static void cancel(quint64 ticket);
};
