// The program run as a user runs it: a copy reached through a link beside a prepared site
// list, pages from a server on 127.0.0.1, and for /Q no display at all.
#include "dripserver.h"
#include "faultpages.h"
#include "form1.h"
#include "otherprogram.h"
#include "pagefetcher.h"
#include "programrun.h"
#include "runlock.h"
#include "sitelistfixture.h"
#include "sitescommand.h"
#include "synctrace.h"
#include "testhttpserver.h"

#include <algorithm>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Row = SiteListFixture::Row;

using Outcome = ProgramRun::Outcome;

class TestUnattended : public QObject {
    Q_OBJECT
private slots:
    void init();
    void everyPageFetched();
    void somePagesFailed();
    void answersThatAreNotThePageFail_data();
    void answersThatAreNotThePageFail();
    void aRecordPastItsTimeFails_data();
    void aRecordPastItsTimeFails();
    void refusalsNameWhatWasRefused_data();
    void refusalsNameWhatWasRefused();
    void reasonPhrasesAreReadAsSent_data();
    void reasonPhrasesAreReadAsSent();
    void aStartFolderDeletedIsNamed_data();
    void aStartFolderDeletedIsNamed();
    void passingFaultsAreTriedAgain();
    void aHostThatAsksToWaitIsLeftAlone();
    void aServerThatAnswersOneAtATimeGetsEveryRecord();
    void failureEndsTheRun_data();
    void failureEndsTheRun();
    void statusTellsWhatTheLastRunFound();
    void missingSiteListWithSwitch();
    void missingSiteListWithoutSwitch();
    void aRunSyncsWhatItWroteAndNoMore();
    void closingWhileARunWaitsEndsAtOnce_data();
    void closingWhileARunWaitsEndsAtOnce();
    void runsOfOneListTakeTurns_data();
    void runsOfOneListTakeTurns();
    void aRunWaitsForAnotherOnlySoLong();
    void messagesHidePasswordsAndCutLongAddresses_data();
    void messagesHidePasswordsAndCutLongAddresses();
    void passwordsHideHoweverTheAddressReads_data();
    void passwordsHideHoweverTheAddressReads();
    void aStderrNobodyReadsHoldsNothing_data();
    void aStderrNobodyReadsHoldsNothing();
    void aStateFileThatCannotBeUsedIsSaid_data();
    void aStateFileThatCannotBeUsedIsSaid();
    void aRecordEditedDuringItsFetchGetsItsOwnPage_data();
    void aRecordEditedDuringItsFetchGetsItsOwnPage();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }
    QString program() const { return path("pagelark"); }
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TestHttpServer> m_server;
};

void TestUnattended::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_server = std::make_unique<TestHttpServer>();
    // The list beside the link is the one used, not one beside the program it points to.
    QVERIFY(QFile::link(PAGELARK_BINARY, program()));
}

void TestUnattended::everyPageFetched()
{
    const QByteArray page = "<html>\n <body>Caf\xe9 &amp; \xe4\xb8\xad</body>\n</html>";
    m_server->route("/page.html", 200, page);
    SiteListFixture::writeFile(path("log.txt"), "earlier\r\n");
    SiteListFixture::create(path("pagelark.mdb"),
                            {{m_server->url("/page.html"), path("raw.txt"), 0, 0},
                             {m_server->url("/page.html"), path("text.txt"), 0, -1},
                             {m_server->url("/page.html"), path("log.txt"), -1, 1}});
    for (const QString& switchText : {QString("/Q"), QString("/q")}) {
        const Outcome outcome = ProgramRun::run(program(), {switchText});
        QVERIFY(!outcome.crashed);
        QCOMPARE(outcome.exitCode, 0);
        QCOMPARE(outcome.err, QByteArray());
        QCOMPARE(outcome.out, QByteArray());
    }
    QCOMPARE(SiteListFixture::fileBytes(path("raw.txt")), page + "\r\n");
    QCOMPARE(SiteListFixture::fileBytes(path("text.txt")),
             QByteArray("\r\nCaf\xe9 &amp; \xe4\xb8\xad\r\n\r\n"));
    QCOMPARE(SiteListFixture::fileBytes(path("log.txt")),
             QByteArray("earlier\r\n" +
                        QByteArray("\r\nCaf\xe9 &amp; \xe4\xb8\xad\r\n\r\n").repeated(2)));
    QCOMPARE(m_server->requests().size(), 6);
}

void TestUnattended::somePagesFailed()
{
    m_server->route("/good", 200, "good");
    SiteListFixture::writeFile(path("missing.txt"), "untouched");
    SiteListFixture::create(path("pagelark.mdb"),
                            {{m_server->url("/gone"), path("missing.txt"), 0, 0},
                             {m_server->url("/good"), path("good.txt"), 0, 0}});
    const Outcome outcome = ProgramRun::run(program(), {"/Q"});
    QCOMPARE(outcome.exitCode, 2);
    const QList<QByteArray> lines = outcome.err.trimmed().split('\n');
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].contains(m_server->url("/gone").toUtf8()) && lines[0].contains("404"),
             lines[0].constData());
    QCOMPARE(SiteListFixture::fileBytes(path("missing.txt")), QByteArray("untouched"));
    QCOMPARE(SiteListFixture::fileBytes(path("good.txt")), QByteArray("good\r\n"));
}

void TestUnattended::answersThatAreNotThePageFail_data()
{
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<Headers>("headers");
    QTest::addColumn<QByteArray>("said"); // in the page's line on stderr
    const QByteArray gzip =
        FaultPages::packed(QByteArray("a line of the page\n").repeated(5000), "gzip");
    QTest::newRow("gzip cut, with the length of the bytes sent")
        << 200 << gzip.left(gzip.size() / 2) << Headers{{"Content-Encoding", "gzip"}}
        << QByteArray("cut short");
    QTest::newRow("206 unasked") << 206 << QByteArray(100, 'p') << Headers()
                                 << QByteArray("a part of the page, which was not asked for");
    QTest::newRow("304 unasked, with a Location")
        << 304 << QByteArray() << Headers{{"Location", "/good"}}
        << QByteArray("not asked for on a condition");
}

void TestUnattended::answersThatAreNotThePageFail()
{
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(Headers, headers);
    QFETCH(QByteArray, said);
    m_server->route("/page", {status, body, headers});
    m_server->route("/good", 200, "good");
    SiteListFixture::writeFile(path("page.txt"), "the last good copy");
    SiteListFixture::create(path("pagelark.mdb"),
                            {{m_server->url("/page"), path("page.txt"), 0, 0},
                             {m_server->url("/good"), path("good.txt"), 0, 0}});
    const Outcome outcome = ProgramRun::run(program(), {"/Q"});
    QCOMPARE(outcome.exitCode, 2);
    const QList<QByteArray> lines = outcome.err.trimmed().split('\n');
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].contains(m_server->url("/page").toUtf8()) && lines[0].contains(said),
             lines[0].constData());
    QCOMPARE(SiteListFixture::fileBytes(path("page.txt")), QByteArray("the last good copy"));
    QCOMPARE(SiteListFixture::fileBytes(path("good.txt")), QByteArray("good\r\n"));
}

