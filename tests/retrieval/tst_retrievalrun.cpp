/*
 * Runs retrievals end to end: the tests put pages on local HTTP servers, open a site list in a
 * temporary folder, let a RetrievalRun work through it, and then compare the output files, the
 * requests the servers counted and what the host was told. init() makes the folder, the main
 * server and the host for each data row, and openList() then builds the list, the fetcher and the
 * run on them. A page that fails reaches the recording host while the run goes on; a failure that
 * ends the run shows in runList()'s result and failureMessage(). A few tests leave the run out and
 * drive PageFetcher, PageBody or LastResults directly.
 */
#include "dripserver.h"
#include "faultpages.h"
#include "lastresults.h"
#include "latecloser.h"
#include "pagebody.h"
#include "pagefetcher.h"
#include "retrievalrun.h"
#include "runhost.h"
#include "siteaddress.h"
#include "sitelist.h"
#include "sitelistfixture.h"
#include "striphtmlcodes.h"
#include "testhttpserver.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <functional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using Row = SiteListFixture::Row;

namespace {
// Takes the window's place. The texts are kept in the order they were given, so that tests can
// compare whole sequences. The two callbacks are called from inside the notification, which lets a
// test look at the fetcher, the files or the server at that very moment of the run.
struct RecordingHost : RunHost {
    QStringList statuses;
    QStringList failures;
    // Handed out through exitOnCompletion(). A test may change it while the run is waiting, and
    // the value at the end of the run is the one that counts.
    bool exit = false;
    int unloads = 0;
    // Both callbacks are empty unless a test sets them. The overrides check first because calling
    // an empty std::function throws.
    std::function<void(const QString&)> begun;
    std::function<void(const QString&)> waitingToTry;
    void setStatusText(const QString& text) override { statuses << text; }
    void retrievalBegun(const QString& address) override
    {
        if (begun)
            begun(address);
    }
    void waitingToTryAgain(const QString& notice) override
    {
        if (waitingToTry)
            waitingToTry(notice);
    }
    bool exitOnCompletion() const override { return exit; }
    void unload() override { ++unloads; }
    void retrievalFailed(const QString& address, const QString& reason) override
    {
        // The " -- " between address and reason is put in here, not by the run. The tests match
        // whole lines with it, so a change here reaches many expected texts.
        failures << address + " -- " + reason;
    }
};

QByteArray readAll(const QString& path)
{
    return SiteListFixture::fileBytes(path);
}

// Bounds as the tests set them: shorter times, the same floor.
CurlTransfer::Limits shortLimits()
{
    // Fields not set here keep their own defaults. Several expected messages follow from these
    // values: 500 ms is told as "0.5 s" and 1 << 20 bytes as "1 MB", so a change here needs those
    // texts changed too.
    CurlTransfer::Limits limits;
    limits.inactivityMs = 500;
    limits.speedWindowMs = 500;
    limits.pageSizeLimit = 1 << 20;
    return limits;
}

// Bytes in the files this process holds open that have no name: the pages kept on disk.
qint64 unnamedFileBytes()
{
    qint64 bytes = 0;
    const QDir fds("/proc/self/fd");
    // The links in this folder that lead to unnamed files have targets that do not exist as paths.
    // QDir lists such links only with QDir::System.
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        struct stat info {};
        // Linux ends the link target of an open file without a directory entry in " (deleted)".
        // stat() goes through the link to the open file itself and so still finds its size. A
        // descriptor closed since the listing makes stat() fail and adds nothing.
        if (target.endsWith(" (deleted)") &&
            ::stat(QFile::encodeName(fds.filePath(fd)), &info) == 0)
            bytes += info.st_size;
    }
    return bytes;
}

// An address on which nothing listens: a port that was free a moment ago.
QString refusedAddress()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    // Port 0 made the system choose a port, so the number has to be read while the probe is still
    // listening.
    const quint16 port = probe.serverPort();
    probe.close();
    // The address ends in a slash, and callers build on that: one appends "page", another chops
    // the slash off to get the bare host.
    return QStringLiteral("http://127.0.0.1:%1/").arg(port);
}
} // namespace

// Qt Test calls each slot once for every row of its _data function, with init() before each row. A
// _data function runs before init(), so it has no server of its row yet; rows therefore hold bare
// paths or "%1", and the test turns them into full addresses.
class TestRetrievalRun : public QObject {
    Q_OBJECT
private slots:
    void init();
    void fetchesEveryRecordInOrder();
    void appendAndStripCases_data();
    void appendAndStripCases();
    void recordsSharingAnOutFile_data();
    void recordsSharingAnOutFile();
    void emptyListFetchesNothing();
    void failedRetrievalsLeaveFilesAndGoOn();
    void hostsHearAddressesAsMessagesShowThem();
    void failuresThatEndTheRun_data();
    void failuresThatEndTheRun();
    void exitOnCompletionUnloadsOnceAtTheEnd();
    void keepsToTheRequestedRecordWhileWaiting();
    void fetcherEvents_data();
    void fetcherEvents();
    void stalledTransferTimesOut();
    void brokenTransfersAreFailures_data();
    void brokenTransfersAreFailures();
    void packedPagesCountOnlyWhole_data();
    void packedPagesCountOnlyWhole();
    void answersNotAskedForAreNotThePage_data();
    void answersNotAskedForAreNotThePage();
    void messagesNameTheCause_data();
    void messagesNameTheCause();
    void keptAliveConnection_data();
    void keptAliveConnection();
    void recordChangedWhileFetchedAhead_data();
    void recordChangedWhileFetchedAhead();
    void recordDeletedWhileFetchedAhead_data();
    void recordDeletedWhileFetchedAhead();
    void droppedPagesLetGoAtOnce();
    void aPageWithoutAFileAheadIsWrittenFromMemory();
    void fileAddressReadsAnEarlierRecordsOutput();
    void fileAddressFormsReadTheSameFile_data();
    void fileAddressFormsReadTheSameFile();
    void aWriteThatFailsLateEndsTheRunAtItsRecord();
    void transfersAtOnceAreBounded();
    void bytesHeldAheadAreBounded();
    void strugglingServersGetTheirTurn_data();
    void strugglingServersGetTheirTurn();
    void passingFaultsAreTriedAgain_data();
    void passingFaultsAreTriedAgain();
    void waitsToTryAgainAreTold_data();
    void waitsToTryAgainAreTold();
    void aBusyHostKeepsWhatIsUnderWay_data();
    void aBusyHostKeepsWhatIsUnderWay();
    void serversThatFailAtATurn_data();
    void serversThatFailAtATurn();
    void refusedConnections_data();
    void refusedConnections();
    void pagesAheadThatFillTheDiskComeAtTheirTurn_data();
    void pagesAheadThatFillTheDiskComeAtTheirTurn();
    void slowAndEndlessPagesAreBounded_data();
    void slowAndEndlessPagesAreBounded();
    void aRecordsWholeTimeIsBounded_data();
    void aRecordsWholeTimeIsBounded();
    void endlessAnswersAreCut_data();
    void endlessAnswersAreCut();
    void fileAddressesAreBounded_data();
    void fileAddressesAreBounded();
    void pageBodyKeepsEveryBlock_data();
    void pageBodyKeepsEveryBlock();
    void lastResultsBelongToTheRecordAsTried_data();
    void lastResultsBelongToTheRecordAsTried();
    void unchangedPagesAreNotFetchedAgain_data();
    void unchangedPagesAreNotFetchedAgain();
    void aLongListFindsEachRecordsLastResult();
    void validatorsAreKeptOnlyWhenValid_data();
    void validatorsAreKeptOnlyWhenValid();

private:
    // A full path in this row's temporary folder. The file need not exist, nor the folders named
    // in it.
    QString path(const QString& name) const { return m_dir->filePath(name); }
    // Opens a list of `rows`; `run` then works on it.
    void openList(const QVector<Row>& rows);
    bool runList();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TestHttpServer> m_server;
    std::unique_ptr<SiteList> m_sites;
    std::unique_ptr<PageFetcher> m_fetcher;
    std::unique_ptr<RecordingHost> m_host;
    // Built from the list, the fetcher and the host, and declared after them: members are
    // destroyed in reverse order, so the run goes first.
    std::unique_ptr<RetrievalRun> m_run;
};

void TestRetrievalRun::init()
{
    // Replacing the QTemporaryDir removes the folder of the row before with all its files, so an
    // output found later can only come from the present row. The list, the fetcher and the run
    // wait for openList(), since they depend on the rows.
    m_dir = std::make_unique<QTemporaryDir>();
    m_server = std::make_unique<TestHttpServer>();
    m_host = std::make_unique<RecordingHost>();
}

// Each row is URL, output file, Append and StripHTML, and row i becomes record i of the list. The
// fetcher is made anew here, so a test that wants other limits has to set them after this call;
// set earlier, they would go to a fetcher that is thrown away.
void TestRetrievalRun::openList(const QVector<Row>& rows)
{
    SiteListFixture::create(path("pagelark.mdb"), rows);
    m_sites = std::make_unique<SiteList>();
    QVERIFY(m_sites->open(path("pagelark.mdb"), "Sites"));
    m_fetcher = std::make_unique<PageFetcher>();
    // Pages that fail for their server's sake are tried again after short pauses, so that
    // the faults cost the suite little time.
    m_fetcher->setRetryLimits({50, 1000});
    m_run = std::make_unique<RetrievalRun>(*m_sites, *m_fetcher, *m_host);
}

bool TestRetrievalRun::runList()
{
    // Blocks until the run is over. Events are served meanwhile, so timers and signal handlers set
    // up before the call fire during the run; many tests use that to step in while a page is on
    // its way.
    return m_run->run();
}

void TestRetrievalRun::fetchesEveryRecordInOrder()
{
    m_server->route("/one", 200, "<p>first</p>");
    m_server->route("/two", 200, "second\n");
    m_server->route("/three", 200, "");
    openList({{m_server->url("/one"), path("1.txt"), 0, 0},
              {m_server->url("/two"), path("2.txt"), 0, 0},
              {m_server->url("/three"), path("3.txt"), 1, 0}});
    QVERIFY(runList());
    // All three pages come from one server, and later ones may be asked for ahead. The requests
    // still have to leave in list order.
    QCOMPARE(m_server->requestedPaths(), QList<QByteArray>({"/one", "/two", "/three"}));
    QCOMPARE(m_server->requests().at(0).headers.value("user-agent"), QByteArray("Pagelark/2.0"));
    QCOMPARE(readAll(path("1.txt")), QByteArray("<p>first</p>\r\n"));
    // A CRLF follows the page whatever the page ends in: "second\n" is written as "second\n\r\n",
    // not brought to a single line end.
    QCOMPARE(readAll(path("2.txt")), QByteArray("second\n\r\n"));
    QCOMPARE(readAll(path("3.txt")), QByteArray("\r\n")); // an empty page: the line end alone
    const QString one = m_server->url("/one"), two = m_server->url("/two"),
                  three = m_server->url("/three");
    // The status texts keep to one record at a time, "Retrieved" of one before "Beginning
    // retrieval" of the next, even when a later page has been fetched ahead. Each text holds the
    // address as the record has it.
    QCOMPARE(m_host->statuses,
             QStringList({"Seeking connection...", "Beginning retrieval of " + one,
                          "Retrieved " + one, "Beginning retrieval of " + two, "Retrieved " + two,
                          "Beginning retrieval of " + three, "Retrieved " + three,
                          "Finished retrieval!"}));
    QVERIFY(m_host->failures.isEmpty());
    QVERIFY(m_sites->cursor().atEnd());
    QCOMPARE(m_host->unloads, 0);

    // A second run starts at the first record again.
    QVERIFY(runList());
    // Two runs of three records make 6 requests, so nothing of the first run was reused. The third
    // record appends an empty page each time, which is why its file holds two line ends now.
    QCOMPARE(m_server->requests().size(), 6);
    QCOMPARE(readAll(path("3.txt")), QByteArray("\r\n\r\n"));
}

void TestRetrievalRun::appendAndStripCases_data()
{
    // Append and StripHTML are QVariants so that a row can store no value at all. 1 and -1 both
    // have to count as ticked, and a missing value as not ticked.
    QTest::addColumn<QVariant>("append");
    QTest::addColumn<QVariant>("strip");
    QTest::addColumn<bool>("existing");
    QTest::addColumn<QByteArray>("expected");
    // The byte 0xE9 before a CR is not valid UTF-8. It has to come out as the same single byte,
    // stripped or not, which shows that pages are handled as bytes or as Latin-1.
    const QByteArray page = "<h1>Title</h1>\n   text \xe9\r\n";
    // Stripping does more than drop the tags: the bare "\n" after the heading becomes "\r\n", the
    // three blanks that begin the next line go, and the "\r\n" at the end stays one line end.
    const QByteArray stripped = "Title\r\ntext \xe9\r\n";
    QTest::newRow("append, strip")
        << QVariant(-1) << QVariant(1) << true << QByteArray("old\r\n" + stripped + "\r\n");
    QTest::newRow("append, raw") << QVariant(1) << QVariant(0) << true
                                 << QByteArray("old\r\n" + page + "\r\n");
    QTest::newRow("replace, strip")
        << QVariant(0) << QVariant(-1) << true << QByteArray(stripped + "\r\n");
    QTest::newRow("replace, raw") << QVariant(0) << QVariant(0) << true
                                  << QByteArray(page + "\r\n");
    QTest::newRow("no values: replace, raw")
        << QVariant() << QVariant() << true << QByteArray(page + "\r\n");
    QTest::newRow("append creates a missing file")
        << QVariant(1) << QVariant(0) << false << QByteArray(page + "\r\n");
    QTest::newRow("replace creates a missing file")
        << QVariant(0) << QVariant(1) << false << QByteArray(stripped + "\r\n");
}

void TestRetrievalRun::appendAndStripCases()
{
    QFETCH(QVariant, append);
    QFETCH(QVariant, strip);
    QFETCH(bool, existing);
    QFETCH(QByteArray, expected);
    m_server->route("/page", 200, "<h1>Title</h1>\n   text \xe9\r\n");
    // Without this the output is missing, and both Append and replace have to create it.
    if (existing)
        SiteListFixture::writeFile(path("out.txt"), "old\r\n");
    openList({{m_server->url("/page"), path("out.txt"), append, strip}});
    QVERIFY(runList());
    QCOMPARE(readAll(path("out.txt")), expected);
}

void TestRetrievalRun::recordsSharingAnOutFile_data()
{
    QTest::addColumn<int>("secondAppend");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("second appends") << 1 << QByteArray("A\r\nB\r\n");
    QTest::newRow("second replaces") << 0 << QByteArray("B\r\n");
}

void TestRetrievalRun::recordsSharingAnOutFile()
{
    QFETCH(int, secondAppend);
    QFETCH(QByteArray, expected);
    m_server->route("/a", 200, "A");
    m_server->route("/b", 200, "B");
    // The writes have to happen in list order even though the second page may be there first. In
    // the replacing case the reverse order would leave "A\r\n"; in the appending case the first
    // record's replacing would wipe out "B".
    openList({{m_server->url("/a"), path("same.txt"), 0, 0},
              {m_server->url("/b"), path("same.txt"), secondAppend, 0}});
    QVERIFY(runList());
    QCOMPARE(readAll(path("same.txt")), expected);
}

void TestRetrievalRun::emptyListFetchesNothing()
{
    openList({});
    // An empty list counts as a completed run: it returns true, tells the first and the last
    // status text and unloads the host once because exit is ticked.
    m_host->exit = true;
    QVERIFY(runList());
    QCOMPARE(m_host->statuses, QStringList({"Seeking connection...", "Finished retrieval!"}));
    QVERIFY(m_server->requests().isEmpty());
    QCOMPARE(m_host->unloads, 1);
}

