#include "retrievalrun.h"

#include "lastresults.h"
#include "outputfile.h"
#include "pagebody.h"
#include "pagefetcher.h"
#include "runhost.h"
#include "runlock.h"
#include "siteaddress.h"
#include "sitelist.h"
#include "turnwriter.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>

namespace {
// How often the run looks for other programs' changes to the list, at most.
constexpr qint64 LookIntervalMs = 10;
// Pages handed to the writing thread and not yet taken back, at most: each holds its stage,
// which the fetcher no longer counts.
constexpr int MaxHanded = 8;

qint64 millisecondsBetween(std::chrono::steady_clock::time_point from,
                           std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}
} // namespace

RetrievalRun::RetrievalRun(SiteList& sites, PageFetcher& fetcher, RunHost& host, QObject* parent)
    : QObject(parent), m_sites(sites), m_cursor(sites.cursor()), m_fetcher(fetcher), m_host(host)
{
    connect(&m_fetcher, &PageFetcher::retrievalBegun, this, &RetrievalRun::onRetrievalBegun);
    connect(&m_fetcher, &PageFetcher::retrievalEnded, this, &RetrievalRun::onRetrievalEnded);
    connect(&m_fetcher, &PageFetcher::retryWaiting, this, &RetrievalRun::onRetryWaiting);
    connect(&m_fetcher, &PageFetcher::retryBegun, this, &RetrievalRun::endRetryWait);
}

RetrievalRun::~RetrievalRun() = default;

bool RetrievalRun::fail(const QString& message)
{
    m_failure = message;
    endHere();
    return false;
}

void RetrievalRun::endHere()
{
    // No page may be under way while the run ends, whatever ended it; those not written yet
    // never are.
    TurnWriter::finish();
    TurnWriter::drop();
    while (TurnWriter::take())
        ;
    m_handed.clear();
    m_running = false;
    endFetchingAhead();
    m_textHold.reset();
    if (m_results)
        m_results->flush();
    tellResultsTrouble();
    m_elapsedMs = m_runClock.elapsed();
    // What was written before the end is kept, on disk.
    OutputFile::syncWritten();
    m_runLock.reset();
}

bool RetrievalRun::failAtEmptyField(int row, const QString& field)
{
    // A file cut short by a crash reads as records without fields: say what is wrong with it,
    // in SQLite's own words, rather than ask for the field to be filled in.
    const QString damage = m_sites.damage();
    m_listDamaged = !damage.isEmpty();
    if (m_listDamaged) {
        const QString path = QFileInfo(m_sites.fileName()).absoluteFilePath();
        // Quoted for a shell where it needs to be, so that the command can be pasted.
        static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9/._+=:,@%-]+$"));
        QString quoted = path;
        if (!plain.match(path).hasMatch())
            quoted = QLatin1Char('\'') + quoted.replace(QLatin1Char('\''), QLatin1String("'\\''")) +
                     QLatin1Char('\'');
        return fail(QStringLiteral("the site list %1 is damaged: SQLite's own check (PRAGMA "
                                   "quick_check) finds \"%2\". Restore it from a copy; sqlite3 may "
                                   "save what can still be read into a new list: "
                                   "'sqlite3 %3 .recover | sqlite3 new.mdb'")
                        .arg(path, damage.left(400), quoted));
    }
    m_stoppedAtRow = row;
    return fail(QStringLiteral("Record %1 of the site list has no %2")
                    .arg(QString::number(row + 1), field));
}

void RetrievalRun::planAhead(int row)
{
    const SiteRecord& current = m_sites.record(row);
    // The run ends at a record without OutFile: nothing after it is asked for.
    if (!current.outFile || current.outFile->isEmpty())
        return;
    int next = row + 1;
    if (m_aheadKey >= 0) {
        const int last = m_sites.rowOf(m_aheadKey, m_aheadRow);
        if (last >= 0)
            next = std::max(next, last + 1);
    }
    for (; next < m_sites.count() && m_fetcher.aheadRoom() > 0; ++next) {
        const SiteRecord& record = m_sites.record(next);
        if (!record.url || !record.outFile || record.outFile->isEmpty())
            break; // the run ends there (unless it is filled in meanwhile)
        if (m_fetcher.holdsAhead(record.rowId))
            continue; // the last record given is gone: those before it are held already
        m_fetcher.fetchAhead({record.rowId, *record.url, record.stripHtml.value_or(false),
                              record.outFileName(), m_results->conditionFor(record)});
        m_aheadKey = record.rowId;
        m_aheadRow = next;
    }
}