void TestUnattended::aRecordPastItsTimeFails_data()
{
    QTest::addColumn<bool>("stream"); // a 3 KB/s stream; else twenty redirects answered late
    QTest::newRow("a 3 KB/s stream, above the speed floor") << true;
    QTest::newRow("twenty redirects, each answered late") << false;
}

void TestUnattended::aRecordPastItsTimeFails()
{
    QFETCH(bool, stream);
    // 300 bytes every 100 ms for 20 s; or 20 hops of 600 ms each: both well past 2 s.
    DripServer drip({DripServer::answer(QByteArray(60000, 's')), 300, 100, 0});
    for (int i = 0; i < 20; ++i) {
        TestHttpServer::Response hop{302, {}, {{"Location", "/r" + QByteArray::number(i + 1)}}};
        hop.delayMs = 600;
        m_server->route("/r" + QByteArray::number(i), hop);
    }
    m_server->route("/r20", 200, "the end");
    m_server->route("/good", 200, "good");
    const QString address = stream ? drip.url("/stream") : m_server->url("/r0");
    SiteListFixture::writeFile(path("page.txt"), "the last good copy");
    SiteListFixture::create(
        path("pagelark.mdb"),
        {{address, path("page.txt"), 0, 0}, {m_server->url("/good"), path("good.txt"), 0, 0}});
    QProcessEnvironment env = ProgramRun::headless();
    env.insert("PAGELARK_TEST_LIMITS", env.value("PAGELARK_TEST_LIMITS") + ",record-ms=2000");
    const Outcome outcome = ProgramRun::run(program(), {"/Q"}, env);
    QVERIFY2(!outcome.crashed, outcome.err.constData());
    QCOMPARE(outcome.exitCode, 2);
    QCOMPARE(outcome.err, "pagelark: " + address.toUtf8() +
                              ": the page took longer than the 2 s a page may take, its tries "
                              "and redirects included\n");
    QCOMPARE(SiteListFixture::fileBytes(path("page.txt")), QByteArray("the last good copy"));
    QCOMPARE(SiteListFixture::fileBytes(path("good.txt")), QByteArray("good\r\n"));
}

void TestUnattended::refusalsNameWhatWasRefused_data()
{
    QTest::addColumn<QString>("proxy"); // http_proxy, {proxy} its place; empty: none
    QTest::addColumn<QString>("said");  // the page's line goes on so, to its end or to "("
    // A TLS server that ends the connection for want of a client certificate, as curl's words
    // for it say ("tlsv13 alert certificate required"): no connection cut short, no try again.
    QTest::newRow("a server asking for a client certificate: named, tried once")
        << QString() << "the server asks for a client certificate, which pagelark does not send (";
    // A plain-http proxy answers for the site: the 407 is the proxy's, not the site's.
    QTest::newRow("a plain-http proxy's 407, with a password: the proxy named, password hidden")
        << "http://alice:secret@{proxy}"
        << "the proxy http://alice:***@{proxy} (from http_proxy) answered HTTP 407 Proxy "
           "Authentication Required: it did not take the user name and password given";
    QTest::newRow("a plain-http proxy's 407, without a user name: the proxy named")
        << "{proxy}"
        << "the proxy {proxy} (from http_proxy) answered HTTP 407 Proxy Authentication "
           "Required: it asks for a user name and password";
}

void TestUnattended::refusalsNameWhatWasRefused()
{
    QFETCH(QString, proxy);
    QFETCH(QString, said);
    // OpenSSL's own test server, as servers built on it end such a connection: with the alert
    // (a QSslServer closes without one). Its certificate is of the test's own CA.
    FaultPages::localCaServer(m_dir->path());
    const quint16 port = FaultPages::closedPort();
    QProcess asking;
    asking.setProcessChannelMode(QProcess::MergedChannels);
    asking.start("openssl", {"s_server", "-quiet", "-www", "-Verify", "1", "-accept",
                             QString("127.0.0.1:%1").arg(port), "-cert", path("local.crt"), "-key",
                             path("local.key")});
    const auto stopAsking = qScopeGuard([&asking] {
        asking.kill();
        asking.waitForFinished();
    });
    QVERIFY2(asking.waitForStarted(), qPrintable(asking.errorString()));
    QVERIFY(QTest::qWaitFor(
        [port] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            return probe.waitForConnected(200);
        },
        10000));
    TestHttpServer proxyServer;
    const QString address =
        proxy.isEmpty() ? QString("https://127.0.0.1:%1/page").arg(port) : m_server->url("/page");
    TestHttpServer::Response refusal{407, "who are you?", {{"Proxy-Authenticate", "Basic"}}};
    refusal.reason = "Proxy Authentication Required";
    proxyServer.route(address.toUtf8(), refusal);
    m_server->route("/page", 200, "never past the proxy");
    const QString place = QString("127.0.0.1:%1").arg(proxyServer.port());
    SiteListFixture::writeFile(path("page.txt"), "the last good copy");
    SiteListFixture::create(path("pagelark.mdb"), {{address, path("page.txt"), 0, 0}});
    QProcessEnvironment env = ProgramRun::headless();
    env.insert("CURL_CA_BUNDLE", path("ca.crt"));
    if (!proxy.isEmpty()) {
        env.remove("no_proxy");
        env.insert("http_proxy", QString(proxy).replace("{proxy}", place));
    }
    const Outcome outcome = ProgramRun::run(program(), {"/Q"}, env);
    QVERIFY2(!outcome.crashed, outcome.err.constData());
    QCOMPARE(outcome.exitCode, 2);
    // One line, whole, and no count of tries on it.
    const QString line = "pagelark: " + address + ": " + said.replace("{proxy}", place);
    const QString err = QString::fromUtf8(outcome.err);
    QVERIFY2(said.endsWith('(') ? err.startsWith(line) && err.endsWith(")\n") : err == line + "\n",
             outcome.err.constData());
    QCOMPARE(err.count('\n'), 1);
    QVERIFY2(!err.contains(" tries)") && !err.contains("secret"), outcome.err.constData());
    QCOMPARE(SiteListFixture::fileBytes(path("page.txt")), QByteArray("the last good copy"));
    QCOMPARE(proxyServer.requests().size(), proxy.isEmpty() ? 0 : 1);
    QVERIFY(m_server->requests().isEmpty());
}

void TestUnattended::reasonPhrasesAreReadAsSent_data()
{
    QTest::addColumn<QByteArray>("reason"); // the bytes of the status line's words
    QTest::addColumn<QString>("said");
    QTest::newRow("UTF-8") << QByteArray("Seite \xc3\xbc"
                                         "berlastet \xe2\x80\x93 sp\xc3\xa4ter")
                           << QString("Seite überlastet – später");
    QTest::newRow("Latin-1, where it is not UTF-8") << QByteArray("Seite \xfc"
                                                                  "berlastet")
                                                    << QString("Seite überlastet");
}

