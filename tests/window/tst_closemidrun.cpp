// The window on a real X server, closed by its close button in the middle of a run: the pages
// of the records whose turn had passed are in their files, on disk, and their results kept,
// as at a run's end.
#include "programrun.h"
#include "sitelistfixture.h"
#include "synctrace.h"
#include "testhttpserver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class TestCloseMidRun : public QObject {
    Q_OBJECT
private slots:
    void closingMidRunSyncsAndKeepsResults();
};

namespace {

// Runs a tool to its end; its output, or a null array when it failed.
QByteArray tool(const QString& program, const QStringList& arguments,
                const QProcessEnvironment& env, int timeoutMs = 20000)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return {};
    QByteArray out = process.readAllStandardOutput();
    return out.isNull() ? QByteArray("") : out;
}

} // namespace

void TestCloseMidRun::closingMidRunSyncsAndKeepsResults()
{
    if (const QString why = SyncTrace::unusable(); !why.isEmpty())
        QSKIP(qPrintable(why));
    for (const char* needed : {"Xvfb", "xdotool", "python3"}) {
        if (QStandardPaths::findExecutable(needed).isEmpty())
            QSKIP(qPrintable(QString(needed) + " is not installed"));
    }
    QTemporaryDir dir;
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    const QString program = root + "/pagelark";
    QVERIFY(QFile::link(PAGELARK_BINARY, program));
    QVERIFY(QFile::link(PAGELARK_SITES_BINARY, root + "/pagelark-sites"));
    QVERIFY(QDir(root).mkpath("pages"));
    const QString pages = root + "/pages";

    // A server of its own, which tells its display once it listens.
    QProcess xvfb;
    xvfb.start("Xvfb",
               {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"});
    QVERIFY(xvfb.waitForStarted());
    const auto stopXvfb = qScopeGuard([&] {
        xvfb.kill();
        xvfb.waitForFinished();
    });
    QByteArray display;
    for (int i = 0; i < 100 && !display.endsWith('\n'); ++i) {
        xvfb.waitForReadyRead(100);
        display += xvfb.readAllStandardOutput();
    }
    QVERIFY2(display.endsWith('\n'), "Xvfb did not start");
    QProcessEnvironment env = ProgramRun::headless();
    env.insert("DISPLAY", ":" + QString::fromLatin1(display.trimmed()));

    // The first two records are written; the third's page takes long to come.
    TestHttpServer server;
    server.route("/page", 200, "a page");
    server.routeLate("/slow", "too late", 20000);
    SiteListFixture::writeFile(pages + "/old.txt", "old");
    SiteListFixture::create(root + "/pagelark.mdb",
                            {{server.url("/page"), pages + "/new.txt", 0, 0},
                             {server.url("/page"), pages + "/old.txt", 0, 0},
                             {server.url("/slow"), pages + "/slow.txt", 0, 0}});
    const QString log = root + "/syncs.log";
    QProcess window;
    window.setProcessEnvironment(env);
    window.setStandardInputFile(QProcess::nullDevice());
    window.start("strace", SyncTrace::arguments(log) << program);
    QVERIFY(window.waitForStarted());
    const auto stopWindow = qScopeGuard([&] {
        if (window.state() != QProcess::NotRunning) {
            window.kill();
            window.waitForFinished();
        }
    });
    // Qt keeps a hidden helper window under the same title: only the one shown.
    const QByteArray found = tool(
        "xdotool", {"search", "--sync", "--onlyvisible", "--name", "^Pagelark 2.0$"}, env, 60000);
    QVERIFY2(!found.isEmpty(), "no window titled Pagelark 2.0 was mapped");
    const QString id = QString::fromLatin1(found.split('\n').first());
    // The Program tab, first in the row down the left edge, then its Begin Retrieval button.
    QVERIFY(
        !tool("xdotool", {"mousemove", "--window", id, "10", "20", "click", "1"}, env).isNull());
    QTest::qWait(500);
    QVERIFY(
        !tool("xdotool", {"mousemove", "--window", id, "150", "167", "click", "1"}, env).isNull());
    QTRY_VERIFY_WITH_TIMEOUT(server.requestedPaths().contains("/slow"), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(SiteListFixture::fileBytes(pages + "/old.txt"),
                              QByteArray("a page\r\n"), 30000);
    QCOMPARE(SiteListFixture::fileBytes(pages + "/new.txt"), QByteArray("a page\r\n"));

    QVERIFY(!tool("python3", {CLOSE_WINDOW_SCRIPT, id}, env).isNull());
    QVERIFY2(window.waitForFinished(30000), "the program did not end when its window was closed");
    QCOMPARE(window.exitStatus(), QProcess::NormalExit);
    QCOMPARE(window.exitCode(), 0);
    QVERIFY(!QFile::exists(pages + "/slow.txt"));

    const SyncTrace trace(log);
    QVERIFY2(trace.syncfsCalls() == 0, qPrintable(trace.said()));
    for (const char* file : {"new.txt", "old.txt"})
        QVERIFY2(trace.fileSyncs(pages + "/" + file) >= 1,
                 qPrintable(QString(file) + " was not synced:\n" + trace.said()));
    QCOMPARE(trace.folderSyncs(pages), 1);

    // The results of the records written were stored before the program ended.
    QProcess status;
    status.setProcessEnvironment(ProgramRun::headless());
    status.setWorkingDirectory(root);
    status.start(root + "/pagelark-sites", {"--db", root + "/pagelark.mdb", "status"});
    QVERIFY(status.waitForFinished(30000));
    const QList<QByteArray> lines = status.readAllStandardOutput().trimmed().split('\n');
    QCOMPARE(lines.size(), 4);
    for (int record : {1, 2})
        QVERIFY2(lines[record].contains("written, 8 bytes"), lines[record].constData());
}

QTEST_GUILESS_MAIN(TestCloseMidRun)
#include "tst_closemidrun.moc"
