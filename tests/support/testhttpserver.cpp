#include "testhttpserver.h"

#include <QSslServer>
#include <QTcpSocket>
#include <QTimer>

TestHttpServer::TestHttpServer(QObject* parent)
    : QObject(parent), m_server(std::make_unique<QTcpServer>())
{
    listen();
}

TestHttpServer::TestHttpServer(const QSslConfiguration& tls, QObject* parent)
    : QObject(parent), m_tls(true)
{
    auto server = std::make_unique<QSslServer>();
    server->setSslConfiguration(tls);
    m_server = std::move(server);
    listen();
}

TestHttpServer::~TestHttpServer() = default;

void TestHttpServer::listen()
{
    // Emitted by both kinds once a connection is ready (for TLS: after the handshake).
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, &TestHttpServer::accept);
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        qFatal("test server: cannot listen on 127.0.0.1");
}

QString TestHttpServer::url(const QString& path) const
{
    return QStringLiteral("%1://127.0.0.1:%2%3")
        .arg(m_tls ? "https" : "http", QString::number(port()), path);
}

void TestHttpServer::route(const QByteArray& path, int status, const QByteArray& body)
{
    Response response;
    response.status = status;
    response.body = body;
    m_routes[path] = response;
}

QList<QByteArray> TestHttpServer::requestedPaths() const
{
    QList<QByteArray> paths;
    for (const Request& request : m_requests)
        paths.append(request.path);
    return paths;
}

void TestHttpServer::accept()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, this, [this, socket] { m_pending.remove(socket); });
    }
}

void TestHttpServer::readRequest(QTcpSocket* socket)
{
    QByteArray& buffer = m_pending[socket];
    buffer += socket->readAll();
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    buffer.clear();
    Request request;
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.path = first.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                   lines[i].mid(colon + 1).trimmed());
    }
    m_requests.append(request);
    emit requestReceived(request.path);

    Response response;
    if (m_routes.contains(request.path)) {
        response = m_routes.value(request.path);
    } else {
        response.status = 404;
        response.body = "not found";
    }
    if (response.delayMs > 0) {
        QTimer::singleShot(response.delayMs, socket,
                           [this, socket, response] { respond(socket, response); });
    } else {
        respond(socket, response);
    }
}

void TestHttpServer::respond(QTcpSocket* socket, const Response& response)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " " +
                      (response.status < 300    ? "OK"
                       : response.status < 400  ? "Moved"
                       : response.status == 404 ? "Not Found"
                                                : "Error") +
                      "\r\n";
    head += "Content-Length: " +
            QByteArray::number(response.contentLength >= 0 ? response.contentLength
                                                           : response.body.size()) +
            "\r\n";
    head += "Connection: close\r\n";
    for (const auto& header : response.headers)
        head += header.first + ": " + header.second + "\r\n";
    head += "\r\n";
    socket->write(head);
    const QByteArray half = response.body.left(response.body.size() / 2);
    switch (response.behaviour) {
    case Behaviour::Normal:
        socket->write(response.body);
        socket->disconnectFromHost();
        break;
    case Behaviour::CloseAfterHeaders:
        socket->flush();
        socket->disconnectFromHost();
        break;
    case Behaviour::ResetMidBody:
        socket->write(half);
        socket->flush();
        socket->abort();
        break;
    case Behaviour::StallAfterPart:
        socket->write(half);
        socket->flush();
        break;
    }
}