void TestUnattended::reasonPhrasesAreReadAsSent()
{
    QFETCH(QByteArray, reason);
    QFETCH(QString, said);
    TestHttpServer::Response response;
    response.status = 404;
    response.reason = reason;
    m_server->route("/page", response);
    SiteListFixture::create(path("pagelark.mdb"),
                            {{m_server->url("/page"), path("page.txt"), 0, 0}});
    const Outcome outcome = ProgramRun::run(program(), {"/Q"});
    QCOMPARE(outcome.exitCode, 2);
    const QString err = QString::fromUtf8(outcome.err);
    QVERIFY2(err.contains("the server answered HTTP 404 " + said + "\n"), outcome.err.constData());
}

void TestUnattended::aStartFolderDeletedIsNamed_data()
{
    QTest::addColumn<QString>("outFile"); // relative to the folder the run starts in
    QTest::newRow("a name in it") << "page.txt";
    QTest::newRow("a name in a folder of it") << "sub/page.txt";
}

void TestUnattended::aStartFolderDeletedIsNamed()
{
    QFETCH(QString, outFile);
    m_server->route("/page", 200, "the page");
    QVERIFY(QDir().mkpath(path("start/sub")));
    SiteListFixture::create(path("pagelark.mdb"), {{m_server->url("/page"), outFile, 0, 0}});
    // Started in a folder that is deleted before the run begins, as a shell left in it does.
    const Outcome outcome = ProgramRun::run(
        "/bin/sh", {"-c", "cd \"$1\" && rm -r \"$1\" && exec \"$0\" /Q", program(), path("start")},
        ProgramRun::headless());
    QVERIFY2(!outcome.crashed, outcome.err.constData());
    QCOMPARE(outcome.exitCode, 1);
    // The only record: the line says nothing of records left untried.
    QVERIFY2(outcome.err.contains(outFile.toUtf8() + " cannot be written: the folder the program "
                                                     "was started in no longer exists\n"),
             outcome.err.constData());
    QVERIFY(!QFileInfo::exists(path("start")));
}

void TestUnattended::passingFaultsAreTriedAgain()
{
    // 503 once, then the page: written, as if nothing had happened.
    TestHttpServer::Response busy;
    busy.status = 503;
    busy.body = "busy";
    TestHttpServer::Response page;
    page.body = "page";
    m_server->routeInTurn("/busy-once", {busy, page});
    SiteListFixture::create(path("pagelark.mdb"),
                            {{m_server->url("/busy-once"), path("busy.txt"), 0, 0}});
    const Outcome once = ProgramRun::run(program(), {"/Q"});
    QCOMPARE(once.exitCode, 0);
    QCOMPARE(once.err, QByteArray());
    QCOMPARE(SiteListFixture::fileBytes(path("busy.txt")), QByteArray("page\r\n"));
    QCOMPARE(m_server->requestedPaths(), QList<QByteArray>({"/busy-once", "/busy-once"}));

    // A host that refuses: its first record is tried again within the budget, its later
    // records once each; each line says how many tries there were.
    m_server->route("/good", 200, "good");
    const QString refused = QString("http://127.0.0.1:%1").arg(FaultPages::closedPort());
    SiteListFixture::create(path("pagelark.mdb"),
                            {{refused + "/1", path("1.txt"), 0, 0},
                             {refused + "/2", path("2.txt"), 0, 0},
                             {m_server->url("/good"), path("good.txt"), 0, 0}});
    const Outcome refusing = ProgramRun::run(program(), {"/Q"});
    QCOMPARE(refusing.exitCode, 2);
    const QList<QByteArray> lines = refusing.err.trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    // Pauses of 50, 100 and 200 ms start within the 400 ms budget of the tests; 400 more not.
    const QByteArray reason = "cannot connect: Connection refused";
    const QByteArray& first = lines[0];
    QVERIFY2(first.startsWith("pagelark: " + refused.toUtf8() + "/1: " + reason + " (") &&
                 first.endsWith(" tries)"),
             first.constData());
    const int tries = first.mid(first.lastIndexOf('(') + 1).split(' ').value(0).toInt();
    QVERIFY2(tries >= 2 && tries <= 4, first.constData());
    QCOMPARE(lines[1], "pagelark: " + refused.toUtf8() + "/2: " + reason);
    QCOMPARE(SiteListFixture::fileBytes(path("good.txt")), QByteArray("good\r\n"));
}

void TestUnattended::aHostThatAsksToWaitIsLeftAlone()
{
    // 50 records on a host that always answers 429 and asks for 2 s, with 3 s to try a record
    // in: the host is asked nothing new while it waits, its first record spends its budget and
    // the others fail at once, each line naming the wait.
    constexpr int records = 50;
    constexpr qint64 askedMs = 2000;
    TestHttpServer::Response busy;
    busy.status = 429;
    busy.body = "slow down";
    busy.reason = "Too Many Requests";
    busy.headers = {{"Retry-After", QByteArray::number(askedMs / 1000)}};
    QVector<Row> rows;
    for (int i = 0; i < records; ++i) {
        const QByteArray page = "/" + QByteArray::number(i);
        m_server->route(page, busy);
        rows.append(
            {m_server->url(QString::fromLatin1(page)), path(QString("%1.txt").arg(i)), 0, 0});
    }
    SiteListFixture::create(path("pagelark.mdb"), rows);
    QProcessEnvironment env = ProgramRun::headless();
    env.insert("PAGELARK_TEST_LIMITS", env.value("PAGELARK_TEST_LIMITS") + ",retry-budget-ms=3000");
    const Outcome outcome = ProgramRun::run(program(), {"/Q"}, env);
    QVERIFY(!outcome.crashed);
    QCOMPARE(outcome.exitCode, 2);
    // One wait for the host, not one for each record (50 records of 2 s each).
    QVERIFY2(outcome.elapsedMs < 4 * askedMs, QByteArray::number(outcome.elapsedMs).constData());

    const QList<TestHttpServer::Request>& requests = m_server->requests();
    QVERIFY(!requests.isEmpty());
    // Within the wait, only the requests already under way when the first 429 came: the
    // connections one host is given at once.
    const qint64 firstAnswered = requests.first().receivedMs;
    const auto inWait = std::count_if(requests.cbegin(), requests.cend(), [&](const auto& r) {
        return r.receivedMs < firstAnswered + askedMs - 200;
    });
    QVERIFY2(inWait <= PageFetcher::MaximumPerServer, QByteArray::number(inWait).constData());
    // The first record's try after the wait; nothing more.
    QVERIFY2(requests.size() <= PageFetcher::MaximumPerServer + 1,
             QByteArray::number(requests.size()).constData());

    const QList<QByteArray> lines = outcome.err.trimmed().split('\n');
    QCOMPARE(lines.size(), records);
    static const QRegularExpression named(
        "HTTP 429 Too Many Requests.* and asked to wait [0-9.]+ s more");
    for (const QByteArray& line : lines)
        QVERIFY2(named.match(QString::fromUtf8(line)).hasMatch(), line.constData());
    QVERIFY2(lines.first().endsWith(" (2 tries)"), lines.first().constData());
    QVERIFY(!QFile::exists(path("0.txt")));
}

