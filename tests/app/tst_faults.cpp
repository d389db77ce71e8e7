// Faults a network, a disk or a hand-edited list can throw at an unattended run, tried on the
// real program. Run as root, the program itself runs as nobody, so that permissions hold as
// they do for a user.
#include "dripserver.h"
#include "faultpages.h"
#include "programrun.h"
#include "sitelist.h"
#include "sitelistfixture.h"
#include "slowmount.h"
#include "testhttpserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

using Outcome = ProgramRun::Outcome;
using Row = SiteListFixture::Row;

namespace {
constexpr int Nobody = 65534;

// Makes a file or folder the run's own, as a user's files are his: owned by nobody where the
// program runs as nobody.
void share(const QString& path, bool writable = true)
{
    if (geteuid() == 0)
        QVERIFY(lchown(QFile::encodeName(path).constData(), Nobody, Nobody) == 0);
    const QFileInfo info(path);
    QFile::Permissions permissions = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
    if (writable)
        permissions |= QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
    if (info.isDir())
        permissions |= QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    QVERIFY(QFile::setPermissions(path, permissions));
}

QString lineFor(const QByteArray& err, const QString& address)
{
    for (const QByteArray& line : err.split('\n'))
        if (line.contains(address.toUtf8() + ": "))
            return QString::fromUtf8(line);
    return {};
}

// The largest resident size of any child waited for so far, in bytes.
qint64 childrenPeakBytes()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return qint64(usage.ru_maxrss) * 1024;
}
// The thread of process `pid` whose name is `name`, or 0.
pid_t threadNamed(qint64 pid, const QByteArray& name)
{
    const QString tasks = QString("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + "/" + tid + "/comm");
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            return pid_t(tid.toInt());
    }
    return 0;
}

// What the site list is, or what is done to it, when the run starts.
enum class ListFault {
    Missing,
    MissingInReadOnlyFolder,
    Empty,
    NotADatabase,
    NoTableSites,
    SitesLacksAField,
    ReadOnly,
    LockedAMoment,
    LockedTooLong,
    CutInItsRecords,
    CutAfterTheFirstPage,
};

// Where the second record's page cannot be written, or not whole.
enum class OutputFault {
    MissingFolder,
    ReadOnlyFolder,
    DevFull,
    FullFilesystem,
    FullFilesystemSmallPage,
    SizeLimit,
};

// The second record's OutFile: one of the program's own files, or an odd name.
enum class OddOutFile {
    Program,
    OpenList,
    WindowModule,
    SitesProgram,
    Stdout,
    OwnDescriptor,
    Nul,
    NotUtf8,
    AnotherUsersFile,
    FifoWithoutReader,
};

// The limit the run is held to (prlimit).
enum class Limit { Descriptors, AddressSpace };
} // namespace

Q_DECLARE_METATYPE(ListFault)
Q_DECLARE_METATYPE(OutputFault)
Q_DECLARE_METATYPE(OddOutFile)
Q_DECLARE_METATYPE(Limit)

class TestFaults : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void networkFaults_data();
    void networkFaults();
    void hugePageIsWrittenWhole();
    void siteListFaults_data();
    void siteListFaults();
    void outputFaults_data();
    void outputFaults();
    void killedRunsLoseNothing();
    void ownFilesAndOddNames_data();
    void ownFilesAndOddNames();
    void theListsFilesAreKnownThroughItsLinks_data();
    void theListsFilesAreKnownThroughItsLinks();
    void interruptedAppendsAreCutBack_data();
    void interruptedAppendsAreCutBack();
    void tightLimits_data();
    void tightLimits();
    void tooFewDescriptorsAreNamed();
    void aListWhereLocksAreRefused_data();
    void aListWhereLocksAreRefused();
    void threadStartsThatFail_data();
    void threadStartsThatFail();
    void environmentChoosesProxiesAndCertificates_data();
    void environmentChoosesProxiesAndCertificates();

private:
    // A folder of its own with a link to the program, as a user sets one up per list.
    QString makeFolder(const QString& name);
    // Runs the program of `folder` with /Q; `killAfterMs` >= 0 kills it that long after start.
    Outcome run(const QString& folder, int timeoutMs = 120000, int killAfterMs = -1) const;
    // Runs it as run() does, under `prlimit` with `limit` (such as --nofile=64:64).
    Outcome runLimited(const QString& folder, const QString& limit) const;
    // A list in `folder` of one slow page, then `pages` records of `page`, each to its own file.
    void listOfPages(const QString& folder, int pages, const QByteArray& page);

    QTemporaryDir m_dir;
    bool m_asNobody = false;
    TestHttpServer m_server;
    std::unique_ptr<TestHttpServer> m_tlsServer;
    // A site with a certificate of a CA of the test's own, and a "proxy" in front of sites.
    std::unique_ptr<TestHttpServer> m_localCaServer;
    std::unique_ptr<TestHttpServer> m_proxy;
    std::vector<std::unique_ptr<DripServer>> m_drips;

    struct NetworkCase {
        QString address;
        QString outFile;
    };
    QHash<QString, NetworkCase> m_networkCases;
    Outcome m_networkRun;
    qint64 m_networkPeakBytes = 0;
    QByteArray m_hugePage;
};

QString TestFaults::makeFolder(const QString& name)
{
    QString folder = m_dir.filePath(name);
    if (!QDir().mkpath(folder))
        qFatal("cannot make %s", qPrintable(folder));
    share(folder);
    QFile::link(m_dir.filePath("pagelark"), folder + "/pagelark");
    return folder;
}

Outcome TestFaults::run(const QString& folder, int timeoutMs, int killAfterMs) const
{
    ProgramRun::Options options;
    options.timeoutMs = timeoutMs;
    options.killAfterMs = killAfterMs;
    options.asUser = m_asNobody ? Nobody : -1;
    // Time-outs and spans short enough that the stalls cost the suite little time.
    QProcessEnvironment env = ProgramRun::headless();
    env.insert("PAGELARK_TEST_LIMITS",
               env.value("PAGELARK_TEST_LIMITS") + ",inactivity-ms=1000,speed-window-ms=2000");
    return ProgramRun::run(folder + "/pagelark", {"/Q"}, env, options);
}

Outcome TestFaults::runLimited(const QString& folder, const QString& limit) const
{
    ProgramRun::Options options;
    options.asUser = m_asNobody ? Nobody : -1;
    QProcessEnvironment env = ProgramRun::headless();
    env.insert("PAGELARK_TEST_LIMITS",
               env.value("PAGELARK_TEST_LIMITS") + ",inactivity-ms=5000,speed-window-ms=5000");
    return ProgramRun::run("/usr/bin/prlimit", {limit, "--", folder + "/pagelark", "/Q"}, env,
                           options);
}

void TestFaults::listOfPages(const QString& folder, int pages, const QByteArray& page)
{
    m_server.route("/many", 200, page);
    QVector<Row> rows = {{m_server.url("/late"), folder + "/slow.txt", 0, 0}};
    for (int i = 0; i < pages; ++i)
        rows.append({m_server.url("/many"), folder + QString("/%1.txt").arg(i), 0, 0});
    SiteListFixture::create(folder + "/pagelark.mdb", rows);
    share(folder + "/pagelark.mdb");
}