void RetrievalRun::endFetchingAhead()
{
    m_fetcher.dropAll(); // nothing fetched ahead is written
    endRetryWait();
    m_aheadKey = -1;
    m_aheadRow = -1;
}

bool RetrievalRun::run()
{
    if (m_running)
        return true;
    m_running = true;
    m_failure.clear();
    m_listDamaged = false;
    m_stoppedAtRow = -1;
    m_failedRetrievals = 0;
    m_written = 0;
    m_unchanged = 0;
    m_wholeAgain = -1;
    m_runClock.start();
    // No record may write its page over the list itself.
    OutputFile::guard(QFile::encodeName(m_sites.fileName()));
    // An output that takes nothing stalls the run as a server that sends nothing would.
    OutputFile::setStallTime(m_fetcher.limits().inactivityMs);
    if (!takeRunLock())
        return false;
    // Opened under the run's lock: one run at a time keeps the list's results.
    m_results = std::make_unique<LastResults>();
    m_results->openForRun(m_sites.fileName());
    m_resultsTroubleTold = false;
    tellResultsTrouble();

    m_sites.refreshIfChanged(); // the list as other programs left it
    m_cursor.first();
    m_host.setStatusText(QStringLiteral("Seeking connection..."));
    QEventLoop wait;
    connect(this, &RetrievalRun::retrievalHandled, &wait, &QEventLoop::quit);

    QElapsedTimer sinceLook;
    sinceLook.start();
    for (;;) {
        // The pages of the records before are written meanwhile; what became of them is taken
        // here, and some wait while too many are not written yet. At the end of the list all
        // are: the last may still give its space back to one before it.
        if (!takeWritten(m_cursor.atEnd() || std::exchange(m_settleFirst, false) ? 0
                                                                                 : MaxHanded - 1))
            return false;
        if (!m_running)
            return true;   // ended meanwhile (the window closed)
        m_rewound = false; // the cursor stands where the writes left it
        if (m_cursor.atEnd())
            break;
        // This record's fields as they are in the file now; gone, its follower stands here.
        // A look costs SQLite's locks each time: pages that come one after another at once are
        // written with the fields seen a few milliseconds ago.
        if (sinceLook.hasExpired(LookIntervalMs)) {
            sinceLook.start();
            if (m_sites.refreshIfChanged() && m_cursor.atEnd())
                continue;
        }
        // The run keeps to the record it asked for, even if the user moves the cursor while
        // it waits; its place in the list is only a hint for finding it again.
        const int requestedRow = m_cursor.currentRow();
        const SiteRecord& requested = m_sites.record(requestedRow);
        const qint64 rowId = requested.rowId;
        const qint64 triedAt = QDateTime::currentMSecsSinceEpoch();
        const auto turnStart = std::chrono::steady_clock::now();
        const auto turnTook = [&] {
            return millisecondsBetween(turnStart, std::chrono::steady_clock::now());
        };
        m_retrievalDone = 0;
        m_textHold.reset();
        if (!requested.url) {
            // The run ends here, once the records before have written theirs.
            if (!m_handed.empty()) {
                m_settleFirst = true;
                continue;
            }
            return failAtEmptyField(requestedRow, QStringLiteral("URL"));
        }
        m_currentUrl = *requested.url;
        const bool stripAsked = requested.stripHtml.value_or(false);
        // A page that had come ahead of its turn costs no wait: the fields read at the top of
        // the turn are the fields as they stand now.
        // An unchanged page need not come again, unless it must come whole this turn.
        const QByteArray condition =
            m_wholeAgain == rowId ? QByteArray() : m_results->conditionFor(requested);
        // A page still to be fetched, or asked for on a condition about its file, is asked for
        // as one record at a time would: after the records before it have written theirs, so
        // that a file (file://, its own output) reads as they left it and their writes hold no
        // space or descriptor it needs.
        if (!m_handed.empty() && (!condition.isEmpty() ||
                                  !m_fetcher.hasCome(rowId, m_currentUrl, stripAsked, condition))) {
            m_settleFirst = true;
            continue;
        }
        const bool waited =
            !m_fetcher.request(m_currentUrl, rowId, stripAsked, requested.outFileName(), condition);
        planAhead(requestedRow);

        while (m_retrievalDone != 1 && m_running)
            wait.exec(); // blocks until the next event; the end event quits it
        if (!m_running)
            return true; // ended meanwhile (the window closed)
        // An outcome other than a write is told after the writes of the records before it,
        // one of which may end the run, or give back the space it needs.
        bool settled = false;
        if (!m_handed.empty()) {
            const int at = m_sites.rowOf(rowId, requestedRow);
            settled = !m_fetchError.isEmpty() || m_notModified ||
                      (at >= 0 && !m_sites.record(at).outFile);
            if (settled && !settleWrites())
                return false;
            if (!m_running)
                return true; // ended meanwhile (the window closed)
            if (m_rewound)
                continue; // this record's page is fetched again at its turn
        }
        if (waited || settled)
            m_sites.refreshIfChanged(); // the fields as they stand now

        int row = m_sites.rowOf(rowId, requestedRow);
        if (row < 0) {
            // The user deleted the record while it was fetched: nothing to write it to. The
            // record now in its place is the next one.
            m_cursor.setCurrentRow(requestedRow < m_sites.count() ? requestedRow : -1);
            continue;
        }
        const SiteRecord& record = m_sites.record(row);
        if (!record.outFile)
            return failAtEmptyField(row, QStringLiteral("OutFile"));
        const bool append = record.append.value_or(false);

        if (record.url != m_currentUrl || record.stripHtml.value_or(false) != stripAsked) {
            // The page, or its failure, is of the address and stripping asked for. Its URL or
            // StripHTML was edited while it came, or the record was deleted and its row id given
            // to a new one: fetched again as the record now stands, as an edit before its turn
            // is, so that neither the page nor its last result goes to a record that no longer
            // names it. An OutFile or Append edited meanwhile takes the page as it came.
            m_cursor.setCurrentRow(row);
            continue;
        }
        if (!m_fetchError.isEmpty()) {
            ++m_failedRetrievals;
            m_host.retrievalFailed(SiteAddress::shown(m_currentUrl), m_fetchError);
            keepResult(triedResult(record, triedAt), turnTook(), nullptr);
        } else if (m_notModified) {
            // Unchanged, if the file is still as the last whole page left it: a record before
            // this one, or the user, may have written it since the request went out.
            const auto last = m_results->of(record);
            if (!last || last->file.size < 0 ||
                LastResults::identityOf(record.outFileName()) != last->file) {
                m_wholeAgain = rowId;
                m_cursor.setCurrentRow(row);
                continue;
            }
            ++m_unchanged;
            LastResults::Result unchanged = *last;
            unchanged.outcome = LastResults::Unchanged;
            unchanged.triedAtMs = triedAt;
            unchanged.durationMs = turnTook();
            unchanged.httpStatus = int(m_httpStatus);
            m_results->keep(unchanged);
        } else {
            // Written on the writing thread while the run goes on; what became of it is taken
            // before anything of a later record is told (takeWritten).
            m_handed.push_back({triedResult(record, triedAt), row, m_currentUrl, turnStart});
            TurnWriter::hand({std::move(m_textHold), record.outFileName(), append});
        }
        m_textHold.reset();
        m_wholeAgain = -1;
        m_cursor.setCurrentRow(row + 1);
    }

    endFetchingAhead();
    m_results->flush();
    tellResultsTrouble();
    m_elapsedMs = m_runClock.elapsed();
    // Before the run ends, everything it wrote is on disk, folders included.
    if (const FileResult synced = OutputFile::syncWritten(); !synced)
        return fail(synced.message());
    // The next run of the list starts once all of this one is on disk.
    m_runLock.reset();
    m_host.setStatusText(QStringLiteral("Finished retrieval!"));
    m_running = false;
    if (m_host.exitOnCompletion())
        m_host.unload();
    return true;
}