void TestRetrievalRun::hostsHearAddressesAsMessagesShowThem()
{
    const QString refused = refusedAddress();
    // Gives the address a user name and a password. Messages have to show the password as "***"
    // and leave the rest as it is.
    const QString withPassword = QString(refused).replace("http://", "http://user:secret@");
    // Far too long for a message. The form shown keeps some of both ends around "…" and names the
    // full number of characters; the limit of 1000 below is for the shortened address together
    // with the reason.
    const QString longAddress = refused + QString(100000, 'a');
    QStringList begun;
    m_host->begun = [&begun](const QString& address) { begun << address; };
    openList({{withPassword, path("a.txt"), 0, 0}, {longAddress, path("b.txt"), 0, 0}});
    QVERIFY(runList());
    const QString shown = QString(refused).replace("http://", "http://user:***@");
    QCOMPARE(m_host->failures.size(), 2);
    QVERIFY2(m_host->failures[0].startsWith(shown + " -- "), qPrintable(m_host->failures[0]));
    QVERIFY2(m_host->failures[1].size() < 1000 && m_host->failures[1].contains("a…a") &&
                 m_host->failures[1].contains(" (" + QString::number(longAddress.size()) +
                                              " characters) -- "),
             qPrintable(m_host->failures[1].left(2000)));
    QCOMPARE(begun.value(0), shown);
    QVERIFY(begun.value(1).size() < 1000);
    // The status line keeps its own text: the address as the record holds it.
    QVERIFY(m_host->statuses.contains("Beginning retrieval of " + withPassword));
    QVERIFY(m_host->statuses.contains("Retrieved " + longAddress));
}

void TestRetrievalRun::failedRetrievalsLeaveFilesAndGoOn()
{
    m_server->route("/missing", 404, "<h1>Not here</h1>");
    m_server->route("/broken", 500, "oops");
    m_server->route("/good", 200, "good");
    const QString refused = refusedAddress();
    // Every record that will fail at its server gets an output file with known content first. Had
    // the run opened or emptied a file before the page was there, these texts would be gone.
    SiteListFixture::writeFile(path("404.txt"), "kept 404");
    SiteListFixture::writeFile(path("refused.txt"), "kept refused");
    SiteListFixture::writeFile(path("500.txt"), "kept 500");
    // The failing records differ in Append and StripHTML as well as in cause, since a failure has
    // to leave the file alone under each setting. The gopher record gets no file beforehand: a
    // failed record must not create one either.
    openList({{m_server->url("/missing"), path("404.txt"), 0, 0},
              {refused, path("refused.txt"), 1, 0},
              {m_server->url("/broken"), path("500.txt"), 0, 1},
              {"gopher://old.example/", path("gopher.txt"), 0, 0},
              {m_server->url("/good"), path("good.txt"), 0, 0}});
    QVERIFY(runList());
    QCOMPARE(readAll(path("404.txt")), QByteArray("kept 404"));
    QCOMPARE(readAll(path("refused.txt")), QByteArray("kept refused"));
    QCOMPARE(readAll(path("500.txt")), QByteArray("kept 500"));
    QVERIFY(!QFile::exists(path("gopher.txt")));
    QCOMPARE(readAll(path("good.txt")), QByteArray("good\r\n"));
    // Four of the five records fail and the run still returns true. A page that fails is counted
    // and told to the host; only other kinds of failure end a run.
    QCOMPARE(m_run->failedRetrievals(), 4);
    QCOMPARE(m_host->failures.size(), 4);
    QVERIFY2(m_host->failures[0].startsWith(m_server->url("/missing")) &&
                 m_host->failures[0].contains("404"),
             qPrintable(m_host->failures[0]));
    QVERIFY2(m_host->failures[1].contains("refused", Qt::CaseInsensitive),
             qPrintable(m_host->failures[1]));
    QVERIFY2(m_host->failures[2].contains("500"), qPrintable(m_host->failures[2]));
    QVERIFY2(m_host->failures[3].contains("gopher"), qPrintable(m_host->failures[3]));
    // The status line reads as ever, failed pages included.
    QCOMPARE(m_host->statuses.at(2), "Retrieved " + m_server->url("/missing"));
    QCOMPARE(m_host->statuses.last(), QString("Finished retrieval!"));
}

void TestRetrievalRun::failuresThatEndTheRun_data()
{
    QTest::addColumn<QVariant>("url");
    QTest::addColumn<QVariant>("outFile");
    QTest::addColumn<QString>("message");
    // The counts show how far the fetching ahead went. A record without a URL cannot be asked for
    // and stops the looking ahead, so the first page is the only request. Without an OutFile, or
    // with an empty one, the record's own page is still asked for, which makes 2, but nothing
    // after it.
    QTest::addColumn<int>("requests");
    QTest::newRow("URL without value")
        << QVariant() << QVariant("x.txt") << "Record 2 of the site list has no URL" << 1;
    QTest::newRow("OutFile without value")
        << QVariant("/page") << QVariant() << "Record 2 of the site list has no OutFile" << 2;
    // The third record is fetched ahead (the failure shows only when the file is written), but
    // never written.
    QTest::newRow("OutFile in a missing folder")
        << QVariant("/page") << QVariant("no/such/dir/x.txt") << "no/such/dir/x.txt" << 3;
    QTest::newRow("OutFile empty") << QVariant("/page") << QVariant("") << "name is empty" << 2;
}

void TestRetrievalRun::failuresThatEndTheRun()
{
    QFETCH(QVariant, url);
    QFETCH(QVariant, outFile);
    QFETCH(QString, message);
    QFETCH(int, requests);
    m_server->route("/page", 200, "page");
    // The bare values become full ones only where there is something to complete. Null and empty
    // are the cases under test and have to reach the list unchanged; path("") would turn an empty
    // name into the folder itself.
    const QVariant secondUrl = url.isNull() ? url : QVariant(m_server->url(url.toString()));
    const QVariant secondOut = outFile.isNull() || outFile.toString().isEmpty()
                                   ? outFile
                                   : QVariant(path(outFile.toString()));
    openList({{m_server->url("/page"), path("first.txt"), 0, 0},
              {secondUrl, secondOut, 0, 0},
              {m_server->url("/page"), path("third.txt"), 0, 0}});
    // Exit is ticked on purpose: the host must not be unloaded after a run that failed, or the
    // user would not get to see why.
    m_host->exit = true;
    QVERIFY(!runList());
    QVERIFY2(m_run->failureMessage().contains(message), qPrintable(m_run->failureMessage()));
    QCOMPARE(readAll(path("first.txt")), QByteArray("page\r\n")); // earlier files stay
    QVERIFY(!QFile::exists(path("third.txt")));
    QCOMPARE(m_server->requests().size(), requests);
    QCOMPARE(m_host->unloads, 0);
    QVERIFY(m_host->statuses.last() != "Finished retrieval!");
    // The failing way out has to reset the running state as well, or the next press of the button
    // would find the run still busy.
    QVERIFY(!m_run->isRunning());
}

void TestRetrievalRun::exitOnCompletionUnloadsOnceAtTheEnd()
{
    // The answer comes after 200 ms and the timer below fires at 50 ms, so exit is ticked well
    // inside the wait.
    m_server->routeLate("/slow", "late", 200);
    openList({{m_server->url("/slow"), path("slow.txt"), 0, 0}});
    // Ticked while the run waits: it decides the end of that same run.
    QTimer::singleShot(50, [this] { m_host->exit = true; });
    QVERIFY(runList());
    QCOMPARE(m_host->unloads, 1);
    QCOMPARE(readAll(path("slow.txt")), QByteArray("late\r\n"));
}

void TestRetrievalRun::keepsToTheRequestedRecordWhileWaiting()
{
    m_server->routeLate("/slow", "first page", 300);
    m_server->route("/next", 200, "second page");
    openList({{m_server->url("/slow"), path("first.txt"), 0, 0},
              {m_server->url("/next"), path("second.txt"), 0, 0},
              {m_server->url("/next"), path("third.txt"), 0, 0}});
    // While the first page is awaited the user moves to the last record, edits the first
    // record's OutFile and presses "Begin Retrieval" again.
    bool secondPress = true;
    // At 100 ms the first page, due at 300 ms, is still on its way. The run must keep to its
    // record whatever the cursor does, and it reads OutFile only when it writes, so the page goes
    // to the edited name. The second run() returns true without starting another run, hence three
    // requests in all.
    QTimer::singleShot(100, [&] {
        m_sites->setField(0, SiteRecord::OutFile, path("edited.txt"));
        m_sites->cursor().last();
        secondPress = m_run->run();
    });
    QVERIFY(runList());
    QVERIFY(secondPress);
    QCOMPARE(readAll(path("edited.txt")), QByteArray("first page\r\n"));
    QVERIFY(!QFile::exists(path("first.txt")));
    QCOMPARE(readAll(path("second.txt")), QByteArray("second page\r\n"));
    QCOMPARE(readAll(path("third.txt")), QByteArray("second page\r\n"));
    QCOMPARE(m_server->requests().size(), 3);
}

void TestRetrievalRun::fetcherEvents_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("document");
    // A part of the expected message. Empty means that the request has to succeed.
    QTest::addColumn<QString>("error");
    // This source file is the local page: a real file that the test can read itself to know the
    // expected bytes.
    const QString file = QFINDTESTDATA("tst_retrievalrun.cpp");
    QFile source(file);
    source.open(QIODevice::ReadOnly);
    QTest::newRow("file URL") << QUrl::fromLocalFile(file).toString() << source.readAll()
                              << QString();
    QTest::newRow("missing file URL")
        << QString("file:///no/such/page.html") << QByteArray() << QString("page.html");
    QTest::newRow("not a URL") << QString("just words") << QByteArray() << QString("scheme");
    QTest::newRow("empty address") << QString("") << QByteArray() << QString("empty");
    QTest::newRow("unknown scheme")
        << QString("ftp://127.0.0.1/x") << QByteArray() << QString("\"ftp\" is not supported");
}

void TestRetrievalRun::fetcherEvents()
{
    QFETCH(QString, address);
    QFETCH(QByteArray, document);
    QFETCH(QString, error);
    PageFetcher fetcher;
    // The spies are connected before request(), so a signal that came too early would be counted
    // and fail the comparison after it.
    QSignalSpy begun(&fetcher, &PageFetcher::retrievalBegun);
    QSignalSpy ended(&fetcher, &PageFetcher::retrievalEnded);
    fetcher.request(address);
    QCOMPARE(ended.count(), 0); // never from inside the request
    QVERIFY(ended.wait(5000));
    // One signal has come. Serving events a little longer gives a surplus second one the chance to
    // arrive before the counts are compared.
    QTest::qWait(50);
    QCOMPARE(begun.count(), 1);
    QCOMPARE(ended.count(), 1);
    QCOMPARE(fetcher.documentText(), document);
    QCOMPARE(fetcher.failed(), !error.isEmpty());
    QVERIFY2(fetcher.errorString().contains(error), qPrintable(fetcher.errorString()));
    // The document stays available until release(), and a caller has to take what it needs before
    // that; afterwards the text is empty, not stale.
    fetcher.release();
    QVERIFY(fetcher.documentText().isEmpty());
}

void TestRetrievalRun::stalledTransferTimesOut()
{
    TestHttpServer::Response stall;
    // A part of these bytes is sent and then nothing, with the connection left open. Only the
    // time-out can end such a transfer.
    stall.body = QByteArray(1000, 'x');
    stall.behaviour = TestHttpServer::Behaviour::StallAfterPart;
    m_server->route("/stall", stall);
    SiteListFixture::writeFile(path("stall.txt"), "before");
    openList({{m_server->url("/stall"), path("stall.txt"), 0, 0}});
    // Has to follow openList(), which makes the fetcher. After 300 ms without a byte the transfer
    // fails, the part that came is thrown away and the old file stays as it was.
    m_fetcher->setInactivityTimeout(300);
    QVERIFY(runList());
    QCOMPARE(readAll(path("stall.txt")), QByteArray("before"));
    QCOMPARE(m_host->failures.size(), 1);
    QVERIFY2(m_host->failures[0].contains("no data came"), qPrintable(m_host->failures[0]));
}

void TestRetrievalRun::brokenTransfersAreFailures_data()
{
    QTest::addColumn<int>("behaviour");
    QTest::addColumn<QByteArray>("location");
    QTest::newRow("closed after the headers")
        << int(TestHttpServer::Behaviour::CloseAfterHeaders) << QByteArray();
    QTest::newRow("reset in the body")
        << int(TestHttpServer::Behaviour::ResetMidBody) << QByteArray();
    QTest::newRow("closed unanswered")
        << int(TestHttpServer::Behaviour::CloseUnanswered) << QByteArray();
    QTest::newRow("closed inside a header")
        << int(TestHttpServer::Behaviour::CutInHeader) << QByteArray();
    // The page redirects to itself. It has to end as one failed record, not in a run that follows
    // it for ever.
    QTest::newRow("redirect loop")
        << int(TestHttpServer::Behaviour::Normal) << QByteArray("/broken");
}

void TestRetrievalRun::brokenTransfersAreFailures()
{
    QFETCH(int, behaviour);
    QFETCH(QByteArray, location);
    TestHttpServer::Response broken;
    // Large enough that a connection cut inside the body leaves a real part missing. The short
    // pages elsewhere might arrive whole in one packet.
    broken.body = QByteArray(100000, 'x');
    broken.behaviour = TestHttpServer::Behaviour(behaviour);
    // An empty location leaves the fault to the connection. Otherwise the answer itself is well
    // formed and the redirect is the fault.
    if (!location.isEmpty()) {
        broken.status = 302;
        broken.headers.append({"Location", location});
    }
    m_server->route("/broken", broken);
    m_server->route("/next", 200, "next");
    SiteListFixture::writeFile(path("broken.txt"), "kept");
    openList({{m_server->url("/broken"), path("broken.txt"), 0, 0},
              {m_server->url("/next"), path("next.txt"), 0, 0}});
    QVERIFY(runList());
    QCOMPARE(readAll(path("broken.txt")), QByteArray("kept"));
    QCOMPARE(readAll(path("next.txt")), QByteArray("next\r\n"));
    // One line for the record, however many tries were made for it. The record after it is fetched
    // and written as usual.
    QCOMPARE(m_host->failures.size(), 1);
    QVERIFY2(m_host->failures[0].startsWith(m_server->url("/broken") + " -- "),
             qPrintable(m_host->failures[0]));
}

void TestRetrievalRun::packedPagesCountOnlyWhole_data()
{
    QTest::addColumn<QByteArray>("coding"); // as FaultPages::packed names it
    QTest::addColumn<bool>("cut");          // half of the packed body sent
    QTest::addColumn<bool>("withLength");   // a Content-Length of the bytes sent, else closed
    // Each coding gets four rows: whole or cut, each framed by a length or by the closing of the
    // connection. "raw deflate" is the deflate data without the zlib wrapper, a form some servers
    // send under the same name, so both forms have to be unpacked.
    for (const char* coding : {"gzip", "deflate", "raw deflate", "br", "zstd"}) {
        QTest::addRow("%s whole: unpacked and written", coding)
            << QByteArray(coding) << false << true;
        QTest::addRow("%s whole, closed: unpacked and written", coding)
            << QByteArray(coding) << false << false;
        QTest::addRow("%s cut, with the length of the bytes sent: failed, old copy kept", coding)
            << QByteArray(coding) << true << true;
        QTest::addRow("%s cut, closed after it: failed, old copy kept", coding)
            << QByteArray(coding) << true << false;
    }
}

