#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include "coreexport.h"
#include "fileresult.h"
#include "lastresults.h"
#include "turnwriter.h"

#include <chrono>
#include <deque>
#include <memory>

class PageBody;
class PageFetcher;
class RunHost;
class RunLock;
class SiteCursor;
class SiteList;
struct SiteRecord;

// The walk over the site list: fetch each record's URL, wait for the page while events are
// dispatched, and write its text (stripped of tags when the record asks) to the record's file.
// While it waits, the fetcher already fetches the records after it; what is written, and when,
// is as if each record were fetched at its turn.
class PAGELARK_CORE_EXPORT RetrievalRun : public QObject {
    Q_OBJECT
public:
    RetrievalRun(SiteList& sites, PageFetcher& fetcher, RunHost& host, QObject* parent = nullptr);
    ~RetrievalRun() override;

    // Runs the whole list and returns when it is done. Returns false when a failure ended the
    // run (a record without URL or OutFile, an output file that cannot be written); then
    // failureMessage() says what and why. A press while a run waits does nothing.
    bool run();
    bool isRunning() const { return m_running; }
    QString failureMessage() const { return m_failure; }
    // The last run ended because the list file is damaged (its failure message says how).
    bool listDamaged() const { return m_listDamaged; }
    // The row of the record the last run ended at (one it could not handle), or -1 when it
    // ended elsewhere: waiting for another run, at a damaged list, or once past the last.
    int stoppedAtRow() const { return m_stoppedAtRow; }
    // Pages of the last run that could not be fetched.
    int failedRetrievals() const { return m_failedRetrievals; }

    // Pages of the last run written (or found unchanged), and how long the run took.
    int writtenRetrievals() const { return m_written; }
    int unchangedRetrievals() const { return m_unchanged; }
    qint64 elapsedMs() const { return m_elapsedMs; }
    // Each record's last result, kept beside the list (closed when none can be: why() says so).
    const LastResults* lastResults() const { return m_results.get(); }

    QString currentUrl() const { return m_currentUrl; }

    // Ends a run under way before the program ends in the middle of it (the window closed),
    // as a run's end does: the pages of the records whose turn has passed are written, their
    // results stored and what was written put on disk. Nothing is written after it.
    void endAtClose();

signals:
    // Lets a caller's own wait end when the page has come (used by the run's wait).
    void retrievalHandled();
    // A page handed to the writing thread is in its file (or failed): ends the run's wait for it.
    void writeEnded();

private:
    void onRetrievalBegun();
    void onRetrievalEnded();
    void onRetryWaiting(qint64 pauseMs, int nextTry, const QString& reason);
    void endRetryWait();
    bool fail(const QString& message);
    // Ends the run where it is: the pages handed and not written yet are dropped, the results
    // stored, what was written put on disk and the list let go of.
    void endHere();
    // The run ends at `row`, whose `field` holds no value, or at a damaged list that reads so.
    bool failAtEmptyField(int row, const QString& field);
    // A page handed to be written at its record's turn, and what is kept of the record.
    struct Handed {
        LastResults::Result result; // the record as it was tried
        int row = 0;                // its place in the list then
        QString url;
        std::chrono::steady_clock::time_point turnStart;
    };
    // Takes what became of the pages handed to be written, in list order, waiting (in the
    // event loop) while more than `keepAtMost` are not written yet. False when one of them
    // failed in a way that ends the run: then the run has failed.
    bool takeWritten(int keepAtMost);
    bool settleWrites() { return takeWritten(0); }
    bool handleWritten(const Handed& handed, TurnWriter::Written written);
    // Holds the list against other runs of it, waiting for one under way; false (the run
    // failed) when that one goes on past the bound.
    bool takeRunLock();
    // Lets the fetcher fetch ahead the records after `row` that a run may reach, from where
    // the last call left off.
    void planAhead(int row);
    void endFetchingAhead();
    // Tells the host, once a run, why the records' results are not kept.
    void tellResultsTrouble();
    // The record as tried at its turn, for its last result.
    LastResults::Result triedResult(const SiteRecord& record, qint64 triedAtMs) const;
    // Keeps what became of a record at its turn: its fetch failed (no `written`), or its write
    // gave `written` and left the file as `file`, which had `sizeBefore` bytes (an append's).
    void keepResult(LastResults::Result result, qint64 durationMs, const FileResult* written,
                    const LastResults::FileIdentity& file = {}, qint64 sizeBefore = 0);

    SiteList& m_sites;
    SiteCursor& m_cursor; // the list's, which the window shows as the run moves it
    PageFetcher& m_fetcher;
    RunHost& m_host;
    QString m_currentUrl;
    qint16 m_retrievalDone = 0;
    std::unique_ptr<PageBody> m_textHold;
    QString m_fetchError;
    long m_httpStatus = 0;
    bool m_notModified = false;
    qint64 m_wholeAgain = -1; // the record at its turn comes whole, without a condition
    QByteArray m_etag;
    QByteArray m_lastModified;
    QElapsedTimer m_runClock;
    QString m_failure;
    int m_failedRetrievals = 0;
    int m_written = 0;
    int m_unchanged = 0;
    qint64 m_elapsedMs = 0;
    std::unique_ptr<LastResults> m_results;
    // The last record handed to the fetcher to fetch ahead (row id, and its row as a hint).
    qint64 m_aheadKey = -1;
    int m_aheadRow = -1;
    bool m_running = false;
    bool m_retryWaitTold = false;      // the host was told the record at its turn waits to be tried
    bool m_resultsTroubleTold = false; // the host was told why results are not kept
    bool m_listDamaged = false;
    int m_stoppedAtRow = -1;
    std::unique_ptr<RunLock> m_runLock; // while a run goes on
    std::deque<Handed> m_handed;        // pages handed to be written, oldest first
    bool m_settleFirst = false;         // the next turn begins once every page handed is written
    bool m_rewound = false; // a write gave its space back: the cursor went back to its follower
};
