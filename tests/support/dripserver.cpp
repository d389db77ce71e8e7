#include "dripserver.h"

#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <utility>

DripServer::DripServer(const Script& script, QObject* parent) : QObject(parent), m_script(script)
{
    connect(&m_server, &QTcpServer::newConnection, this, &DripServer::accept);
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        qFatal("drip server: cannot listen on 127.0.0.1");
}

DripServer::~DripServer()
{
    m_server.close();
}

QString DripServer::url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
}

QByteArray DripServer::answer(const QByteArray& body, const QByteArray& extraHeaders)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
}

void DripServer::setOneAtATime(bool on)
{
    m_oneAtATime = on;
    // Qt takes at most this many from the system before one is asked for.
    m_server.setMaxPendingConnections(on ? 1 : 30);
}

void DripServer::accept()
{
    while (!(m_oneAtATime && (m_open > 0 || m_working))) {
        QTcpSocket* socket = m_server.nextPendingConnection();
        if (!socket)
            break;
        m_mostAtOnce = std::max(m_mostAtOnce, ++m_open);
        const auto gone = [this, socket] {
            --m_open;
            if (m_worker == socket)
                m_worker = nullptr;
            socket->deleteLater();
            if (m_oneAtATime)
                QTimer::singleShot(0, this, &DripServer::accept);
        };
        connect(socket, &QTcpSocket::disconnected, this, gone);
        // One request per connection: the answers say Connection: close.
        auto request = std::make_shared<QByteArray>();
        const auto read = [this, socket, request] {
            if (request->contains("\r\n\r\n")) {
                socket->readAll();
                return;
            }
            *request += socket->readAll();
            if (!request->contains("\r\n\r\n"))
                return;
            ++m_requests;
            begin(socket);
        };
        connect(socket, &QTcpSocket::readyRead, this, read);
        // A connection that waited for its turn has sent its request, or gone, meanwhile. A
        // single worker still works on the request a client that went away left behind.
        if (socket->state() != QAbstractSocket::ConnectedState) {
            if (m_oneAtATime && socket->bytesAvailable() > 0)
                read();
            gone();
        } else if (socket->bytesAvailable() > 0)
            read();
    }
}

void DripServer::begin(QTcpSocket* socket)
{
    if (!m_oneAtATime) {
        QTimer::singleShot(m_script.firstDelayMs, socket, [this, socket] { sendNext(socket, 0); });
        return;
    }
    // The worker is busy for the whole delay, whether or not the client waits for it.
    m_working = true;
    m_worker = socket;
    QTimer::singleShot(m_script.firstDelayMs, this, [this] {
        m_working = false;
        QTcpSocket* client = std::exchange(m_worker, nullptr);
        if (client && client->state() == QAbstractSocket::ConnectedState)
            sendNext(client, 0);
        else
            QTimer::singleShot(0, this, &DripServer::accept);
    });
}

void DripServer::sendNext(QTcpSocket* socket, qsizetype offset)
{
    const qsizetype piece = m_script.piece > 0 ? m_script.piece : m_script.bytes.size();
    m_sent += socket->write(m_script.bytes.mid(offset, piece));
    offset += piece;
    if (offset >= m_script.bytes.size()) {
        if (m_endless.isEmpty()) {
            socket->disconnectFromHost();
            return;
        }
        // Topped up as the client reads, so that only a reading client is sent more.
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { sendEndless(socket); });
        sendEndless(socket);
        return;
    }
    QTimer::singleShot(m_script.intervalMs, socket,
                       [this, socket, offset] { sendNext(socket, offset); });
}

void DripServer::sendEndless(QTcpSocket* socket)
{
    while (socket->state() == QAbstractSocket::ConnectedState &&
           socket->bytesToWrite() < 4 * m_endless.size())
        m_sent += socket->write(m_endless);
}