void TestRetrievalRun::packedPagesCountOnlyWhole()
{
    QFETCH(QByteArray, coding);
    QFETCH(bool, cut);
    QFETCH(bool, withLength);
    QByteArray page;
    // The numbers in the lines all differ, so the page does not shrink to almost nothing when
    // packed and half of it is a real part. The product is at most 19999 * 7919 = 158372081, well
    // within an int.
    for (int i = 0; i < 20000; ++i)
        page += "line " + QByteArray::number(i * 7919 % 100003) + " of the page\n";
    QByteArray body = FaultPages::packed(page, coding);
    // Cut before the answer is built, so that the Content-Length given below is that of the
    // shortened body and agrees with what is sent.
    if (cut)
        body.truncate(body.size() / 2);
    // The HTTP answer is whole either way: only the packed data tells.
    const QByteArray header =
        "Content-Encoding: " + (coding == "raw deflate" ? QByteArray("deflate") : coding) + "\r\n";
    DripServer server({withLength
                           ? DripServer::answer(body, header)
                           : "HTTP/1.1 200 OK\r\nConnection: close\r\n" + header + "\r\n" + body});
    SiteListFixture::writeFile(path("page.txt"), "kept");
    openList({{server.url("/page"), path("page.txt"), 0, 0}});
    QVERIFY(runList());
    // A whole body has to give the exact page under both framings. Closing the connection at the
    // end is a valid end of an answer without a length, not a fault.
    if (!cut) {
        QVERIFY2(m_host->failures.isEmpty(), qPrintable(m_host->failures.join('\n')));
        QCOMPARE(readAll(path("page.txt")), page + "\r\n");
        return;
    }
    QCOMPARE(readAll(path("page.txt")), QByteArray("kept"));
    QCOMPARE(m_host->failures.size(), 1);
    QVERIFY2(m_host->failures[0].contains("cut short"), qPrintable(m_host->failures[0]));
    // The failure also has to be in the stored results, and readable through a second object while
    // the run itself still exists: by the end of a run its results are on disk.
    LastResults results;
    QVERIFY(results.openToRead(path("pagelark.mdb")));
    const auto last = results.of(m_sites->record(0));
    QVERIFY(last);
    QCOMPARE(last->outcome, LastResults::Failed);
}

void TestRetrievalRun::answersNotAskedForAreNotThePage_data()
{
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    QTest::addColumn<int>("status");
    QTest::addColumn<Headers>("headers");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("written"); // the file afterwards
    QTest::addColumn<QString>("failure");    // in the reason, or empty: none
    const QByteArray kept("kept");
    QTest::newRow("206 without a Range asked: failed, the old copy kept")
        << 206 << Headers{{"Content-Range", "bytes 0-99/1000"}} << QByteArray(100, 'p') << kept
        << "HTTP 206 OK, a part of the page, which was not asked for";
    QTest::newRow("304 without a condition asked: failed, the old copy kept")
        << 304 << Headers() << QByteArray() << kept
        << "HTTP 304 Moved, though the page was not asked for on a condition";
    QTest::newRow("304 with a Location, no condition: failed, not followed")
        << 304 << Headers{{"Location", "/other"}} << QByteArray() << kept
        << "HTTP 304 Moved, though the page was not asked for on a condition";
    // 204 and 205 say that there is no content, which counts as success with an empty page. The
    // old copy is replaced by the line end alone, not kept as it is after a failure.
    QTest::newRow("204: an empty page")
        << 204 << Headers() << QByteArray() << QByteArray("\r\n") << QString();
    QTest::newRow("205 with a body: an empty page, the body not taken")
        << 205 << Headers() << QByteArray("not a page") << QByteArray("\r\n") << QString();
}

void TestRetrievalRun::answersNotAskedForAreNotThePage()
{
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    QFETCH(int, status);
    QFETCH(Headers, headers);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, written);
    QFETCH(QString, failure);
    // No result is stored yet on this first run, so the run has no reason to send a condition or a
    // range. That is what makes a 304 or a 206 an answer to something not asked.
    m_server->route("/page", {status, body, headers});
    m_server->route("/other", 200, "another page");
    SiteListFixture::writeFile(path("page.txt"), "kept");
    openList({{m_server->url("/page"), path("page.txt"), 0, 0}});
    QVERIFY(runList());
    QCOMPARE(readAll(path("page.txt")), written);
    // One request in all: the Location of a 304 is not followed to /other, and none of these
    // answers is tried again. So the failure text ends with the reason, without a number of tries
    // after it.
    QCOMPARE(m_server->requestedPaths(), QList<QByteArray>{"/page"});
    if (failure.isEmpty()) {
        QVERIFY2(m_host->failures.isEmpty(), qPrintable(m_host->failures.join('\n')));
        return;
    }
    QCOMPARE(m_host->failures.size(), 1);
    QVERIFY2(m_host->failures[0].endsWith(" -- the server answered " + failure),
             qPrintable(m_host->failures[0]));
}

void TestRetrievalRun::messagesNameTheCause_data()
{
    QTest::addColumn<QByteArray>("answer"); // the whole answer, every time
    QTest::addColumn<QString>("reason");    // the failure's reason begins so
    QTest::addColumn<int>("requests");      // how often the page is asked for
    const QByteArray gzip = FaultPages::packed("<p>the page</p>", "gzip");
    // The first chunk, 5 bytes of "hello", is in order; the next size, "zz", is no hexadecimal
    // number. The words in brackets are libcurl's own text, so they depend on the library.
    QTest::newRow("a chunk size that is no number: named, not retried")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n"
                      "\r\n5\r\nhello\r\nzz\r\nmore\r\n0\r\n\r\n")
        << "the server sent the page in chunks out of form (Illegal or missing hexadecimal "
           "sequence in chunked-encoding)"
        << 1;
    // The packed page is complete and 8 more bytes follow inside the same Content-Length. The text
    // that was unpacked must not count as the page.
    QTest::newRow("bytes after the gzip body: named as such, not as the disk")
        << DripServer::answer(gzip + "garbage!", "Content-Encoding: gzip\r\n")
        << "the server sent more after the end of the page's gzip-packed body" << 1;
    // The first 10 bytes are the gzip header, which reads well. In the 0xFF bytes after it the
    // first deflate block has the reserved type 3, so the unpacking fails at once with an error,
    // not for want of more data.
    QTest::newRow("a damaged gzip body: named as such, not as a bomb")
        << DripServer::answer(gzip.left(10) + QByteArray(20, '\xff'), "Content-Encoding: gzip\r\n")
        << "the page's gzip-packed body is damaged (" << 1;
    QTest::newRow("an unknown Content-Encoding: named, not a bomb")
        << DripServer::answer("hello", "Content-Encoding: compress\r\n")
        << "the page came packed as \"compress\", which pagelark cannot unpack" << 1;
    // The number has more digits than a 64-bit integer can hold. It has to become a long fixed
    // wait, not zero or a negative one, which would have the page asked for again at once. The
    // expected text stops short because only the beginning of the reason is compared.
    QTest::newRow("a Retry-After beyond any number: the longest wait in whole seconds")
        << QByteArray("HTTP/1.1 503 Service Unavailable\r\nRetry-After: 99999999999999999999999"
                      "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        << "the server answered HTTP 503 Service Unavailable and asked to wait 214748364" << 1;
}

void TestRetrievalRun::messagesNameTheCause()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, reason);
    QFETCH(int, requests);
    DripServer server({answer});
    SiteListFixture::writeFile(path("page.txt"), "kept");
    openList({{server.url("/page"), path("page.txt"), 0, 0}});
    QVERIFY(runList());
    QCOMPARE(readAll(path("page.txt")), QByteArray("kept"));
    QCOMPARE(m_host->failures.size(), 1);
    QVERIFY2(m_host->failures[0].startsWith(server.url("/page") + " -- " + reason),
             qPrintable(m_host->failures[0]));
    // One request each: a malformed answer would come out the same on a second try, and the wait
    // asked for in the last row is far beyond the fetcher's budget of 1000 ms.
    QCOMPARE(server.requests(), requests);
}

void TestRetrievalRun::keptAliveConnection_data()
{
    // What the server does with the kept connection when /2 is asked for on it, and the
    // requests that follow (path and connection number, in order).
    QTest::addColumn<int>("behaviour");
    QTest::addColumn<QList<QByteArray>>("paths");
    QTest::addColumn<QList<int>>("connections");
    using B = TestHttpServer::Behaviour;
    QTest::newRow("kept for the whole list")
        << int(B::Normal) << QList<QByteArray>{"/1", "/2", "/3", "/4"} << QList<int>{1, 1, 1, 1};
    // /2 is answered on connection 1, which is then closed. Nothing was lost, so /3 is simply
    // asked for on a new connection.
    QTest::newRow("closed by the server after a page")
        << int(B::CloseAfterResponse) << QList<QByteArray>{"/1", "/2", "/3", "/4"}
        << QList<int>{1, 1, 2, 2};
    // /2 appears twice: its first request on the kept connection stays unanswered and it is asked
    // for again on connection 2. A kept connection may be closed by the server at any time, so
    // this is not told as a failure.
    QTest::newRow("closed when the next request comes")
        << int(B::CloseUnanswered) << QList<QByteArray>{"/1", "/2", "/2", "/3", "/4"}
        << QList<int>{1, 1, 2, 2, 2};
    QTest::newRow("closed inside a header of a later response")
        << int(B::CutInHeader) << QList<QByteArray>{"/1", "/2", "/2", "/3", "/4"}
        << QList<int>{1, 1, 2, 2, 2};
}

void TestRetrievalRun::keptAliveConnection()
{
    QFETCH(int, behaviour);
    QFETCH(QList<QByteArray>, paths);
    QFETCH(QList<int>, connections);
    m_server->setKeepAlive(true);
    // Sizes on both sides of libcurl's buffer, so that each body ends where Content-Length says
    // and the next response is read from the right byte.
    const QByteArray pages[] = {"<p>one</p>", QByteArray(70000, 't'), "three", ""};
    // Page i is served as "/" and i + 1. Only the second page has the fault, and whenReused ties
    // it to a connection that has already served a page, so that the repeated request on the new
    // connection is answered properly.
    for (int i = 0; i < 4; ++i) {
        TestHttpServer::Response response;
        response.body = pages[i];
        if (i == 1) {
            response.behaviour = TestHttpServer::Behaviour(behaviour);
            response.whenReused = true;
        }
        m_server->route("/" + QByteArray::number(i + 1), response);
    }
    SiteListFixture::writeFile(path("2.txt"), "old\r\n");
    openList({{m_server->url("/1"), path("1.txt"), 0, 1},
              {m_server->url("/2"), path("2.txt"), 1, 0},
              {m_server->url("/3"), path("3.txt"), 0, 0},
              {m_server->url("/4"), path("4.txt"), 0, 0}});
    // One page at a time, so that every request goes over the one kept connection.
    m_fetcher->setAheadBytes(0);
    QVERIFY(runList());
    // The repeated request must leave no trace: no failure is told, and 2.txt, which appends,
    // holds the page once after its old text.
    QVERIFY2(m_host->failures.isEmpty(), qPrintable(m_host->failures.join('\n')));
    QCOMPARE(readAll(path("1.txt")), QByteArray("one\r\n"));
    QCOMPARE(readAll(path("2.txt")), "old\r\n" + pages[1] + "\r\n");
    QCOMPARE(readAll(path("3.txt")), QByteArray("three\r\n"));
    QCOMPARE(readAll(path("4.txt")), QByteArray("\r\n"));
    QCOMPARE(m_server->requestedPaths(), paths);
    QList<int> seen;
    for (const TestHttpServer::Request& request : m_server->requests())
        seen.append(request.connection);
    QCOMPARE(seen, connections);
    // Connections are numbered from 1 in the order they were opened, so the last number is also
    // how many there were.
    QCOMPARE(m_server->connectionCount(), connections.last());
}

void TestRetrievalRun::recordChangedWhileFetchedAhead_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("field");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("expected");
    // Two requests mean that the page fetched ahead was used, three that it was thrown away and
    // one was asked for again.
    QTest::addColumn<int>("requests");
    QTest::newRow("URL edited: the new one is fetched at its turn")
        << 1 << int(SiteRecord::Url) << QVariant("/new") << "second.txt"
        << QByteArray("<b>new</b>\r\n") << 3;
    // The stripping is done while a page comes in, so a page fetched under the old setting cannot
    // be used under the new one. The change therefore costs one more request.
    QTest::newRow("StripHTML ticked before its turn: fetched again, stripped")
        << 1 << int(SiteRecord::StripHtml) << QVariant(true) << "second.txt"
        << QByteArray("old\r\n") << 3;
    QTest::newRow("StripHTML ticked while its page comes: fetched again, stripped")
        << 0 << int(SiteRecord::StripHtml) << QVariant(true) << "first.txt"
        << QByteArray("first\r\n") << 3;
    // The name of the output does not change the bytes of the page, so the page held ahead is
    // still good and only its destination changes.
    QTest::newRow("OutFile edited: the page fetched ahead goes to the new file")
        << 1 << int(SiteRecord::OutFile) << QVariant("moved.txt") << "moved.txt"
        << QByteArray("<b>old</b>\r\n") << 2;
}

void TestRetrievalRun::recordChangedWhileFetchedAhead()
{
    QFETCH(int, row);
    QFETCH(int, field);
    QFETCH(QVariant, value);
    QFETCH(QString, file);
    QFETCH(QByteArray, expected);
    QFETCH(int, requests);
    m_server->routeLate("/slow", "<i>first</i>", 300);
    m_server->route("/old", 200, "<b>old</b>");
    m_server->route("/new", 200, "<b>new</b>");
    openList({{m_server->url("/slow"), path("first.txt"), 0, 0},
              {m_server->url("/old"), path("second.txt"), 0, 0}});
    // Url and OutFile values are completed here, where the row's server and folder exist. A tick
    // is stored as it is.
    QVariant stored = value;
    if (field == SiteRecord::Url)
        stored = m_server->url(value.toString());
    if (field == SiteRecord::OutFile)
        stored = path(value.toString());
    // The user edits a record as soon as the second page has been asked for ahead, while the
    // first is still on its way.
    bool editedBeforeItsTurn = false;
    const QString slow = m_server->url("/slow");
    connect(m_server.get(), &TestHttpServer::requestReceived, this, [&](const QByteArray& asked) {
        // Edits once only: where the change leads to a second request for /old, the handler must
        // not edit again.
        if (asked != "/old" || m_server->requestedPaths().count("/old") != 1)
            return;
        // Proof that the case is the one meant. The run is still on the first record and its file
        // is not written, so the second page was asked for ahead of its turn.
        editedBeforeItsTurn = m_run->currentUrl() == slow && !QFile::exists(path("first.txt"));
        QVERIFY(m_sites->setField(row, SiteRecord::Field(field), stored));
    });
    QVERIFY(runList());
    QVERIFY(editedBeforeItsTurn);
    QCOMPARE(readAll(path(file)), expected);
    QCOMPARE(m_server->requests().size(), requests);
    QVERIFY(m_host->failures.isEmpty());
}

void TestRetrievalRun::recordDeletedWhileFetchedAhead_data()
{
    QTest::addColumn<int>("deleted"); // its row; all records after the first are held ahead
    QTest::newRow("a record held ahead") << 1;
    QTest::newRow("the last record held ahead") << 9;
}

void TestRetrievalRun::recordDeletedWhileFetchedAhead()
{
    QFETCH(int, deleted);
    // One server for each record, so that all of them are fetched ahead at once.
    constexpr int records = 10;
    std::vector<std::unique_ptr<TestHttpServer>> servers;
    QVector<Row> rows;
    for (int i = 0; i < records; ++i) {
        servers.push_back(std::make_unique<TestHttpServer>());
        // Only the first page is late. At 150 ms, when the record is deleted, the others have been
        // asked for and the first, due at 300 ms, still holds its turn.
        servers.back()->routeLate("/", "page " + QByteArray::number(i), i == 0 ? 300 : 0);
        rows.append({servers.back()->url("/"), path(QString("%1.txt").arg(i)), 0, 0});
    }
    openList(rows);
    bool deletedAfterFetch = false;
    QTimer::singleShot(150, [&] {
        deletedAfterFetch = servers[deleted]->requests().size() == 1;
        // removeCurrent() works on the cursor's row, so the cursor is moved under the running run.
        // After the removal all later rows are one lower: record 5 is then in row 4, and the run
        // must not skip a record or give a page to the wrong one.
        m_sites->cursor().setCurrentRow(deleted);
        QVERIFY(m_sites->removeCurrent());
    });
    QVERIFY(runList());
    QVERIFY(deletedAfterFetch);
    for (int i = 0; i < records; ++i) {
        if (i == deleted)
            QVERIFY(!QFile::exists(path(QString("%1.txt").arg(i))));
        else
            QCOMPARE(readAll(path(QString("%1.txt").arg(i))),
                     "page " + QByteArray::number(i) + "\r\n");
        // Asked for once: none that stayed is fetched a second time.
        QCOMPARE(servers[i]->requests().size(), 1);
    }
}

