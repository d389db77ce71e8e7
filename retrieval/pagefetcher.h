#pragma once

#include "coreexport.h"
#include "curltransfer.h"
#include "hostmanners.h"
#include "queuedpurge.h"
#include "transferpool.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

#include "pagebody.h"

// Fetches documents by address (http, https and file) for a run: the one it waits for, and,
// while it waits, the ones after it in list order, a bounded number at once. Both of its
// events reach their receivers through the event loop, never from inside request();
// retrievalEnded comes exactly once for every request, also for one that fails.
//
// Fetching ahead may only make a run faster. What it takes ahead of a record's turn
// (transfers, bytes in memory and on disk, descriptors, connections) stays within bounds and
// gives way to the record whose turn it is; a page that fails ahead for a reason that may not
// hold for it alone (FetchFailure::mayPass) is fetched again at its turn, alone, before it
// counts as failed.
//
// A page that fails for its server's sake (FetchFailure::ofServer: refused, reset, timed out,
// busy) is tried again at its turn after a pause that doubles each time, or as long as the
// server's Retry-After asks, while the next try still starts within a budget of time after the
// first failed one; a try ahead is the first. Meanwhile the pages after it go on coming. A
// time-out ahead and again at the turn ends the tries, and once a server timed out or refused
// a record's try at its turn, its later records get one try each (until it answers again).
// A connection refused by a server that has not answered in this run (one that is down, or
// restarting) gets RefusedTries in all, the last a pause of its own after the first, not the
// whole budget; once the server has answered, a refusal is tried again as any failure is.
//
// Each server keeps its manners for the run (HostManners): a 429 or 503 leaves it alone, ahead
// and at a turn, until the time it asked for or a backoff's, while its transfers under way go
// on; once it has answered so past one record's budget, its later records get one try each
// and fail at once, unasked, while its wait runs. A server whose requests time out while others
// of its requests wait is asked one request at a time.
//
// A record may take CurlTransfer::Limits::recordMs in all, from its first request (ahead of its
// turn, or at it) to its last byte, every try, redirect and pause between tries included; the
// time a page that failed ahead waits for its turn with nothing asked does not count, nor does
// a try given up for the fetcher's own bounds. A try that would start past it is not made.
class PAGELARK_CORE_EXPORT PageFetcher : public QObject {
    Q_OBJECT
public:
    // Transfers at once, in all and to one server (scheme, host and port): as many as a
    // browser opens to one site, and enough sites at once that a few slow ones hold up nothing.
    static constexpr int MaximumTransfers = 48;
    static constexpr int MaximumPerServer = TransferPool::MaximumPerHost;
    // Records fetched ahead and held (on disk when large) until their turn; transfers ahead
    // wait while those, and the transfers under way, hold this many bytes, or this many in
    // memory.
    static constexpr int MaximumAhead = 256;
    static constexpr qint64 DefaultAheadBytes = qint64(256) << 20;
    static constexpr qint64 DefaultAheadMemory = qint64(16) << 20;

    // A record after the current one, by its key (the record's row id).
    struct Upcoming {
        qint64 key = 0;
        QString address;
        bool strip = false;
        QByteArray outFile;
        // A header line that makes the request conditional ("If-None-Match: ..."), or empty.
        QByteArray condition;
    };

    // How a page failed for its server's sake is tried again: the first pause, doubled for
    // each later one, and the time after the first failed try (or after the turn, for a page
    // that failed ahead) within which a try may still start.
    struct RetryLimits {
        int firstPauseMs = 1000;
        int budgetMs = 60000;
        // The pause before the second try of a connection refused by a server that has not
        // answered in this run, within the budget: time for a server to restart.
        int refusedPauseMs = 4000;
    };
    static constexpr int RefusedTries = 2;

    // The bounds that tests may set shorter for a whole program run: the environment variable
    // PAGELARK_TEST_LIMITS="inactivity-ms=N,speed-window-ms=N,speed-floor=N,page-size-limit=N,
    // record-ms=N,retry-pause-ms=N,retry-budget-ms=N" (any of them), a testing aid only. Read
    // once, here.
    static CurlTransfer::Limits limitsFromEnvironment();
    static RetryLimits retryLimitsFromEnvironment();

    explicit PageFetcher(QObject* parent = nullptr);
    ~PageFetcher() override;

    void setInactivityTimeout(int milliseconds) { m_limits.inactivityMs = milliseconds; }
    void setLimits(const CurlTransfer::Limits& limits) { m_limits = limits; }
    const CurlTransfer::Limits& limits() const { return m_limits; }
    void setRetryLimits(const RetryLimits& limits) { m_retry = limits; }
    void setAheadBytes(qint64 bytes) { m_aheadBytes = bytes; }
    void setAheadMemory(qint64 bytes) { m_aheadMemory = bytes; }

