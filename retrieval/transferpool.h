#pragma once

#include "queuedpurge.h"

#include <QHash>
#include <QObject>
#include <QTimer>

class QSocketNotifier;

// The libcurl multi handle that every transfer of one fetcher shares, driven by the event loop
// of its thread: curl's sockets are watched by socket notifiers and its timers by a QTimer, so
// waits block in the event loop and cost no thread hand-offs. Connections (and HTTP/2 streams
// where the server offers them) are kept for the next page to the same server.
class TransferPool : public QObject {
    Q_OBJECT
public:
    // What a transfer taking part hears from the pool, always from the event loop.
    class Client {
    public:
        virtual ~Client() = default;
        // Bytes came on the transfer's connection (complete header lines or not).
        virtual void connectionReadable() = 0;
        // The transfer has ended with this CURLcode; it is no longer in the pool.
        virtual void transferDone(int code) = 0;
    };

    // Connections open at once to one host (name and port): as many as a browser opens to one
    // site. Transfers beyond it wait in libcurl for one of them.
    static constexpr int MaximumPerHost = 6;

    explicit TransferPool(QObject* parent = nullptr);
    ~TransferPool() override;

    // An easy handle (CURL*) starts or stops taking part.
    void add(void* easy, Client* client);
    void remove(void* easy);

private:
    struct Watch {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
        void* easy = nullptr; // the transfer curl named for the socket
    };
    static int onSocket(void* easy, int socket, int what, void* self, void* socketData);
    void watch(void* easy, int socket, int what);
    static int onTimer(void* multi, long timeoutMs, void* self);
    void act(int socket, int events);
    void unwatch(int socket);

    void* m_multi = nullptr; // CURLM*
    QHash<int, Watch> m_watches;
    QHash<void*, Client*> m_clients;
    QTimer m_curlTimer;
    QueuedPurge m_unwatched; // notifiers curl no longer watches with
};