void TestRetrievalRun::aPageWithoutAFileAheadIsWrittenFromMemory()
{
    // The second page comes while its output's folder is still missing, so that no file can
    // be made for it ahead; the folder is made before its turn, and the page is written whole.
    // The first page is late enough that the second comes ahead however loaded the machine;
    // the folder is made as soon as the second has been asked for.
    m_server->routeLate("/slow", "first", 3000);
    m_server->route("/two", 200, "second page");
    openList({{m_server->url("/slow"), path("first.txt"), 0, 0},
              {m_server->url("/two"), path("later/second.txt"), 0, 0}});
    bool cameAhead = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // Looks every 10 ms until the second page has been asked for; the folder made any earlier
        // would defeat the case. That first.txt is still missing then shows that the request was
        // ahead of its turn.
        if (!m_server->requestedPaths().contains("/two"))
            return;
        watch.stop();
        cameAhead = !QFile::exists(path("first.txt"));
        QVERIFY(QDir(path(".")).mkdir("later"));
    });
    watch.start(10);
    QVERIFY(runList());
    QVERIFY(cameAhead);
    QCOMPARE(readAll(path("later/second.txt")), QByteArray("second page\r\n"));
    // Two requests: the page kept in memory was the one written, and it was not fetched again for
    // want of a file.
    QCOMPARE(m_server->requests().size(), 2);
}

void TestRetrievalRun::droppedPagesLetGoAtOnce()
{
    // The second page, fetched ahead and kept on disk, is dropped at its turn: its URL was
    // edited meanwhile. When the third's turn begins, nothing of it may be held.
    TestHttpServer other;
    m_server->routeLate("/slow", "first", 600);
    // 300 KB is more than a page keeps in memory, so it goes to an unnamed file that
    // unnamedFileBytes() can count.
    other.route("/large", 200, QByteArray(qsizetype{300} * 1024, 'l'));
    other.route("/small", 200, "small");
    TestHttpServer third;
    // Late enough that it has not come by its turn, however loaded the machine.
    third.routeLate("/slow", "third", 2500);
    openList({{m_server->url("/slow"), path("first.txt"), 0, 0},
              {other.url("/large"), path("second.txt"), 0, 0},
              {third.url("/slow"), path("third.txt"), 0, 0}});
    // The URL is edited once the large page lies on disk whole, while the first is on its way.
    bool editedWhileHeld = false;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        // Less than the full 300 KB means that the page is not there yet, or not yet on disk. The
        // edit has to wait until there is a whole page to drop.
        if (unnamedFileBytes() < qint64{300} * 1024)
            return;
        poll.stop();
        editedWhileHeld = m_run->currentUrl() == m_server->url("/slow");
        QVERIFY(m_sites->setField(1, SiteRecord::Url, other.url("/small")));
    });
    poll.start(5);
    // If the third record's turn never began, the -1 would stay and fail both comparisons at the
    // end.
    qint64 heldBytes = -1;
    int heldTransfers = -1;
    // Measured as the third turn is announced. By then the large page has to be closed, not merely
    // marked for closing later, and the only transfer held is the one the third page already has
    // ahead.
    m_host->begun = [&](const QString& address) {
        if (address != third.url("/slow"))
            return;
        heldBytes = unnamedFileBytes();
        heldTransfers = m_fetcher->transfersHeld();
    };
    // Started as the window starts it: from a handler of the event loop, waiting in a loop of
    // its own.
    bool ran = false;
    QEventLoop outer;
    // Qt serves a deleteLater() only when control is back in the loop level it was called from.
    // With the run inside a handler, anything let go of in that way at the outer level would live
    // on through the whole run and be counted above.
    QTimer::singleShot(0, [&] {
        ran = runList();
        outer.quit();
    });
    outer.exec();
    QVERIFY(ran);
    QVERIFY(editedWhileHeld);
    QCOMPARE(readAll(path("second.txt")), QByteArray("small\r\n"));
    QCOMPARE(heldBytes, 0);
    QCOMPARE(heldTransfers, 1); // the third page's own
}

void TestRetrievalRun::fileAddressFormsReadTheSameFile_data()
{
    QTest::addColumn<QString>("prefix"); // put before the file's absolute path
    QTest::newRow("file:///PATH") << "file://";
    QTest::newRow("file://localhost/PATH") << "file://localhost";
    // The scheme and the host name are not case-sensitive. The path after them is, and it is left
    // as it is.
    QTest::newRow("FILE://LOCALHOST/PATH") << "FILE://LOCALHOST";
    QTest::newRow("File://LocalHost/PATH") << "File://LocalHost";
}

void TestRetrievalRun::fileAddressFormsReadTheSameFile()
{
    QFETCH(QString, prefix);
    SiteListFixture::writeFile(path("a page.html"), "<p>the page</p>");
    // The blank in the name becomes "%20". The slash is excluded from the encoding, or the path
    // would no longer be split into folders.
    const QString address =
        prefix + QString::fromLatin1(QUrl::toPercentEncoding(path("a page.html"), "/"));
    // An empty text means that the address is accepted by the check as well. The check and the
    // fetcher have to agree on these forms.
    QCOMPARE(SiteAddress::problem(address), QString());
    openList({{address, path("out.txt"), 0, 0}});
    QVERIFY(runList());
    QVERIFY2(m_host->failures.isEmpty(), qPrintable(m_host->failures.join('\n')));
    QCOMPARE(readAll(path("out.txt")), QByteArray("<p>the page</p>\r\n"));
}

void TestRetrievalRun::fileAddressReadsAnEarlierRecordsOutput()
{
    // The old content is there all through the 200 ms of waiting. A file address read ahead like a
    // web page would copy "stale".
    m_server->routeLate("/slow", "fresh", 200);
    SiteListFixture::writeFile(path("first.txt"), "stale");
    openList({{m_server->url("/slow"), path("first.txt"), 0, 0},
              {QUrl::fromLocalFile(path("first.txt")).toString(), path("copy.txt"), 0, 0}});
    QVERIFY(runList());
    // The first line end was written by the first record and is part of the page the second one
    // reads; the other is the second record's own.
    QCOMPARE(readAll(path("copy.txt")), QByteArray("fresh\r\n\r\n"));
}

void TestRetrievalRun::aWriteThatFailsLateEndsTheRunAtItsRecord()
{
    // The first record's output is a FIFO whose reader takes nothing: its write fails once the
    // stall time has passed, long after the pages of the records after it have come. None of
    // them is written, and the 404 of a later record is never told: the run ends where one
    // record at a time would have ended it.
    const QString fifo = path("fifo");
    QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // O_NONBLOCK lets the FIFO be opened for reading before there is a writer. The reader has to
    // exist so that the run can open its end, but nothing is read from it, so the pipe fills up
    // and stays full.
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    const auto closeReader = qScopeGuard([reader] { ::close(reader); });
    m_server->route("/big", 200, QByteArray(qsizetype{200} * 1024, 'x')); // more than a pipe holds
    m_server->route("/page", 200, "page");
    QVector<Row> rows = {{m_server->url("/big"), fifo, 0, 0}};
    // Records 2 to 11, named by their number in the list. Record 8 gets a 404, which is known
    // early and still must not be told.
    for (int i = 2; i <= 11; ++i)
        rows.append(
            {m_server->url(i == 8 ? "/missing" : "/page"), path(QString("%1.txt").arg(i)), 0, 0});
    openList(rows);
    m_fetcher->setLimits(shortLimits());
    QVERIFY(!runList());
    // Messages count the records from 1, rows count from 0, so this and the cursor's row 0 below
    // mean the same record.
    QVERIFY2(m_run->failureMessage().startsWith("Record 1: "), qPrintable(m_run->failureMessage()));
    QVERIFY2(m_host->failures.isEmpty(), qPrintable(m_host->failures.join('\n')));
    QCOMPARE(m_run->failedRetrievals(), 0);
    QCOMPARE(m_run->writtenRetrievals(), 0);
    for (int i = 2; i <= 11; ++i)
        QVERIFY2(!QFile::exists(path(QString("%1.txt").arg(i))), qPrintable(QString::number(i)));
    // The run leaves the cursor on the record that stopped it, which is where the user has to
    // look.
    QCOMPARE(m_sites->cursor().currentRow(), 0);
}

void TestRetrievalRun::transfersAtOnceAreBounded()
{
    // More servers and records than the bounds allow at once, each answer late enough that
    // every transfer the fetcher allows is under way together.
    DripServer::Script late;
    late.bytes = DripServer::answer("page");
    // The delay spans about fifteen of the 20 ms samples taken below, so the highest number of
    // transfers cannot pass between two samples.
    late.firstDelayMs = 300;
    // 80 records in all, and 8 on each server.
    constexpr int servers = 10;
    constexpr int perServer = 8;
    std::vector<std::unique_ptr<DripServer>> drips;
    QVector<Row> rows;
    for (int s = 0; s < servers; ++s) {
        drips.push_back(std::make_unique<DripServer>(late));
        for (int r = 0; r < perServer; ++r)
            rows.append({drips.back()->url(QString("/%1").arg(r)),
                         path(QString("out%1-%2.txt").arg(s).arg(r)), 0, 0});
    }
    openList(rows);
    int most = 0;
    QTimer sample;
    connect(&sample, &QTimer::timeout,
            [&] { most = std::max(most, m_fetcher->transfersUnderWay()); });
    sample.start(20);
    QVERIFY(runList());
    // Equality, not an upper bound alone: the fetcher has to make use of the whole allowance as
    // well as keep to it.
    QCOMPARE(most, PageFetcher::MaximumTransfers);
    for (const auto& drip : drips) {
        // Every page is asked for once. Keeping to the bounds must not come from cutting transfers
        // off and starting them again.
        QCOMPARE(drip->requests(), perServer);
        QVERIFY2(drip->mostAtOnce() <= PageFetcher::MaximumPerServer,
                 qPrintable(QString::number(drip->mostAtOnce())));
    }
    for (int s = 0; s < servers; ++s)
        for (int r = 0; r < perServer; ++r)
            QCOMPARE(readAll(path(QString("out%1-%2.txt").arg(s).arg(r))), QByteArray("page\r\n"));
    QVERIFY(m_host->failures.isEmpty());
}

void TestRetrievalRun::bytesHeldAheadAreBounded()
{
    m_server->routeLate("/slow", "first", 400);
    // Two such pages take 400000 bytes and fit the bound of 450000 below; a third would make it
    // 600000.
    const QByteArray page(200000, 'p');
    DripServer pages({DripServer::answer(page)});
    QVector<Row> rows = {{m_server->url("/slow"), path("first.txt"), 0, 0}};
    for (int i = 0; i < 12; ++i)
        rows.append({pages.url(QString("/%1").arg(i)), path(QString("%1.txt").arg(i)), 0, 0});
    openList(rows);
    // Room for two of the pages ahead, in flight or come; the others wait for their turns.
    constexpr qint64 bound = 450000;
    m_fetcher->setAheadBytes(bound);
    // A page whose turn has come is no longer ahead, though it stays unnamed until the writing
    // thread has put it in its file, which on a busy machine may take a few turns.
    int turns = 0;
    m_host->begun = [&](const QString&) { ++turns; };
    const auto writtenPages = [&] {
        int written = 0;
        // A page counts as written when its file has the full size, the 2 being the bytes of the
        // line end. A missing file has size 0 and does not count.
        for (int i = 0; i < 12; ++i)
            written += QFileInfo(path(QString("%1.txt").arg(i))).size() == page.size() + 2;
        return written;
    };
    qint64 most = 0;
    QTimer sample;
    connect(&sample, &QTimer::timeout, [&] {
        // The files first: a page written between the two looks is then still taken for one
        // at its turn, so that the bytes ahead are never overstated.
        const int atTurn = std::max(0, turns - 1 - writtenPages());
        // Example: at the fourth turn with 2 pages written, atTurn is 4 - 1 - 2 = 1, the first
        // record not counting as one of the twelve. One page of 200000 bytes is then taken off,
        // since it is no longer ahead though still unnamed.
        const qint64 unnamed = unnamedFileBytes();
        most = std::max(most, unnamed - atTurn * qint64{page.size()});
    });
    sample.start(10);
    QVERIFY(runList());
    // The slow record and the twelve after it, each announced once, also when a page was asked for
    // twice.
    QCOMPARE(turns, 13);
    QVERIFY2(most <= bound, qPrintable(QString::number(most)));
    // Each page is asked for once ahead at most, and once at its turn.
    QVERIFY2(pages.requests() >= 12 && pages.requests() <= 24,
             qPrintable(QString::number(pages.requests())));
    for (int i = 0; i < 12; ++i)
        QCOMPARE(readAll(path(QString("%1.txt").arg(i))), page + "\r\n");
    QVERIFY(m_host->failures.isEmpty());
}

void TestRetrievalRun::strugglingServersGetTheirTurn_data()
{
    QTest::addColumn<QString>("server");
    // Answers each request 150 ms after it is taken up, one after the other: the requests
    // sent ahead wait there past the time-out.
    QTest::newRow("one request at a time") << "one at a time";
    // Twelve addresses, each on a server of its own, that all redirect to one slow server:
    // that one is asked no more than the bound allows at once.
    QTest::newRow("many servers redirecting to one") << "redirecting";
    // Accepts and never answers: each of its records costs one time-out, not several.
    QTest::newRow("a server that never answers") << "silent";
}

void TestRetrievalRun::strugglingServersGetTheirTurn()
{
    QFETCH(QString, server);
    constexpr int records = 8;
    DripServer::Script late{DripServer::answer("page"), 0, 0, 150};
    // About twelve days in milliseconds: as far as the test can tell, the server never answers.
    if (server == "silent")
        late.firstDelayMs = 1 << 30;
    DripServer target(late);
    // If all eight requests were sent together, the last would be answered after 8 * 150 = 1200
    // ms, more than twice the 500 ms time-out. A request that times out while waiting ahead must
    // therefore not be the end of its record.
    target.setOneAtATime(server == "one at a time");
    std::vector<std::unique_ptr<DripServer>> redirects;
    m_server->route("/good", 200, "good");
    QVector<Row> rows;
    for (int i = 0; i < records; ++i) {
        QString address = target.url(QString("/%1").arg(i));
        if (server == "redirecting") {
            // The addresses in the list all differ, so a bound kept by the record's own address
            // would let every request through. It has to hold for the server the redirects lead
            // to.
            redirects.push_back(std::make_unique<DripServer>(
                DripServer::Script{"HTTP/1.1 302 Found\r\nLocation: " + address.toUtf8() +
                                   "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"}));
            address = redirects.back()->url("/");
        }
        rows.append({address, path(QString("%1.txt").arg(i)), 0, 0});
        // Good records stand between the silent ones. They have to be written however many of
        // their neighbours time out.
        if (server == "silent")
            rows.append({m_server->url("/good"), path(QString("good%1.txt").arg(i)), 0, 0});
    }
    openList(rows);
    m_fetcher->setLimits(shortLimits());
    QVERIFY(runList());
    if (server == "silent") {
        QCOMPARE(m_host->failures.size(), records);
        // One request for each record at its turn, and no more on top than may be under way at one
        // server ahead of their turns.
        QVERIFY2(target.requests() <= records + PageFetcher::MaximumPerServer,
                 qPrintable(QString::number(target.requests())));
        for (int i = 0; i < records; ++i)
            QCOMPARE(readAll(path(QString("good%1.txt").arg(i))), QByteArray("good\r\n"));
        return;
    }
    QVERIFY2(m_host->failures.isEmpty(), qPrintable(m_host->failures.join('\n')));
    for (int i = 0; i < records; ++i)
        QCOMPARE(readAll(path(QString("%1.txt").arg(i))), QByteArray("page\r\n"));
    QVERIFY2(target.mostAtOnce() <= PageFetcher::MaximumPerServer,
             qPrintable(QString::number(target.mostAtOnce())));
}

