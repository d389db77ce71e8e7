#include "retrievalrun.h"

#include "lastresults.h"
#include "outputfile.h"
#include "pagebody.h"
#include "pagefetcher.h"
#include "runhost.h"
#include "runlock.h"
#include "siteaddress.h"
#include "sitelist.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <new>

namespace {
// How often the run looks for other programs' changes to the list, at most.
constexpr qint64 LookIntervalMs = 10;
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
    m_running = false;
    endFetchingAhead();
    m_textHold.reset();
    if (m_results)
        m_results->flush();
    m_elapsedMs = m_runClock.elapsed();
    // What was written before the failure is kept, on disk.
    OutputFile::syncWritten();
    m_runLock.reset();
    return false;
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

    m_sites.refreshIfChanged(); // the list as other programs left it
    m_cursor.first();
    m_host.setStatusText(QStringLiteral("Seeking connection..."));
    QEventLoop wait;
    connect(this, &RetrievalRun::retrievalHandled, &wait, &QEventLoop::quit);

    QElapsedTimer sinceLook;
    sinceLook.start();
    while (!m_cursor.atEnd()) {
        // This record's fields as they are in the file now; gone, its follower stands here.
        // A look costs SQLite's locks each time: pages that come one after another at once are
        // written with the fields seen a few milliseconds ago.
        if (sinceLook.hasExpired(LookIntervalMs)) {
            sinceLook.start();
            if (m_sites.refreshIfChanged() && m_cursor.atEnd())
                break;
        }
        // The run keeps to the record it asked for, even if the user moves the cursor while
        // it waits; its place in the list is only a hint for finding it again.
        const int requestedRow = m_cursor.currentRow();
        const SiteRecord& requested = m_sites.record(requestedRow);
        const qint64 rowId = requested.rowId;
        const qint64 triedAt = QDateTime::currentMSecsSinceEpoch();
        QElapsedTimer turn;
        turn.start();
        m_retrievalDone = 0;
        m_textHold.reset();
        if (!requested.url)
            return failAtEmptyField(requestedRow, QStringLiteral("URL"));
        m_currentUrl = *requested.url;
        const bool stripAsked = requested.stripHtml.value_or(false);
        // A page that had come ahead of its turn costs no wait: the fields read at the top of
        // the turn are the fields as they stand now.
        // An unchanged page need not come again, unless it must come whole this turn.
        const QByteArray condition =
            m_wholeAgain == rowId ? QByteArray() : m_results->conditionFor(requested);
        const bool waited =
            !m_fetcher.request(m_currentUrl, rowId, stripAsked, requested.outFileName(), condition);
        planAhead(requestedRow);

        while (m_retrievalDone != 1)
            wait.exec(); // blocks until the next event; the end event quits it
        if (waited)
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
        const bool strip = record.stripHtml.value_or(false);

        if (!m_fetchError.isEmpty()) {
            ++m_failedRetrievals;
            m_host.retrievalFailed(SiteAddress::shown(m_currentUrl), m_fetchError);
            keepResult(record, triedAt, turn.elapsed(), nullptr);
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
            unchanged.durationMs = turn.elapsed();
            unchanged.httpStatus = int(m_httpStatus);
            m_results->keep(unchanged);
        } else if (m_textHold && m_textHold->strips() != strip) {
            // StripHTML changed while the page came, which was kept the way it was asked for
            // then: fetch it again, as the record now asks.
            m_cursor.setCurrentRow(row);
            continue;
        } else {
            const QByteArray outFile = record.outFileName();
            // A page's stage is made, and when it replaces a file put on disk, by the syncing
            // thread: its turn waits for that here, in the loop, so that the pages after it go
            // on arriving meanwhile.
            if (m_textHold && m_textHold->syncPending()) {
                QTimer poll;
                connect(&poll, &QTimer::timeout, &wait, [&] {
                    if (!m_textHold || !m_textHold->syncPending())
                        wait.quit();
                });
                poll.start(1);
                while (m_textHold && m_textHold->syncPending())
                    wait.exec();
            }
            const qint64 sizeBefore = append ? LastResults::identityOf(outFile).size : qint64(0);
            FileResult written = write(outFile, append);
            // Pages held ahead on disk give their space to the record whose turn it is.
            if (written.kind() == FileResult::NoSpace && m_fetcher.yieldSpace())
                written = write(outFile, append);
            keepResult(record, triedAt, turn.elapsed(), &written, std::max<qint64>(sizeBefore, 0));
            if (written.kind() == FileResult::NoMemory) {
                ++m_failedRetrievals;
                m_host.retrievalFailed(m_currentUrl, written.message());
            } else if (!written)
                return fail(QStringLiteral("Record %1: %2")
                                .arg(QString::number(row + 1), written.message()));
            else
                ++m_written;
        }
        m_textHold.reset();
        m_wholeAgain = -1;
        m_cursor.setCurrentRow(row + 1);
    }

    endFetchingAhead();
    m_results->flush();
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

void RetrievalRun::keepResult(const SiteRecord& record, qint64 triedAtMs, qint64 durationMs,
                              const FileResult* written, qint64 sizeBefore)
{
    if (!m_results || !m_results->isOpen())
        return;
    LastResults::Result result;
    result.rowId = record.rowId;
    result.url = record.url;
    result.outFile = record.outFileStored();
    result.append = record.append;
    result.strip = record.stripHtml;
    result.triedAtMs = triedAtMs;
    result.durationMs = durationMs;
    result.httpStatus = int(m_httpStatus);
    if (!written || !*written) {
        result.outcome = LastResults::Failed;
        result.reason = written ? written->message() : m_fetchError;
    } else {
        result.outcome = LastResults::Written;
        result.file = LastResults::identityOf(record.outFileName());
        result.size = std::max<qint64>(result.file.size - sizeBefore, 0);
        result.wholeAtMs = triedAtMs;
        if (!record.append.value_or(false)) {
            // What a later run needs to ask whether the page changed since.
            result.etag = m_etag;
            result.lastModified = m_lastModified;
        }
    }
    m_results->keep(result);
}

FileResult RetrievalRun::write(const QByteArray& fileName, bool append)
{
    if (!m_textHold)
        return {FileResult::Other, QStringLiteral("the fetched page was lost")};
    try {
        return m_textHold->writeTo(fileName, append);
    } catch (const std::bad_alloc&) {
        return {FileResult::NoMemory, QStringLiteral("not enough memory to write the page")};
    }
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
    m_host.waitingToTryAgain(
        QStringLiteral("waiting %1 s to try again (try %2): %3")
            .arg(QString::number(double(tenths) / 10), QString::number(nextTry), reason));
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