void RetrievalRun::tellResultsTrouble()
{
    if (m_results && !m_resultsTroubleTold && !m_results->why().isEmpty()) {
        m_resultsTroubleTold = true;
        m_host.resultsNotKept(m_results->why());
    }
}

LastResults::Result RetrievalRun::triedResult(const SiteRecord& record, qint64 triedAtMs) const
{
    LastResults::Result result;
    result.rowId = record.rowId;
    result.url = record.url;
    result.outFile = record.outFileStored();
    result.append = record.append;
    result.strip = record.stripHtml;
    result.triedAtMs = triedAtMs;
    result.httpStatus = int(m_httpStatus);
    if (!record.append.value_or(false)) {
        // What a later run needs to ask whether the page changed since.
        result.etag = m_etag;
        result.lastModified = m_lastModified;
    }
    return result;
}

void RetrievalRun::keepResult(LastResults::Result result, qint64 durationMs,
                              const FileResult* written, const LastResults::FileIdentity& file,
                              qint64 sizeBefore)
{
    if (!m_results || !m_results->isOpen())
        return;
    result.durationMs = durationMs;
    if (!written || !*written) {
        result.outcome = LastResults::Failed;
        result.reason = written ? written->message() : m_fetchError;
        result.etag.clear();
        result.lastModified.clear();
    } else {
        result.outcome = LastResults::Written;
        result.file = file;
        result.size = std::max<qint64>(file.size - sizeBefore, 0);
        result.wholeAtMs = result.triedAtMs;
    }
    m_results->keep(result);
}

