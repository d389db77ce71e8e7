#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

class QSocketNotifier;

// One page at a time fetched with libcurl, driven by the event loop of the thread this object
// lives on: curl's sockets are watched by socket notifiers and its timers by a QTimer, so a
// wait for a page blocks in the event loop and costs no thread hand-offs. Connections are kept
// for the next page to the same server. A fetch ends early when it is cancelled, when no data
// comes for the time-out, or when a compressed body inflates like a bomb.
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

    explicit CurlTransfer(QObject* parent = nullptr);
    ~CurlTransfer() override;

    // Starts fetching `url` (encoded; http, https or file, already checked); a fetch under way
    // is cancelled. finished() follows from the event loop, never from inside fetch().
    void fetch(const QByteArray& url, int timeoutMs);
    // Stops a fetch under way without its finished().
    void cancel();

signals:
    // `error` is empty on success; then `body` is the document's bytes as they came.
    void finished(const QByteArray& body, const QString& error);

private:
    enum class Stop { None, Inactive, Bomb };
    struct Watch {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
    };
    static size_t onBody(char* data, size_t size, size_t count, void* self);
    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    static int onSocket(void* easy, int socket, int what, void* self, void* socketData);
    static int onTimer(void* multi, long timeoutMs, void* self);

    void startRequest(const QByteArray& url, bool freshConnection = false);
    void act(int socket, int events);
    void checkIdle();
    void finishRequest(int code);
    void end(const QString& error);
    void unwatch(int socket);
    QString failureReason(int code) const;

    void* m_multi = nullptr; // CURLM*
    void* m_easy = nullptr;  // CURL*
    QElapsedTimer m_clock;   // for the inactivity time-out
    QHash<int, Watch> m_watches;
    QTimer m_curlTimer;
    QTimer m_idleTimer;
    bool m_active = false;

    // State of the request under way.
    QByteArray m_url;
    int m_redirects = 0;
    int m_timeoutMs = 0;
    QByteArray m_body;
    QByteArray m_reasonPhrase;
    bool m_headerEnded = false; // the blank line after the final response's header came
    bool m_onFreshConnection = false;
    qint64 m_inflated = 0;
    qint64 m_lastActivityMs = 0;
    Stop m_stop = Stop::None;
    char m_errorBuffer[256] = {};
};
