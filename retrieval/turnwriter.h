#pragma once

#include "fileresult.h"
#include "lastresults.h"

#include <QByteArray>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class PageBody;

// Writes the pages of records whose turn has come, one after another in the order they were
// handed, on a thread of its own: the run goes on to its next record while the rename or the
// append of the last one is made. After a write that fails nothing more is written until the
// run has taken the failure and said what becomes of the rest (resume() or drop()), so that no
// record after a failing one is ever written before it. Where no thread can be started, each
// write is made when it is handed, on the caller's thread.
class TurnWriter {
public:
    struct Write {
        std::unique_ptr<PageBody> page;
        QByteArray fileName;
        bool append = false;
    };
    struct Written {
        Write write; // the page is still here when its write failed, as it came
        FileResult result;
        qint64 sizeBefore = 0;          // an append's file before it
        LastResults::FileIdentity file; // the file as the write left it
        std::chrono::steady_clock::time_point endedAt;
    };

    // Queues the write after those handed before.
    static void hand(Write write);
    // The oldest write done and not yet taken. When there is none but some are still to be
    // done, `wake` (if given) is called once, on the writing thread, when the next one is done:
    // with the queue's lock held, so it must not call back into this class.
    static std::optional<Written> take(std::function<void()> wake = {});
    // After a failure taken, the writes after it go on.
    static void resume();
    // After a failure taken, the writes not begun are forgotten (nothing of them is written).
    static void drop();
    // Waits, blocking, until every write handed is done or the writes stopped at a failure:
    // before the program ends, so that no write is cut off in its middle.
    static void finish();

    // Makes one write on the calling thread, as the writing thread does.
    static Written perform(Write write);
};
