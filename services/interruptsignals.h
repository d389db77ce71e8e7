#pragma once

#include "coreexport.h"

#include <functional>

// SIGTERM, SIGINT and SIGHUP, handled in one place: a thread of their own waits for them, and
// every other thread has them blocked, so that no thread is ever stopped inside a write by a
// handler. When one comes, that thread runs the notices registered, then waits until no Hold
// is held (each within its bound), runs the cleanups registered, newest first, and ends the program
// as the signal's default action would (the same signal, with its default action). A signal that is
// ignored when the program starts (nohup) stays ignored; a handler someone installed before stays
// in charge.
class PAGELARK_CORE_EXPORT InterruptSignals {
public:
    // The longest a signal waits for a short hold to end, and for a write to stop.
    static constexpr int HoldBoundMs = 5000;

    // Blocks the three in the calling thread, and so in every thread started from it later:
    // call it first in main, before any library starts a thread (Qt, libcurl's resolver, the
    // closing thread). Those ignored or handled already are left as they are.
    static void block();
    // Starts the thread that waits for the blocked ones; later calls do nothing, so the process
    // has one such thread (two would take each other's signals; the window module uses the
    // program's own copy of this code). When no thread can be started, a handler takes them on
    // the calling thread (and those it starts later) instead, to the same effect.
    static void startHandling();

    // While it lives, its function runs before the program ends on such a signal: on the
    // signal thread, with no Hold held, or from a handler where no thread could be started, so
    // it keeps to calls that are safe there (cutting a file back, removing a name), and must
    // not wait for the thread that registered it. A write whose effect a
    // cleanup undoes runs under a Hold, so that the cleanup never races it. Destroyed inside a
    // Hold it is gone at once (the held work finished what it would undo); destroyed outside
    // of any once the program is ending, it waits for the end and runs.
    class Cleanup {
    public:
        explicit Cleanup(std::function<void()> cleanup);
        ~Cleanup();
        Cleanup(const Cleanup&) = delete;
        Cleanup& operator=(const Cleanup&) = delete;

    private:
        unsigned long long m_id;
    };

    // While it lives, its function runs first when such a signal comes, on the signal thread,
    // before the holds are waited for: the program is not ending yet, nothing is held back, so
    // it may wait for another thread (the window's main thread storing what was typed), but
    // only within a bound of its own, as that thread may be held up. Destroyed while its
    // function runs, it waits for it to return. Not run where a handler takes the signals (no
    // thread could be started): the handler runs on the thread it would wait for.
    class Notice {
    public:
        explicit Notice(std::function<void()> notice);
        ~Notice();
        Notice(const Notice&) = delete;
        Notice& operator=(const Notice&) = delete;

    private:
        unsigned long long m_id;
    };

    // While it lives, such a signal waits; it takes effect right after the last hold ends, or
    // once the bound of each hold still held has passed (the bounds below). A hold begun once
    // the program is ending waits for the end, unless its thread holds one already: a hold
    // inside a hold goes on, as the end is waiting for that thread.
    class Hold {
    public:
        enum class Bound {
            // A few calls (a name given or taken away): HoldBoundMs at most.
            Short,
            // A write that a cleanup undoes (an append): it asks stopped() before each of its
            // writes and, once told, writes nothing more and ends. The cleanups wait for it to
            // end: HoldBoundMs, and past that for the write it is in to return, since a
            // cut-back beside a write leaves a piece of it.
            NextWrite,
            // A write that cannot be undone (in place): as long as it makes progress, that is
            // until `stallMs` pass with no call of progressed(), and HoldBoundMs at least.
            Progress,
        };
        explicit Hold(Bound bound = Bound::Short, int stallMs = 0);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

        // For a NextWrite hold, whether the program is ending: it writes nothing more once it
        // is. Always false for the others, which go on.
        bool stopped() const;
        // A Progress hold has written more (nothing for the others).
        void progressed();

    private:
        unsigned long long m_id;
        Bound m_bound;
    };
};