void TestUnattended::aServerThatAnswersOneAtATimeGetsEveryRecord()
{
    // A device's status pages: one connection served at a time, each answer 350 ms after the
    // request is taken up (a request whose client left is worked on all the same), under a
    // silence bound of 1.5 s: the records fetched ahead wait in its queue past the bound.
    constexpr int records = 8;
    DripServer device({DripServer::answer("status"), 0, 0, 350});
    device.setOneAtATime(true);
    QVector<Row> rows;
    for (int i = 0; i < records; ++i)
        rows.append({device.url(QString("/%1").arg(i)), path(QString("%1.txt").arg(i)), 0, 0});
    SiteListFixture::create(path("pagelark.mdb"), rows);
    QProcessEnvironment env = ProgramRun::headless();
    env.insert("PAGELARK_TEST_LIMITS",
               env.value("PAGELARK_TEST_LIMITS") + ",inactivity-ms=1500,retry-budget-ms=60000");
    const Outcome outcome = ProgramRun::run(program(), {"/Q"}, env);
    QVERIFY(!outcome.crashed);
    QCOMPARE(outcome.err, QByteArray());
    QCOMPARE(outcome.exitCode, 0);
    for (int i = 0; i < records; ++i)
        QCOMPARE(SiteListFixture::fileBytes(path(QString("%1.txt").arg(i))),
                 QByteArray("status\r\n"));
    // Each asked for once: none given up in its queue, to be worked on for nobody.
    QCOMPARE(device.requests(), records);
}

void TestUnattended::failureEndsTheRun_data()
{
    QTest::addColumn<bool>("terminal"); // stderr a terminal: the summary follows the failure
    QTest::newRow("stderr into a pipe") << false;
    QTest::newRow("stderr on a terminal") << true;
}

void TestUnattended::failureEndsTheRun()
{
    QFETCH(bool, terminal);
    m_server->route("/good", 200, "good");
    SiteListFixture::create(path("pagelark.mdb"),
                            {{m_server->url("/good"), path("first.txt"), 0, 0},
                             {m_server->url("/good"), QVariant(), 0, 0},
                             {m_server->url("/good"), path("third.txt"), 0, 0},
                             {m_server->url("/good"), path("fourth.txt"), 0, 0}});
    const QString typescript = path("typescript");
    const Outcome outcome =
        terminal
            ? ProgramRun::run("script", {"-q", "-e", "-c", "'" + program() + "' /Q", typescript})
            : ProgramRun::run(program(), {"/Q"});
    QCOMPARE(outcome.exitCode, 1);
    QByteArray shown = terminal ? SiteListFixture::fileBytes(typescript) : outcome.err;
    QList<QByteArray> lines; // the program's own, without script's header and footer
    for (const QByteArray& line : shown.replace('\r', '\n').split('\n')) {
        if (line.startsWith("pagelark: "))
            lines.append(line);
    }
    QVERIFY2(!lines.isEmpty(), shown.constData());
    const QByteArray ending =
        "pagelark: Record 2 of the site list has no OutFile; the 2 records after it were left "
        "untried; fill it in with ";
    if (terminal) {
        // The progress line's draws come first; the run's last two lines are what stays.
        QVERIFY2(lines.size() >= 2, shown.constData());
        QVERIFY2(lines[lines.size() - 2].startsWith(ending), shown.constData());
        static const QRegularExpression summary("^pagelark: 4 records: 1 written, 0 unchanged, "
                                                "0 failed, 1 ended the run, 2 untried in "
                                                "[0-9]+\\.[0-9] s$");
        QVERIFY2(summary.match(QString::fromUtf8(lines.last())).hasMatch(), shown.constData());
    } else {
        // Cron's mail gets the one line, and no summary.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith(ending), shown.constData());
    }
    QCOMPARE(SiteListFixture::fileBytes(path("first.txt")), QByteArray("good\r\n"));
    QVERIFY(!QFile::exists(path("third.txt")));
}

void TestUnattended::statusTellsWhatTheLastRunFound()
{
    m_server->route("/good", 200, "good");
    // Its password stays in the list, never in what status shows.
    QString gone = m_server->url("/gone");
    gone.replace("http://", "http://user:secret@");
    SiteListFixture::create(path("pagelark.mdb"),
                            {{gone, path("missing.txt"), 0, 0},
                             {m_server->url("/good"), path("good.txt"), 0, 0},
                             {m_server->url("/good"), path("later.txt"), 0, 0}});
    // pagelark-sites on the same list, as a user runs it beside cron.
    QString out, err;
    const auto sites = [&](const QStringList& arguments) {
        out.clear();
        err.clear();
        QTextStream outStream(&out), errStream(&err);
        const int status = SitesCommand(outStream, errStream)
                               .run(QStringList{"--db", path("pagelark.mdb")} + arguments, {});
        outStream.flush();
        errStream.flush();
        return status;
    };
    QCOMPARE(sites({"status"}), int(SitesCommand::Done));
    QStringList lines = out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 4);
    QVERIFY2(lines[1].endsWith("not tried since it was last changed"), qPrintable(lines[1]));
    QVERIFY2(err.contains("no results are kept yet"), qPrintable(err));

    QCOMPARE(ProgramRun::run(program(), {"/Q"}).exitCode, 2);
    // Edited since the run: no result of the page it was then.
    QCOMPARE(sites({"set", "3", "StripHTML", "1"}), int(SitesCommand::Done));
    QCOMPARE(sites({"status"}), int(SitesCommand::Done));
    QCOMPARE(err, QString());
    lines = out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 4);
    QVERIFY2(lines[1].contains("failed: the server answered HTTP 404 Not Found"),
             qPrintable(lines[1]));
    QVERIFY2(lines[1].contains("user:***@") && !lines[1].contains("secret"), qPrintable(lines[1]));
    QVERIFY2(lines[2].contains("written, 6 bytes"), qPrintable(lines[2]));
    QVERIFY2(lines[3].endsWith("not tried since it was last changed"), qPrintable(lines[3]));

    QCOMPARE(sites({"status", "--csv"}), int(SitesCommand::Done));
    lines = out.split("\r\n", Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 4);
    QVERIFY2(lines[1].contains(",failed,0,404,the server answered HTTP 404 Not Found,"),
             qPrintable(lines[1]));
    QVERIFY2(lines[1].contains("user:***@") && !lines[1].contains("secret"), qPrintable(lines[1]));
}

void TestUnattended::missingSiteListWithSwitch()
{
    const Outcome outcome = ProgramRun::run(program(), {"/Q"});
    QCOMPARE(outcome.exitCode, 1);
    QVERIFY2(outcome.err.contains(path("pagelark.mdb").toUtf8() + ": no such file"),
             outcome.err.constData());
    QVERIFY(!QFile::exists(path("pagelark.mdb")));
    QVERIFY(m_server->requests().isEmpty());
}

