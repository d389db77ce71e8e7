/*
 * Hands a call to another thread and waits on a semaphore for its end.
 */
#include "boundedcall.h"

#include <QObject>
#include <QSemaphore>

#include <memory>

bool BoundedCall::run(QObject* context, std::function<void()> call, int boundMs)
{
    // Shared, as the call may outlive the wait.
    const auto done = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(
        context,
        [call = std::move(call), done] {
            call();
            done->release();
        },
        Qt::QueuedConnection);
    // In the context's own thread this waits out the bound, as the queued call cannot start
    // meanwhile.
    return done->tryAcquire(1, boundMs);
}