void TestFaults::initTestCase()
{
    QVERIFY(m_dir.isValid());
    share(m_dir.path());
    m_asNobody = geteuid() == 0;
    QVERIFY(QFile::copy(PAGELARK_BINARY, m_dir.filePath("pagelark")));
    // The programs beside it, as built and installed.
    const QString built = QFileInfo(PAGELARK_BINARY).absolutePath();
    for (const char* name : {"libpagelark-window.so", "pagelark-sites"})
        QVERIFY(QFile::copy(built + "/" + name, m_dir.filePath(name)));
    for (const char* name : {"pagelark", "libpagelark-window.so", "pagelark-sites"})
        QVERIFY(QFile::setPermissions(m_dir.filePath(name), QFile::ReadOwner | QFile::WriteOwner |
                                                                QFile::ExeOwner | QFile::ReadGroup |
                                                                QFile::ExeGroup | QFile::ReadOther |
                                                                QFile::ExeOther));

    // One list holds every network fault, then a good page: the run must get through them all.
    using Behaviour = TestHttpServer::Behaviour;
    const auto respond = [this](const QByteArray& path, int status, const QByteArray& body,
                                Behaviour behaviour = Behaviour::Normal) {
        TestHttpServer::Response response;
        response.status = status;
        response.body = body;
        response.behaviour = behaviour;
        m_server.route(path, response);
        return response;
    };
    const QByteArray part = QByteArray("<p>part of a page</p>\n").repeated(3000);
    respond("/headers-only", 200, "a body that never comes", Behaviour::CloseAfterHeaders);
    respond("/reset", 200, part, Behaviour::ResetMidBody);
    respond("/stall", 200, part, Behaviour::StallAfterPart);
    respond("/missing", 404, "<html><body><h1>Not Found</h1></body></html>");
    respond("/broken", 500, "<html><body><h1>Internal Server Error</h1></body></html>");
    TestHttpServer::Response loop = respond("/loop", 302, "round again");
    loop.headers = {{"Location", "/loop"}};
    m_server.route("/loop", loop);
    TestHttpServer::Response bomb = respond("/bomb", 200, FaultPages::gzipOfZeros(qint64(4) << 30));
    bomb.headers = {{"Content-Encoding", "gzip"}, {"Content-Type", "text/html"}};
    m_server.route("/bomb", bomb);
    TestHttpServer::Response liar = respond("/liar", 200, "a short body");
    liar.contentLength = qint64(500) << 30; // announces 500 GiB
    m_server.route("/liar", liar);
    m_hugePage = QByteArray("<tr><td>row</td><td>of a very long table</td></tr>\r\n")
                     .repeated((300 << 20) / 50);
    respond("/huge", 200, m_hugePage);
    respond("/good", 200, "good");

    m_tlsServer = std::make_unique<TestHttpServer>(FaultPages::selfSignedServer(m_dir.path()));
    m_tlsServer->route("/page", 200, "must never be saved");

    // Answers that come in pieces, below the inactivity time-out, or that are oversized.
    const QByteArray filler = "X-Filler: " + QByteArray(2000, 'f') + "\r\n";
    const auto drip = [this](const QByteArray& bytes, int piece, int intervalMs) {
        m_drips.push_back(
            std::make_unique<DripServer>(DripServer::Script{bytes, piece, intervalMs}));
        return m_drips.back()->url("/page");
    };

    const QString folder = makeFolder("network");
    const QString fifo = folder + "/fifo";
    SiteListFixture::writeFile(folder + "/page", "a page that no NUL may reach");
    share(folder + "/page");
    QCOMPARE(mkfifo(fifo.toLocal8Bit().constData(), 0666), 0);
    share(fifo);
    const QVector<QPair<QString, QString>> cases = {
        {"refused", QString("http://127.0.0.1:%1/").arg(FaultPages::closedPort())},
        {"closed after headers", m_server.url("/headers-only")},
        {"reset in the body", m_server.url("/reset")},
        {"stalled after part", m_server.url("/stall")},
        {"404 with a body", m_server.url("/missing")},
        {"500 with a body", m_server.url("/broken")},
        {"redirect loop", m_server.url("/loop")},
        {"certificate that does not verify", m_tlsServer->url("/page")},
        {"gzip bomb", m_server.url("/bomb")},
        {"length far beyond the body", m_server.url("/liar")},
        {"not an address", "just some words"},
        {"unknown scheme", "gopher://127.0.0.1/page"},
        {"headers dripping", drip(DripServer::answer("page", filler), 1, 300)},
        {"body dripping", drip(DripServer::answer(part), 20, 300)},
        {"headers over 300 KB", drip(DripServer::answer("page", filler.repeated(160)), 0, 0)},
        {"a 1 MB header line",
         drip(DripServer::answer("page", "X-Long: " + QByteArray(1 << 20, 'l') + "\r\n"), 0, 0)},
        {"a folder", QUrl::fromLocalFile(m_dir.path()).toString()},
        {"a file name with %00", QUrl::fromLocalFile(folder).toString() + "/page%00tail"},
        {"a file on another host", "file://server" + folder + "/page"},
        {"http without a host", "http:///page"},
        {"a blank before the address", " " + m_server.url("/good")},
        {"a FIFO nobody writes", QUrl::fromLocalFile(fifo).toString()},
        {"huge page", m_server.url("/huge")},
        {"good page", m_server.url("/good")},
    };
    QVector<Row> rows;
    for (int i = 0; i < cases.size(); ++i) {
        const QString outFile = folder + QString("/out%1.txt").arg(i + 1);
        SiteListFixture::writeFile(outFile, "previous content " + QByteArray::number(i + 1));
        share(outFile);
        m_networkCases.insert(cases[i].first, {cases[i].second, outFile});
        rows.append({cases[i].second, outFile, 0, 0});
    }
    SiteListFixture::create(folder + "/pagelark.mdb", rows);
    share(folder + "/pagelark.mdb");
    m_networkRun = run(folder);
    m_networkPeakBytes = childrenPeakBytes();
    QVERIFY2(!m_networkRun.crashed, m_networkRun.err.constData());
}

void TestFaults::networkFaults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason"); // words a person can act on
    // A fault that may pass is tried again, and its line says how many tries there were. The
    // page whose length is far beyond its body is cut off too, but from a server that has
    // already timed out at a record's turn (the stalled page's): it gets one try.
    QTest::addColumn<bool>("triedAgain");
    QTest::newRow("refused") << "refused"
                             << "Connection refused" << true;
    QTest::newRow("closed after headers") << "closed after headers"
                                          << "closed" << true;
    QTest::newRow("reset in the body") << "reset in the body"
                                       << "closed" << true;
    QTest::newRow("stalled after part") << "stalled after part"
                                        << "no data came for 1 s" << true;
    QTest::newRow("404 with a body") << "404 with a body"
                                     << "the server answered HTTP 404 Not Found" << false;
    QTest::newRow("500 with a body") << "500 with a body"
                                     << "the server answered HTTP 500" << false;
    QTest::newRow("redirect loop") << "redirect loop"
                                   << "more than 20 redirects" << false;
    QTest::newRow("certificate that does not verify") << "certificate that does not verify"
                                                      << "certificate" << false;
    QTest::newRow("gzip bomb") << "gzip bomb"
                               << "compressed" << false;
    QTest::newRow("length far beyond the body") << "length far beyond the body"
                                                << "closed" << false;
    QTest::newRow("not an address") << "not an address"
                                    << "names no scheme such as http://" << false;
    QTest::newRow("unknown scheme") << "unknown scheme"
                                    << "the scheme \"gopher\" is not supported" << false;
    QTest::newRow("headers dripping") << "headers dripping"
                                      << "sends its headers far too slowly" << true;
    QTest::newRow("body dripping") << "body dripping"
                                   << "the page came far too slowly" << true;
    QTest::newRow("headers over 300 KB") << "headers over 300 KB"
                                         << "headers are larger than the 300 KB allowed" << false;
    QTest::newRow("a 1 MB header line") << "a 1 MB header line"
                                        << "header line longer than the 100 KB allowed" << false;
    QTest::newRow("a folder") << "a folder"
                              << "is a folder, not a page" << false;
    QTest::newRow("a FIFO nobody writes") << "a FIFO nobody writes"
                                          << "no data came for 1 s" << false;
    QTest::newRow("a file name with %00") << "a file name with %00"
                                          << "the file name holds a NUL character (%00)" << false;
    QTest::newRow("a file on another host") << "a file on another host"
                                            << "its host must be empty or localhost" << false;
    QTest::newRow("http without a host") << "http without a host"
                                         << "the address names no host" << false;
    QTest::newRow("a blank before the address: taken as it stands")
        << "a blank before the address"
        << "begins or ends with a blank" << false;
}

void TestFaults::networkFaults()
{
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    QFETCH(bool, triedAgain);
    QCOMPARE(m_networkRun.exitCode, 2);
    const NetworkCase& c = m_networkCases.value(fault);
    const QString line = lineFor(m_networkRun.err, c.address);
    QVERIFY2(line.contains(reason, Qt::CaseInsensitive),
             qPrintable("for " + c.address + " stderr said:\n" + m_networkRun.err));
    QVERIFY2(line.endsWith(" tries)") == triedAgain, qPrintable(line));
    const int index = QFileInfo(c.outFile).baseName().mid(3).toInt();
    QCOMPARE(SiteListFixture::fileBytes(c.outFile),
             "previous content " + QByteArray::number(index));
    // The good page at the end was reached: every fault let the run go on.
    QCOMPARE(SiteListFixture::fileBytes(m_networkCases.value("good page").outFile),
             QByteArray("good\r\n"));
}

void TestFaults::hugePageIsWrittenWhole()
{
    const NetworkCase& c = m_networkCases.value("huge page");
    QVERIFY2(lineFor(m_networkRun.err, c.address).isEmpty(), m_networkRun.err.constData());
    QFile out(c.outFile);
    QVERIFY(out.open(QIODevice::ReadOnly));
    QCOMPARE(out.size(), m_hugePage.size() + 2);
    QVERIFY(out.readAll() == m_hugePage + "\r\n");
#ifdef __SANITIZE_THREAD__
    // The Release and AddressSanitizer suites measure it.
    QSKIP("ThreadSanitizer's shadow of each byte the program touches counts in its resident "
          "size, several times the program's own");
#endif
    // Neither the gzip bomb (4 GiB inflated) nor the 300 MB page may swell the program.
    qInfo("peak resident size of the run: %lld MB", m_networkPeakBytes >> 20);
    QVERIFY2(m_networkPeakBytes < 4 * m_hugePage.size(),
             qPrintable(QString::number(m_networkPeakBytes >> 20) + " MB"));

    // The program's own peak, as its source and stripped: a page goes to disk as it arrives.
    // (The figure above also holds the test's own pages, which a child shares until its exec.)
    if (!QFile::exists("/usr/bin/time"))
        QSKIP("GNU time is not installed");
    const QString folder = makeFolder("huge");
    SiteListFixture::create(
        folder + "/pagelark.mdb",
        {{c.address, folder + "/source.txt", 0, 0}, {c.address, folder + "/stripped.txt", 0, 1}});
    share(folder + "/pagelark.mdb");
    ProgramRun::Options options;
    options.timeoutMs = 120000;
    const QString peakFile = folder + "/peak";
    const Outcome measured =
        ProgramRun::run("/usr/bin/time", {"-f", "%M", "-o", peakFile, folder + "/pagelark", "/Q"},
                        ProgramRun::headless(), options);
    QCOMPARE(measured.exitCode, 0);
    QCOMPARE(QFileInfo(folder + "/source.txt").size(), m_hugePage.size() + 2);
    QVERIFY(QFileInfo(folder + "/stripped.txt").size() > 2);
    const qint64 peakKb = SiteListFixture::fileBytes(peakFile).trimmed().toLongLong();
    qInfo("peak resident size of the program for a 300 MB page, source and stripped: %lld MB",
          peakKb >> 10);
    QVERIFY2(peakKb > 0 && peakKb < qint64{64} * 1024, qPrintable(QString::number(peakKb) + " KB"));
}

