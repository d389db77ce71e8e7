#pragma once

#include "contentdecoder.h"
#include "fetchfailure.h"
#include "transferpool.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

#include "pagebody.h"
class QSocketNotifier;

// One page on its way in: an http or https address fetched with libcurl in a TransferPool, or
// a file address read from the file system, under the same rules. Neither may hold a run for
// ever: a transfer fails when no data comes for the inactivity time-out, when a page comes far
// slower than any real page does, when its record has taken the whole time a record may take,
// when it outgrows the page size limit, and when a compressed body inflates like a bomb. A
// compressed body is unpacked here (ContentDecoder), so that one cut short or followed by more
// is a failure, not the page.
class CurlTransfer : public QObject, private TransferPool::Client, private ContentDecoder::Sink {
    Q_OBJECT
public:
    struct Limits {
        // No data at all for this long, so that a stalled server cannot hold a run for ever.
        int inactivityMs = 30000;
        // The response headers must be complete this long after the request, and each such
        // span of the body must bring at least `speedFloor` bytes a second.
        int speedWindowMs = 60000;
        qint64 speedFloor = 1024;
        // A record's page, from its first request to its last byte, every try, redirect and
        // pause between tries included: a stream just above the floor ends here.
        int recordMs = 30 * 60 * 1000;
        // The page's bytes as they come (after unpacking).
        qint64 pageSizeLimit = qint64(2) << 30;
    };
    static constexpr int MaximumRedirects = 20;
    // A redirect's own page is read this far, so that a short one keeps its connection for the
    // next request; a longer one is cut and the redirect followed.
    static constexpr qint64 RedirectBodyLimit = qint64(64) << 10;
    // A compressed body may inflate this far past its size once it is larger than the floor.
    static constexpr qint64 InflateFloor = qint64(10) << 20;
    static constexpr qint64 InflateRatio = 100;
    // A local file is read in blocks of this size, one per pass of the event loop.
    static constexpr qsizetype FileBlock = 1 << 20;

    CurlTransfer(TransferPool& pool, const Limits& limits, QObject* parent = nullptr);
    ~CurlTransfer() override;

    // Starts fetching `url` (encoded; http, https or file, already checked) into `body`.
    // finished() follows from the event loop, never from inside start().
    void start(const QByteArray& url, std::unique_ptr<PageBody> body);
    // Stops the transfer without its finished(), and lets go of what it holds.
    void cancel();
    // Ends the transfer as timed out, with its finished(), when nothing has come for the
    // inactivity time-out, as its own check would on its next pass; true when it did.
    bool timeOutIfIdle();
    // Nothing has come for it yet while its server answered another of its requests: it waits
    // in the server's queue, and its time-outs count from now, as if it were sent now.
    void waitsInQueue();
    // Asked before bytes of the body are taken, with their count (all of an announced length
    // at once, when the headers end): false ends the transfer ahead of its turn, as
    // FetchFailure::Held. None: every byte is taken.
    void setAdmission(std::function<bool(qint64)> admit) { m_admit = std::move(admit); }
    // A header line ("If-None-Match: ...") that makes the request conditional, set before
    // start(): an answer 304 then ends the transfer without a page, as notModified().
    void setCondition(const QByteArray& headerLine) { m_condition = headerLine; }
    // The time the record has already spent on its earlier tries, set before start(): what is
    // left of Limits::recordMs is this transfer's.
    void setTimeSpent(qint64 milliseconds) { m_spentMs = milliseconds; }
    bool notModified() const { return m_notModified; }
    bool isActive() const { return m_active; }
    bool isFinished() const { return m_finished; }
    // Why the transfer failed, in plain words; empty when it succeeded.
    QString errorString() const { return m_error; }
    // The page's bytes as they came so far (while the transfer holds the page).
    qint64 receivedBytes() const { return m_body ? m_body->receivedBytes() : 0; }
    // The kind of the failure once finished(); None when the page came.
    FetchFailure::Kind failure() const { return m_failure; }
    // The transfer failed, or is failing, because the disk is full.
    bool ranOutOfSpace() const { return m_outOfSpace; }
    // The page, or what has come of it, is kept on disk.
    bool holdsDisk() const { return m_body && m_body->onDisk(); }
    // The final answer's HTTP status (0 for a file address, or none came), and the validators
    // it sent (ETag, Last-Modified), as sent.
    long httpStatus() const { return m_status; }
    QByteArray etag() const { return m_etag; }
    QByteArray lastModified() const { return m_lastModified; }
    // How long the final answer asked the client to wait before it asks again (Retry-After, in
    // seconds or as a date), in milliseconds; -1 when it did not say.
    qint64 retryAfterMs() const { return m_retryAfterMs; }
    // The page, complete, once finished() has come without an error.
    std::unique_ptr<PageBody> takeBody();

signals:
    void finished();

private:
    enum class Stop {
        None,
        Inactive,
        Slow,
        SlowHeaders,
        Overdue, // the record's time is up
        TooLarge,
        Bomb,
        Kept,
        Refused,
        Redirect,
        Held,
        Unpack,  // the body could not be unpacked: m_stopDetail says why
        Unasked, // an answer to a request that was not made: m_stopDetail says which
    };
    static size_t onBody(char* data, size_t size, size_t count, void* self);
    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    size_t header(char* data, size_t bytes);
    bool unpacked(const char* data, qsizetype size) override;

