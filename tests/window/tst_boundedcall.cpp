#include "boundedcall.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <thread>

class TestBoundedCall : public QObject {
    Q_OBJECT
private slots:
    void runsOnTheMainThreadWaitedForWithinItsBound_data();
    void runsOnTheMainThreadWaitedForWithinItsBound();
};

void TestBoundedCall::runsOnTheMainThreadWaitedForWithinItsBound_data()
{
    QTest::addColumn<int>("heldUpMs"); // the main thread away from its loop this long first
    QTest::addColumn<int>("boundMs");
    QTest::addColumn<bool>("inTime");
    // A loop that is free takes the call at once; the bound leaves room for a slow machine (a
    // sanitized build under load), so only a call that never comes makes it pass.
    QTest::newRow("main thread in its loop: the caller waits for the call") << 0 << 5000 << true;
    QTest::newRow("main thread held up past the bound: the caller goes on") << 3000 << 300 << false;
}

void TestBoundedCall::runsOnTheMainThreadWaitedForWithinItsBound()
{
    QFETCH(int, heldUpMs);
    QFETCH(int, boundMs);
    QFETCH(bool, inTime);
    QObject context;
    std::atomic<bool> ran = false;
    std::atomic<bool> returned = false;
    Qt::HANDLE ranOn = nullptr;
    bool result = !inTime;
    std::thread caller([&] {
        result = BoundedCall::run(
            &context,
            [&] {
                ranOn = QThread::currentThreadId();
                ran = true;
            },
            boundMs);
        returned = true;
    });
    if (heldUpMs > 0) {
        // Busy outside of any event loop, as in a long write or SQLite's wait on a lock.
        QElapsedTimer away;
        away.start();
        while (!returned && away.elapsed() < heldUpMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        QVERIFY(returned);
        QVERIFY(!ran);
    }
    QTRY_VERIFY(returned);
    caller.join();
    QCOMPARE(result, inTime);
    // Late or not, it runs, and on the main thread.
    QTRY_VERIFY(ran);
    QCOMPARE(ranOn, QThread::currentThreadId());
}

QTEST_GUILESS_MAIN(TestBoundedCall)
#include "tst_boundedcall.moc"