void TestFaults::siteListFaults_data()
{
    QTest::addColumn<ListFault>("fault");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing file") << ListFault::Missing << 1 << "pagelark.mdb: no such file; '";
    QTest::newRow("missing file, folder not writable: the ways that work")
        << ListFault::MissingInReadOnlyFolder << 1
        << "a folder you may not write in. The desktop menu's Pagelark keeps a list of your own "
           "in DATA/pagelark/";
    QTest::newRow("empty file") << ListFault::Empty << 1 << "has no table Sites";
    QTest::newRow("not a database") << ListFault::NotADatabase << 1 << "is not an SQLite database";
    QTest::newRow("no table Sites") << ListFault::NoTableSites << 1 << "has no table Sites";
    QTest::newRow("Sites lacks a field")
        << ListFault::SitesLacksAField << 1 << "table Sites has no field Append";
    QTest::newRow("read-only file: the run works") << ListFault::ReadOnly << 0 << "";
    QTest::newRow("locked a moment: waits, then works") << ListFault::LockedAMoment << 0 << "";
    QTest::newRow("locked too long: a clear error")
        << ListFault::LockedTooLong << 1 << "is locked by another program";
    // Cut short by a crash: within the records' page, which then read as records without
    // fields, and at the end of the first page, which loses the table itself.
    QTest::newRow("cut short in its records: damaged, SQLite's check says")
        << ListFault::CutInItsRecords << 1
        << "is damaged: SQLite's own check (PRAGMA quick_check) finds \"";
    QTest::newRow("cut short after the first page: damaged")
        << ListFault::CutAfterTheFirstPage << 1
        << "database disk image is malformed: the file is damaged";
}

void TestFaults::siteListFaults()
{
    QFETCH(ListFault, fault);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    const QString folder = makeFolder(QString("list %1").arg(int(fault)));
    const QString list = folder + "/pagelark.mdb";
    const QString outFile = folder + "/out.txt";
    const Row good{m_server.url("/good"), outFile, 0, 0};
    const bool missing = fault == ListFault::Missing || fault == ListFault::MissingInReadOnlyFolder;
    const bool cut =
        fault == ListFault::CutInItsRecords || fault == ListFault::CutAfterTheFirstPage;
    int lockMs = 0;
    if (fault == ListFault::Empty) {
        SiteListFixture::writeFile(list, "");
    } else if (fault == ListFault::NotADatabase) {
        SiteListFixture::writeFile(list, "URL,OutFile\nhttp://a/,a.txt\n");
    } else if (fault == ListFault::NoTableSites) {
        SiteListFixture::exec(list, {"CREATE TABLE Other (URL TEXT)"});
    } else if (fault == ListFault::SitesLacksAField) {
        SiteListFixture::exec(list, {"CREATE TABLE Sites (URL TEXT, OutFile TEXT, StripHTML INT)",
                                     "INSERT INTO Sites VALUES ('http://a/', 'a.txt', 0)"});
    } else if (!missing) {
        SiteListFixture::create(list, {good});
        if (fault == ListFault::LockedAMoment)
            lockMs = 1000;
        if (fault == ListFault::LockedTooLong)
            lockMs = 8000;
        if (cut) {
            const int size = fault == ListFault::CutInItsRecords ? 6000 : 4096;
            QVERIFY(::truncate(QFile::encodeName(list).constData(), size) == 0);
        }
    }
    if (QFile::exists(list))
        share(list, fault != ListFault::ReadOnly);
    if (fault == ListFault::MissingInReadOnlyFolder)
        share(folder, false);
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    message.replace("DATA", QDir::isAbsolutePath(data) ? data : QDir::homePath() + "/.local/share");
    const QByteArray before = QFile::exists(list) ? SiteListFixture::fileBytes(list) : "";

    // Another program holds the write lock, as an editor of the list might.
    QSqlDatabase other;
    QObject lockTimerScope;
    if (lockMs > 0) {
        other = QSqlDatabase::addDatabase("QSQLITE", "other");
        other.setDatabaseName(list);
        QVERIFY(other.open());
        QVERIFY(QSqlQuery(other).exec("BEGIN EXCLUSIVE"));
        QTimer::singleShot(lockMs, &lockTimerScope, [&other] { QSqlQuery(other).exec("COMMIT"); });
    }
    const Outcome outcome = run(folder);
    if (lockMs > 0) {
        QSqlQuery(other).exec("COMMIT");
        other.close();
        other = QSqlDatabase();
        QSqlDatabase::removeDatabase("other");
    }

    QVERIFY(!outcome.crashed);
    QCOMPARE(outcome.exitCode, exitCode);
    if (exitCode == 0) {
        QCOMPARE(outcome.err, QByteArray());
        QCOMPARE(SiteListFixture::fileBytes(outFile), QByteArray("good\r\n"));
    } else {
        QVERIFY2(outcome.err.contains(message.toUtf8()), outcome.err.constData());
        QVERIFY2(outcome.err.contains(list.toUtf8()), outcome.err.constData());
        if (cut) // damaged, not a record's field missing
            QVERIFY2(!outcome.err.contains("has no "), outcome.err.constData());
        QVERIFY(!QFile::exists(outFile));
    }
    if (missing)
        QVERIFY(!QFile::exists(list));
    else
        QCOMPARE(SiteListFixture::fileBytes(list), before);
}

void TestFaults::outputFaults_data()
{
    QTest::addColumn<OutputFault>("fault");
    QTest::addColumn<QString>("reason");
    QTest::newRow("folder missing") << OutputFault::MissingFolder << "No such file or directory";
    QTest::newRow("new file in a folder without write permission")
        << OutputFault::ReadOnlyFolder << "Permission denied";
    QTest::newRow("/dev/full") << OutputFault::DevFull << "No space left on device";
    // A page too large for the space left fills the disk as it arrives: a failed retrieval.
    QTest::newRow("full filesystem, page larger than the space left")
        << OutputFault::FullFilesystem << "No space left on device";
    QTest::newRow("full filesystem, page smaller than a write buffer")
        << OutputFault::FullFilesystemSmallPage << "No space left on device";
    // As a full disk: the page goes to disk as it arrives and cannot be kept whole.
    QTest::newRow("file size limit below the page: a message, not SIGXFSZ")
        << OutputFault::SizeLimit << "File too large";
}