bool RetrievalRun::takeWritten(int keepAtMost)
{
    while (!m_handed.empty()) {
        const bool mayWait = int(m_handed.size()) > keepAtMost;
        std::function<void()> wake;
        if (mayWait)
            wake = [this] {
                QMetaObject::invokeMethod(this, &RetrievalRun::writeEnded, Qt::QueuedConnection);
            };
        auto written = TurnWriter::take(std::move(wake));
        if (written) {
            Handed handed = std::move(m_handed.front());
            m_handed.pop_front();
            if (!handleWritten(handed, std::move(*written)))
                return false;
        } else if (mayWait) {
            // Made only for a real wait, not at every record's turn. The wake is a queued call:
            // it reaches this loop when the loop runs, though posted before it was made.
            QEventLoop wait;
            connect(this, &RetrievalRun::writeEnded, &wait, &QEventLoop::quit);
            wait.exec(); // the window stays live meanwhile
        } else {
            break;
        }
    }
    return true;
}

bool RetrievalRun::handleWritten(const Handed& handed, TurnWriter::Written written)
{
    const bool stopped = !written.result; // the writing thread waits for a word
    bool rewind = false;
    if (written.result.kind() == FileResult::NoSpace) {
        // Pages held ahead on disk give their space to the record whose turn it is: those of
        // the fetcher, and those handed to be written after this one, which come again at
        // their turns. The writing thread waits meanwhile, so the write is made again here.
        rewind = !m_handed.empty();
        if (rewind) {
            TurnWriter::drop();
            m_handed.clear();
        }
        if (m_fetcher.yieldSpace() || rewind)
            written = TurnWriter::perform(std::move(written.write));
    }
    keepResult(handed.result, millisecondsBetween(handed.turnStart, written.endedAt),
               &written.result, written.file, written.sizeBefore);
    if (written.result.kind() == FileResult::NoMemory) {
        ++m_failedRetrievals;
        m_host.retrievalFailed(handed.url, written.result.message());
    } else if (!written.result) {
        // Nothing after this record is written; the run stops at it.
        TurnWriter::drop();
        m_handed.clear();
        const int row = m_sites.rowOf(handed.result.rowId, handed.row);
        if (row >= 0)
            m_cursor.setCurrentRow(row);
        m_stoppedAtRow = row >= 0 ? row : handed.row;
        return fail(QStringLiteral("Record %1: %2")
                        .arg(QString::number(handed.row + 1), written.result.message()));
    } else {
        ++m_written;
    }
    if (rewind) {
        // The run goes on at the record after this one (its follower, were it deleted).
        const int row = m_sites.rowOf(handed.result.rowId, handed.row);
        m_cursor.setCurrentRow(row >= 0 ? row + 1 : handed.row);
        m_rewound = true;
    }
    if (stopped)
        TurnWriter::resume();
    return true;
}