    // Starts fetching `address`; a request still under way is abandoned without its end event.
    // `key` names the record: a page fetched ahead for it with the same address and stripping
    // is taken instead of a new fetch. True when that page had already come whole.
    // With a `condition`, a page fetched ahead is taken only if it was asked for with the same.
    bool request(const QString& address, qint64 key = -1, bool strip = false,
                 const QByteArray& outFile = {}, const QByteArray& condition = {});
    // The page that request() with these would take has come whole, ahead of its turn.
    bool hasCome(qint64 key, const QString& address, bool strip, const QByteArray& condition) const;
    // How many more records may be fetched ahead now.
    int aheadRoom() const { return MaximumAhead - int(m_ahead.size()); }
    // A page is held, or on its way, ahead for the record `key`.
    bool holdsAhead(qint64 key) const { return m_aheadKeys.contains(key); }
    // The next record after those already given, in list order: fetched ahead as the bounds
    // allow and held until its request. File addresses are not fetched ahead (an earlier
    // record may write them), nor addresses that cannot be fetched: they are taken at their
    // turn. A record already held is not taken twice. A request drops the pages fetched ahead
    // for records before its own (deleted meanwhile), and one that no longer matches its
    // record.
    void fetchAhead(const Upcoming& next);
    // Drops everything fetched ahead and under way, the current request included.
    void dropAll();

    // The fetched document's text (empty after a failure); read into memory.
    QByteArray documentText() const;
    // Hands the fetched document over to the receiver.
    std::unique_ptr<PageBody> takePage() { return std::move(m_page); }
    // Lets go of the held document once the receiver has taken its copy.
    void release();
    // The record at its turn could not write its page for want of space: the pages held ahead
    // on disk are given up (fetched again at their turns) and no more are fetched ahead. True
    // when any was, so that the write is worth trying again.
    bool yieldSpace();

    bool failed() const { return !m_error.isEmpty(); }
    // The last request's HTTP status (0 when none came) and the validators its answer sent.
    long httpStatus() const { return m_httpStatus; }
    // The last request was conditional and the server answered that the page is unchanged.
    bool notModified() const { return m_notModified; }
    QByteArray etag() const { return m_etag; }
    QByteArray lastModified() const { return m_lastModified; }
    // Why the last request failed, in plain words; empty when it succeeded.
    QString errorString() const { return m_error; }
    // Transfers under way now, and transfers (pages, whole or in part) in existence, dropped
    // ones not yet let go of included: for tests of the bounds.
    int transfersUnderWay() const;
    int transfersHeld() const;
    // Bytes held ahead of their turn now, in all and in memory.
    qint64 bytesAhead() const { return m_heldAhead; }
    qint64 memoryAhead() const { return m_memoryAhead; }

signals:
    void retrievalBegun();
    void retrievalEnded();
    // The record at its turn failed for its server's sake, as `reason` says, and try `nextTry`
    // starts `pauseMs` from now; retryBegun when it does. A request or dropAll meanwhile ends
    // the pause without it. Try 1: the record waits for its server's wait, which the answer
    // `reason` to an earlier page set.
    void retryWaiting(qint64 pauseMs, int nextTry, const QString& reason);
    void retryBegun();

private:
    struct Entry {
        explicit Entry(PageFetcher& owner) : fetcher(owner) {}
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        PageFetcher& fetcher;
        qint64 key = 0;
        QString address;
        QByteArray encoded;
        QString server;
        bool strip = false;
        QByteArray outFile;
        QByteArray condition;
        std::unique_ptr<CurlTransfer> transfer;
        // Fetched as a request for these asks: what decides whether its page may be taken.
        bool asks(const QString& wantedAddress, bool wantedStrip,
                  const QByteArray& wantedCondition) const
        {
            return address == wantedAddress && strip == wantedStrip && condition == wantedCondition;
        }
        bool beganAhead = false; // its transfer was started before its turn
        bool alone = false;      // fetched again at its turn, nothing fetched ahead meanwhile
        bool heldBack = false;   // over the bounds ahead: fetched at its turn
        // Its try at its turn waits until its server, asked one request at a time, has no other
        // request under way.
        bool waitsForServer = false;
        qint64 admitted = 0; // bytes it holds ahead of its turn
        qint64 inMemory = 0; // of which in memory
        qint64 turnMs = -1;  // when its turn came, on the fetcher's clock