void TestFaults::outputFaults()
{
    QFETCH(OutputFault, fault);
    QFETCH(QString, reason);
    const QString folder = makeFolder(QString("output %1").arg(int(fault)));
    const bool smallPage = fault == OutputFault::FullFilesystemSmallPage;
    const QByteArray previous = QByteArray("the page as it was last time\r\n").repeated(100);
    QString outFile;
    QString outFolder;
    struct Unmount {
        QString path;
        ~Unmount()
        {
            if (!path.isEmpty())
                umount(path.toLocal8Bit().constData());
        }
    } unmount;
    // A folder that may not be written in is made writable again, for the temporary folder
    // to be removed.
    struct RestoreFolder {
        QString path;
        ~RestoreFolder()
        {
            if (!path.isEmpty())
                QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    } restoreFolder;

    if (fault == OutputFault::MissingFolder) {
        outFile = folder + "/not here/out.txt";
    } else if (fault == OutputFault::ReadOnlyFolder) {
        outFolder = folder + "/kept";
        QVERIFY(QDir().mkdir(outFolder));
        SiteListFixture::writeFile(outFolder + "/kept.txt", previous);
        share(outFolder + "/kept.txt");
        share(outFolder, false);
        restoreFolder.path = outFolder;
        outFile = outFolder + "/new.txt";
        if (!m_asNobody && geteuid() == 0)
            QSKIP("root writes into any folder");
    } else if (fault == OutputFault::SizeLimit) {
        outFile = folder + "/out.txt";
    } else if (fault == OutputFault::DevFull) {
        if (!QFileInfo(QStringLiteral("/dev/full")).isWritable())
            QSKIP("no writable /dev/full here");
        outFile = "/dev/full";
    } else {
        outFolder = folder + "/small disk";
        QVERIFY(QDir().mkdir(outFolder));
        if (geteuid() != 0 || mount("tmpfs", outFolder.toLocal8Bit().constData(), "tmpfs", 0,
                                    "size=256k,mode=0777") != 0)
            QSKIP("cannot mount a small filesystem here (needs root)");
        unmount.path = outFolder;
        outFile = outFolder + "/out.txt";
        SiteListFixture::writeFile(outFile, previous);
        share(outFile);
        // Fill what is left but a little, so the new page cannot fit beside the old one.
        FaultPages::fillDisk(outFolder + "/filler", smallPage ? 0 : 3 * qint64(4096));
    }
    const QByteArray page =
        smallPage
            ? QByteArray("<p>a small page</p>")
            : QByteArray("<p>a page larger than the space that is left</p>\n").repeated(20000);
    m_server.route("/big", 200, page);
    SiteListFixture::create(folder + "/pagelark.mdb",
                            {{m_server.url("/good"), folder + "/first.txt", 0, 0},
                             {m_server.url("/big"), outFile, 0, 0},
                             {m_server.url("/good"), folder + "/third.txt", 0, 0}});
    share(folder + "/pagelark.mdb");

    // The limit is the program's, inherited from this process while it runs; the signal as a
    // shell leaves it.
    rlimit savedLimit{};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &savedLimit) == 0);
    const auto savedSignal = signal(SIGXFSZ, SIG_DFL);
    if (fault == OutputFault::SizeLimit) {
        const rlimit limit{rlim_t{512} * 1024, savedLimit.rlim_max};
        QVERIFY(setrlimit(RLIMIT_FSIZE, &limit) == 0);
    }
    const Outcome outcome = run(folder);
    setrlimit(RLIMIT_FSIZE, &savedLimit);
    signal(SIGXFSZ, savedSignal);
    QVERIFY2(!outcome.crashed, "ended by a signal");
    QCOMPARE(SiteListFixture::fileBytes(folder + "/first.txt"), QByteArray("good\r\n"));
    if (fault == OutputFault::FullFilesystem || fault == OutputFault::SizeLimit) {
        QCOMPARE(outcome.exitCode, 2);
        QVERIFY2(lineFor(outcome.err, m_server.url("/big")).contains(reason),
                 outcome.err.constData());
        QCOMPARE(SiteListFixture::fileBytes(folder + "/third.txt"), QByteArray("good\r\n"));
    } else {
        QCOMPARE(outcome.exitCode, 1);
        const QByteArray expected =
            "Record 2: Output file " + outFile.toUtf8() + " cannot be written";
        QVERIFY2(outcome.err.contains(expected) && outcome.err.contains(reason.toUtf8()),
                 outcome.err.constData());
        QVERIFY(!QFile::exists(folder + "/third.txt"));
    }
    if (!outFolder.isEmpty()) {
        // The old file is whole and nothing half-written is left beside it.
        const QString kept = fault == OutputFault::ReadOnlyFolder ? "kept.txt" : "out.txt";
        QCOMPARE(SiteListFixture::fileBytes(outFolder + "/" + kept), previous);
        QStringList left = QDir(outFolder).entryList(QDir::Files | QDir::Hidden);
        left.removeAll("filler");
        QCOMPARE(left, QStringList{kept});
    }
}

void TestFaults::killedRunsLoseNothing()
{
    // Twenty pages replace a file each, and after each one a record appends to one of four logs.
    constexpr int pages = 20;
    constexpr int logs = 4;
    const QString folder = makeFolder("killed");
    QVector<QByteArray> pageBytes;
    QVector<Row> rows;
    QVector<QByteArray> logTail(logs); // what a complete run appends to each log
    for (int i = 0; i < pages; ++i) {
        const QByteArray path = "/p" + QByteArray::number(i);
        pageBytes.append(
            QByteArray("<p>page " + QByteArray::number(i) + "</p>\n").repeated(150000 + 997 * i));
        m_server.route(path, 200, pageBytes[i]);
        rows.append({m_server.url(path), folder + QString("/page%1.txt").arg(i), 0, 0});
        rows.append({m_server.url(path), folder + QString("/log%1.txt").arg(i % logs), 1, 0});
        logTail[i % logs] += pageBytes[i] + "\r\n";
    }
    const QString list = folder + "/pagelark.mdb";
    SiteListFixture::create(list, rows);
    share(list);
    const QByteArray listBefore = SiteListFixture::fileBytes(list);
    const auto oldPage = [](int i) { return "old page " + QByteArray::number(i) + "\r\n"; };
    const auto oldLog = [](int j) { return "old log " + QByteArray::number(j) + "\r\n"; };
    const auto reset = [&] {
        for (const QString& name : QDir(folder).entryList({"page*.txt", "log*.txt"}, QDir::Files))
            QFile::remove(folder + "/" + name);
        for (int i = 0; i < pages; ++i) {
            SiteListFixture::writeFile(folder + QString("/page%1.txt").arg(i), oldPage(i));
            share(folder + QString("/page%1.txt").arg(i));
        }
        for (int j = 0; j < logs; ++j) {
            SiteListFixture::writeFile(folder + QString("/log%1.txt").arg(j), oldLog(j));
            share(folder + QString("/log%1.txt").arg(j));
        }
    };

    reset();
    QElapsedTimer clock;
    clock.start();
    const Outcome whole = run(folder);
    const int wholeMs = int(clock.elapsed());
    QVERIFY2(whole.exitCode == 0 && !whole.crashed, qPrintable(QString("exit %1 crashed %2 %3")
                                                                   .arg(whole.exitCode)
                                                                   .arg(whole.crashed)
                                                                   .arg(QString(whole.err))));
    for (int i = 0; i < pages; ++i)
        QCOMPARE(SiteListFixture::fileBytes(folder + QString("/page%1.txt").arg(i)),
                 pageBytes[i] + "\r\n");
    for (int j = 0; j < logs; ++j)
        QCOMPARE(SiteListFixture::fileBytes(folder + QString("/log%1.txt").arg(j)),
                 oldLog(j) + logTail[j]);

    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    int killedMidway = 0;
    int strayFiles = 0;
    for (int round = 0; round < 100; ++round) {
        reset();
        const int killAfterMs = random.bounded(wholeMs + 1);
        const Outcome outcome = run(folder, 60000, killAfterMs);
        const QString where =
            QString("seed %1, round %2, killed after %3 ms").arg(seed).arg(round).arg(killAfterMs);
        QVERIFY2(!outcome.crashed, qPrintable(where));
        int replaced = 0;
        for (int i = 0; i < pages; ++i) {
            const QByteArray bytes =
                SiteListFixture::fileBytes(folder + QString("/page%1.txt").arg(i));
            const bool isNew = bytes == pageBytes[i] + "\r\n";
            QVERIFY2(
                isNew || bytes == oldPage(i),
                qPrintable(
                    where +
                    QString(": page%1.txt holds %2 bytes of neither").arg(i).arg(bytes.size())));
            replaced += isNew;
        }
        for (int j = 0; j < logs; ++j) {
            const QByteArray bytes =
                SiteListFixture::fileBytes(folder + QString("/log%1.txt").arg(j));
            const QByteArray full = oldLog(j) + logTail[j];
            QVERIFY2(bytes.startsWith(oldLog(j)) && full.startsWith(bytes),
                     qPrintable(where + QString(": log%1.txt lost or mixed content").arg(j)));
        }
        killedMidway += outcome.killed && replaced > 0 && replaced < pages;
        // Beside the pages, the logs, the list and the link, only a temporary name, and at most
        // the one a kill -9 can leave: that of a new file named but not yet renamed over its old
        // one. Each round starts without it, so none builds up unseen.
        const QStringList temporaries = QDir(folder).entryList(
            {".pagelark-*", "pagelark-stage-*"}, QDir::Files | QDir::Hidden | QDir::System);
        QVERIFY2(temporaries.size() <= 1,
                 qPrintable(where + ": temporary files left: " + temporaries.join(", ")));
        // The records' last results (none when killed before the run began), and the journal
        // a kill -9 may leave of them.
        const QStringList state = QDir(folder).entryList({"pagelark.mdb-state*"},
                                                         QDir::Files | QDir::Hidden | QDir::System);
        QVERIFY2(state.size() <= 2, qPrintable(where + ": " + state.join(", ")));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System).size(),
                 pages + logs + 2 + temporaries.size() + state.size());
        for (const QString& name : temporaries)
            QVERIFY(QFile::remove(folder + "/" + name));
        strayFiles += int(temporaries.size());
        SiteList sites;
        QVERIFY2(sites.open(list, "Sites"), qPrintable(where + ": " + sites.errorString()));
        QCOMPARE(sites.count(), 2 * pages);
        QCOMPARE(SiteListFixture::fileBytes(list), listBefore);
    }
    qInfo("100 runs killed at random moments (seed %u): %d stopped between the first and the "
          "last page, %d unfinished temporary files left in all",
          seed, killedMidway, strayFiles);
    QVERIFY2(killedMidway > 0, "no kill landed in the middle of a run");
}