void TestRetrievalRun::passingFaultsAreTriedAgain_data()
{
    // The page's answers in turn, the last repeated (0: the connection closed without a byte;
    // 200: the page); a Retry-After on each failing answer ("{in 2 s}": a date that far on).
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<QByteArray>("retryAfter");
    QTest::addColumn<bool>("ahead"); // a slow record before it: its first try is ahead of its turn
    QTest::addColumn<int>("requests");    // 0: as many as the budget allows, at least 3
    QTest::addColumn<QString>("failure"); // empty: the page is written
    QTest::addColumn<int>("leastGapMs");  // between the first request and the second

    QTest::newRow("503 once, then the page: written")
        << QList<int>{503, 200} << QByteArray() << false << 2 << "" << 0;
    QTest::newRow("502, 504, 429 and a reset, then the page: written")
        << QList<int>{502, 504, 429, 0, 200} << QByteArray() << false << 5 << "" << 0;
    QTest::newRow("503 for good: tried within the budget, the line counts the tries")
        << QList<int>{503} << QByteArray() << false << 0 << "the server answered HTTP 503 Error"
        << 0;
    // The 200 waiting behind the 404 is a trap: a second try would bring the page and write over
    // the file. The same goes for the 500 row.
    QTest::newRow("404: tried once") << QList<int>{404, 200} << QByteArray() << false << 1
                                     << "the server answered HTTP 404 Not Found" << 0;
    QTest::newRow("500: tried once") << QList<int>{500, 200} << QByteArray() << false << 1
                                     << "the server answered HTTP 500 Error" << 0;
    QTest::newRow("429, Retry-After in seconds: the next try waits for it")
        << QList<int>{429, 200} << QByteArray("1") << false << 2 << "" << 1000;
    // An HTTP date has whole seconds only. Two seconds from now, with the fraction dropped, is
    // between 1 and 2 s away, so no more than 1000 ms can be required.
    QTest::newRow("503, Retry-After as a date: the next try waits for it")
        << QList<int>{503, 200} << QByteArray("{in 2 s}") << false << 2 << "" << 1000;
    // A wait of 3600 s is far outside the budget of 3 s. The record fails at once, with the wait
    // named, and does not try earlier than the server asked.
    QTest::newRow("Retry-After beyond the budget: one try, no hour's wait")
        << QList<int>{503, 200} << QByteArray("3600") << false << 1
        << "the server answered HTTP 503 Error and asked to wait 3600 s more" << 0;
    // The failed try ahead is one of the two requests: the turn itself brings the second, not a
    // fresh set of tries.
    QTest::newRow("503 ahead of its turn, then the page: asked once ahead, once at its turn")
        << QList<int>{503, 200} << QByteArray() << true << 2 << "" << 0;
    QTest::newRow("503 for good, ahead of its turn too: the try ahead counts")
        << QList<int>{503} << QByteArray() << true << 0 << "the server answered HTTP 503 Error"
        << 0;
}

void TestRetrievalRun::passingFaultsAreTriedAgain()
{
    QFETCH(QList<int>, answers);
    QFETCH(QByteArray, retryAfter);
    QFETCH(bool, ahead);
    QFETCH(int, requests);
    QFETCH(QString, failure);
    QFETCH(int, leastGapMs);
    constexpr int firstPauseMs = 50;
    constexpr int budgetMs = 3000;
    // Made here, not in the row, because the rows are built before any of them is run and the date
    // would be past by then.
    if (retryAfter == "{in 2 s}")
        retryAfter = QDateTime::currentDateTimeUtc()
                         .addSecs(2)
                         .toString("ddd, dd MMM yyyy hh:mm:ss 'GMT'")
                         .toLatin1();
    QList<TestHttpServer::Response> inTurn;
    for (const int status : answers) {
        TestHttpServer::Response response;
        // A closed connection has no status, so 200 is only a filler that is not sent; the
        // behaviour set below is what the client sees.
        response.status = status == 0 ? 200 : status;
        response.body = status == 200 ? "the page" : "busy";
        if (status == 0)
            response.behaviour = TestHttpServer::Behaviour::CloseUnanswered;
        if (!retryAfter.isEmpty() && status != 200)
            response.headers = {{"Retry-After", retryAfter}};
        inTurn.append(response);
    }
    m_server->routeInTurn("/page", inTurn);
    // Holds the turn for 600 ms in the rows with a record ahead, which leaves time for the first
    // try of /page and its failure. Without such a record the route is not used.
    m_server->routeLate("/slow", "slow", 600);
    SiteListFixture::writeFile(path("page.txt"), "kept");
    QVector<Row> rows;
    if (ahead)
        rows.append({m_server->url("/slow"), path("slow.txt"), 0, 0});
    rows.append({m_server->url("/page"), path("page.txt"), 0, 0});
    openList(rows);
    m_fetcher->setRetryLimits({firstPauseMs, budgetMs});
    QVERIFY(runList());

    QList<qint64> times;
    // The slow record's request is left out, so the times and the count are those of the page
    // alone.
    for (const TestHttpServer::Request& request : m_server->requests())
        if (request.path == "/page")
            times.append(request.receivedMs);
    const int asked = int(times.size());
    if (requests > 0) {
        QCOMPARE(asked, requests);
    } else {
        // Each pause doubles the one before, and the next try must start within the budget:
        // 0, 50, 150, 350, 750 and 1550 ms after the first failed, then 3150 is too late.
        QVERIFY2(asked >= 3 && asked <= 6, qPrintable(QString::number(asked)));
    }
    // The times are those at which the server received the requests, so the gap also holds the
    // time of the first answer and is a little longer than the wait.
    if (leastGapMs > 0)
        QVERIFY2(times.at(1) - times.at(0) >= leastGapMs,
                 qPrintable(QString::number(times.at(1) - times.at(0))));
    if (failure.isEmpty()) {
        QVERIFY2(m_host->failures.isEmpty(), qPrintable(m_host->failures.join('\n')));
        QCOMPARE(readAll(path("page.txt")), QByteArray("the page\r\n"));
        return;
    }
    // The failure as ever, and how many tries there were when there were more than one.
    const QString counted = asked > 1 ? QString(" (%1 tries)").arg(asked) : QString();
    // The number of tries in the message is compared with the requests the server really received,
    // tries ahead of the turn included.
    QCOMPARE(m_host->failures, QStringList({m_server->url("/page") + " -- " + failure + counted}));
    QCOMPARE(readAll(path("page.txt")), QByteArray("kept"));
}

void TestRetrievalRun::waitsToTryAgainAreTold_data()
{
    // The page's answers in turn, the last repeated; a Retry-After on each failing one.
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<QByteArray>("retryAfter");
    QTest::addColumn<QStringList>("notices"); // each told, then cleared as its try starts

    QTest::newRow("503, Retry-After 1, then the page: the server's wait is told")
        << QList<int>{503, 200} << QByteArray("1")
        << QStringList{"waiting 1 s to try again (try 2): the server answered HTTP 503 Error"};
    // The number in brackets is that of the try to come, not of the one that failed. The reason is
    // that of the latest failure, so it changes from 502 to 504.
    QTest::newRow("502, 504, then the page: each pause is told, the second twice the first")
        << QList<int>{502, 504, 200} << QByteArray()
        << QStringList{"waiting 0.3 s to try again (try 2): the server answered HTTP 502 Error",
                       "waiting 0.6 s to try again (try 3): the server answered HTTP 504 Error"};
    QTest::newRow("404: tried once, no wait told")
        << QList<int>{404, 200} << QByteArray() << QStringList();
}

void TestRetrievalRun::waitsToTryAgainAreTold()
{
    QFETCH(QList<int>, answers);
    QFETCH(QByteArray, retryAfter);
    QFETCH(QStringList, notices);
    QList<TestHttpServer::Response> inTurn;
    for (const int status : answers) {
        TestHttpServer::Response response;
        response.status = status;
        response.body = status == 200 ? "the page" : "busy";
        if (!retryAfter.isEmpty() && status != 200)
            response.headers = {{"Retry-After", retryAfter}};
        inTurn.append(response);
    }
    m_server->routeInTurn("/page", inTurn);
    openList({{m_server->url("/page"), path("page.txt"), 0, 0}});
    // A first pause of 300 ms, not openList()'s 50, so that the two pauses are told as 0.3 and 0.6
    // s and are long enough to measure.
    m_fetcher->setRetryLimits({300, 5000});
    // What the host was told, when, and how many requests the server had had by then.
    struct Told {
        QString notice;
        qint64 atMs;
        int requests;
    };
    QList<Told> told;
    QElapsedTimer clock;
    clock.start();
    // The number of requests is taken at the moment of telling. It is what separates a notice
    // given after a failed try from one given when the next try is already at the server.
    m_host->waitingToTry = [&](const QString& notice) {
        told.append({notice, clock.elapsed(), int(m_server->requests().size())});
    };
    QVERIFY(runList());
    // Tried again, the page came; tried once, it failed.
    if (notices.isEmpty())
        QCOMPARE(m_host->failures.size(), 1);
    else
        QCOMPARE(readAll(path("page.txt")), QByteArray("the page\r\n"));

    QStringList log;
    for (const Told& each : told)
        log << each.notice;
    // Every notice has to be followed by an empty one, which clears the line in the host. With no
    // notices expected, not even a clearing may come.
    QStringList expected;
    for (const QString& notice : notices)
        expected << notice << QString();
    QCOMPARE(log, expected);
    // Even entries are notices and odd ones their clearings. Entries 2 and 3 belong to the second
    // wait, so 2 / 2 + 1 = 2 requests had been made by then.
    for (int i = 0; i + 1 < told.size(); i += 2) {
        // Told after the failed try; cleared as the next starts, not when it has come.
        const int failedTries = i / 2 + 1;
        QCOMPARE(told.at(i).requests, failedTries);
        QCOMPARE(told.at(i + 1).requests, failedTries);
        // The wait told (rounded up to a tenth of a second) is the wait there was.
        const qint64 toldMs = qint64(notices.at(i / 2).section(' ', 1, 1).toDouble() * 1000);
        // The second word of the notice is the wait: "waiting 0.3 s to ..." gives 0.3 and so 300
        // ms. The wait measured may then be anything above 200 and up to 1300 ms, the lower margin
        // for the rounding up and the upper one for a loaded machine.
        const qint64 waitedMs = told.at(i + 1).atMs - told.at(i).atMs;
        QVERIFY2(waitedMs > toldMs - 100 && waitedMs <= toldMs + 1000,
                 qPrintable(QString("%1 ms told as %2 ms").arg(waitedMs).arg(toldMs)));
    }
}

void TestRetrievalRun::aBusyHostKeepsWhatIsUnderWay_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("retryAfter");
    QTest::addColumn<int>("leastGapMs"); // between the first page's two requests
    QTest::newRow("503 without Retry-After: the backoff's wait") << 503 << QByteArray() << 0;
    QTest::newRow("429 with Retry-After: the wait asked for") << 429 << QByteArray("1") << 1000;
}

void TestRetrievalRun::aBusyHostKeepsWhatIsUnderWay()
{
    // The first page is busy once, while the second, from the same host, comes over 1.5 s
    // ahead of its turn: the second goes on coming, and is asked for once.
    QFETCH(int, status);
    QFETCH(QByteArray, retryAfter);
    QFETCH(int, leastGapMs);
    TestHttpServer::Response busy;
    busy.status = status;
    busy.body = "busy";
    if (!retryAfter.isEmpty())
        busy.headers = {{"Retry-After", retryAfter}};
    TestHttpServer::Response page;
    page.body = "first";
    // Busy for the first request, then the page for each one after it.
    m_server->routeInTurn("/first", {busy, page});
    // Longer than either wait of the first page, 50 ms or 1 s, so this transfer is still under way
    // while the host is being waited for.
    m_server->routeLate("/second", "second", 1500);
    openList({{m_server->url("/first"), path("1.txt"), 0, 0},
              {m_server->url("/second"), path("2.txt"), 0, 0}});
    // The budget has to be above the Retry-After of 1 s. With openList()'s 1000 ms the wait might
    // be refused and the first page would fail.
    m_fetcher->setRetryLimits({50, 5000});
    QVERIFY(runList());
    QVERIFY2(m_host->failures.isEmpty(), qPrintable(m_host->failures.join('\n')));
    QCOMPARE(readAll(path("1.txt")), QByteArray("first\r\n"));
    QCOMPARE(readAll(path("2.txt")), QByteArray("second\r\n"));
    // Had the wait for the host cut this transfer off, it would have been started again and
    // counted twice.
    QCOMPARE(m_server->requestedPaths().count("/second"), 1);
    QList<qint64> times;
    for (const TestHttpServer::Request& request : m_server->requests())
        if (request.path == "/first")
            times.append(request.receivedMs);
    QCOMPARE(times.size(), 2);
    QVERIFY2(times.at(1) - times.at(0) >= leastGapMs,
             qPrintable(QString::number(times.at(1) - times.at(0))));
}

void TestRetrievalRun::serversThatFailAtATurn_data()
{
    QTest::addColumn<QString>("server");
    // Refuses every connection: its first record gets a second try; once it has refused at a
    // turn, its later records get one try each.
    QTest::newRow("a host that refuses") << "refusing";
    // Accepts and never answers; its records are fetched ahead behind a slow first page. The
    // first timed out ahead and at its turn: no third try; the others get one each.
    QTest::newRow("a host that never answers") << "silent";
}

void TestRetrievalRun::serversThatFailAtATurn()
{
    QFETCH(QString, server);
    const bool silent = server == "silent";
    DripServer quiet({DripServer::answer("page"), 0, 0, 1 << 30});
    // Both forms are without a slash at the end, so that "/1" can be put after them and compared
    // with the address in the failures.
    const QString host = silent ? quiet.url("") : refusedAddress().chopped(1);
    // A page that comes over 1.5 s, each piece well within the time-outs.
    DripServer slow({DripServer::answer(QByteArray(3000, 's')), 600, 300});
    m_server->route("/good", 200, "good");
    QVector<Row> rows;
    if (silent)
        rows.append({slow.url("/slow"), path("slow.txt"), 0, 0});
    for (int i = 1; i <= 3; ++i)
        rows.append({host + QString("/%1").arg(i), path(QString("%1.txt").arg(i)), 0, 0});
    // A record on another server ends the list. It shows that giving up early on one host has no
    // effect on the others.
    rows.append({m_server->url("/good"), path("good.txt"), 0, 0});
    openList(rows);
    m_fetcher->setLimits(shortLimits());
    m_fetcher->setRetryLimits({50, 1000});
    QVERIFY(runList());

    QCOMPARE(m_host->failures.size(), 3);
    const QString reason = silent ? "no data came for 0.5 s" : "cannot connect: Connection refused";
    const QString first = m_host->failures.at(0);
    QVERIFY2(first.startsWith(host + "/1 -- " + reason + " ("), qPrintable(first));
    bool counted = false;
    // Takes the last bracket of the line: "... (2 tries)" gives "2 tries)" and then its first
    // word. The flag tells a real number from the 0 that toInt() returns for other text.
    const int tries = first.section(" (", -1).section(' ', 0, 0).toInt(&counted);
    QVERIFY2(counted && first.endsWith(" tries)"), qPrintable(first));
    QCOMPARE(tries, 2);
    // Compared whole, so a number of tries after the reason would fail the test: one try each is
    // told without a count.
    QCOMPARE(m_host->failures.mid(1),
             QStringList({host + "/2 -- " + reason, host + "/3 -- " + reason}));
    QCOMPARE(readAll(path("good.txt")), QByteArray("good\r\n"));
}

void TestRetrievalRun::refusedConnections_data()
{
    QTest::addColumn<bool>("answered"); // the host answered 503 before it went away
    QTest::addColumn<int>("firstPauseMs");
    QTest::addColumn<int>("budgetMs");
    // The budget of 60 s would allow more tries, but a host that has not answered at all gets one
    // more chance only. That is why the time is bounded at 5.5 s below.
    QTest::newRow("a port nothing listens on, as a run's own limits have it: 2 tries in 5 s")
        << false << 1000 << 60000;
    // 0, 200, 600, 1400 and 3000 ms after the 503; 6200 is past the budget.
    QTest::newRow("a host that answered, then went away: tried within the whole budget")
        << true << 200 << 3000;
}