void TestUnattended::missingSiteListWithoutSwitch()
{
    // The window's report waits for the user; the test reads stderr and then ends it.
    QProcessEnvironment env = ProgramRun::headless();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program(), {});
    QByteArray err;
    QElapsedTimer clock;
    clock.start();
    while (!err.contains(" init'") && clock.elapsed() < 20000 &&
           process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(200);
        err += process.readAllStandardError();
    }
    process.kill();
    process.waitForFinished();
    QVERIFY2(err.contains(path("pagelark.mdb").toUtf8() + ": no such file"), err.constData());
    // The window says what to do next, as the unattended run does.
    QVERIFY2(err.contains("'pagelark-sites --db ") && err.contains(" init' makes"),
             err.constData());
    QVERIFY(!QFile::exists(path("pagelark.mdb")));
}

void TestUnattended::aRunSyncsWhatItWroteAndNoMore()
{
    if (const QString why = SyncTrace::unusable(); !why.isEmpty())
        QSKIP(qPrintable(why));
    // Two folders, with in each a file made and one replaced; small pages come into memory,
    // large ones into stages beside their files; an append names no file.
    const QString root = QFileInfo(m_dir->path()).canonicalFilePath();
    QVERIFY(QDir(root).mkpath("a") && QDir(root).mkpath("b"));
    const QByteArray big(qsizetype{512} * 1024, 'b');
    m_server->route("/small", 200, "small");
    m_server->route("/big", 200, big);
    SiteListFixture::writeFile(root + "/a/old.txt", "old");
    SiteListFixture::writeFile(root + "/b/oldbig.txt", "old");
    SiteListFixture::writeFile(root + "/b/log.txt", "earlier\r\n");
    SiteListFixture::create(path("pagelark.mdb"),
                            {{m_server->url("/small"), root + "/a/new.txt", 0, 0},
                             {m_server->url("/small"), root + "/a/old.txt", 0, 0},
                             {m_server->url("/big"), root + "/a/newbig.txt", 0, 0},
                             {m_server->url("/big"), root + "/b/oldbig.txt", 0, 0},
                             {m_server->url("/big"), root + "/b/newbig.txt", 0, 0},
                             {m_server->url("/small"), root + "/b/log.txt", -1, 0}});
    const QString log = path("syncs.log");
    const Outcome outcome =
        ProgramRun::run("strace", SyncTrace::arguments(log) << program() << "/Q");
    QCOMPARE(outcome.exitCode, 0);
    QCOMPARE(SiteListFixture::fileBytes(root + "/a/new.txt"), QByteArray("small\r\n"));
    QCOMPARE(SiteListFixture::fileBytes(root + "/b/oldbig.txt"), big + "\r\n");
    QCOMPARE(SiteListFixture::fileBytes(root + "/b/log.txt"), QByteArray("earlier\r\nsmall\r\n"));

    const SyncTrace trace(log);
    QVERIFY2(trace.syncfsCalls() == 0, qPrintable(trace.said()));
    for (const char* file :
         {"a/new.txt", "a/old.txt", "a/newbig.txt", "b/oldbig.txt", "b/newbig.txt", "b/log.txt"})
        QVERIFY2(trace.fileSyncs(root + "/" + file) >= 1,
                 qPrintable(QString(file) + " was not synced:\n" + trace.said()));
    // Each folder once, however many names it was given.
    QCOMPARE(trace.folderSyncs(root + "/a"), 1);
    QCOMPARE(trace.folderSyncs(root + "/b"), 1);
}

void TestUnattended::closingWhileARunWaitsEndsAtOnce_data()
{
    QTest::addColumn<bool>("busy");
    QTest::newRow("waiting for a late page") << false;
    // It answers 503 and asks for 20 s before the next try, within a budget of a minute.
    QTest::newRow("waiting to try a busy page again") << true;
}

void TestUnattended::closingWhileARunWaitsEndsAtOnce()
{
    QFETCH(bool, busy);
    if (busy) {
        TestHttpServer::Response response;
        response.status = 503;
        response.body = "busy";
        response.headers = {{"Retry-After", "20"}};
        m_server->route("/slow", response);
    } else {
        m_server->routeLate("/slow", "too late", 20000);
    }
    m_server->route("/first", 200, "first");
    m_server->route("/after", 200, "after");
    SiteListFixture::create(path("pagelark.mdb"),
                            {{m_server->url("/first"), path("first.txt"), 0, 0},
                             {m_server->url("/slow"), path("slow.txt"), 0, 0},
                             {m_server->url("/after"), path("after.txt"), 0, 0}});
    connect(m_server.get(), &TestHttpServer::requestReceived, this, [](const QByteArray&) {});
    QProcessEnvironment env = ProgramRun::headless();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("PAGELARK_TEST_LIMITS",
               env.value("PAGELARK_TEST_LIMITS") + ",retry-budget-ms=60000");
    const Outcome outcome = ProgramRun::run(QCoreApplication::applicationFilePath(),
                                            {"--close-while-waiting", path("pagelark.mdb")}, env);
    QVERIFY(!outcome.crashed);
    QCOMPARE(outcome.exitCode, 0);
    QVERIFY2(outcome.elapsedMs < 10000, QByteArray::number(outcome.elapsedMs).constData());
    QCOMPARE(SiteListFixture::fileBytes(path("first.txt")), QByteArray("first\r\n"));
    QVERIFY(!QFile::exists(path("slow.txt")));
    QVERIFY(!QFile::exists(path("after.txt")));
    // The page after the slow one was fetched ahead while the run waited: never written.
    QList<QByteArray> requested = m_server->requestedPaths();
    std::sort(requested.begin(), requested.end());
    QCOMPARE(requested, QList<QByteArray>({"/after", "/first", "/slow"}));
}

void TestUnattended::runsOfOneListTakeTurns_data()
{
    QTest::addColumn<bool>("terminal"); // the second run's stderr a terminal: it says it waits
    QTest::newRow("stderr into a pipe") << false;
    QTest::newRow("stderr on a terminal") << true;
}

void TestUnattended::runsOfOneListTakeTurns()
{
    QFETCH(bool, terminal);
    m_server->routeLate("/slow", "slow", 1500);
    m_server->route("/x", 200, "x");
    const QString log = path("log.txt");
    SiteListFixture::create(path("pagelark.mdb"), {{m_server->url("/x"), log, 1, 0},
                                                   {m_server->url("/slow"), log, 1, 0}});
    // The first run, an hourly cron job that overran; the second starts while it waits.
    QProcess first;
    first.setProcessEnvironment(ProgramRun::headless());
    first.setStandardInputFile(QProcess::nullDevice());
    first.start(program(), {"/Q"});
    QVERIFY(first.waitForStarted());
    const qint64 firstPid = first.processId();
    QTRY_VERIFY(m_server->requestedPaths().contains("/slow"));
    const QString typescript = path("typescript");
    const Outcome second =
        terminal
            ? ProgramRun::run("script", {"-q", "-e", "-c", "'" + program() + "' /Q", typescript})
            : ProgramRun::run(program(), {"/Q"});
    QTRY_COMPARE(first.state(), QProcess::NotRunning);
    QCOMPARE(first.exitCode(), 0);
    QCOMPARE(second.exitCode, 0);
    // Every append twice, in the order of two runs one after the other.
    QCOMPARE(SiteListFixture::fileBytes(log), QByteArray("x\r\nslow\r\n").repeated(2));
    const QByteArray waiting = "pagelark: waiting for another run of this list (process " +
                               QByteArray::number(firstPid) + ")";
    if (terminal) {
        const QByteArray shown = SiteListFixture::fileBytes(typescript);
        QVERIFY2(shown.count(waiting) == 1, shown.constData());
    } else {
        QCOMPARE(second.err, QByteArray()); // nothing for cron's mail
    }
    // Nothing is left beside the list by the lock; the records' last results are kept there.
    QStringList left =
        QDir(m_dir->path())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    left.removeAll("typescript");
    QCOMPARE(left, QStringList({"log.txt", "pagelark", "pagelark.mdb", "pagelark.mdb-state"}));
}