void TestFaults::ownFilesAndOddNames_data()
{
    QTest::addColumn<OddOutFile>("outName");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("the program's link beside the list: refused")
        << OddOutFile::Program << 1 << "it is the running program";
    QTest::newRow("the open site list: refused")
        << OddOutFile::OpenList << 1 << "it is the open site list";
    QTest::newRow("the window module beside the program: refused")
        << OddOutFile::WindowModule << 1 << "it is libpagelark-window.so, part of the program";
    QTest::newRow("pagelark-sites beside the program: refused")
        << OddOutFile::SitesProgram << 1 << "it is pagelark-sites, part of the program";
    QTest::newRow("/dev/stdout: the page goes where standard output goes")
        << OddOutFile::Stdout << 0 << "";
    QTest::newRow("/dev/fd/N of a file the program opened itself: refused")
        << OddOutFile::OwnDescriptor << 1 << "which the program was not started with";
    QTest::newRow("a NUL in the stored name: refused")
        << OddOutFile::Nul << 1 << "holds a NUL character";
    QTest::newRow("a stored name that is not UTF-8: written under its bytes")
        << OddOutFile::NotUtf8 << 0 << "";
    QTest::newRow("another user's file: refused")
        << OddOutFile::AnotherUsersFile << 1 << "Permission denied";
    QTest::newRow("FIFO without a reader: refused, no hang")
        << OddOutFile::FifoWithoutReader << 1 << "no program is reading it";
}

void TestFaults::ownFilesAndOddNames()
{
    QFETCH(OddOutFile, outName);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    const QString folder = makeFolder(QString("own %1").arg(int(outName)));
    const QString list = folder + "/pagelark.mdb";
    const QByteArray base = QFile::encodeName(folder);
    // The record's OutFile as the list stores it, byte for byte.
    QByteArray outFile = base + "/out.txt";
    const QByteArray theirs = "their text\r\n";
    if (outName == OddOutFile::Program) {
        outFile = base + "/pagelark";
    } else if (outName == OddOutFile::WindowModule || outName == OddOutFile::SitesProgram) {
        outFile = QFile::encodeName(m_dir.filePath(
            outName == OddOutFile::WindowModule ? "libpagelark-window.so" : "pagelark-sites"));
        // Writable by the user who runs it, as a user's own build is.
        QVERIFY(chmod(outFile, 0777) == 0);
    } else if (outName == OddOutFile::Stdout) {
        outFile = "/dev/stdout";
    } else if (outName == OddOutFile::OwnDescriptor) {
        // The lowest number free here is free in the program when it starts (it is given
        // no more than this process has open): a number the program opens files under.
        const int free = dup(STDIN_FILENO);
        ::close(free);
        outFile = "/dev/fd/" + QByteArray::number(free);
    } else if (outName == OddOutFile::OpenList) {
        outFile = QFile::encodeName(list);
    } else if (outName == OddOutFile::Nul) {
        outFile = base + QByteArray("/a\0b.txt", 8);
    } else if (outName == OddOutFile::NotUtf8) {
        outFile = base + "/caf\xe9.txt";
    } else if (outName == OddOutFile::AnotherUsersFile) {
        if (!m_asNobody)
            QSKIP("needs root, to run the program as another user than the file's owner");
        SiteListFixture::writeFile(QFile::decodeName(outFile), theirs);
        QVERIFY(chmod(outFile, 0644) == 0); // root's, as made
    } else if (outName == OddOutFile::FifoWithoutReader) {
        QVERIFY(mkfifo(outFile, 0666) == 0);
        share(QFile::decodeName(outFile));
    }
    SiteListFixture::create(list, {{m_server.url("/good"), folder + "/first.txt", 0, 0},
                                   {m_server.url("/good"), "placeholder", 0, 0},
                                   {m_server.url("/good"), folder + "/third.txt", 0, 0}});
    SiteListFixture::exec(list,
                          {QString::fromLatin1("UPDATE Sites SET OutFile = CAST(X'" +
                                               outFile.toHex() + "' AS TEXT) WHERE rowid = 2")});
    share(list);
    const QByteArray listBefore = SiteListFixture::fileBytes(list);
    const QByteArray programBefore = SiteListFixture::fileBytes(m_dir.filePath("pagelark"));
    const QByteArray moduleBefore =
        SiteListFixture::fileBytes(m_dir.filePath("libpagelark-window.so"));
    const QByteArray sitesBefore = SiteListFixture::fileBytes(m_dir.filePath("pagelark-sites"));

    const Outcome outcome = run(folder, 20000);
    QVERIFY2(!outcome.crashed, outcome.err.constData());
    QCOMPARE(outcome.exitCode, exitCode);
    QCOMPARE(SiteListFixture::fileBytes(folder + "/first.txt"), QByteArray("good\r\n"));
    QCOMPARE(SiteListFixture::fileBytes(m_dir.filePath("pagelark")), programBefore);
    QVERIFY(SiteListFixture::fileBytes(m_dir.filePath("libpagelark-window.so")) == moduleBefore);
    QVERIFY(SiteListFixture::fileBytes(m_dir.filePath("pagelark-sites")) == sitesBefore);
    for (const char* name : {"libpagelark-window.so", "pagelark-sites"})
        QVERIFY(chmod(QFile::encodeName(m_dir.filePath(name)), 0755) == 0);
    QCOMPARE(QFileInfo(folder + "/pagelark").symLinkTarget(), m_dir.filePath("pagelark"));
    QCOMPARE(SiteListFixture::fileBytes(list), listBefore);
    struct stat state {};
    if (exitCode != 0) {
        QVERIFY2(outcome.err.contains("Record 2: Output file ") &&
                     outcome.err.contains(message.toUtf8()),
                 outcome.err.constData());
        QVERIFY(!QFile::exists(folder + "/third.txt"));
        QVERIFY(lstat(base + "/a", &state) != 0); // the name is not cut at its NUL
        if (outName == OddOutFile::AnotherUsersFile) {
            QCOMPARE(SiteListFixture::fileBytes(QFile::decodeName(outFile)), theirs);
            QVERIFY(lstat(outFile, &state) == 0 && state.st_uid == 0);
        }
        if (outName == OddOutFile::FifoWithoutReader)
            QVERIFY(lstat(outFile, &state) == 0 && S_ISFIFO(state.st_mode));
    } else if (outName == OddOutFile::Stdout) {
        QCOMPARE(outcome.err, QByteArray());
        QCOMPARE(outcome.out, QByteArray("good\r\n"));
        QCOMPARE(SiteListFixture::fileBytes(folder + "/third.txt"), QByteArray("good\r\n"));
    } else {
        QCOMPARE(outcome.err, QByteArray());
        QVERIFY(lstat(outFile, &state) == 0 && S_ISREG(state.st_mode));
        QFile written;
        const int fd = ::open(outFile.constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0 && written.open(fd, QIODevice::ReadOnly, QFile::AutoCloseHandle));
        QCOMPARE(written.readAll(), QByteArray("good\r\n"));
        QCOMPARE(SiteListFixture::fileBytes(folder + "/third.txt"), QByteArray("good\r\n"));
        QVERIFY(::unlink(outFile.constData()) == 0); // the temporary folder goes by text names
    }
}

void TestFaults::theListsFilesAreKnownThroughItsLinks_data()
{
    // The list beside the program is a link, or a hard link, to a list in another folder; its
    // last results lie beside the name the program opened. "{here}" is the program's folder,
    // "{there}" the folder of the list's file, "{journal}" the list's journal as SQLite names it.
    QTest::addColumn<bool>("hardLink");
    QTest::addColumn<QString>("outFile");
    QTest::addColumn<QString>("message");
    const QString ofState = "it is the file of the open site list's last results";
    for (const bool hard : {false, true}) {
        const QByteArray how = hard ? "hard-linked list: " : "linked list: ";
        QTest::newRow(how + "its last results beside the program")
            << hard << "{here}/pagelark.mdb-state" << ofState;
        QTest::newRow(how + "a link to them beside the list's file")
            << hard << "{there}/results" << ofState;
        QTest::newRow(how + "their journal, not there yet")
            << hard << "{here}/pagelark.mdb-state-journal" << ofState;
        QTest::newRow(how + "the list's journal, not there yet") << hard << "{journal}"
                                                                 << "it is the open site list";
    }
}