        // When its time began (its first request), on the fetcher's clock; -1: not yet.
        qint64 firstRequestMs = -1;
        // Its tries that failed (none given up to stay within bounds), and the last of them.
        struct Tries {
            int failed = 0;
            qint64 firstEndedMs = -1;
            qint64 lastEndedMs = -1;
            FetchFailure::Kind kind = FetchFailure::None;
            QString error;
            long status = 0;
            qint64 retryAfterMs = -1;
            bool timedOutAhead = false;
            bool timedOutAtTurn = false;
        } tries;
    };
    // Lets go of the entry's transfer and what it holds at once; the entry is fetched anew
    // when needed. A transfer may be dropped from inside its own signal: the object itself goes
    // on the next pass of whatever event loop runs (a nested one included).
    void dropTransfer(Entry& entry);
    // The entry's bytes no longer count as held ahead.
    void leaveAhead(Entry& entry);
    bool admit(Entry& entry, qint64 bytes);
    // Drops the transfers ahead that `which` selects (all when empty).
    void dropAhead(const std::function<bool(const Entry&)>& which = {});
    // Gives up the pages fetched ahead that are kept on disk, so that their space serves the
    // record whose turn it is; they are fetched again at their own turn. True when any was.
    bool releaseAheadSpace();
    void start(quint64 serial);
    void currentFinished();
    void aheadFinished(Entry& entry);
    // Counts the failed try of the entry's transfer, made ahead of its turn or at it.
    void noteFailedTry(Entry& entry, bool atTurn);
    // The record at its turn has failed, by its last try; true when it is tried again (now, or
    // after a pause).
    bool tryAgain(Entry& entry, bool atTurn);
    // How long from now the record's next try waits; -1 when it would start past the budget.
    qint64 nextPause(const Entry& entry) const;
    // Ends the record at its turn with its page, or with its last failure and how many tries;
    // a wait its server asked for that still runs is said, and one of a backoff when
    // `sayBackoff`.
    void endCurrent(bool sayBackoff = false);
    void endWithError(const QString& reason, quint64 serial);
    void startTransfer(Entry& entry);
    // Starts the record's try at its turn, the last transfer ahead to its server giving way
    // when those hold every connection the server allows; for a server asked one request at a
    // time, once its other requests under way have ended.
    void startTurnTry(Entry& entry);
    // Keeps what the transfer's answer says of its server's manners.
    void noteAnswer(const Entry& entry);
    // The record at its turn, not yet asked for, waits for its server's wait or, once the
    // server has answered 429 or 503 past a record's budget, fails at once while it runs. True
    // when it does either.
    bool heldByServer(Entry& entry, quint64 serial);
    // Transfers ahead to `server` under way now.
    int underWayAheadTo(const QString& server) const;
    void schedulePump();
    void pump();
    int descriptorShare();
    // The encoded address when it can be fetched, else the reason why not.
    static QString check(const QString& address, QByteArray* encoded, QString* server);

    TransferPool m_pool;
    CurlTransfer::Limits m_limits;
    RetryLimits m_retry;
    QElapsedTimer m_clock;
    QTimer m_retryTimer;   // the pause before the record at its turn is tried again
    QTimer m_mannersTimer; // the end of the first wait of a server that pages ahead wait for
    quint64 m_retrySerial = 0;
    std::unique_ptr<Entry> m_current;
    std::vector<std::unique_ptr<Entry>> m_ahead; // in list order
    QSet<qint64> m_aheadKeys;
    QueuedPurge m_dropped; // transfers dropped, each with what it held let go of
    std::unique_ptr<PageBody> m_page;
    QString m_error;
    long m_httpStatus = 0;
    bool m_notModified = false;
    QByteArray m_etag;
    QByteArray m_lastModified;
    quint64 m_serial = 0;
    qint64 m_aheadBytes = DefaultAheadBytes;
    qint64 m_aheadMemory = DefaultAheadMemory;
    qint64 m_heldAhead = 0;
    qint64 m_memoryAhead = 0;
    int m_descriptorShare = -1; // descriptors fetching ahead may hold; -1: not yet known
    bool m_pumpQueued = false;
    bool m_aheadFull = false; // a transfer ahead met the bounds: none starts until there is room
    // The disk filled, or memory ran out, with pages fetched ahead: for the rest of the run
    // each page is fetched at its turn, as without fetching ahead.
    bool m_aheadStopped = false;
    // Servers that asked to be left alone, and those asked one request at a time (those that
    // timed out ahead of a turn, or while others of their requests waited).
    HostManners m_manners;
    bool m_timingOutServer = false; // its other transfers ahead that waited as long time out
    // Servers that timed out or refused at a record's turn, or answered 429 or 503 past its
    // budget, with that record's key: their later records get one try.
    QHash<QString, qint64> m_failedServers;
    // Servers that have given an answer (any HTTP status) in this run.
    QSet<QString> m_answeredServers;
};