void TestUnattended::aRunWaitsForAnotherOnlySoLong()
{
    m_server->route("/x", 200, "x");
    SiteListFixture::create(path("pagelark.mdb"), {{m_server->url("/x"), path("x.txt"), 0, 0}});
    RunLock held; // another run, in this process, that goes on and on
    QCOMPARE(held.tryTake(path("pagelark.mdb")), RunLock::Outcome::Taken);
    QProcessEnvironment env = ProgramRun::headless();
    env.insert("PAGELARK_TEST_LIMITS", env.value("PAGELARK_TEST_LIMITS") + ",run-wait-ms=300");
    const Outcome outcome = ProgramRun::run(program(), {"/Q"}, env);
    QCOMPARE(outcome.exitCode, 1);
    QVERIFY2(outcome.err.contains("another run of this list (process " +
                                  QByteArray::number(::getpid()) +
                                  ") has held it for 300 ms: this run gives up"),
             outcome.err.constData());
    QVERIFY(!QFile::exists(path("x.txt")));
    QVERIFY(m_server->requests().isEmpty());
    // The list itself stays free for the window and pagelark-sites meanwhile.
    QCOMPARE(SiteListFixture::read(path("pagelark.mdb")).size(), 1);
    SiteListFixture::exec(path("pagelark.mdb"), {"UPDATE Sites SET Append = 1"});
}

void TestUnattended::messagesHidePasswordsAndCutLongAddresses_data()
{
    QTest::addColumn<bool>("terminal"); // stderr a terminal: the progress line shows them too
    QTest::newRow("stderr into a pipe") << false;
    QTest::newRow("stderr on a terminal") << true;
}

void TestUnattended::messagesHidePasswordsAndCutLongAddresses()
{
    QFETCH(bool, terminal);
    m_server->route("/good", 200, "good");
    const QString refused = QString("http://127.0.0.1:%1/").arg(FaultPages::closedPort());
    const QString withPassword = QString(refused).replace("http://", "http://user:secret@");
    const QString huge = refused + QString(10 << 20, 'a'); // 10 MB
    SiteListFixture::create(path("pagelark.mdb"), {{withPassword, path("a.txt"), 0, 0},
                                                   {huge, path("b.txt"), 0, 0},
                                                   {m_server->url("/good"), path("c.txt"), 0, 0}});
    Outcome outcome;
    QByteArray shown;
    if (terminal) {
        // script gives the run a terminal of its own and keeps all it showed there.
        const QString typescript = path("typescript");
        outcome =
            ProgramRun::run("script", {"-q", "-e", "-c", "'" + program() + "' /Q", typescript});
        shown = SiteListFixture::fileBytes(typescript);
    } else {
        outcome = ProgramRun::run(program(), {"/Q"});
        shown = outcome.err;
    }
    QCOMPARE(outcome.exitCode, 2);
    QVERIFY2(shown.contains(QString(refused).replace("http://", "http://user:***@").toUtf8()),
             shown.constData());
    QVERIFY2(!shown.contains("secret"), shown.constData());
    QVERIFY2(shown.contains(" (" + QByteArray::number(huge.size()) + " characters): "),
             shown.left(4000).constData());
    qsizetype longest = 0;
    for (const QByteArray& line : shown.replace('\r', '\n').split('\n'))
        longest = std::max(longest, line.size());
    QVERIFY2(longest < 1000, QByteArray::number(longest).constData());
    QCOMPARE(SiteListFixture::fileBytes(path("c.txt")), QByteArray("good\r\n"));
}

void TestUnattended::passwordsHideHoweverTheAddressReads_data()
{
    // Put between "http://" and the server's address; each holds the password Sup3r...S3cret.
    QTest::addColumn<QString>("userInfo");
    QTest::addColumn<QString>("user"); // as the messages show it
    QTest::newRow("a / in the password: read as a bad port") << "alice:Sup3r/S3cret@"
                                                             << "alice";
    QTest::newRow("a second @ in the password") << "a:Sup3r@S3cret@"
                                                << "a";
    QTest::newRow("a ? and a # in the password") << "alice:Sup3r?S3cret#x@"
                                                 << "alice";
}

void TestUnattended::passwordsHideHoweverTheAddressReads()
{
    QFETCH(QString, userInfo);
    QFETCH(QString, user);
    m_server->route("/good", 200, "good");
    const QString odd = m_server->url("/page").replace("http://", "http://" + userInfo);
    SiteListFixture::create(path("pagelark.mdb"), {{odd, path("a.txt"), 0, 0},
                                                   {m_server->url("/good"), path("b.txt"), 0, 0}});
    QVERIFY(QFile::link(PAGELARK_SITES_BINARY, path("pagelark-sites")));
    const Outcome run = ProgramRun::run(program(), {"/Q"});
    const Outcome status = ProgramRun::run(path("pagelark-sites"), {"status"});
    const Outcome csv = ProgramRun::run(path("pagelark-sites"), {"status", "--csv"});
    for (const QByteArray& shown : {run.err, status.out, status.err, csv.out, csv.err}) {
        for (const QByteArray& line : shown.split('\n'))
            QVERIFY2(!line.toLower().contains("sup3r") && !line.toLower().contains("s3cret"),
                     line.constData());
    }
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(SiteListFixture::fileBytes(path("b.txt")), QByteArray("good\r\n"));
    const QByteArray masked = "http://" + user.toUtf8() + ":***@127.0.0.1:";
    QVERIFY2(run.err.contains("pagelark: " + masked), run.err.constData());
    QCOMPARE(status.exitCode, 0);
    QVERIFY2(status.out.contains(masked), status.out.constData());
    QCOMPARE(csv.exitCode, 0);
}

void TestUnattended::aStderrNobodyReadsHoldsNothing_data()
{
    QTest::addColumn<bool>("readAgain"); // the reader takes the pipe's bytes while the run goes on
    QTest::newRow("never read") << false;
    QTest::newRow("read again before the end") << true;
}