void TestRetrievalRun::refusedConnections()
{
    QFETCH(bool, answered);
    QFETCH(int, firstPauseMs);
    QFETCH(int, budgetMs);
    m_server->route("/good", 200, "good");
    // Held by pointer so that the server can be destroyed in the middle of the run. The handler
    // below only starts a timer for that: the 503 still has to go out, and the server must not be
    // destroyed inside its own signal.
    auto going = std::make_unique<TestHttpServer>();
    QString dead = refusedAddress() + "page";
    if (answered) {
        TestHttpServer::Response busy;
        busy.status = 503;
        busy.body = "busy";
        going->route("/page", busy);
        dead = going->url("/page");
        // Stopped once it has answered: every later connection is refused.
        connect(going.get(), &TestHttpServer::requestReceived, this,
                [this, &going] { QTimer::singleShot(100, this, [&going] { going.reset(); }); });
    }
    openList({{dead, path("dead.txt"), 0, 0}, {m_server->url("/good"), path("good.txt"), 0, 0}});
    m_fetcher->setRetryLimits({firstPauseMs, budgetMs});
    QElapsedTimer clock;
    clock.start();
    QVERIFY(runList());
    const qint64 elapsedMs = clock.elapsed();

    QCOMPARE(readAll(path("good.txt")), QByteArray("good\r\n"));
    QCOMPARE(m_host->failures.size(), 1);
    const QString failure = m_host->failures.at(0);
    // The message gives the reason of the last try, the refusal, and not the 503 the first one
    // got.
    QVERIFY2(failure.startsWith(dead + " -- cannot connect: Connection refused ("),
             qPrintable(failure));
    const int tries = failure.section(" (", -1).section(' ', 0, 0).toInt();
    if (answered) {
        // The pauses 200, 400, 800 and 1600 ms put the tries at 0, 200, 600, 1400 and 3000 ms. The
        // fifth lies on the edge of the budget and may or may not be made, so at least four are
        // required.
        QVERIFY2(tries >= 4, qPrintable(failure));
    } else {
        QCOMPARE(tries, 2);
        QVERIFY2(elapsedMs < 5500, qPrintable(QString::number(elapsedMs)));
    }
}

void TestRetrievalRun::pagesAheadThatFillTheDiskComeAtTheirTurn_data()
{
    QTest::addColumn<QByteArray>("diskSize");
    QTest::addColumn<int>("logSize");   // the log's size before the run
    QTest::addColumn<int>("firstSize"); // the first page, which comes slowly
    QTest::addColumn<bool>("appendFirst");
    QTest::addColumn<int>("after");     // pages after it
    QTest::addColumn<int>("pageSize");  // their size
    QTest::addColumn<bool>("strip");    // they are stripped
    QTest::addColumn<int>("otherSize"); // another program's file, removed as the last turn begins
    // The pages after the first, fetched ahead, fill what is left: their space is the first
    // page's, which one page at a time had.
    QTest::newRow("the current page finds the disk full of pages ahead")
        << QByteArray("1m") << 300 * 1024 << 300 * 1024 << false << 3 << 300 * 1024 << false << 0;
    // The last pages fetched ahead find the disk full, and are fetched at their turn, when
    // nothing is held ahead any more.
    QTest::newRow("the last pages ahead find the disk full")
        << QByteArray("1m") << 300 * 1024 << 100 << false << 5 << 300 * 1024 << false << 0;
    // Another program frees space by the page's turn: it is fetched then.
    QTest::newRow("a page ahead finds the disk full, free at its turn")
        << QByteArray("512k") << 100 << 100 << false << 1 << 300 * 1024 << false << 300 * 1024;
    // The record at its turn has its page; its write finds the disk full of pages ahead.
    QTest::newRow("the write at its turn finds the disk full of pages ahead")
        << QByteArray("1m") << 0 << 100 * 1024 << true << 6 << 330 * 1024 << false << 0;
    // Stripped pages whose text outgrows memory only as they end: the stage made then finds
    // the disk full.
    QTest::newRow("stripped pages whose stage is made as they end")
        << QByteArray("2m") << 0 << 100 << false << 40 << 150 * 1024 << true << 0;
}

void TestRetrievalRun::pagesAheadThatFillTheDiskComeAtTheirTurn()
{
    QFETCH(QByteArray, diskSize);
    QFETCH(int, logSize);
    QFETCH(int, firstSize);
    QFETCH(bool, appendFirst);
    QFETCH(int, after);
    QFETCH(int, pageSize);
    QFETCH(bool, strip);
    QFETCH(int, otherSize);
    // Mounting needs root. Without it the test is skipped, not failed, and the same goes for a
    // machine that refuses the mount even to root.
    if (geteuid() != 0)
        QSKIP("needs root: a small filesystem to mount");
    const QByteArray disk = QFile::encodeName(path("small disk"));
    QVERIFY(mkdir(disk.constData(), 0755) == 0);
    if (mount("tmpfs", disk.constData(), "tmpfs", 0, "size=" + diskSize + ",mode=0777") != 0)
        QSKIP("cannot mount a small filesystem here");
    // A filesystem with open files on it cannot be unmounted. The run and the fetcher go first, as
    // they may hold pages there, then LateCloser is settled, and only then comes umount(). As a
    // scope guard this also happens when a check fails half way.
    const auto unmount = qScopeGuard([&] {
        m_run.reset();
        m_fetcher.reset();
        LateCloser::settle();
        umount(disk.constData());
    });
    const QString log = QFile::decodeName(disk) + "/log.txt";
    // In the first row the log takes 300 of the disk's 1024 KB. Two pages of 300 KB fetched ahead
    // bring that to 900 KB, so the 300 KB page at its turn no longer fits unless what is held
    // ahead gives way.
    SiteListFixture::writeFile(log, QByteArray(logSize, 'o'));
    const QString other = QFile::decodeName(disk) + "/other";
    if (otherSize > 0)
        SiteListFixture::writeFile(other, QByteArray(otherSize, 'x'));
    // The line has 6 bytes, so a size of 100 gives 16 lines or 96 bytes. At least one line is
    // kept, since an empty page would come at once.
    const QByteArray first = QByteArray("first\n").repeated(std::max(1, firstSize / 6));
    // A tenth of the page every 100 ms, so it takes about a second and the pages after it have
    // time to fill the disk.
    DripServer slow(
        {DripServer::answer(first), int(std::max<qsizetype>(1, first.size() / 10)), 100, 0});
    QVector<Row> rows = {{slow.url("/first"), log, int(appendFirst), 0}};
    QByteArray last;
    for (int i = 0; i < after; ++i) {
        // Stripped, a page keeps nearly all of its bytes.
        const QByteArray line =
            strip ? "<b>" + QByteArray(60, 't') + " %1</b>\n" : QByteArray("<p>page %1</p>\n");
        // The number is put in before the line is repeated, so every page has its own text and the
        // last one can be told from the others in the log. Only the value from the final round is
        // used.
        last =
            QByteArray(line).replace("%1", QByteArray::number(i)).repeated(pageSize / line.size());
        m_server->route("/" + QByteArray::number(i), 200, last);
        // All the pages go to the same log and replace it, so the disk never needs room for their
        // sum, and at the end the log holds the last page alone.
        rows.append({m_server->url("/" + QString::number(i)), log, 0, int(strip)});
    }
    const QString lastAddress = rows.last().url.toString();
    // Stands for another program that frees its space just before the last page is needed. In the
    // rows without such a file the removal fails and changes nothing.
    m_host->begun = [&](const QString& address) {
        if (address == lastAddress)
            QFile::remove(other);
    };
    openList(rows);
    QVERIFY2(runList(), qPrintable(m_run->failureMessage()));
    QVERIFY2(m_host->failures.isEmpty(), qPrintable(m_host->failures.join('\n')));
    QCOMPARE(readAll(log), (strip ? StripHtmlCodes(last) : last) + "\r\n");
    // Whatever was put on the disk while pages were held or written has to be gone, hidden files
    // included.
    QCOMPARE(QDir(QFile::decodeName(disk)).entryList(QDir::Files | QDir::Hidden),
             QStringList{"log.txt"});
}

void TestRetrievalRun::slowAndEndlessPagesAreBounded_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("piece");
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<QString>("reason"); // empty: the page is written whole
    const QByteArray page = QByteArray("<p>a line of a page</p>\n").repeated(6000); // 150 KB
    const QByteArray filler = "X-Filler: " + QByteArray(2000, 'f') + "\r\n";
    // One byte every 50 ms is 20 bytes a second. No gap comes near the 500 ms of the inactivity
    // bound, so only the bound on the speed can end it.
    QTest::newRow("headers dripping below the time-out")
        << DripServer::answer("page", filler) << 1 << 50 << "sends its headers far too slowly";
    // 20 bytes every 100 ms, or 200 a second: again no gap is long enough for the time-out, this
    // time in the body. The message differs from that for headers.
    QTest::newRow("body dripping below the time-out")
        << DripServer::answer(page) << 20 << 100 << "the page came far too slowly";
    // The page of 144000 bytes needs about 1.4 s at this speed, nearly three spans of 500 ms. A
    // page this fast must not be cut however many spans it lasts.
    QTest::newRow("100 KB/s for three spans: never cut")
        << DripServer::answer(page) << 10240 << 100 << "";
    // 8 * 144000 = 1152000 bytes, just over the limit of 1048576.
    QTest::newRow("a page over the size limit")
        << DripServer::answer(page.repeated(8)) << 0 << 0 << "larger than the 1 MB";
    // A filler line has 2012 bytes, so 160 of them make 321920. Each line is short enough by
    // itself; it is their sum that goes over the bound.
    QTest::newRow("headers over 300 KB") << DripServer::answer("page", filler.repeated(160)) << 0
                                         << 0 << "headers are larger than the 300 KB allowed";
    // The opposite case: one single line, which has a lower bound of its own and so is named
    // differently.
    QTest::newRow("one header line of 1 MB")
        << DripServer::answer("page", "X-Long: " + QByteArray(1 << 20, 'l') + "\r\n") << 0 << 0
        << "header line longer than the 100 KB allowed";
}

void TestRetrievalRun::slowAndEndlessPagesAreBounded()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, piece);
    QFETCH(int, intervalMs);
    QFETCH(QString, reason);
    DripServer drip({bytes, piece, intervalMs, 0});
    SiteListFixture::writeFile(path("out.txt"), "before");
    openList({{drip.url("/page"), path("out.txt"), 0, 0}});
    m_fetcher->setLimits(shortLimits());
    QElapsedTimer clock;
    clock.start();
    QVERIFY(runList());
    if (reason.isEmpty()) {
        QVERIFY2(m_host->failures.isEmpty(), qPrintable(m_host->failures.join('\n')));
        // The expected page is what follows the blank line in the answer; the 4 steps over the
        // "\r\n\r\n" itself.
        QCOMPARE(readAll(path("out.txt")), bytes.mid(bytes.indexOf("\r\n\r\n") + 4) + "\r\n");
        return;
    }
    QCOMPARE(m_host->failures.size(), 1);
    QVERIFY2(m_host->failures[0].contains(reason), qPrintable(m_host->failures[0]));
    QCOMPARE(readAll(path("out.txt")), QByteArray("before"));
    // Cut within a few of the spans, however long the server would go on.
    QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
}

void TestRetrievalRun::aRecordsWholeTimeIsBounded_data()
{
    QTest::addColumn<QByteArray>("page"); // the path of the record on the test server
    QTest::addColumn<int>("beforeMs");    // a record before it takes this long; 0: none
    QTest::addColumn<int>("boundMs");     // the time a record may take
    QTest::addColumn<bool>("written");
    // 300 bytes every 100 ms is 3000 a second, and the stream would last 20 s. The speed is well
    // above the floor, so nothing but the record's own bound can end it.
    QTest::newRow("a 3 KB/s stream, above the speed floor: cut at the bound")
        << QByteArray("/stream") << 0 << 3000 << false;
    QTest::newRow("a 3 KB/s page of 2 s, within the bound: written")
        << QByteArray("/short") << 0 << 6000 << true;
    // Each hop waits 600 ms, so twenty of them take 12 s. A single one is well within every other
    // time-out: only their sum is too long.
    QTest::newRow("twenty redirects, each answered late: cut at the bound")
        << QByteArray("/r0") << 0 << 3000 << false;
    // The pause of 3 s leaves about 1 s of the 4 for the stream. If the clock started again with
    // the new try, the record would last about 7 s.
    QTest::newRow("a 503's pause counts: the stream after it is cut at the bound")
        << QByteArray("/busy") << 0 << 4000 << false;
    // The stream is asked for at the start, while the first record takes its 4 s. The bound of 5 s
    // is thus reached about 1 s after the stream's turn begins.
    QTest::newRow("a stream fetched ahead counts from its first request, not its turn")
        << QByteArray("/stream") << 4000 << 5000 << false;
}

void TestRetrievalRun::aRecordsWholeTimeIsBounded()
{
    QFETCH(QByteArray, page);
    QFETCH(int, beforeMs);
    QFETCH(int, boundMs);
    QFETCH(bool, written);
    // 300 bytes every 100 ms: three times the speed floor, for 20 s (or 2 s).
    DripServer stream({DripServer::answer(QByteArray(60000, 's')), 300, 100, 0});
    DripServer shortStream({DripServer::answer(QByteArray(6000, 's')), 300, 100, 0});
    // /r0 leads to /r1 and so on up to the page below, exactly as many hops as are allowed.
    for (int i = 0; i < CurlTransfer::MaximumRedirects; ++i) {
        TestHttpServer::Response hop{302, {}, {{"Location", "/r" + QByteArray::number(i + 1)}}};
        hop.delayMs = 600;
        m_server->route("/r" + QByteArray::number(i), hop);
    }
    // The chain ends in a real page, so it is the time and not the number of redirects that makes
    // the record fail.
    m_server->route("/r" + QByteArray::number(CurlTransfer::MaximumRedirects), 200, "the end");
    const QByteArray toStream = stream.url("/stream").toUtf8();
    // First the 503 with its wait, then a redirect to the stream on the other server, so that one
    // record's time covers a pause, a redirect and a body.
    m_server->routeInTurn(
        "/busy", {{503, "busy", {{"Retry-After", "3"}}}, {302, {}, {{"Location", toStream}}}});
    m_server->routeLate("/before", "before", beforeMs);
    const QString address = page == "/stream"  ? stream.url("/stream")
                            : page == "/short" ? shortStream.url("/short")
                                               : m_server->url(QString::fromLatin1(page));
    QVector<Row> rows;
    if (beforeMs > 0)
        rows.append({m_server->url("/before"), path("before.txt"), 0, 0});
    rows.append({address, path("out.txt"), 0, 0});
    SiteListFixture::writeFile(path("out.txt"), "the last good copy");
    openList(rows);
    CurlTransfer::Limits limits = shortLimits();
    // This and the speed window are widened to 10 s, longer than every bound in the rows, so that
    // neither can end the record before its whole time is up.
    limits.inactivityMs = 10000;
    limits.speedWindowMs = 10000;
    limits.recordMs = boundMs;
    m_fetcher->setLimits(limits);
    // A large budget, so that the 3 s the 503 asks for are waited for and not refused.
    m_fetcher->setRetryLimits({50, 60000});
    QElapsedTimer clock;
    clock.start();
    QVERIFY(runList());
    const qint64 elapsed = clock.elapsed();
    if (written) {
        QVERIFY2(m_host->failures.isEmpty(), qPrintable(m_host->failures.join('\n')));
        QCOMPARE(readAll(path("out.txt")), QByteArray(6000, 's') + "\r\n");
        return;
    }
    QCOMPARE(m_host->failures.size(), 1);
    QVERIFY2(m_host->failures[0].startsWith(address + " -- the page took longer than the " +
                                            QString::number(boundMs / 1000) + " s a page may take"),
             qPrintable(m_host->failures[0]));
    QCOMPARE(readAll(path("out.txt")), QByteArray("the last good copy"));
    if (beforeMs > 0)
        QCOMPARE(readAll(path("before.txt")), QByteArray("before\r\n"));
    // Cut when the record's time is up, counted from its first request: counted from its turn,
    // or from the try after the pause, it would end 3 s or more later.
    QVERIFY2(elapsed >= boundMs - 100, qPrintable(QString::number(elapsed)));
    // For the stream fetched ahead the limit is max(4000, 5000) + 2500 = 7500 ms, and counting
    // from its turn would give 9000. For the 503 it is 6500 ms, where counting from the second try
    // would give about 7000.
    QVERIFY2(elapsed < std::max(beforeMs, boundMs) + 2500, qPrintable(QString::number(elapsed)));
}