    void connectionReadable() override;
    void transferDone(int code) override;

    void startRequest(const QByteArray& url, bool freshConnection = false);
    void startFile(const QByteArray& url);
    void readFile();
    bool take(const char* data, qsizetype size);
    bool admit(qint64 total);
    void check();
    // The next check comes when the first of the time bounds would be reached.
    void scheduleCheck();
    void stop(Stop why);
    void end(const QString& error, FetchFailure::Kind kind);
    void closeFile();
    QString failureReason(int code) const;
    // The reason when the failure was the proxy's (from the environment), naming it; else empty.
    QString proxyFailure(int code) const;
    FetchFailure::Kind failureKind(int code) const;
    FetchFailure::Kind stopFailure() const;
    FetchFailure::Kind bodyFailure() const;
    // "the server answered HTTP 404 Not Found", or another answerer's.
    QString statusFailure(long status,
                          const QString& answerer = QStringLiteral("the server")) const;
    // The TLS server ended the connection because no client certificate came (libcurl's words
    // for the alert, during the handshake or at the first read after it).
    bool clientCertificateAsked(int code) const;
    void followRedirect(long status);
    void lookUpHere();
    QString stopReason() const;

    TransferPool& m_pool;
    Limits m_limits;
    void* m_easy = nullptr; // CURL*
    QElapsedTimer m_clock;
    QTimer m_checkTimer;
    bool m_active = false;
    bool m_finished = false;
    std::unique_ptr<PageBody> m_body;
    QString m_error;
    FetchFailure::Kind m_failure = FetchFailure::None;

    // A file address.
    int m_fd = -1;
    QSocketNotifier* m_fileNotifier = nullptr;
    QByteArray m_fileBlock; // one block's room, for the whole file

    // State of the request under way.
    QByteArray m_url;
    int m_redirects = 0;
    QByteArray m_reasonPhrase;
    QByteArray m_location;        // the answer's Location header, as sent
    QByteArray m_contentEncoding; // the answer's Content-Encoding headers, joined
    ContentDecoder m_decoder;
    QString m_stopDetail;
    bool m_unpackNoMemory = false;
    QByteArray m_etag;
    QByteArray m_lastModified;
    qint64 m_retryAfterMs = -1;
    long m_status = 0;
    QByteArray m_condition;
    void* m_headers = nullptr;  // curl_slist*, the condition as libcurl sends it
    void* m_resolved = nullptr; // curl_slist*, a name looked up here
    bool m_lookedUpHere = false;
    bool m_notModified = false;
    bool m_headersDone = false; // the blank line after the final response's header came
    bool m_onFreshConnection = false;
    bool m_heard = false; // a byte came from a server for it
    qint64 m_lastActivityMs = 0;
    qint64 m_spentMs = 0;
    qint64 m_deadlineMs = 0; // on m_clock: the record's time is up
    qint64 m_windowStartMs = 0;
    qint64 m_windowStartBytes = 0;
    qint64 m_requestBytes = 0; // body bytes of this request, unpacked
    qint64 m_packedBytes = 0;  // body bytes of this request as they came over the wire
    Stop m_stop = Stop::None;
    bool m_outOfSpace = false;
    int m_socketError = 0; // why the request's socket could not be made (errno), or 0
    qint64 m_admitted = 0; // body bytes of this request admitted so far
    std::function<bool(qint64)> m_admit;
    char m_errorBuffer[256] = {};
};
