#pragma once

#include <functional>

class QObject;

// A call made from another thread into the thread of a QObject (the window's main thread),
// waited for only so long: that thread may be held up (in a long write, or SQLite's wait on a
// lock), and the caller must go on regardless.
class BoundedCall {
public:
    // Queues `call` to run in `context`'s thread, as that thread's event loop (any loop,
    // a nested one too) gets to it, and waits up to `boundMs` for it to return. False when
    // the bound passed first; the call may then still run later, unless `context` is gone.
    static bool run(QObject* context, std::function<void()> call, int boundMs);
};
