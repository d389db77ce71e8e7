/*
 * Checks how a process using InterruptSignals ends on SIGTERM, SIGINT or SIGHUP, by really ending
 * one. For each table row the test forks, and the child sets up handling, registers callbacks,
 * sends itself a signal and waits. Callbacks and main code append words to one notes file, so the
 * order of the words shows the order of events. The parent waits for the child, then compares the
 * way it ended and the words.
 */
#include "interruptsignals.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <optional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {
// Adds `text` to the file `path`, with calls a signal handler could not make.
void note(const QString& path, const QByteArray& text)
{
    // The file is opened and closed on each call, so the words are written out before the next
    // step. A process ended by a signal runs no destructors that could flush them later.
    QFile file(path);
    if (file.open(QIODevice::Append))
        file.write(text);
}
} // namespace

class TestInterruptSignals : public QObject {
    Q_OBJECT
private slots:
    void endsAsTheSignalWould_data();
    void endsAsTheSignalWould();
};

void TestInterruptSignals::endsAsTheSignalWould_data()
{
    QTest::addColumn<QString>("scenario");
    // Otherwise the number of the signal that must have ended the child.
    QTest::addColumn<int>("endedBy"); // 0: it ended by itself
    QTest::addColumn<QByteArray>("noted");
    QTest::newRow("cleanups run, newest first, then the signal ends it")
        << "cleanups" << int(SIGTERM) << QByteArray("second first cleanup ");
    QTest::newRow("a cleanup gone before the signal does not run")
        << "cleanup gone" << int(SIGINT) << QByteArray("kept cleanup ");
    QTest::newRow("a held write ends before the signal acts")
        << "hold" << int(SIGTERM) << QByteArray("held work done cleanup ");
    QTest::newRow("a cleanup ended inside the hold does not run")
        << "cleanup ended in hold" << int(SIGHUP) << QByteArray("held work done cleanup ");
    QTest::newRow("a hold never ended holds the signal only for a bound")
        << "endless hold" << int(SIGTERM) << QByteArray("cleanup ");
    QTest::newRow("a hold inside a hold goes on once the program is ending")
        << "nested hold" << int(SIGTERM) << QByteArray("nested done cleanup ");
    QTest::newRow("an append's write outlasting the bound is cut back only once it stops")
        << "next write" << int(SIGTERM) << QByteArray("write ended stopped cleanup ");
    QTest::newRow("a write in place is held while it progresses, past the bound, not when stalled")
        << "progress" << int(SIGTERM) << QByteArray("progressed cleanup ");
    QTest::newRow("notices run first, while holds may still begin")
        << "notices" << int(SIGTERM) << QByteArray("second notice held cleanup ");
    QTest::newRow("an ignored signal stays ignored") << "ignored" << 0 << QByteArray("went on ");
    QTest::newRow("a thread started later does not take it")
        << "other thread" << int(SIGTERM) << QByteArray("cleanup ");
}