void RetrievalRun::endAtClose()
{
    TurnWriter::finish();
    if (!m_running)
        return;
    // The pages written by now are the run's last: what became of each is kept as at a turn,
    // in list order. One that failed ends the run there, as it would have.
    while (m_running && !m_handed.empty()) {
        auto written = TurnWriter::take();
        if (!written)
            break;
        Handed handed = std::move(m_handed.front());
        m_handed.pop_front();
        handleWritten(handed, std::move(*written));
        TurnWriter::finish(); // a write resumed after a full disk
    }
    if (m_running)
        endHere();
    // The run's wait under way ends, should the program go on (a test's end of the program).
    emit retrievalHandled();
    emit writeEnded();
}

bool RetrievalRun::takeRunLock()
{
    // Runs of one list never overlap: a second one waits, with the window live, and then runs
    // as it would have, so that two runs give what one after the other gives.
    m_runLock = std::make_unique<RunLock>();
    QElapsedTimer waited;
    waited.start();
    bool told = false;
    QEventLoop wait;
    QTimer poll;
    poll.setSingleShot(true);
    connect(&poll, &QTimer::timeout, &wait, &QEventLoop::quit);
    for (;;) {
        switch (m_runLock->tryTake(m_sites.fileName())) {
        case RunLock::Outcome::Taken:
            if (told)
                m_host.waitingForAnotherRun({});
            return true;
        case RunLock::Outcome::Unlockable:
            m_host.runWarning(m_runLock->warning());
            return true;
        case RunLock::Outcome::Busy:
            break;
        }
        const QString other =
            m_runLock->holder() > 0
                ? QStringLiteral("another run of this list (process %1)").arg(m_runLock->holder())
                : QStringLiteral("another run of this list");
        if (waited.elapsed() >= RunLock::waitBoundMs()) {
            if (told)
                m_host.waitingForAnotherRun({});
            return fail(
                QStringLiteral("%1 has held it for %2: this run gives up, so that runs "
                               "do not pile up; the next one starts afresh")
                    .arg(other,
                         RunLock::waitBoundMs() >= 60000
                             ? QStringLiteral("%1 minutes").arg(RunLock::waitBoundMs() / 60000)
                             : QStringLiteral("%1 ms").arg(RunLock::waitBoundMs())));
        }
        if (!told) {
            told = true;
            m_host.waitingForAnotherRun(QStringLiteral("waiting for ") + other);
        }
        poll.start(200);
        wait.exec(); // the window stays live meanwhile
        if (!m_running)
            return false; // ended meanwhile (the window closed)
    }
}

void RetrievalRun::onRetrievalBegun()
{
    m_host.setStatusText(QStringLiteral("Beginning retrieval of ") + m_currentUrl);
    m_host.retrievalBegun(SiteAddress::shown(m_currentUrl));
}

void RetrievalRun::onRetryWaiting(qint64 pauseMs, int nextTry, const QString& reason)
{
    // In tenths of a second, rounded up: a wait is never told shorter than it is.
    const qint64 tenths = (std::max<qint64>(pauseMs, 0) + 99) / 100;
    m_retryWaitTold = true;
    const QString seconds = QString::number(double(tenths) / 10);
    // Before a first try, the wait is its server's, which an earlier page asked for.
    m_host.waitingToTryAgain(
        nextTry <= 1 ? QStringLiteral("waiting %1 s before asking: %2").arg(seconds, reason)
                     : QStringLiteral("waiting %1 s to try again (try %2): %3")
                           .arg(seconds, QString::number(nextTry), reason));
}

void RetrievalRun::endRetryWait()
{
    if (!m_retryWaitTold)
        return;
    m_retryWaitTold = false;
    m_host.waitingToTryAgain({});
}

void RetrievalRun::onRetrievalEnded()
{
    m_textHold = m_fetcher.takePage();
    m_fetchError = m_fetcher.errorString();
    m_httpStatus = m_fetcher.httpStatus();
    m_notModified = m_fetcher.notModified();
    m_etag = m_fetcher.etag();
    m_lastModified = m_fetcher.lastModified();
    m_host.setStatusText(QStringLiteral("Retrieved ") + m_currentUrl);
    m_host.retrievalEnded();
    m_fetcher.release();
    m_retrievalDone = 1;
    emit retrievalHandled();
}
