#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTcpServer>

#include <memory>

class QSslConfiguration;
class QTcpSocket;

// A small HTTP/1.1 server on 127.0.0.1 for tests. Each path answers as set with route(); every
// request is logged with the connection it came on. It runs on the test's own event loop. Given
// a TLS configuration it speaks https with that certificate. Connections close after each
// response unless setKeepAlive(true).
class TestHttpServer : public QObject {
    Q_OBJECT
public:
    enum class Behaviour {
        Normal,             // status line, headers, body; then close, or wait for the next request
        CloseAfterHeaders,  // the headers promise a body that never comes
        ResetMidBody,       // half the body, then a connection reset
        StallAfterPart,     // half the body, then silence until the client gives up
        CloseAfterResponse, // the whole response, then close without having said so
        CloseUnanswered,    // close without a byte
        CutInHeader,        // the status line, then close inside the next header line
    };
    struct Response {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        int delayMs = 0;           // answer this late
        qint64 contentLength = -1; // announced length; -1 announces the body's own
        Behaviour behaviour = Behaviour::Normal;
        // The behaviour only for a connection's later requests, as a server that drops a
        // kept-alive connection; the first request on a connection is answered normally.
        bool whenReused = false;
        QByteArray reason{}; // the status line's words; empty for the usual ones
    };
    struct Request {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        int connection = 0;                    // the connection's number, from 1 as accepted
        qint64 receivedMs = 0;                 // when it came, since the server started
    };

    explicit TestHttpServer(QObject* parent = nullptr);
    explicit TestHttpServer(const QSslConfiguration& tls, QObject* parent = nullptr);
    ~TestHttpServer() override;
    quint16 port() const { return m_server->serverPort(); }
    QString url(const QString& path) const;

    void route(const QByteArray& path, const Response& response) { m_routes[path] = response; }
    void route(const QByteArray& path, int status, const QByteArray& body);
    // Answers the path's first request with the first of `responses`, the next with the next,
    // and every one after the last with the last.
    void routeInTurn(const QByteArray& path, const QList<Response>& responses)
    {
        m_inTurn[path] = responses;
    }
    // A 200 answer of `body` that comes `delayMs` after the request.
    void routeLate(const QByteArray& path, const QByteArray& body, int delayMs);
    // Requests of `path` wait unanswered until release(path): a page that comes only once the
    // test has done what it must while the program waits for it.
    void hold(const QByteArray& path) { m_held.insert(path); }
    // Answers the requests of `path` held so far, and the later ones as they come.
    void release(const QByteArray& path);
    const QList<Request>& requests() const { return m_requests; }
    QList<QByteArray> requestedPaths() const;
    // Answers leave the connection open for the next request (HTTP/1.1's default).
    void setKeepAlive(bool on) { m_keepAlive = on; }
    int connectionCount() const { return m_connections; }

signals:
    void requestReceived(const QByteArray& path);

private:
    void listen();
    void accept();
    void readRequest(QTcpSocket* socket);
    void respond(QTcpSocket* socket, const Response& response, bool reused) const;

    struct Connection {
        int number = 0;
        int requests = 0;
        QByteArray pending; // bytes of a request not yet complete
    };
    struct Held {
        QPointer<QTcpSocket> socket; // gone when the client gave up meanwhile
        Response response;
        bool reused = false;
    };
    QSet<QByteArray> m_held;
    QHash<QByteArray, QList<Held>> m_waiting;
    QHash<QByteArray, Response> m_routes;
    QHash<QByteArray, QList<Response>> m_inTurn;
    QHash<QByteArray, int> m_answered; // requests of a path routed in turn, so far
    QElapsedTimer m_clock;
    QList<Request> m_requests;
    QHash<QTcpSocket*, Connection> m_open;
    int m_connections = 0;
    bool m_keepAlive = false;
    bool m_tls = false;
    std::unique_ptr<QTcpServer> m_server; // last: its sockets go before the state they use
};
