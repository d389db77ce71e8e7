#pragma once

#include <QHash>
#include <QString>

// What a run has learnt of each host (scheme, name and port) that changes how it is asked: one
// that answered 429 or 503 is asked nothing new until the time it asked for, or a backoff's;
// one whose requests time out while others of its requests wait in its queue is asked one
// request at a time. Times are on the fetcher's clock, in milliseconds. Kept for one run.
class HostManners {
public:
    // `host` answered 429 or 503, in the failure's words `answer`, asking for `retryAfterMs`
    // (-1: it did not say). It is left alone that long, or, when it did not say, for a pause
    // that starts at `firstPauseMs` and doubles, up to `longestMs`, for each such answer that
    // came after its last wait had ended (the answers to requests already under way meanwhile
    // do not double it). A wait running is never cut shorter.
    void busy(const QString& host, const QString& answer, qint64 retryAfterMs, qint64 nowMs,
              qint64 firstPauseMs, qint64 longestMs);
    // A page came from `host`: its next backoff begins again at the first pause.
    void served(const QString& host);
    // How much longer `host` is left alone (0 when it is not).
    qint64 waitLeft(const QString& host, qint64 nowMs) const;
    // When its wait ends; -1 when it never had one.
    qint64 waitEnd(const QString& host) const;
    // The answer that made it wait, in the failure's words.
    QString answer(const QString& host) const;
    // The wait still running, as said after the answer that asked for it (" and asked to wait
    // 28 s more"), or after a backoff ("; it is left alone 4 s more") when `backoffToo`; empty
    // when no such wait runs.
    QString waitSaid(const QString& host, qint64 nowMs, bool backoffToo) const;

    // From now on `host` is asked one request at a time: no more fetching ahead from it.
    void setOneAtATime(const QString& host) { m_hosts[host].oneAtATime = true; }
    bool oneAtATime(const QString& host) const;

    void clear() { m_hosts.clear(); }

private:
    struct Host {
        qint64 waitEndMs = -1;
        bool asked = false; // the wait is the one the host asked for (Retry-After)
        int backoffs = 0;   // backoff waits since the last page came
        QString answer;     // the answer that set the wait
        bool oneAtATime = false;
    };
    QHash<QString, Host> m_hosts;
};