void TestFaults::theListsFilesAreKnownThroughItsLinks()
{
    QFETCH(bool, hardLink);
    QFETCH(QString, outFile);
    QFETCH(QString, message);
    const QString here = makeFolder("known " + QString(QTest::currentDataTag()));
    const QString there = here + "/lists";
    QVERIFY(QDir().mkpath(there));
    share(there);
    const QString list = there + "/lists.mdb";
    const QString opened = here + "/pagelark.mdb";
    SiteListFixture::create(list, {{m_server.url("/good"), here + "/first.txt", 0, 0},
                                   {m_server.url("/good"), here + "/second.txt", 0, 0},
                                   {m_server.url("/good"), here + "/third.txt", 0, 0}});
    share(list);
    QVERIFY(hardLink ? ::link(QFile::encodeName(list), QFile::encodeName(opened)) == 0
                     : QFile::link(list, opened));
    // A first run makes the last results beside the opened name.
    QCOMPARE(run(here, 20000).exitCode, 0);
    const QString state = opened + "-state";
    QVERIFY(QFile::exists(state) && !QFile::exists(list + "-state"));
    QVERIFY(hardLink ? ::link(QFile::encodeName(state), QFile::encodeName(there + "/results")) == 0
                     : QFile::link(state, there + "/results"));
    outFile.replace("{here}", here)
        .replace("{there}", there)
        .replace("{journal}", (hardLink ? opened : list) + "-journal");
    SiteListFixture::exec(list, {QString("UPDATE Sites SET OutFile = '%1' WHERE rowid = 2")
                                     .arg(QString(outFile).replace("'", "''"))});
    QVERIFY(QFile::remove(here + "/third.txt"));
    const QByteArray listBefore = SiteListFixture::fileBytes(list);

    const Outcome outcome = run(here, 20000);
    QVERIFY2(!outcome.crashed, outcome.err.constData());
    QCOMPARE(outcome.exitCode, 1);
    QVERIFY2(outcome.err.contains("Record 2: Output file ") &&
                 outcome.err.contains(message.toUtf8()),
             outcome.err.constData());
    QVERIFY(!QFile::exists(here + "/third.txt")); // the run ends at the record
    QCOMPARE(SiteListFixture::fileBytes(list), listBefore);
    // The results are still a database, and hold the first record's, not the page.
    QVERIFY(SiteListFixture::fileBytes(state).startsWith(QByteArray("SQLite format 3\0", 16)));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "results");
        db.setDatabaseName(state);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY2(query.exec("SELECT count(*) FROM LastResults") && query.next(),
                 qPrintable(query.lastError().text()));
        QCOMPARE(query.value(0).toInt(), 3);
    }
    QSqlDatabase::removeDatabase("results");
    if (outFile.endsWith("-journal"))
        QVERIFY(!QFile::exists(outFile)); // a journal no database made is not made
}

void TestFaults::interruptedAppendsAreCutBack_data()
{
    QTest::addColumn<int>("signalNumber");
    // Two files replaced first, so that the thread closing replaced files runs meanwhile.
    QTest::addColumn<bool>("closingThread");
    // The signal aimed at that thread alone: it must not cut the append while the run writes
    // on, so the log ends old or whole.
    QTest::addColumn<bool>("atClosingThread");
    // Thread starts that fail (see the library preloaded for it): "first" is the signal
    // thread's, "all" leaves the run no thread at all.
    QTest::addColumn<QString>("failingStarts");
    // The log on a share whose every 4 KB write takes 5 ms: the append outlasts by far the
    // 5 s that a signal waits for it, and must stop at its next write, then be cut back.
    QTest::addColumn<bool>("slowShare");
    QTest::newRow("SIGTERM") << int(SIGTERM) << false << false << QString() << false;
    QTest::newRow("SIGINT") << int(SIGINT) << false << false << QString() << false;
    QTest::newRow("SIGHUP") << int(SIGHUP) << false << false << QString() << false;
    QTest::newRow("SIGTERM, the closing thread running")
        << int(SIGTERM) << true << false << QString() << false;
    QTest::newRow("SIGTERM at the closing thread")
        << int(SIGTERM) << true << true << QString() << false;
    QTest::newRow("SIGTERM, the signal thread cannot start")
        << int(SIGTERM) << false << false << QString("first") << false;
    QTest::newRow("SIGINT, no thread can start")
        << int(SIGINT) << true << false << QString("all") << false;
    QTest::newRow("SIGTERM on a slow share, the append outlasting the hold")
        << int(SIGTERM) << false << false << QString() << true;
    QTest::newRow("SIGTERM on a slow share, the signal thread cannot start")
        << int(SIGTERM) << false << false << QString("first") << true;
}

void TestFaults::interruptedAppendsAreCutBack()
{
    // The signal is sent when the log has begun to grow and is not yet whole: the append is
    // under way. The log must end at its old length.
    QFETCH(int, signalNumber);
    QFETCH(bool, closingThread);
    QFETCH(bool, atClosingThread);
    QFETCH(QString, failingStarts);
    QFETCH(bool, slowShare);
#ifdef __SANITIZE_ADDRESS__
    if (!failingStarts.isEmpty())
        QSKIP("AddressSanitizer's runtime must be the first library loaded: none can be "
              "preloaded before it");
#endif
    const QString folder = makeFolder("interrupted " + QString(QTest::currentDataTag()));
    QString log = folder + "/log.txt";
    QString watched = log; // seen without the share, whose server answers one call at a time
    SlowMount slowMount;
    if (slowShare) {
        const QString backing = folder + "/backing";
        QVERIFY(QDir().mkpath(backing) && QDir().mkpath(folder + "/share"));
        share(backing);
        const QString why = slowMount.mount(
            QFile::encodeName(backing), QFile::encodeName(folder + "/share"), {.writeDelayMs = 5});
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        log = folder + "/share/log.txt";
        watched = backing + "/log.txt";
    }
    const QByteArray old = "an old record\r\n";
    const QByteArray bigPage = QByteArray("<p>a large page</p>\n").repeated(2 << 20); // 40 MB
    m_server.route("/large", 200, bigPage);
    m_server.route("/small", 200, "small");
    QVector<Row> rows;
    const QStringList replaced = closingThread ? QStringList{"a.txt", "b.txt"} : QStringList();
    for (const QString& name : replaced)
        rows.append({m_server.url("/small"), folder + "/" + name, 0, 0});
    rows.append({m_server.url("/large"), log, 1, 0});
    SiteListFixture::create(folder + "/pagelark.mdb", rows);
    share(folder + "/pagelark.mdb");
    const qint64 whole = old.size() + bigPage.size() + 2;

    // A signal at the closing thread harms only when it lands as a write goes on: a few rounds.
    const int rounds = atClosingThread ? 3 : 1;
    int caught = 0;
    int attempts = 0;
    for (; attempts < 6 + rounds && caught < rounds; ++attempts) {
        SiteListFixture::writeFile(watched, old);
        share(watched);
        for (const QString& name : replaced) {
            SiteListFixture::writeFile(folder + "/" + name, "old");
            share(folder + "/" + name);
        }
        QProcess process;
        QProcessEnvironment env = ProgramRun::headless();
        if (!failingStarts.isEmpty()) {
            env.insert("LD_PRELOAD", THREAD_START_FAULT);
            env.insert("PAGELARK_FAIL_THREAD_STARTS", failingStarts);
        }
        process.setProcessEnvironment(env);
        process.setStandardInputFile(QProcess::nullDevice());
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (m_asNobody)
            ProgramRun::becomeUser(process, Nobody);
        bool sent = false;
        QElapsedTimer sinceSignal;
        QTimer watch;
        watch.setInterval(0);
        connect(&watch, &QTimer::timeout, &process, [&] {
            const qint64 size = QFileInfo(watched).size();
            if (!sent && size > old.size() && size < whole) {
                sinceSignal.start();
                const pid_t pid = pid_t(process.processId());
                const pid_t closer = closingThread && failingStarts.isEmpty()
                                         ? threadNamed(pid, "pagelark-close")
                                         : 0;
                QVERIFY2(!closingThread || !failingStarts.isEmpty() || closer != 0,
                         "the closing thread is not running");
                if (atClosingThread)
                    ::syscall(SYS_tgkill, pid, closer, signalNumber);
                else
                    ::kill(pid, signalNumber);
                sent = true;
            }
        });
        QEventLoop loop;
        connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        process.start(folder + "/pagelark", {"/Q"});
        QVERIFY(process.waitForStarted());
        watch.start();
        loop.exec();
        watch.stop();
        const qint64 endedAfterMs = sent ? sinceSignal.elapsed() : 0;
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
            QFAIL("the run did not end");
        }
        if (!sent) {
            QCOMPARE(process.exitCode(), 0); // the append was too quick to catch: again
            continue;
        }
        ++caught;
        if (atClosingThread) {
            const QByteArray bytes = SiteListFixture::fileBytes(log);
            QVERIFY2(
                bytes == old || bytes == old + bigPage + "\r\n",
                qPrintable(
                    QString("the log holds %1 bytes, neither old nor whole").arg(bytes.size())));
            continue;
        }
        QCOMPARE(process.exitStatus(), QProcess::CrashExit); // ended by the signal, as before
        QCOMPARE(QFileInfo(watched).size(), qint64(old.size()));
        QCOMPARE(SiteListFixture::fileBytes(watched), old);
        // A write of the append's is a few dozen of the share's: it stops long before the bound.
        if (slowShare)
            QVERIFY2(endedAfterMs < 5000,
                     qPrintable(QString("ended %1 ms after the signal").arg(endedAfterMs)));
    }
    if (caught == 0)
        QSKIP("each append ended before the signal could be sent");
    qInfo("signal sent during the append %d times, after %d quicker runs", caught,
          attempts - caught);
}

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"

void TestFaults::tightLimits_data()
{
    QTest::addColumn<Limit>("limit");
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("pageSize");
    // Soft and hard alike: only the share that fetching ahead takes lets every page through.
    QTest::newRow("64 descriptors") << Limit::Descriptors << 300 << 150 * 1024;
    // The least address space a list of two records runs in, and 10 MB more.
    QTest::newRow("the address space two records need, and 10 MB")
        << Limit::AddressSpace << 301 << 120 * 1024;
}