void TestUnattended::aStderrNobodyReadsHoldsNothing()
{
    QFETCH(bool, readAgain);
    // stderr a pipe already full, as a stuck log reader leaves it, with the blocking flags the
    // program is given: a first failure early, a page after it, a second failure, and a page
    // that drips for some seconds, so that the run is still on when the reader wakes.
    int ends[2] = {-1, -1};
    QCOMPARE(::pipe2(ends, O_CLOEXEC), 0);
    const auto closeEnds = qScopeGuard([&ends] {
        ::close(ends[0]);
        ::close(ends[1]);
    });
    QCOMPARE(::fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
    qint64 filled = 0;
    const QByteArray dots(4096, '.');
    for (ssize_t n = 0; (n = ::write(ends[1], dots.constData(), size_t(dots.size()))) > 0;)
        filled += n;
    QCOMPARE(::fcntl(ends[1], F_SETFL, 0), 0);
    QVERIFY(filled > 0);

    m_server->route("/good", 200, "good");
    DripServer drip({DripServer::answer(QByteArray(40, 'd')), 8, 250, 0});
    const QString refused = QString("http://127.0.0.1:%1").arg(FaultPages::closedPort());
    SiteListFixture::create(path("pagelark.mdb"), {{refused + "/1", path("1.txt"), 0, 0},
                                                   {m_server->url("/good"), path("a.txt"), 0, 0},
                                                   {refused + "/2", path("2.txt"), 0, 0},
                                                   {drip.url("/drip"), path("b.txt"), 0, 0}});
    QProcessEnvironment env = ProgramRun::headless();
    env.insert("PAGELARK_TEST_LIMITS", env.value("PAGELARK_TEST_LIMITS") + ",inactivity-ms=1000");
    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardInputFile(QProcess::nullDevice());
    const int writeEnd = ends[1];
    process.setChildProcessModifier([writeEnd] {
        if (::dup2(writeEnd, STDERR_FILENO) != STDERR_FILENO)
            ::_exit(97);
    });
    QElapsedTimer clock;
    clock.start();
    process.start(program(), {"/Q"});
    QVERIFY(process.waitForStarted());
    const auto stop = qScopeGuard([&process] {
        process.kill();
        process.waitForFinished();
    });
    QByteArray read;
    const auto readAll = [&read, &ends] {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(ends[0], buffer, sizeof buffer)) > 0)
            read.append(buffer, n);
    };
    QCOMPARE(::fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
    // The first failure's line took the stall time and was dropped; the page after it is
    // written all the same.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path("a.txt")), 10000);
    if (readAgain)
        readAll();
    QTRY_COMPARE_WITH_TIMEOUT(process.state(), QProcess::NotRunning, 20000);
    QVERIFY2(clock.elapsed() < 15000, QByteArray::number(clock.elapsed()).constData());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 2);
    QCOMPARE(SiteListFixture::fileBytes(path("a.txt")), QByteArray("good\r\n"));
    QCOMPARE(SiteListFixture::fileBytes(path("b.txt")), QByteArray(40, 'd') + "\r\n");
    readAll();
    QCOMPARE(read.left(int(filled)), QByteArray(int(filled), '.'));
    // Both failures' lines are dropped; the count is said once stderr takes it.
    QCOMPARE(read.mid(int(filled)),
             readAgain ? QByteArray("pagelark: 2 messages could not be written: stderr took "
                                    "nothing for 1 s\n")
                       : QByteArray());
    // The run's lock went with it.
    RunLock next;
    QCOMPARE(next.tryTake(path("pagelark.mdb")), RunLock::Outcome::Taken);
}

void TestUnattended::aStateFileThatCannotBeUsedIsSaid_data()
{
    QTest::addColumn<QString>("shape");     // what lies where the list's state file belongs
    QTest::addColumn<QByteArray>("said");   // by a run on a terminal and by status
    QTest::addColumn<QByteArray>("result"); // status's word for the record that ran
    const QByteArray none = "no result could be kept";
    QTest::newRow("a FIFO") << "fifo" << QByteArray("is a FIFO, not a file") << none;
    QTest::newRow("a folder") << "folder" << QByteArray("is a folder, not a file") << none;
    QTest::newRow("a device") << "device" << QByteArray("is a device, not a file") << none;
    QTest::newRow("damaged") << "damaged"
                             << QByteArray("is damaged (file is not a database): removing it is "
                                           "safe")
                             << none;
    QTest::newRow("of another shape")
        << "shape" << QByteArray("is of another shape (no such column: URL): removing it is safe")
        << none;
    // A run before filled it; the user's later runs cannot add to it.
    QTest::newRow("read-only, with older results")
        << "read-only" << QByteArray("cannot be written (Permission denied): make it writable")
        << QByteArray("written");
    QTest::newRow("another user's, with older results")
        << "foreign" << QByteArray("belongs to user root and cannot be written")
        << QByteArray("written");
    // The list kept read-only: its results are kept all the same, and nothing is said.
    QTest::newRow("beside a read-only list")
        << "read-only list" << QByteArray() << QByteArray("written");
}

void TestUnattended::aStateFileThatCannotBeUsedIsSaid()
{
    QFETCH(QString, shape);
    QFETCH(QByteArray, said);
    QFETCH(QByteArray, result);
    // Permissions hold only for a user who is not root: as root, the programs run as nobody.
    const bool root = ::geteuid() == 0;
    if (shape == "foreign" && !root)
        QSKIP("a state file of another user's is made as root");
    constexpr int Nobody = 65534;
    const auto own = [root](const QString& file) {
        return !root || ::lchown(QFile::encodeName(file).constData(), Nobody, Nobody) == 0;
    };
    QVERIFY(own(m_dir->path()) && ::chmod(QFile::encodeName(m_dir->path()).constData(), 0777) == 0);
    m_server->route("/good", 200, "good");
    const QString list = path("pagelark.mdb");
    const QByteArray state = QFile::encodeName(path("pagelark.mdb-state"));
    SiteListFixture::create(list, {{m_server->url("/good"), path("out.txt"), 0, 0}});
    QVERIFY(own(list));
    QVERIFY(QFile::link(PAGELARK_SITES_BINARY, path("pagelark-sites")));
    ProgramRun::Options options;
    options.asUser = root ? Nobody : -1;
    options.timeoutMs = 20000;
    const auto run = [&options](const QString& program, const QStringList& arguments) {
        return ProgramRun::run(program, arguments, ProgramRun::headless(), options);
    };
    if (shape == "read-only" || shape == "foreign") {
        QCOMPARE(run(program(), {"/Q"}).exitCode, 0);
        QVERIFY(QFileInfo(QFile::decodeName(state)).size() > 0);
        QVERIFY(shape == "read-only" ? ::chmod(state, 0444) == 0
                                     : ::chown(state, 0, 0) == 0 && ::chmod(state, 0644) == 0);
        QVERIFY(QFile::remove(path("out.txt")));
    } else if (shape == "fifo") {
        QVERIFY(::mkfifo(state, 0666) == 0 && own(QFile::decodeName(state)));
    } else if (shape == "folder") {
        QVERIFY(::mkdir(state, 0777) == 0 && own(QFile::decodeName(state)));
    } else if (shape == "device") {
        QVERIFY(QFile::link("/dev/zero", QFile::decodeName(state)));
    } else if (shape == "damaged") {
        SiteListFixture::writeFile(QFile::decodeName(state), QByteArray(4096, 'x'));
        QVERIFY(own(QFile::decodeName(state)));
    } else if (shape == "shape") {
        SiteListFixture::exec(QFile::decodeName(state),
                              {"CREATE TABLE LastResults (RowId INTEGER PRIMARY KEY, Note TEXT)"});
        QVERIFY(own(QFile::decodeName(state)));
    } else {
        QVERIFY(::chmod(QFile::encodeName(list).constData(), 0444) == 0);
    }
    const bool older = !said.isEmpty() && result == "written";

    // On a terminal: said once, and the run goes on.
    const QString typescript = path("typescript");
    const Outcome shown = run("script", {"-q", "-e", "-c", "'" + program() + "' /Q", typescript});
    QVERIFY(!shown.crashed);
    QCOMPARE(shown.exitCode, 0);
    QCOMPARE(SiteListFixture::fileBytes(path("out.txt")), QByteArray("good\r\n"));
    const QByteArray screen = SiteListFixture::fileBytes(typescript);
    if (said.isEmpty()) {
        QVERIFY2(!screen.contains("results"), screen.constData());
    } else {
        QVERIFY2(screen.count(said) == 1, screen.constData());
        QVERIFY2(screen.contains(older ? "pagelark: results are older than this run: "
                                       : "pagelark: no results are kept: "),
                 screen.constData());
    }
    // Into a pipe, as from cron: nothing.
    const Outcome quiet = run(program(), {"/Q"});
    QCOMPARE(quiet.exitCode, 0);
    QCOMPARE(quiet.err, QByteArray());

    // status says it too, and never that the record was not tried.
    const Outcome status = run(path("pagelark-sites"), {"status"});
    QVERIFY(!status.crashed);
    QCOMPARE(status.exitCode, 0);
    if (said.isEmpty()) {
        QCOMPARE(status.err, QByteArray());
    } else {
        QVERIFY2(status.err.contains(said), status.err.constData());
        QVERIFY2(status.err.startsWith(older ? "pagelark-sites: results may be older than the "
                                               "last run: "
                                             : "pagelark-sites: no results are kept: "),
                 status.err.constData());
    }
    const QList<QByteArray> lines = status.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[1].contains(result), lines[1].constData());
}