void TestRetrievalRun::endlessAnswersAreCut_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("written"); // empty: the record fails
    QTest::addColumn<QString>("reason");
    const QByteArray chunked = "Transfer-Encoding: chunked\r\nConnection: close\r\n";
    // The status alone decides that the record fails, so the body need not be read to its end,
    // which would never come.
    QTest::newRow("a failure's endless page: failed, not read")
        << "HTTP/1.1 404 Not Found\r\n" + chunked << QByteArray() << "HTTP 404 Not Found";
    QTest::newRow("a redirect's endless page: followed")
        << "HTTP/1.1 302 Found\r\nLocation: %1\r\n" + chunked << QByteArray("target\r\n") << "";
    // The body is not gzip data at all. If it were unpacked, the reason would name a damaged body
    // and not the 503.
    QTest::newRow("a compressed failure page: failed, not unpacked")
        << "HTTP/1.1 503 Busy\r\nContent-Encoding: gzip\r\n" + chunked << QByteArray()
        << "HTTP 503 Busy";
}

void TestRetrievalRun::endlessAnswersAreCut()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, written);
    QFETCH(QString, reason);
    m_server->route("/target", 200, "target");
    m_server->route("/after", 200, "after");
    const QByteArray piece(qsizetype{16} * 1024, 'e');
    DripServer::Script script;
    // "%1" is replaced by the target's address, which is not known when the rows are built. The
    // rows without it are left unchanged. The added line end closes the headers.
    script.bytes = head.replace("%1", m_server->url("/target").toUtf8()) + "\r\n";
    auto drip = std::make_unique<DripServer>(script);
    // One chunk in the chunked coding: the size in hexadecimal, 16384 being "4000", then the data,
    // each followed by a line end. It is sent over and over without the final chunk of size 0, so
    // the body has no end.
    drip->setEndless(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
    SiteListFixture::writeFile(path("out.txt"), "before");
    openList({{drip->url("/endless"), path("out.txt"), 0, 0},
              {m_server->url("/after"), path("after.txt"), 0, 0}});
    // However long a run would read, the server stops after a while; what it sent by then
    // tells whether the answer was cut.
    qint64 sent = -1;
    QTimer stopper;
    stopper.setSingleShot(true);
    connect(&stopper, &QTimer::timeout, [&] {
        // The count has to be read before the server is destroyed. Destroying it also ends the
        // connection, so a run that would read for ever comes back and the test fails on the count
        // instead of hanging.
        sent = drip->sentBytes();
        drip.reset();
    });
    stopper.start(10000);
    QVERIFY(runList());
    // The server still exists when the run was over within the 10 s, and the count is then taken
    // here.
    if (drip)
        sent = drip->sentBytes();
    // Some bytes are on their way before the client can cut the connection, so the count is not
    // zero. 16 MB is far more than those and far less than an endless answer would send.
    QVERIFY2(sent < (qint64(16) << 20), qPrintable(QString::number(sent)));
    QCOMPARE(readAll(path("out.txt")), written.isEmpty() ? QByteArray("before") : written);
    QVERIFY2(m_host->failures.size() == (reason.isEmpty() ? 0 : 1),
             qPrintable(m_host->failures.join('\n')));
    if (!reason.isEmpty())
        QVERIFY2(m_host->failures[0].contains(reason), qPrintable(m_host->failures[0]));
    QCOMPARE(readAll(path("after.txt")), QByteArray("after\r\n"));
}

void TestRetrievalRun::fileAddressesAreBounded_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason"); // empty: the page is written
    QTest::newRow("a folder") << "folder"
                              << "is a folder, not a page";
    QTest::newRow("a FIFO nobody writes") << "fifo"
                                          << "no data came for 0.5 s";
    QTest::newRow("a FIFO written then closed") << "fifo written"
                                                << "";
    QTest::newRow("an endless device") << "zero"
                                       << "larger than the 1 MB";
}

void TestRetrievalRun::fileAddressesAreBounded()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    // The temporary folder itself is the source for the "folder" row; the other kinds replace it.
    QString source = m_dir->path();
    if (kind.startsWith("fifo")) {
        source = path("fifo");
        QCOMPARE(mkfifo(QFile::encodeName(source).constData(), 0600), 0);
    } else if (kind == "zero") {
        source = "/dev/zero";
    }
    SiteListFixture::writeFile(path("out.txt"), "before");
    openList({{QUrl::fromLocalFile(source).toString(), path("out.txt"), 0, 0}});
    m_fetcher->setLimits(shortLimits());
    QTimer writer;
    if (kind == "fifo written") {
        // A writer comes once the run has opened the FIFO for reading.
        connect(&writer, &QTimer::timeout, [&] {
            // Opening a FIFO for writing with O_NONBLOCK fails as long as nobody reads it. The
            // timer tries again every 10 ms, and the first success means that the run has it open.
            const int fd = ::open(QFile::encodeName(source).constData(), O_WRONLY | O_NONBLOCK);
            if (fd < 0)
                return;
            writer.stop();
            // The text has 14 bytes, few enough for a pipe to take them in one piece. Closing the
            // descriptor afterwards gives the reader its end of file, which is the end of the
            // page.
            QCOMPARE(::write(fd, "through a pipe", 14), ssize_t(14));
            ::close(fd);
        });
        writer.start(10);
    }
    QVERIFY(runList());
    if (reason.isEmpty()) {
        QVERIFY2(m_host->failures.isEmpty(), qPrintable(m_host->failures.join('\n')));
        QCOMPARE(readAll(path("out.txt")), QByteArray("through a pipe\r\n"));
        return;
    }
    QCOMPARE(m_host->failures.size(), 1);
    QVERIFY2(m_host->failures[0].contains(reason), qPrintable(m_host->failures[0]));
    QCOMPARE(readAll(path("out.txt")), QByteArray("before"));
}

void TestRetrievalRun::pageBodyKeepsEveryBlock_data()
{
    QTest::addColumn<bool>("strip");
    QTest::addColumn<int>("size");
    QTest::newRow("source, in memory") << false << 5000;
    QTest::newRow("source, on disk") << false << 3 * int(PageBody::MemoryLimit);
    QTest::newRow("stripped, in memory") << true << 5000;
    // The factor 3 leaves room for what stripping takes away: the text that remains, not the page
    // received, has to outgrow the memory for it to go to disk.
    QTest::newRow("stripped, on disk") << true << 3 * int(PageBody::MemoryLimit);
}

void TestRetrievalRun::pageBodyKeepsEveryBlock()
{
    QFETCH(bool, strip);
    QFETCH(int, size);
    // A random page of tags, text, line ends and spaces, handed over in random blocks.
    const quint32 seed = QRandomGenerator::global()->generate();
    // The seed is new for each row and is named when the text or the file differs, so that a
    // failing page and its blocks can be made again.
    QRandomGenerator random(seed);
    // Single "<" and ">" are among the parts, so tags may stay open, be nested or span many parts.
    // Bare and paired line ends, blanks and a byte above 0x7F bring in the other cases the
    // stripping has to tell apart.
    static const char* const parts[] = {"<p>",   "</a>", "text ", "\r\n", "\n", "   ",
                                        "&amp;", "<",    ">",     "\xe9", "\t"};
    QByteArray page;
    while (page.size() < size)
        page += parts[random.bounded(int(std::size(parts)))];
    PageBody body(strip, QFile::encodeName(path("out.txt")));
    for (qsizetype at = 0; at < page.size();) {
        // At least 1 and at most 19999 bytes, and no more than are left. A block can therefore end
        // inside a tag or between the CR and the LF of a line end, and the result must not depend
        // on that.
        const qsizetype block = std::min<qsizetype>(random.bounded(1, 20000), page.size() - at);
        QVERIFY(body.append(page.constData() + at, block));
        at += block;
    }
    // Stripping can hold something back until it knows what follows. finish() has to come before
    // the text is compared or written, or the end of the page could be missing.
    QVERIFY(body.finish());
    // Counts the bytes handed over, not those kept, so it is the full size for a stripped page
    // too.
    QCOMPARE(body.receivedBytes(), page.size());
    QCOMPARE(body.onDisk(), size > PageBody::MemoryLimit);
    // The routine applied to the whole page at once is the measure for the work done block by
    // block.
    const QByteArray expected = strip ? StripHtmlCodes(page) : page;
    QVERIFY2(body.text() == expected, qPrintable(QString("seed %1").arg(seed)));
    // The line end is added by the writing; text() does not have it.
    const FileResult written = body.writeTo(QFile::encodeName(path("out.txt")), false);
    QVERIFY2(written, qPrintable(written.message()));
    QVERIFY2(readAll(path("out.txt")) == expected + "\r\n",
             qPrintable(QString("seed %1").arg(seed)));
}

void TestRetrievalRun::aLongListFindsEachRecordsLastResult()
{
    // More records than one look into the state reads, some without a result stored, looked
    // up in list order as a run does: each finds its own result or none, also once this run's
    // results are written.
    openList({});
    const QString list = path("pagelark.mdb");
    // Three full batches and part of a fourth, so that lookups cross batch boundaries and also end
    // in a batch that is not full.
    constexpr int records = 3 * LastResults::BatchSize + 100;
    // Builds a record without a list behind it. Everything in it follows from the row id, so
    // calling it twice gives equal records, which the lookup needs.
    const auto record = [this](int rowId) {
        SiteRecord r;
        r.rowId = rowId;
        r.url = QStringLiteral("http://a/%1").arg(rowId);
        r.outFile = path(QStringLiteral("%1.txt").arg(rowId));
        r.append = false;
        r.stripHtml = false;
        return r;
    };
    // The result copies every field that ties it to its record. The size is free to use as a mark:
    // it tells which record, and later which run, a result found belongs to.
    const auto resultOf = [](const SiteRecord& r, qint64 size) {
        LastResults::Result result;
        result.rowId = r.rowId;
        result.url = r.url;
        result.outFile = r.outFileStored();
        result.append = r.append;
        result.strip = r.stripHtml;
        result.outcome = LastResults::Written;
        result.size = size;
        return result;
    };
    {
        LastResults first;
        QVERIFY(first.openForRun(list));
        for (int rowId = 1; rowId <= records; ++rowId)
            first.keep(resultOf(record(rowId), rowId));
        // keep() alone is not enough here: the results have to be on disk before this object ends
        // and the file is changed from outside.
        QVERIFY(first.flush());
    }
    // Every third result is gone, and a run of them about a batch boundary.
    const auto stored = [](int rowId) { return rowId % 3 != 0 && (rowId < 250 || rowId > 270); };
    // Has to delete exactly what stored() calls missing. BETWEEN includes both ends, so 250 and
    // 270 are gone as well.
    SiteListFixture::exec(path("pagelark.mdb-state"),
                          {"DELETE FROM LastResults WHERE RowId % 3 = 0 OR RowId BETWEEN 250 "
                           "AND 270"});
    LastResults run;
    QVERIFY(run.openForRun(list));
    for (int rowId = 1; rowId <= records; ++rowId) {
        // Records without a result are asked about too. They must give none, and not the result of
        // a neighbour read in the same batch.
        const auto last = run.of(record(rowId));
        QCOMPARE(bool(last), stored(rowId));
        if (last)
            QCOMPARE(last->size, qint64(rowId));
        // This run's new result, once written, is found in its place.
        if (rowId == 200 || rowId == records) {
            // Record 200 had a result, since 200 % 3 is 2. The negative size tells the new one
            // from the old.
            run.keep(resultOf(record(rowId), -rowId));
            QVERIFY(run.flush());
            // The same object has already looked this record up. It must not answer from what it
            // read before the flush.
            const auto kept = run.of(record(rowId));
            QVERIFY(kept);
            QCOMPARE(kept->size, qint64(-rowId));
        }
    }
}

// Starts with a QCoreApplication, so no display is needed. The generated code is included because
// the class with Q_OBJECT is declared in this source file. The tests below can still follow, as
// the class declares them above.
QTEST_GUILESS_MAIN(TestRetrievalRun)
#include "tst_retrievalrun.moc"

void TestRetrievalRun::lastResultsBelongToTheRecordAsTried_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("field"); // FieldCount: the record is deleted and another added
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("kept");
    // FieldCount + 1 is beyond both branches that change something, so the record stays as it was
    // tried.
    QTest::newRow("written page, left alone: its result")
        << 0 << int(SiteRecord::FieldCount) + 1 << QVariant() << true;
    QTest::newRow("failed page, left alone: its result")
        << 1 << int(SiteRecord::FieldCount) + 1 << QVariant() << true;
    // A result is good only for the record exactly as it was tried. Each of the four fields edited
    // in these rows makes it void, even though the row id is still the same.
    QTest::newRow("URL edited: none")
        << 0 << int(SiteRecord::Url) << QVariant("http://x/") << false;
    QTest::newRow("OutFile edited: none")
        << 0 << int(SiteRecord::OutFile) << QVariant("other.txt") << false;
    QTest::newRow("Append set: none") << 0 << int(SiteRecord::Append) << QVariant(true) << false;
    QTest::newRow("StripHTML set: none")
        << 1 << int(SiteRecord::StripHtml) << QVariant(true) << false;
    QTest::newRow("deleted, its row id another record's: none")
        << 1 << int(SiteRecord::FieldCount) << QVariant() << false;
}

void TestRetrievalRun::lastResultsBelongToTheRecordAsTried()
{
    QFETCH(int, row);
    QFETCH(int, field);
    QFETCH(QVariant, value);
    QFETCH(bool, kept);
    const TestHttpServer::Response page{
        200, "the page", {{"ETag", "\"v1\""}, {"Last-Modified", "Fri, 18 Dec 2026 16:00:00 GMT"}}};
    m_server->route("/page", page);
    openList({{m_server->url("/page"), path("page.txt"), 0, 0},
              {m_server->url("/gone"), path("gone.txt"), 0, 0}});
    // The state takes the list's permissions, and its owner where the run may give it away.
    const QByteArray list = QFile::encodeName(path("pagelark.mdb"));
    // Set before the run, since the state file is first made during it and takes its permissions
    // from the list then.
    QCOMPARE(::chmod(list.constData(), 0640), 0);
    // As root the list is given to another user, so that a state file merely created by root would
    // show. Without root the owner cannot be changed and is the present user in both files.
    const uid_t owner = ::geteuid() == 0 ? 65534 : ::geteuid();
    if (::geteuid() == 0)
        QCOMPARE(::chown(list.constData(), owner, owner), 0);
    QVERIFY(!QFile::exists(path("pagelark.mdb-state")));
    QVERIFY(runList());
    struct stat state {};
    QCOMPARE(::stat(QFile::encodeName(path("pagelark.mdb-state")).constData(), &state), 0);
    // The mask removes the bits for the type of file, which st_mode holds as well.
    QCOMPARE(state.st_mode & 07777, mode_t(0640));
    QCOMPARE(state.st_uid, owner);

    // Read as another program reads it, after the run.
    LastResults results;
    QVERIFY2(results.openToRead(path("pagelark.mdb")), qPrintable(results.why()));
    const auto written = results.of(m_sites->record(0));
    QVERIFY(written);
    QCOMPARE(written->outcome, LastResults::Written);
    // The 8 bytes of "the page" and the line end of 2: the size is that of the file, not of the
    // page alone.
    QCOMPARE(written->size, qint64(10));
    QCOMPARE(written->etag, QByteArray("\"v1\""));
    QCOMPARE(written->lastModified, QByteArray("Fri, 18 Dec 2026 16:00:00 GMT"));
    // The identity stored has to be that of the finished file as it lies there now, or the next
    // run would take the file for one changed since.
    QCOMPARE(written->file, LastResults::identityOf(QFile::encodeName(path("page.txt"))));
    const auto failed = results.of(m_sites->record(1));
    QVERIFY(failed);
    QCOMPARE(failed->outcome, LastResults::Failed);
    QCOMPARE(failed->httpStatus, 404);
    QVERIFY2(failed->reason.contains("404 Not Found"), qPrintable(failed->reason));

    if (field == int(SiteRecord::FieldCount)) {
        // Row ids of deleted records are given again.
        const qint64 gone = m_sites->record(row).rowId;
        m_sites->cursor().setCurrentRow(row);
        QVERIFY(m_sites->removeCurrent());
        // The new record has another URL and output, so a lookup by row id alone would give it the
        // deleted record's failure.
        SiteRecord other;
        other.url = m_server->url("/page");
        other.outFile = path("new.txt");
        QVERIFY(m_sites->appendRecords({other}));
        QCOMPARE(m_sites->record(row).rowId, gone);
    } else if (field < int(SiteRecord::FieldCount)) {
        QVERIFY(m_sites->setField(row, SiteRecord::Field(field), value));
    }
    // The record is read again after the change, while the results were opened before it. The
    // difference is found by comparing the two, with nothing removed from the stored results.
    QCOMPARE(bool(results.of(m_sites->record(row))), kept);
}

