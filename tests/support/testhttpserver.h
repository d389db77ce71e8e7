#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTcpServer>

#include <memory>

class QSslConfiguration;
class QTcpSocket;

// A small HTTP/1.1 server on 127.0.0.1 for tests. Each path answers as set with route(); every
// request is logged. It runs on the test's own event loop. Given a TLS configuration it speaks
// https with that certificate.
class TestHttpServer : public QObject {
    Q_OBJECT
public:
    enum class Behaviour {
        Normal,            // status line, headers, body, then close
        CloseAfterHeaders, // the headers promise a body that never comes
        ResetMidBody,      // half the body, then a connection reset
        StallAfterPart,    // half the body, then silence until the client gives up
    };
    struct Response {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        int delayMs = 0;           // answer this late
        qint64 contentLength = -1; // announced length; -1 announces the body's own
        Behaviour behaviour = Behaviour::Normal;
    };
    struct Request {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // names in lower case
    };

    explicit TestHttpServer(QObject* parent = nullptr);
    explicit TestHttpServer(const QSslConfiguration& tls, QObject* parent = nullptr);
    ~TestHttpServer() override;
    quint16 port() const { return m_server->serverPort(); }
    QString url(const QString& path) const;

    void route(const QByteArray& path, const Response& response) { m_routes[path] = response; }
    void route(const QByteArray& path, int status, const QByteArray& body);
    const QList<Request>& requests() const { return m_requests; }
    QList<QByteArray> requestedPaths() const;

signals:
    void requestReceived(const QByteArray& path);

private:
    void listen();
    void accept();
    void readRequest(QTcpSocket* socket);
    void respond(QTcpSocket* socket, const Response& response);

    QHash<QByteArray, Response> m_routes;
    QList<Request> m_requests;
    QHash<QTcpSocket*, QByteArray> m_pending;
    bool m_tls = false;
    std::unique_ptr<QTcpServer> m_server; // last: its sockets go before the state they use
};
