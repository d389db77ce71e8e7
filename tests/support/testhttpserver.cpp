/*
 * Accepts connections on a free local port, reads each request up to its blank line, logs it, and
 * picks the answer set for its path. The answer then goes out at once, after a delay, or on
 * release() if the path is held. respond() writes it for all three, misbehaving as the response
 * asks. Everything is driven by signals, so the test's event loop must run for any answer to come.
 */
#include "testhttpserver.h"

#include <QSslServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

TestHttpServer::TestHttpServer(QObject* parent)
    : QObject(parent), m_server(std::make_unique<QTcpServer>())
{
    listen();
}

TestHttpServer::TestHttpServer(const QSslConfiguration& tls, QObject* parent)
    : QObject(parent), m_tls(true)
{
    // The configuration is set while the pointer still has the TLS type, and before listen() lets
    // a client in.
    auto server = std::make_unique<QSslServer>();
    server->setSslConfiguration(tls);
    m_server = std::move(server);
    listen();
}

TestHttpServer::~TestHttpServer() = default;

void TestHttpServer::listen()
{
    m_clock.start();
    // Emitted by both kinds once a connection is ready (for TLS: after the handshake).
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, &TestHttpServer::accept);
    // Port 0 lets the system choose a free one, so tests can run side by side; url() and port()
    // tell which it was.
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        qFatal("test server: cannot listen on 127.0.0.1");
}

QString TestHttpServer::url(const QString& path) const
{
    // The three values go in with one arg() call, so a path such as "/a%20b" is not searched for
    // place markers. The path brings its own leading slash.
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

void TestHttpServer::routeLate(const QByteArray& path, const QByteArray& body, int delayMs)
{
    Response response;
    response.body = body;
    response.delayMs = delayMs;
    m_routes[path] = response;
}

void TestHttpServer::release(const QByteArray& path)
{
    // The hold is lifted first, so later requests are answered as they come. Those waiting get the
    // response picked on their arrival, whatever route() has set since, and without its delayMs.
    m_held.remove(path);
    for (const Held& held : m_waiting.take(path)) {
        if (held.socket)
            respond(held.socket, held.response, held.reused);
    }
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
    // One signal may stand for several waiting connections, so all are taken.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        m_open[socket].number = ++m_connections;
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // The socket is only a key here, never used as an object. Dropping the entry keeps a later
        // socket at the same address from inheriting its counts.
        connect(socket, &QObject::destroyed, this, [this, socket] { m_open.remove(socket); });
    }
}

void TestHttpServer::readRequest(QTcpSocket* socket)
{
    // One request at a time: clients send the next only after the answer (no pipelining).
    Connection& connection = m_open[socket];
    // A header may come in several pieces; they gather here until the blank line is in.
    connection.pending += socket->readAll();
    const qsizetype headerEnd = connection.pending.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    const QList<QByteArray> lines = connection.pending.left(headerEnd).split('\n');
    connection.pending.clear();
    // False for a connection's first request, true from its second on; respond() needs it for
    // whenReused.
    const bool reused = ++connection.requests > 1;
    Request request;
    request.connection = connection.number;
    request.receivedMs = m_clock.elapsed();
    // value() gives an empty string for a missing part, so a malformed request line is logged with
    // an empty method or path and does not crash.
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
    // Sent before the answer is looked up, so a directly connected slot can still set the route or
    // hold the path for this very request.
    emit requestReceived(request.path);

    Response response;
    // Answers in turn win over a plain route of the same path.
    if (const auto inTurn = m_inTurn.constFind(request.path); inTurn != m_inTurn.cend()) {
        int& answered = m_answered[request.path];
        // With two responses, the requests get indexes 0, 1, 1, 1 and so on. The list must hold at
        // least one.
        response = inTurn->at(std::min<qsizetype>(answered++, inTurn->size() - 1));
    } else if (m_routes.contains(request.path)) {
        response = m_routes.value(request.path);
    } else {
        response.status = 404;
        response.body = "not found";
    }
    if (m_held.contains(request.path)) {
        m_waiting[request.path].append({socket, response, reused});
    } else if (response.delayMs > 0) {
        // The socket is the timer's context: if it is destroyed during the delay, the answer is
        // dropped with it.
        QTimer::singleShot(response.delayMs, socket,
                           [this, socket, response, reused] { respond(socket, response, reused); });
    } else {
        respond(socket, response, reused);
    }
}

void TestHttpServer::respond(QTcpSocket* socket, const Response& response, bool reused) const
{
    // With whenReused set, a connection's first request is answered normally and the fault waits
    // for the second.
    const Behaviour behaviour =
        response.whenReused && !reused ? Behaviour::Normal : response.behaviour;
    if (behaviour == Behaviour::CloseUnanswered) {
        socket->disconnectFromHost();
        return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " " +
                      (!response.reason.isEmpty() ? response.reason
                       : response.status < 300    ? QByteArray("OK")
                       : response.status < 400    ? QByteArray("Moved")
                       : response.status == 404   ? QByteArray("Not Found")
                                                  : QByteArray("Error")) +
                      "\r\n";
    // A contentLength of 0 or more is announced even if the body differs: 100 with a 40-byte body
    // leaves the client waiting for 60.
    head += "Content-Length: " +
            QByteArray::number(response.contentLength >= 0 ? response.contentLength
                                                           : response.body.size()) +
            "\r\n";
    if (!m_keepAlive)
        head += "Connection: close\r\n";
    for (const auto& header : response.headers)
        head += header.first + ": " + header.second + "\r\n";
    head += "\r\n";
    // For "HTTP/1.1 200 OK" that is 15 bytes, 2 for the line end and 5 more, so the client last
    // sees "Conte".
    if (behaviour == Behaviour::CutInHeader) {
        // The status line whole, the next header line cut off after a few bytes.
        socket->write(head.left(head.indexOf("\r\n") + 2 + 5));
        socket->flush();
        socket->disconnectFromHost();
        return;
    }
    socket->write(head);
    // Rounded down: 2 bytes of a 5-byte body, while the header still announces the full length.
    const QByteArray half = response.body.left(response.body.size() / 2);
    switch (behaviour) {
    case Behaviour::Normal:
        socket->write(response.body);
        if (!m_keepAlive)
            socket->disconnectFromHost();
        break;
    case Behaviour::CloseAfterResponse:
        socket->write(response.body);
        socket->disconnectFromHost();
        break;
    case Behaviour::CloseAfterHeaders:
        socket->flush();
        socket->disconnectFromHost();
        break;
    case Behaviour::ResetMidBody:
        socket->write(half);
        // abort() throws away what is still buffered, so the half is pushed to the system first.
        socket->flush();
        socket->abort();
        break;
    case Behaviour::StallAfterPart:
        socket->write(half);
        socket->flush();
        // The socket stays open on purpose, so that the client's own timeout has to end it.
        break;
    case Behaviour::CloseUnanswered:
    case Behaviour::CutInHeader:
        break; // answered above
    }
}
