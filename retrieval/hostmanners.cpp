/*
 * Keeps, for each host, when its current wait ends and how many backoffs it has run up. busy sets
 * or lengthens the wait, served resets the backoff count, and the const methods work out from the
 * stored end what is left and how to word it. No timer runs: a wait is over once the caller's
 * nowMs reaches its end.
 */
#include "hostmanners.h"

#include <algorithm>

namespace {
// In tenths of a second, rounded up: a wait is never told shorter than it is.
QString secondsOf(qint64 ms)
{
    // Tenths below 10 s, whole seconds from there: never in a number's exponent form, which
    // an overlong Retry-After would otherwise be told in.
    const qint64 tenths = (std::max<qint64>(ms, 0) + 99) / 100;
    // Rounded up once more: 12340 ms is 124 tenths and reads 13.
    if (tenths >= 100)
        return QString::number((tenths + 9) / 10);
    return tenths % 10 == 0 ? QString::number(tenths / 10)
                            : QStringLiteral("%1.%2").arg(tenths / 10).arg(tenths % 10);
}
} // namespace

void HostManners::busy(const QString& host, const QString& answer, qint64 retryAfterMs,
                       qint64 nowMs, qint64 firstPauseMs, qint64 longestMs)
{
    Host& manners = m_hosts[host];
    const bool waiting = manners.waitEndMs > nowMs;
    qint64 wait = retryAfterMs;
    if (wait < 0) {
        if (!waiting)
            ++manners.backoffs;
        // With a first pause of 1000 and a longest of 60000, the waits run 1000, 2000, 4000 and so
        // on, and the seventh, 64000, is cut to 60000. The count can be 0 here when served reset
        // it during a wait, hence the lower clamp.
        wait = std::min(firstPauseMs << std::clamp(manners.backoffs - 1, 0, 30), longestMs);
    }
    const qint64 end = nowMs + wait;
    // The wait that ends later also keeps its own answer and asked flag.
    if (waiting && end <= manners.waitEndMs)
        return;
    manners.waitEndMs = end;
    manners.asked = retryAfterMs >= 0;
    manners.answer = answer;
}

void HostManners::served(const QString& host)
{
    const auto found = m_hosts.find(host);
    // Only the count is reset; a wait still running goes on.
    if (found != m_hosts.end())
        found->backoffs = 0;
}

qint64 HostManners::waitLeft(const QString& host, qint64 nowMs) const
{
    return std::max<qint64>(0, waitEnd(host) - nowMs);
}

qint64 HostManners::waitEnd(const QString& host) const
{
    const auto found = m_hosts.constFind(host);
    // A host known only through setOneAtATime also gives -1.
    return found != m_hosts.cend() ? found->waitEndMs : -1;
}

QString HostManners::answer(const QString& host) const
{
    return m_hosts.value(host).answer;
}

QString HostManners::waitSaid(const QString& host, qint64 nowMs, bool backoffToo) const
{
    const auto found = m_hosts.constFind(host);
    if (found == m_hosts.cend() || found->waitEndMs <= nowMs || (!found->asked && !backoffToo))
        return {};
    const QString left = secondsOf(found->waitEndMs - nowMs);
    return found->asked ? QStringLiteral(" and asked to wait %1 s more").arg(left)
                        : QStringLiteral("; it is left alone %1 s more").arg(left);
}

bool HostManners::oneAtATime(const QString& host) const
{
    const auto found = m_hosts.constFind(host);
    return found != m_hosts.cend() && found->oneAtATime;
}
