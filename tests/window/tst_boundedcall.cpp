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
    QTest::addColumn<bool>("inTime");
    QTest::newRow("main thread in its loop: the caller waits for the call") << 0 << true;
    QTest::newRow("main thread held up past the bound: the caller goes on") << 3000 << false;
}

void TestBoundedCall::runsOnTheMainThreadWaitedForWithinItsBound()
{
    QFETCH(int, heldUpMs);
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
            300);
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
