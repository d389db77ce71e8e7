#pragma once

#include <QByteArray>
#include <QObject>
#include <QTcpServer>

class QTcpSocket;

// A server on 127.0.0.1 that answers every request with the same bytes, handed out in pieces
// at a set pace: the slow, dripping and oversized answers that a fetcher must bound. It counts
// the connections open at once. It runs on the test's own event loop.
class DripServer : public QObject {
    Q_OBJECT
public:
    struct Script {
        QByteArray bytes;     // the whole answer, headers included
        qsizetype piece = 0;  // bytes sent at a time; 0 sends all at once
        int intervalMs = 0;   // pause between pieces
        int firstDelayMs = 0; // pause before the first piece
    };
    explicit DripServer(const Script& script, QObject* parent = nullptr);
    ~DripServer() override;
    QString url(const QString& path) const;
    int requests() const { return m_requests; }
    int mostAtOnce() const { return m_mostAtOnce; }
    // Sent over and over after the script's bytes, for as long as the client reads: an
    // endless body.
    void setEndless(const QByteArray& piece) { m_endless = piece; }
    // Serves one connection at a time, as a single-worker server does: the others wait
    // unanswered, accepted by the system only, until it is done. A request whose client went
    // away while it waited is still worked on for the first delay, as such a server does.
    void setOneAtATime(bool on);
    // Bytes handed to the connections so far.
    qint64 sentBytes() const { return m_sent; }

    // A 200 answer of `body`, with `extraHeaders` (whole header lines) among its headers.
    static QByteArray answer(const QByteArray& body, const QByteArray& extraHeaders = {});

private:
    void accept();
    void begin(QTcpSocket* socket);
    void sendNext(QTcpSocket* socket, qsizetype offset);
    void sendEndless(QTcpSocket* socket);

    Script m_script;
    QTcpServer m_server;
    int m_requests = 0;
    int m_open = 0;
    int m_mostAtOnce = 0;
    QByteArray m_endless;
    bool m_oneAtATime = false;
    bool m_working = false; // one at a time: a request is worked on, its client there or not
    QTcpSocket* m_worker = nullptr; // the connection of that request, while it is open
    qint64 m_sent = 0;
};
