#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>

// One page fetched with libcurl on the thread this object lives on. The connection is kept for
// the next page to the same server. A fetch ends early when another serial is wanted, when no
// data comes for the time-out, or when a compressed body inflates like a bomb.
class CurlTransfer : public QObject {
    Q_OBJECT
public:
    static constexpr int MaximumRedirects = 20;
    // The body's memory is reserved ahead only up to this much of an announced length; the
    // announcement is the server's word alone.
    static constexpr qint64 ReserveLimit = qint64(64) << 20;
    // A compressed body may inflate this far past its size once it is larger than the floor.
    static constexpr qint64 InflateFloor = qint64(10) << 20;
    static constexpr qint64 InflateRatio = 100;

    CurlTransfer();
    ~CurlTransfer() override;

    // From any thread: only `serial` is wanted now; a fetch of any other stops at once.
    void want(quint64 serial);

    // Fetches `address` (http, https or file, already checked) and then emits finished().
    void fetch(quint64 serial, const QString& address, int timeoutMs);

signals:
    // `error` is empty on success; then `body` is the document's bytes as they came.
    void finished(quint64 serial, const QByteArray& body, const QString& error);

private:
    enum class Stop { None, Unwanted, Inactive, Bomb };
    static size_t onBody(char* data, size_t size, size_t count, void* self);
    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    // One request without following redirects; returns libcurl's result.
    int performOnce(const QByteArray& url, int timeoutMs);
    QString failureReason(int code, int timeoutMs) const;

    void* m_multi = nullptr; // CURLM*
    void* m_easy = nullptr;  // CURL*
    std::atomic<quint64> m_wanted{0};

    // State of the request under way.
    quint64 m_serial = 0;
    QByteArray m_body;
    QByteArray m_reasonPhrase;
    qint64 m_inflated = 0;
    qint64 m_lastActivityMs = 0;
    Stop m_stop = Stop::None;
    char m_errorBuffer[256] = {};
};