void TestUnattended::aRecordEditedDuringItsFetchGetsItsOwnPage_data()
{
    QTest::addColumn<int>("slowStatus"); // how the page asked for at the record's turn ends
    QTest::addColumn<bool>("replaced");  // the record removed and another added in its row id
    QTest::newRow("URL set while its page comes") << 200 << false;
    QTest::newRow("URL set while its fetch fails") << 404 << false;
    QTest::newRow("removed, its row id given to a new record") << 200 << true;
}

void TestUnattended::aRecordEditedDuringItsFetchGetsItsOwnPage()
{
    QFETCH(int, slowStatus);
    QFETCH(bool, replaced);
    // Both pages carry validators of their own: the last result tells which one was filed.
    TestHttpServer::Response slow;
    slow.status = slowStatus;
    slow.body = "the old page";
    slow.headers = {{"ETag", "\"old-tag\""}};
    m_server->route("/slow", slow);
    m_server->hold("/slow"); // answered once pagelark-sites has edited the list
    TestHttpServer::Response other;
    other.body = "the new page";
    other.headers = {{"ETag", "\"new-tag\""}};
    m_server->route("/new", other);
    m_server->route("/first", 200, "first");
    const QString list = path("pagelark.mdb");
    SiteListFixture::create(list, {{m_server->url("/first"), path("first.txt"), 0, 0},
                                   {m_server->url("/slow"), path("slow.txt"), 0, 0}});

    QProcess run;
    run.setProcessEnvironment(ProgramRun::headless());
    run.setStandardInputFile(QProcess::nullDevice());
    run.start(program(), {"/Q"});
    QVERIFY(run.waitForStarted());
    const auto stop = qScopeGuard([&run] {
        run.kill();
        run.waitForFinished();
    });
    // The first record written: the run is at the slow record's turn, waiting for its page.
    QTRY_VERIFY_WITH_TIMEOUT(
        QFile::exists(path("first.txt")) && m_server->requestedPaths().contains("/slow"), 10000);
    const auto sites = [&list](const QStringList& arguments) {
        return ProgramRun::run(PAGELARK_SITES_BINARY, QStringList{"--db", list} + arguments)
            .exitCode;
    };
    const QString newFile = path(replaced ? "new.txt" : "slow.txt");
    if (replaced) {
        QCOMPARE(sites({"remove", "2"}), 0);
        QCOMPARE(sites({"add", m_server->url("/new"), newFile}), 0);
        // SQLite gives the new record the row id the removed one had.
        QCOMPARE(OtherProgram(list).select("SELECT rowid FROM Sites"), QStringList({"1", "2"}));
    } else {
        QCOMPARE(sites({"set", "2", "URL", m_server->url("/new")}), 0);
    }
    m_server->release("/slow");

    QTRY_COMPARE_WITH_TIMEOUT(run.state(), QProcess::NotRunning, 20000);
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.exitCode(), 0);
    QCOMPARE(run.readAllStandardError(), QByteArray());
    // The record as it stands now was fetched at its turn; the old page went nowhere.
    QCOMPARE(SiteListFixture::fileBytes(newFile), QByteArray("the new page\r\n"));
    if (replaced)
        QVERIFY(!QFile::exists(path("slow.txt")));

    // Its last result is the new address's, with the new page's validators.
    const Outcome status =
        ProgramRun::run(PAGELARK_SITES_BINARY, {"--db", list, "status", "--csv"});
    QCOMPARE(status.exitCode, 0);
    const QList<QByteArray> lines = status.out.split('\n');
    QVERIFY2(lines.size() > 2 && lines[2].startsWith(m_server->url("/new").toUtf8() + ",") &&
                 lines[2].contains(",written,14,200,"),
             status.out.constData());
    const qsizetype before = m_server->requests().size();
    QCOMPARE(ProgramRun::run(program(), {"/Q"}).exitCode, 0);
    const QList<TestHttpServer::Request> next = m_server->requests().mid(before);
    const auto asked = std::find_if(next.cbegin(), next.cend(),
                                    [](const auto& request) { return request.path == "/new"; });
    QVERIFY(asked != next.cend());
    QCOMPARE(asked->headers.value("if-none-match"), QByteArray("\"new-tag\""));
}

// The child of closingWhileARunWaitsEndsAtOnce: a window whose run is closed under it once the
// slow page has been asked for.
static int closeWhileWaiting(int argc, char* argv[])
{
    QApplication app(argc, argv);
    Form1 form;
    QString error;
    if (!form.load(QString::fromLocal8Bit(argv[2]), &error))
        return 3;
    form.show();
    QObject::connect(&form.fetcher(), &PageFetcher::retrievalBegun, &form, [&form] {
        if (form.retrievalRun().currentUrl().endsWith("/slow"))
            QTimer::singleShot(300, &form, &QWidget::close);
    });
    form.command1Click();
    return 4; // never reached: closing ends the program
}

int main(int argc, char* argv[])
{
    if (argc == 3 && qstrcmp(argv[1], "--close-while-waiting") == 0)
        return closeWhileWaiting(argc, argv);
    QCoreApplication app(argc, argv);
    TestUnattended test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_unattended.moc"
