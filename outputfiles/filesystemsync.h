#pragma once

#include "systemresult.h"

#include <QtGlobal>

// Syncs whole filesystems on a thread of its own while the run goes on writing, so that the
// sync at the end of a run finds little left to write. Apart from the syncing of stages: one
// syncfs can take as long as the disk has dirty data (other programs' too), and nothing that
// a record's turn waits for queues behind it.
class FilesystemSync {
public:
    // Queues a sync of the filesystem that `fd` (a folder, say) is on; returns the ticket to
    // wait for. The descriptor stays open until wait() for the ticket has returned. 0 where no
    // thread can be started (a fork's child too): nothing is done then.
    static quint64 start(int fd);
    // Whether wait() would return at once.
    static bool isDone(quint64 ticket);
    // Waits until the ticket's sync has ended; its failure, if it failed.
    static SystemResult wait(quint64 ticket);
};