void TestFaults::tightLimits()
{
    QFETCH(Limit, limit);
    QFETCH(int, pages);
    QFETCH(int, pageSize);
    if (!QFile::exists("/usr/bin/prlimit"))
        QSKIP("prlimit is not installed");
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer maps terabytes of shadow memory at start, which no address-space limit
    // leaves room for; the Release suite runs this row.
    if (limit == Limit::AddressSpace)
        QSKIP("AddressSanitizer needs more address space than any such limit leaves");
#endif
#ifdef __SANITIZE_THREAD__
    if (limit == Limit::AddressSpace)
        QSKIP("ThreadSanitizer maps terabytes of shadow memory at start, which no address-space "
              "limit leaves room for");
#endif
    m_server.routeLate("/late", "slow", 500);
    const QByteArray page = QByteArray("<p>a page</p>\n").repeated(pageSize / 14);
    QString setting = "--nofile=64:64";
    if (limit == Limit::AddressSpace) {
        const QString small = makeFolder("two records");
        listOfPages(small, 1, page);
        qint64 low = 16 << 20;
        qint64 high = qint64(4) << 30;
        QCOMPARE(runLimited(small, QString("--as=%1").arg(high)).exitCode, 0);
        while (high - low > (1 << 20)) {
            const qint64 middle = (low + high) / 2;
            (runLimited(small, QString("--as=%1").arg(middle)).exitCode == 0 ? high : low) = middle;
        }
        qInfo("a list of two records runs in %lld MB of address space", high >> 20);
        setting = QString("--as=%1").arg(high + (10 << 20));
    }
    const QString folder = makeFolder(QString("limit %1").arg(int(limit)));
    listOfPages(folder, pages, page);
    const Outcome outcome = runLimited(folder, setting);
    QVERIFY2(outcome.exitCode == 0 && !outcome.crashed, outcome.err.left(2000).constData());
    QCOMPARE(SiteListFixture::fileBytes(folder + "/slow.txt"), QByteArray("slow\r\n"));
    for (int i = 0; i < pages; ++i)
        QCOMPARE(QFileInfo(folder + QString("/%1.txt").arg(i)).size(), page.size() + 2);
}

void TestFaults::tooFewDescriptorsAreNamed()
{
    if (!QFile::exists("/usr/bin/prlimit"))
        QSKIP("prlimit is not installed");
#ifdef __SANITIZE_ADDRESS__
    // UndefinedBehaviorSanitizer looks at an object's type through a pipe of its own, and
    // below about 13 descriptors takes the pipe it cannot make for a wrong type; the Release
    // suite runs this test.
    QSKIP("the sanitizers' checks need descriptors of their own below the limits tried here");
#endif
    // A server that is up: below the descriptors a run needs, a page fails for this machine's
    // limit, never as a server that cannot be reached. From a limit too low for a socket, past
    // one too low for the output file, to one the run needs.
    const QString folder = makeFolder("descriptors");
    const QString outFile = folder + "/out.txt";
    const QString address = m_server.url("/good");
    SiteListFixture::create(folder + "/pagelark.mdb", {{address, outFile, 0, 0}});
    share(folder + "/pagelark.mdb");
    bool socketNamed = false;
    int enough = 0;
    for (int limit = 5; limit <= 32 && enough == 0; ++limit) {
        QFile::remove(outFile);
        const Outcome outcome = runLimited(folder, QString("--nofile=%1").arg(limit));
        QVERIFY2(!outcome.crashed, outcome.err.constData());
        const QByteArray said = "too few open files allowed (limit " + QByteArray::number(limit);
        QVERIFY2(!outcome.err.contains("onnect to server") && !outcome.err.contains("Failed to"),
                 outcome.err.constData());
        if (outcome.exitCode == 0) {
            QCOMPARE(SiteListFixture::fileBytes(outFile), QByteArray("good\r\n"));
            enough = limit;
        } else if (outcome.err.contains(address.toUtf8()) || outcome.err.contains("Record 1")) {
            QVERIFY2(outcome.err.contains(said), outcome.err.constData());
            socketNamed |= outcome.err.contains("cannot connect: no socket could be made: " + said);
        }
    }
    QVERIFY2(socketNamed, "no limit was too low for the page's socket alone");
    QVERIFY2(enough > 0, "no limit up to 32 let the page through");
    qInfo("a one-page run needs %d descriptors here", enough);
}

void TestFaults::aListWhereLocksAreRefused_data()
{
    QTest::addColumn<QStringList>("sites"); // pagelark-sites' arguments; none for two /Q runs
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("told"); // what stderr must hold; empty for nothing at all
    QTest::newRow("two runs: the page written, the second kept out by a lock of the user's own")
        << QStringList{} << 0 << "";
    QTest::newRow("list reads it") << QStringList{"list"} << 0 << "";
    QTest::newRow("status reads it, and says why no results are kept")
        << QStringList{"status"} << 0 << "lies on a filesystem that refuses locks (";
    QTest::newRow("add is refused, saying why")
        << QStringList{"add", "http://a.example/", "a.txt"} << 1
        << "records cannot be added: the site list lies on a filesystem that refuses locks";
    QTest::newRow("set is refused, saying why")
        << QStringList{"set", "1", "URL", "http://a.example/"} << 1
        << "cannot be saved: the site list lies on a filesystem that refuses locks";
}

void TestFaults::aListWhereLocksAreRefused()
{
    QFETCH(QStringList, sites);
    QFETCH(int, exitCode);
    QFETCH(QString, told);
    static int mounts = 0;
    const QString tag = QString::number(++mounts);
    const QString backing = makeFolder("no locks " + tag);
    const QString mountPoint = m_dir.filePath("no locks mounted " + tag);
    QVERIFY(QDir().mkpath(mountPoint));
    const QString list = mountPoint + "/pagelark.mdb";
    const QString outFile = mountPoint + "/out.txt";
    m_server.routeLate("/no-locks", "slow", 5000); // past the second run's start, loaded
    SiteListFixture::create(backing + "/pagelark.mdb",
                            {{m_server.url("/no-locks"), outFile, 0, 0}});
    SlowMount mount;
    const QString why =
        mount.mount(QFile::encodeName(backing), QFile::encodeName(mountPoint), {.noLocks = true});
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    const QByteArray before = SiteListFixture::fileBytes(list);
    // The mount is the test's own: only its user may enter it, so the programs run as that user.
    ProgramRun::Options options;
    QProcessEnvironment env = ProgramRun::headless();
    Outcome outcome;
    if (sites.isEmpty()) {
        QProcess first;
        first.setProcessEnvironment(env);
        first.setStandardInputFile(QProcess::nullDevice());
        QSignalSpy asked(&m_server, &TestHttpServer::requestReceived);
        first.start(mountPoint + "/pagelark", {"/Q"});
        QVERIFY(first.waitForStarted());
        // Its lock is taken before its first page is asked for.
        QVERIFY2(asked.wait(20000), first.readAllStandardError().constData());
        env.insert("PAGELARK_TEST_LIMITS", env.value("PAGELARK_TEST_LIMITS") + ",run-wait-ms=300");
        const Outcome second = ProgramRun::run(mountPoint + "/pagelark", {"/Q"}, env, options);
        QCOMPARE(second.exitCode, 1);
        QVERIFY2(second.err.contains("another run of this list"), second.err.constData());
        QVERIFY2(!second.err.contains("locked by another program"), second.err.constData());
        QEventLoop ended;
        connect(&first, &QProcess::finished, &ended, &QEventLoop::quit);
        QTimer::singleShot(30000, &ended, &QEventLoop::quit);
        if (first.state() != QProcess::NotRunning)
            ended.exec();
        outcome.exitCode = first.exitStatus() == QProcess::NormalExit ? first.exitCode() : -1;
        outcome.err = first.readAllStandardError();
        QCOMPARE(SiteListFixture::fileBytes(outFile), QByteArray("slow\r\n"));
    } else {
        outcome = ProgramRun::run(m_dir.filePath("pagelark-sites"),
                                  QStringList{"--db", list} + sites, env, options);
        if (sites.first() == "list" || sites.first() == "status")
            QVERIFY2(outcome.out.contains(m_server.url("/no-locks").toUtf8()),
                     outcome.out.constData());
    }
    QCOMPARE(outcome.exitCode, exitCode);
    if (told.isEmpty())
        QCOMPARE(outcome.err, QByteArray());
    else
        QVERIFY2(outcome.err.contains(told.toUtf8()), outcome.err.constData());
    QCOMPARE(SiteListFixture::fileBytes(list), before);
}

void TestFaults::threadStartsThatFail_data()
{
    // What the library preloaded for it refuses: in /Q the first start is the signal thread's;
    // the name lookups', the closing and the syncing thread's come later.
    QTest::addColumn<QString>("failing");
    QTest::newRow("the first thread start fails") << "first";
    QTest::newRow("every thread start fails") << "all";
}

