#pragma once

#include "curltransfer.h"

#include <QByteArray>
#include <QObject>

// Fetches one document at a time by address (http, https and file). Both of its events reach
// their receivers through the event loop, never from inside request(); retrievalEnded comes
// exactly once for every request, also for one that fails.
class PageFetcher : public QObject {
    Q_OBJECT
public:
    // With no data for this long a transfer fails, so a stalled server cannot hold a run forever.
    static constexpr int DefaultInactivityTimeoutMs = 30000;

    explicit PageFetcher(QObject* parent = nullptr);
    ~PageFetcher() override;

    void setInactivityTimeout(int milliseconds) { m_timeoutMs = milliseconds; }

    // Starts fetching `address`; a request still under way is abandoned without its end event.
    void request(const QString& address);
    // The fetched document's source: the body's bytes as they came (empty after a failure).
    QByteArray documentText() const { return m_document; }
    // Lets go of the held document once the receiver has taken its copy.
    void release();

    bool failed() const { return !m_error.isEmpty(); }
    // Why the last request failed, in plain words; empty when it succeeded.
    QString errorString() const { return m_error; }

signals:
    void retrievalBegun();
    void retrievalEnded();

private:
    void start(const QString& address, quint64 serial);
    void transferFinished(const QByteArray& body, const QString& error);
    void endWithError(const QString& reason, quint64 serial);

    CurlTransfer m_transfer;
    QByteArray m_document;
    QString m_error;
    quint64 m_serial = 0;
    int m_timeoutMs = DefaultInactivityTimeoutMs;
};
