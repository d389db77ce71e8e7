#pragma once

#include "curltransfer.h"
#include "transferpool.h"

#include <QByteArray>
#include <QHash>
#include <QObject>

#include <memory>
#include <vector>

#include "pagebody.h"

// Fetches documents by address (http, https and file) for a run: the one it waits for, and,
// while it waits, the ones after it in list order, a bounded number at once. Both of its
// events reach their receivers through the event loop, never from inside request();
// retrievalEnded comes exactly once for every request, also for one that fails.
class PageFetcher : public QObject {
    Q_OBJECT
public:
    // Transfers at once, in all and to one server (scheme, host and port): as many as a
    // browser opens to one site, and enough sites at once that a few slow ones hold up nothing.
    static constexpr int MaximumTransfers = 48;
    static constexpr int MaximumPerServer = 6;
    // Records fetched ahead and held (on disk when large) until their turn; no more are started
    // while those hold this many bytes.
    static constexpr int MaximumAhead = 256;
    static constexpr qint64 DefaultAheadBytes = qint64(256) << 20;

    // A record after the current one, by its key (the record's row id).
    struct Upcoming {
        qint64 key = 0;
        QString address;
        bool strip = false;
        QByteArray outFile;
    };

    // The bounds that tests may set shorter for a whole program run: the environment variable
    // PAGELARK_TEST_LIMITS="inactivity-ms=N,speed-window-ms=N,speed-floor=N,page-size-limit=N"
    // (any of them), a testing aid only. Read once, here.
    static CurlTransfer::Limits limitsFromEnvironment();

    explicit PageFetcher(QObject* parent = nullptr);
    ~PageFetcher() override;

    void setInactivityTimeout(int milliseconds) { m_limits.inactivityMs = milliseconds; }
    void setLimits(const CurlTransfer::Limits& limits) { m_limits = limits; }
    void setAheadBytes(qint64 bytes) { m_aheadBytes = bytes; }

    // Starts fetching `address`; a request still under way is abandoned without its end event.
    // `key` names the record: a page fetched ahead for it with the same address and stripping
    // is taken instead of a new fetch. True when that page had already come whole.
    bool request(const QString& address, qint64 key = -1, bool strip = false,
                 const QByteArray& outFile = {});
    // How many more records may be fetched ahead now.
    int aheadRoom() const { return MaximumAhead - int(m_ahead.size()); }
    // The next record after those already given, in list order: fetched ahead as the bounds
    // allow and held until its request. File addresses are not fetched ahead (an earlier
    // record may write them), nor addresses that cannot be fetched: they are taken at their
    // turn. A request drops the pages fetched ahead for records before its own (deleted
    // meanwhile), and one that no longer matches its record.
    void fetchAhead(const Upcoming& next);
    // Drops everything fetched ahead and under way, the current request included.
    void dropAll();

    // The fetched document's text (empty after a failure); read into memory.
    QByteArray documentText() const;
    // Hands the fetched document over to the receiver.
    std::unique_ptr<PageBody> takePage() { return std::move(m_page); }
    // Lets go of the held document once the receiver has taken its copy.
    void release();

    bool failed() const { return !m_error.isEmpty(); }
    // Why the last request failed, in plain words; empty when it succeeded.
    QString errorString() const { return m_error; }
    // Transfers under way now (for tests of the bounds).
    int transfersUnderWay() const;

signals:
    void retrievalBegun();
    void retrievalEnded();

private:
    struct Entry {
        // A transfer may be dropped from inside its own signal: it goes from the event loop.
        ~Entry();
        qint64 key = 0;
        QString address;
        QByteArray encoded;
        QString server;
        bool strip = false;
        QByteArray outFile;
        std::unique_ptr<CurlTransfer> transfer;
        bool fetchedAgain = false; // once, after the disk filled while it came
    };
    // Lets go of the entry's transfer and what it holds; the entry is fetched anew when needed.
    static void dropTransfer(Entry& entry);
    // Gives up the pages fetched ahead that are kept on disk, so that their space serves the
    // record whose turn it is; they are fetched again at their own turn. True when any was.
    bool releaseAheadSpace();
    void start(quint64 serial);
    void currentFinished();
    void endWithError(const QString& reason, quint64 serial);
    void startTransfer(Entry& entry);
    void schedulePump();
    void pump();
    // The encoded address when it can be fetched, else the reason why not.
    static QString check(const QString& address, QByteArray* encoded, QString* server);

    TransferPool m_pool;
    CurlTransfer::Limits m_limits;
    std::unique_ptr<Entry> m_current;
    std::vector<std::unique_ptr<Entry>> m_ahead; // in list order
    std::unique_ptr<PageBody> m_page;
    QString m_error;
    quint64 m_serial = 0;
    qint64 m_aheadBytes = DefaultAheadBytes;
    bool m_pumpQueued = false;
    // The disk filled with pages fetched ahead: for the rest of the run each page is fetched
    // at its turn, as without fetching ahead.
    bool m_aheadStopped = false;
};