void TestFaults::threadStartsThatFail()
{
    QFETCH(QString, failing);
#ifdef __SANITIZE_ADDRESS__
    QSKIP("AddressSanitizer's runtime must be the first library loaded: none can be preloaded "
          "before it");
#endif
    if (geteuid() != 0 || !QFile::exists("/usr/bin/unshare"))
        QSKIP("needs root, to give the test server a host name (a private /etc/hosts)");
    if (QProcess::execute("/usr/bin/unshare", {"--mount", "true"}) != 0)
        QSKIP("no mount namespace of its own can be made here (a chroot, or a container that "
              "forbids it), to give the test server a host name");
    // A slow first record, so that the pages after it are fetched ahead and their stages synced
    // ahead; files that exist, so that their replacing closes them late; the server by name,
    // which libcurl looks up on a thread of its own for each lookup.
    m_server.routeLate("/late", "slow", 500);
    const QByteArray page = QByteArray("<p>a page</p>\n").repeated(150 * 1024 / 14);
    m_server.route("/many", 200, page);
    const QString folder = makeFolder("threads " + failing);
    const QString site = QString("http://pages.test:%1").arg(m_server.port());
    const int pages = 40;
    QVector<Row> rows = {{site + "/late", folder + "/slow.txt", 0, 0}};
    for (int i = 0; i < pages; ++i) {
        const QString file = folder + QString("/%1.txt").arg(i);
        SiteListFixture::writeFile(file, "old");
        rows.append({site + "/many", file, 0, 0});
    }
    SiteListFixture::create(folder + "/pagelark.mdb", rows);
    const QString hosts = folder + "/hosts";
    SiteListFixture::writeFile(hosts, "127.0.0.1 localhost\n127.0.0.1 pages.test\n");
    const QString log = folder + "/thread starts";
    QProcessEnvironment env = ProgramRun::headless();
    env.insert("LD_PRELOAD", THREAD_START_FAULT);
    env.insert("PAGELARK_FAIL_THREAD_STARTS", failing);
    env.insert("PAGELARK_THREAD_STARTS_LOG", log);
    ProgramRun::Options options;
    options.timeoutMs = 120000;
    const Outcome outcome = ProgramRun::run("/usr/bin/unshare",
                                            {"--mount", "--", "/bin/sh", "-c",
                                             "mount --bind \"$0\" /etc/hosts && exec \"$1\" /Q",
                                             hosts, folder + "/pagelark"},
                                            env, options);
    QVERIFY2(outcome.exitCode == 0 && !outcome.crashed, outcome.err.left(2000).constData());
    QCOMPARE(outcome.err, QByteArray()); // each thread's work was done without it, silently
    QCOMPARE(SiteListFixture::fileBytes(folder + "/slow.txt"), QByteArray("slow\r\n"));
    for (int i = 0; i < pages; ++i)
        QCOMPARE(QFileInfo(folder + QString("/%1.txt").arg(i)).size(), page.size() + 2);

    // The starts asked for: the program's own threads and libcurl's lookups were among them.
    QHash<QByteArray, int> refused;
    QHash<QByteArray, int> started;
    const QByteArray starts = SiteListFixture::fileBytes(log);
    for (const QByteArray& line : starts.split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() == 2)
            ++(words[0] == "refused" ? refused : started)[words[1]];
    }
    if (failing == "all") {
        QVERIFY2(started.isEmpty(), starts.constData());
        QVERIFY2(refused.value("libcurl.so.4") >= 1, starts.constData()); // a name looked up
        // The signal, closing, syncing and writing threads, each asked for once (the closing
        // and the syncing threads give up at the first that cannot start).
        QVERIFY2(refused.value("pagelark") == 4, starts.constData());
    } else {
        QVERIFY2(refused.size() == 1 && refused.value("pagelark") == 1, starts.constData());
        QVERIFY2(started.value("libcurl.so.4") >= 1, starts.constData());
        // The four closing threads, the eight syncing threads and the writing thread.
        QVERIFY2(started.value("pagelark") == 13, starts.constData());
    }
}

void TestFaults::environmentChoosesProxiesAndCertificates_data()
{
    QTest::addColumn<QStringList>("environment"); // NAME=VALUE
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("told"); // on the page's line of stderr
    // {dead}: a loopback address where nothing listens; {proxy}: a "proxy" the test runs,
    // which refuses the tunnel to LOCAL and closes the connection on one to SELF; LOCAL: a page
    // served with a certificate of the test's own CA {ca} (hashed in {cadir}); SELF: one with
    // a self-signed certificate {selfcert}.
    QTest::newRow("dead proxy from http_proxy")
        << QStringList{"http_proxy=http://{dead}"} << "PLAIN" << 2
        << "cannot connect to the proxy http://{dead} (from http_proxy): Connection refused";
    QTest::newRow("dead proxy from all_proxy, password hidden")
        << QStringList{"all_proxy=user:secret@{dead}"} << "PLAIN" << 2
        << "cannot connect to the proxy user:***@{dead} (from all_proxy)";
    QTest::newRow("proxy refusing the tunnel, from https_proxy")
        << QStringList{"https_proxy=http://{proxy}", "CURL_CA_BUNDLE={ca}"} << "LOCAL" << 2
        << "the proxy http://{proxy} (from https_proxy) refused to open a tunnel to the site: it "
           "answered HTTP 403";
    QTest::newRow("proxy closing the tunnel's connection, from HTTPS_PROXY")
        << QStringList{"HTTPS_PROXY={proxy}"} << "SELF" << 2
        << "the proxy {proxy} (from HTTPS_PROXY) closed the connection before it opened a tunnel";
    QTest::newRow("no_proxy lets the address past the proxy")
        << QStringList{"http_proxy=http://{dead}", "no_proxy=localhost,127.0.0.0/8"} << "PLAIN" << 0
        << "";
    QTest::newRow("no CA given: the local CA is not trusted")
        << QStringList{} << "LOCAL" << 2 << "certificate";
    QTest::newRow("CA from SSL_CERT_FILE")
        << QStringList{"SSL_CERT_FILE={ca}"} << "LOCAL" << 0 << "";
    QTest::newRow("CA from SSL_CERT_DIR")
        << QStringList{"SSL_CERT_DIR={cadir}"} << "LOCAL" << 0 << "";
    QTest::newRow("CA from CURL_CA_BUNDLE")
        << QStringList{"CURL_CA_BUNDLE={ca}"} << "LOCAL" << 0 << "";
    QTest::newRow("CURL_CA_BUNDLE first, as for curl")
        << QStringList{"CURL_CA_BUNDLE={selfcert}", "SSL_CERT_FILE={ca}"} << "LOCAL" << 2
        << "certificate";
}

void TestFaults::environmentChoosesProxiesAndCertificates()
{
    QFETCH(QStringList, environment);
    QFETCH(QString, address);
    QFETCH(int, exitCode);
    QFETCH(QString, told);
    const QString caDir = m_dir.filePath("local-ca");
    if (!m_localCaServer) {
        QVERIFY(QDir().mkpath(caDir));
        m_localCaServer = std::make_unique<TestHttpServer>(FaultPages::localCaServer(caDir));
        m_localCaServer->route("/page", 200, "trusted");
        m_proxy = std::make_unique<TestHttpServer>();
        m_proxy->route(QString("127.0.0.1:%1").arg(m_localCaServer->port()).toUtf8(), 403,
                       "no tunnels");
        TestHttpServer::Response closing;
        closing.behaviour = TestHttpServer::Behaviour::CloseUnanswered;
        m_proxy->route(QString("127.0.0.1:%1").arg(m_tlsServer->port()).toUtf8(), closing);
        m_server.route("/plain", 200, "plain");
        share(caDir);
        share(caDir + "/ca-folder");
    }
    const QString dead = QString("127.0.0.2:%1").arg(FaultPages::closedPort());
    const QString proxyPlace = QString("127.0.0.1:%1").arg(m_proxy->port());
    const QHash<QString, QString> places{{"PLAIN", m_server.url("/plain")},
                                         {"LOCAL", m_localCaServer->url("/page")},
                                         {"SELF", m_tlsServer->url("/page")}};
    QProcessEnvironment env = ProgramRun::headless();
    env.remove("no_proxy");
    env.remove("NO_PROXY");
    for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE"})
        env.remove(name);
    const auto fill = [&](QString text) {
        return text.replace("{selfcert}", m_dir.filePath("server.crt"))
            .replace("{cadir}", caDir + "/ca-folder")
            .replace("{ca}", caDir + "/ca.crt")
            .replace("{dead}", dead)
            .replace("{proxy}", proxyPlace);
    };
    for (const QString& setting : environment)
        env.insert(setting.section('=', 0, 0), fill(setting.section('=', 1)));
    told = fill(told);
    const QString url = places.value(address);

    const QString folder = makeFolder("environment " + QString(QTest::currentDataTag()));
    SiteListFixture::create(folder + "/pagelark.mdb", {{url, folder + "/out.txt", 0, 0}});
    share(folder + "/pagelark.mdb");
    ProgramRun::Options options;
    options.asUser = m_asNobody ? Nobody : -1;
    const Outcome outcome = ProgramRun::run(folder + "/pagelark", {"/Q"}, env, options);
    QVERIFY(!outcome.crashed);
    QVERIFY2(outcome.exitCode == exitCode, outcome.err.constData());
    if (exitCode == 0) {
        QCOMPARE(outcome.err, QByteArray());
        QVERIFY(QFile::exists(folder + "/out.txt"));
        return;
    }
    const QString line = lineFor(outcome.err, url);
    QVERIFY2(line.contains(told), outcome.err.constData());
    QVERIFY2(!outcome.err.contains("secret"), outcome.err.constData());
}