namespace {
// What happens between the two runs of unchangedPagesAreNotFetchedAgain.
enum class Since {
    Nothing,
    FileEdited,
    FileEditedInPlaceAtItsSize, // the same file and size: only its time tells
    StripTicked,
    DayOld,
    EarlierRecordWritesTheFile
};
} // namespace
// Lets Since be used as a column of test data. The macro specialises a template of Qt's, so it has
// to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Since)

void TestRetrievalRun::unchangedPagesAreNotFetchedAgain_data()
{
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    QTest::addColumn<Headers>("validators"); // sent with the page on the first run
    QTest::addColumn<bool>("append");
    QTest::addColumn<Since>("since");
    // The server gives this answer whatever the request holds. A 304 to a request without a
    // condition would be a failure, so those rows also prove that a condition was sent.
    QTest::addColumn<int>("secondStatus"); // the answer on the second run: 304, or 200 with "v2"
    QTest::addColumn<QByteArray>("condition"); // the header line the second request must carry
    QTest::addColumn<QByteArray>("written");   // the file after the second run
    const Headers etag{{"ETag", "\"v1\""}, {"Last-Modified", "Fri, 18 Dec 2026 16:00:00 GMT"}};
    const Headers date{{"Last-Modified", "Fri, 18 Dec 2026 16:00:00 GMT"}};
    // The W/ marks a weak ETag, which by the HTTP standard does not promise the same bytes. A run
    // that keeps exact copies therefore asks by the date.
    const Headers weak{{"ETag", "W/\"v1\""}, {"Last-Modified", "Fri, 18 Dec 2026 16:00:00 GMT"}};
    QTest::newRow("unchanged: If-None-Match, 304, file untouched")
        << etag << false << Since::Nothing << 304 << QByteArray("if-none-match: \"v1\"")
        << QByteArray("v1\r\n");
    QTest::newRow("changed: If-None-Match, 200, replaced")
        << etag << false << Since::Nothing << 200 << QByteArray("if-none-match: \"v1\"")
        << QByteArray("v2\r\n");
    QTest::newRow("a date only: If-Modified-Since")
        << date << false << Since::Nothing << 304
        << QByteArray("if-modified-since: Fri, 18 Dec 2026 16:00:00 GMT") << QByteArray("v1\r\n");
    QTest::newRow("a weak ETag: the date is asked for")
        << weak << false << Since::Nothing << 304
        << QByteArray("if-modified-since: Fri, 18 Dec 2026 16:00:00 GMT") << QByteArray("v1\r\n");
    QTest::newRow("no validators: whole")
        << Headers() << false << Since::Nothing << 200 << QByteArray() << QByteArray("v2\r\n");
    // An empty condition means that the request must carry neither header. A 304 would leave the
    // edited file in place, so the page has to be fetched whole and the edit is replaced.
    QTest::newRow("file edited since: whole, replaced")
        << etag << false << Since::FileEdited << 200 << QByteArray() << QByteArray("v2\r\n");
    QTest::newRow("file edited in place at its size: whole, replaced")
        << etag << false << Since::FileEditedInPlaceAtItsSize << 200 << QByteArray()
        << QByteArray("v2\r\n");
    // The file on disk holds the unstripped page. A 304 would bring no body that could be
    // stripped.
    QTest::newRow("StripHTML ticked since: whole, stripped")
        << etag << false << Since::StripTicked << 200 << QByteArray() << QByteArray("v2\r\n");
    QTest::newRow("last whole page over a day old: whole")
        << etag << false << Since::DayOld << 200 << QByteArray() << QByteArray("v2\r\n");
    // An appending record needs the body in each run, since the page is added again even when it
    // is the same. A 304 would give it nothing to add.
    QTest::newRow("appending: whole, no condition")
        << etag << true << Since::Nothing << 200 << QByteArray() << QByteArray("v1\r\nv2\r\n");
    // The file matches the stored result when the run starts and no longer does at the record's
    // turn. The check has to be made then, not only when looking ahead.
    QTest::newRow("an earlier record writes the same file: whole at its turn")
        << etag << false << Since::EarlierRecordWritesTheFile << 200 << QByteArray()
        << QByteArray("v2\r\n");
}

void TestRetrievalRun::unchangedPagesAreNotFetchedAgain()
{
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    QFETCH(Headers, validators);
    QFETCH(bool, append);
    QFETCH(Since, since);
    QFETCH(int, secondStatus);
    QFETCH(QByteArray, condition);
    QFETCH(QByteArray, written);
    m_server->route("/page", {200, "<b>v1</b>", validators});
    m_server->route("/other", 200, "other");
    const QString out = path("out.txt");
    // The page is the second record, so that the first can be turned against its file later. It is
    // stripped from the start except in the row that ticks StripHTML between the runs.
    openList({{m_server->url("/other"), path("other.txt"), 0, 0},
              {m_server->url("/page"), out, append ? 1 : 0, since == Since::StripTicked ? 0 : 1}});
    QVERIFY(runList());
    QCOMPARE(readAll(out),
             since == Since::StripTicked ? QByteArray("<b>v1</b>\r\n") : QByteArray("v1\r\n"));
    // The state of the file after the first run: the basis for the edit in place and for the proof
    // at the end that nothing touched the file.
    struct stat before {};
    QCOMPARE(::stat(QFile::encodeName(out).constData(), &before), 0);

    switch (since) {
    case Since::Nothing:
        break;
    case Since::FileEdited:
        SiteListFixture::writeFile(out, "my own notes");
        break;
    case Since::FileEditedInPlaceAtItsSize: {
        // Written where it is, and a second later than the run left it, as an editor saving
        // in place would a moment after: the time differs even on a coarse clock.
        const int fd = ::open(QFile::encodeName(out).constData(), O_WRONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        const auto closed = qScopeGuard([fd] { ::close(fd); });
        // The same 4 bytes in length as "v1\r\n", and written without truncating or replacing the
        // file.
        QCOMPARE(::write(fd, "v9\r\n", 4), ssize_t(4));
        timespec times[2] = {before.st_atim, before.st_mtim};
        // futimens() takes the access time first and the modification time second; only the latter
        // is moved.
        ++times[1].tv_sec;
        QCOMPARE(::futimens(fd, times), 0);
        struct stat edited {};
        QCOMPARE(::fstat(fd, &edited), 0);
        // Makes sure of the case itself: if the file or its size had changed too, the run could
        // find the edit without looking at the time.
        QVERIFY(edited.st_ino == before.st_ino && edited.st_size == before.st_size);
        break;
    }
    case Since::StripTicked:
        QVERIFY(m_sites->setField(1, SiteRecord::StripHtml, true));
        break;
    case Since::DayOld:
        // The run is given up before the stored results are changed from outside and a new one is
        // built afterwards, so it cannot go on with what the old one had read.
        m_run.reset(); // its results are all on disk
        SiteListFixture::exec(path("pagelark.mdb-state"),
                              {"UPDATE LastResults SET WholeAt = WholeAt - 90000000"});
        m_run = std::make_unique<RetrievalRun>(*m_sites, *m_fetcher, *m_host);
        break;
    case Since::EarlierRecordWritesTheFile:
        QVERIFY(m_sites->setField(0, SiteRecord::OutFile, out));
        break;
    }
    // Set between the runs, so the first run has seen "v1" and a whole answer to the second brings
    // "v2". The file then tells which of the two answers was used.
    m_server->route("/page", secondStatus == 304
                                 ? TestHttpServer::Response{304, {}, validators}
                                 : TestHttpServer::Response{200, "<b>v2</b>", validators});
    // The requests of both runs are in one list; those of the second begin at this index.
    const qsizetype first = m_server->requests().size();
    QVERIFY(runList());
    QVERIFY2(m_host->failures.isEmpty(), qPrintable(m_host->failures.join('\n')));
    QCOMPARE(readAll(out), written);

    // The request made at the record's turn (the last for the page) carries the condition.
    QByteArray sent;
    for (qsizetype i = first; i < m_server->requests().size(); ++i) {
        const TestHttpServer::Request& request = m_server->requests().at(i);
        if (request.path != "/page")
            continue;
        // Starts afresh for each request, so a condition sent with a try ahead of the turn does
        // not hide that the later request had none.
        sent.clear();
        // One header at the most may be sent. If a request for an ETag carried the date as well,
        // the date would be left in `sent` and the comparison would fail.
        for (const char* name : {"if-none-match", "if-modified-since"}) {
            if (request.headers.contains(name))
                sent = name + QByteArray(": ") + request.headers.value(name);
        }
    }
    QCOMPARE(sent, condition);
    QCOMPARE(m_run->unchangedRetrievals(), secondStatus == 304 ? 1 : 0);
    if (secondStatus == 304) {
        // Untouched: the same file, its bytes and its time.
        struct stat after {};
        QCOMPARE(::stat(QFile::encodeName(out).constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        // The stored outcome says Unchanged, not Written, though the file is the one an earlier
        // run wrote.
        LastResults results;
        QVERIFY(results.openToRead(path("pagelark.mdb")));
        const auto last = results.of(m_sites->record(1));
        QVERIFY(last);
        QCOMPARE(last->outcome, LastResults::Unchanged);
    }
}

void TestRetrievalRun::validatorsAreKeptOnlyWhenValid_data()
{
    QTest::addColumn<QByteArray>("etag");         // sent with the page on the first run
    QTest::addColumn<QByteArray>("lastModified"); // the same
    QTest::addColumn<QByteArray>("planted");      // an ETag stored by an earlier version, or empty
    QTest::addColumn<QByteArray>("keptEtag");
    QTest::addColumn<QByteArray>("keptDate");
    QTest::addColumn<QByteArray>("condition"); // the header line the second request carries
    const QByteArray date = "Fri, 18 Dec 2026 16:00:00 GMT";
    const QByteArray sinceDate = "if-modified-since: " + date;
    // A CR inside a header value could break up the request in which it is sent back. The ETag is
    // dropped entirely, not cleaned up, and the date that came with it is used.
    QTest::newRow("an ETag holding a CR: dropped, the date asked for")
        << QByteArray("\"v\r1\"") << date << QByteArray() << QByteArray() << date << sinceDate;
    QTest::newRow("an ETag without its quotes: dropped")
        << QByteArray("v1") << QByteArray() << QByteArray() << QByteArray() << QByteArray()
        << QByteArray();
    // An ETag may not hold a blank, even between its quotes. The quotes alone do not make it
    // valid.
    QTest::newRow("an ETag holding a blank: dropped")
        << QByteArray("\"v 1\"") << QByteArray() << QByteArray() << QByteArray() << QByteArray()
        << QByteArray();
    // Bytes from 0x80 are allowed inside an ETag. They have to come back to the server unchanged
    // and not encoded as text.
    QTest::newRow("an ETag of bytes from 0x80: kept and sent")
        << QByteArray("\"v\xe9\"") << QByteArray() << QByteArray() << QByteArray("\"v\xe9\"")
        << QByteArray() << QByteArray("if-none-match: \"v\xe9\"");
    QTest::newRow("a Last-Modified that is no date: dropped")
        << QByteArray() << QByteArray("yesterday") << QByteArray() << QByteArray() << QByteArray()
        << QByteArray();
    QTest::newRow("a Last-Modified holding a CR: dropped")
        << QByteArray() << date + "\rX" << QByteArray() << QByteArray() << QByteArray()
        << QByteArray();
    QTest::newRow("a date in RFC 850's form: kept and sent")
        << QByteArray() << QByteArray("Friday, 18-Dec-26 16:00:00 GMT") << QByteArray()
        << QByteArray() << QByteArray("Friday, 18-Dec-26 16:00:00 GMT")
        << QByteArray("if-modified-since: Friday, 18-Dec-26 16:00:00 GMT");
    // Asctime's form pads a day below 10 with a second blank. Both blanks have to survive, since
    // the value is sent back as it came.
    QTest::newRow("a date in asctime's form: kept and sent")
        << QByteArray() << QByteArray("Fri Dec  4 16:00:00 2026") << QByteArray() << QByteArray()
        << QByteArray("Fri Dec  4 16:00:00 2026")
        << QByteArray("if-modified-since: Fri Dec  4 16:00:00 2026");
    // The check is needed when a condition is sent as well as when a result is stored. This run
    // stored a good ETag, which is then overwritten on disk, and the second request falls back on
    // the date.
    QTest::newRow("an ETag with a CR stored by an earlier version: never sent")
        << QByteArray("\"v1\"") << date << QByteArray("\"v\r1\"") << QByteArray("\"v1\"") << date
        << sinceDate;
}

void TestRetrievalRun::validatorsAreKeptOnlyWhenValid()
{
    QFETCH(QByteArray, etag);
    QFETCH(QByteArray, lastModified);
    QFETCH(QByteArray, planted);
    QFETCH(QByteArray, keptEtag);
    QFETCH(QByteArray, keptDate);
    QFETCH(QByteArray, condition);
    QList<QPair<QByteArray, QByteArray>> validators;
    // An empty column means that the header is not sent at all, which is not the same as sending
    // it empty.
    if (!etag.isEmpty())
        validators.append({"ETag", etag});
    if (!lastModified.isEmpty())
        validators.append({"Last-Modified", lastModified});
    m_server->route("/page", {200, "v1", validators});
    openList({{m_server->url("/page"), path("page.txt"), 0, 0}});
    QVERIFY(runList());
    {
        // In a block of its own, so that the state file is closed again before it is changed
        // below.
        LastResults results;
        QVERIFY(results.openToRead(path("pagelark.mdb")));
        const auto last = results.of(m_sites->record(0));
        QVERIFY(last);
        QCOMPARE(last->outcome, LastResults::Written);
        QCOMPARE(last->etag, keptEtag);
        QCOMPARE(last->lastModified, keptDate);
    }
    if (!planted.isEmpty()) {
        m_run.reset(); // its results are all on disk
        // Written as a hexadecimal blob, so that the CR and the quotes in the value need no
        // escaping in the SQL text.
        SiteListFixture::exec(path("pagelark.mdb-state"),
                              {"UPDATE LastResults SET ETag = x'" + planted.toHex() + "'"});
        m_run = std::make_unique<RetrievalRun>(*m_sites, *m_fetcher, *m_host);
    }
    // The whole page comes whatever condition is sent. What is tested is the request, and "v2" in
    // the file shows that the second run took the answer.
    m_server->route("/page", 200, "v2");
    QVERIFY(runList());
    QCOMPARE(readAll(path("page.txt")), QByteArray("v2\r\n"));
    // The list has one record, so the last request is the one the second run made for it.
    const TestHttpServer::Request& second = m_server->requests().constLast();
    QByteArray sent;
    for (const char* name : {"if-none-match", "if-modified-since"}) {
        if (second.headers.contains(name))
            sent = name + QByteArray(": ") + second.headers.value(name);
    }
    // With no valid validator `sent` stays empty, which means that the page was asked for without
    // a condition.
    QCOMPARE(sent, condition);
}