void TestInterruptSignals::endsAsTheSignalWould()
{
    QFETCH(QString, scenario);
    QFETCH(int, endedBy);
    QFETCH(QByteArray, noted);
    QTemporaryDir dir;
    // The directory belongs to the parent. The child leaves by a signal or _exit(), which run no
    // destructors, so the notes are still there to be read.
    const QString notes = dir.filePath("notes");

#ifdef __SANITIZE_THREAD__
    if (scenario == "other thread")
        QSKIP("ThreadSanitizer stops (dup thread with used id) where a fork's child starts a "
              "thread in the place of one of the test's own");
#endif
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // As a program starts: the test's own handlers gone. The signal is sent to the whole
        // process, as kill(1) and a terminal send it.
        for (const int signal : {SIGTERM, SIGINT, SIGHUP})
            ::signal(signal, SIG_DFL);
        // Set before handling starts, as a program started under nohup would find it.
        if (scenario == "ignored")
            ::signal(SIGHUP, SIG_IGN);
        InterruptSignals::block();
        InterruptSignals::startHandling();
        // Registered first in each scenario, so it runs last: its word closes the notes wherever
        // the signal ends the child. The lambda refers to `notes`, which outlives it.
        const InterruptSignals::Cleanup cleanup([&] { note(notes, "cleanup "); });
        if (scenario == "cleanups") {
            const InterruptSignals::Cleanup first([&] { note(notes, "first "); });
            // The objects stay in scope during pause(), so both are still registered when the
            // signal arrives.
            const InterruptSignals::Cleanup second([&] { note(notes, "second "); });
            ::kill(::getpid(), SIGTERM);
            ::pause();
        } else if (scenario == "cleanup gone") {
            {
                // Leaving the inner scope ends the registration without running the callback, so
                // "gone " must not appear.
                const InterruptSignals::Cleanup gone([&] { note(notes, "gone "); });
            }
            const InterruptSignals::Cleanup kept([&] { note(notes, "kept "); });
            ::kill(::getpid(), SIGINT);
            ::pause();
        } else if (scenario == "hold" || scenario == "cleanup ended in hold") {
            {
                const InterruptSignals::Hold hold;
                // An optional lets the cleanup end in the middle of the hold, before the closing
                // brace. In the plain "hold" scenario it stays empty and reset() does nothing.
                std::optional<InterruptSignals::Cleanup> undo;
                if (scenario == "cleanup ended in hold")
                    undo.emplace([&] { note(notes, "undone "); });
                ::kill(::getpid(), scenario == "hold" ? SIGTERM : SIGHUP);
                ::usleep(200000); // the signal thread has long been waiting by now
                note(notes, "held work ");
                // The signal is already pending here, yet the cleanup can still be withdrawn:
                // "undone " is not among the expected words.
                undo.reset();
                note(notes, "done ");
            }
            ::pause();
        } else if (scenario == "nested hold") {
            {
                const InterruptSignals::Hold outer;
                ::kill(::getpid(), SIGTERM);
                ::usleep(200000); // the end has begun: it waits for the outer hold
                {
                    // If this hold waited for the end, the end would in turn be waiting for the
                    // outer hold, and "nested " would not be written.
                    const InterruptSignals::Hold inner;
                    note(notes, "nested ");
                }
                note(notes, "done ");
            }
            ::pause();
        } else if (scenario == "next write") {
            {
                // HoldBoundMs is in milliseconds and usleep() takes microseconds, hence the factor
                // 1000 below. The write lasts one second longer than the bound.
                const InterruptSignals::Hold hold(InterruptSignals::Hold::Bound::NextWrite);
                ::kill(::getpid(), SIGTERM);
                // One write that lasts past the bound: its cut-back must not come beside it.
                ::usleep((InterruptSignals::HoldBoundMs + 1000) * 1000);
                note(notes, "write ended ");
                // Asked while the hold still stands: "stopped " must come before "cleanup ", so
                // cleanups wait for the hold's release even past the bound.
                if (hold.stopped())
                    note(notes, "stopped ");
            }
            ::pause();
        } else if (scenario == "progress") {
            // The second argument is the stall time in milliseconds. Steps of 500 ms stay well
            // inside it, so only the later silence counts as a stall.
            InterruptSignals::Hold hold(InterruptSignals::Hold::Bound::Progress, 1000);
            ::kill(::getpid(), SIGTERM);
            for (int step = 0; step < 13; ++step) { // 6.5 s, past the bound
                ::usleep(500000);
                hold.progressed();
            }
            note(notes, "progressed ");
            for (;;) // stalled: the end comes a stall time later
                ::pause();
        } else if (scenario == "endless hold") {
            const InterruptSignals::Hold hold;
            ::kill(::getpid(), SIGTERM);
            // This hold is not released, so "cleanup " can be noted only because the wait for it
            // is bounded.
            for (;;)
                ::pause();
        } else if (scenario == "notices") {
            {
                const InterruptSignals::Notice gone([&] { note(notes, "gone "); });
            }
            // A hold begun once the program is ending would wait for the end.
            const InterruptSignals::Notice first([&] {
                const InterruptSignals::Hold hold;
                note(notes, "notice held ");
            });
            // The newest notice runs first, as with cleanups, so "second " comes before "notice
            // held ", and both before "cleanup ".
            const InterruptSignals::Notice second([&] { note(notes, "second "); });
            ::kill(::getpid(), SIGTERM);
            ::pause();
        } else if (scenario == "ignored") {
            ::kill(::getpid(), SIGHUP);
            ::usleep(200000);
            // Reached only if the signal did not end the child during the sleep. _exit() then
            // skips the cleanup's destructor, and the notes hold just these words.
            note(notes, "went on ");
            ::_exit(0);
        } else if (scenario == "other thread") {
            // The new thread sends the signal itself and then pauses, while join() keeps the main
            // thread waiting. The child can therefore end only by the signal, after its cleanup
            // has run.
            std::thread([] {
                ::kill(::getpid(), SIGTERM);
                ::pause();
            }).join();
        }
        ::_exit(99); // not reached when the test passes
    }
    int status = 0;
    // Waiting comes before reading: once the child is gone, its notes are complete.
    QCOMPARE(::waitpid(child, &status, 0), child);
    if (endedBy == 0) {
        QVERIFY2(WIFEXITED(status), qPrintable(QString("status %1").arg(status)));
        QCOMPARE(WEXITSTATUS(status), 0);
    } else {
        // The signal itself must have ended the child. An ordinary exit fails here, be it the 99
        // above or a shell-style 143 for SIGTERM.
        QVERIFY2(WIFSIGNALED(status), qPrintable(QString("status %1").arg(status)));
        QCOMPARE(WTERMSIG(status), endedBy);
    }
    QFile file(notes);
    // A missing file counts as no words, so a child that noted nothing shows up as a plain
    // mismatch.
    QCOMPARE(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray(), noted);
}

QTEST_GUILESS_MAIN(TestInterruptSignals)
#include "tst_interruptsignals.moc"
