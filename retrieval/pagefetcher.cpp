#include "pagefetcher.h"

#include "pagebody.h"
#include "siteaddress.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <algorithm>
#include <mutex>
#include <sys/resource.h>
#include <unistd.h>

namespace {
// The soft limit on open files is raised toward the hard one, as servers do, capped so that a
// machine without a hard limit still bounds the program.
void raiseDescriptorLimit()
{
    constexpr rlim_t cap = 8192;
    struct rlimit files {};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= cap)
        return;
    const rlim_t wanted = files.rlim_max == RLIM_INFINITY ? cap : std::min(files.rlim_max, cap);
    if (wanted > files.rlim_cur) {
        files.rlim_cur = wanted;
        setrlimit(RLIMIT_NOFILE, &files);
    }
}
} // namespace

PageFetcher::PageFetcher(QObject* parent)
    : QObject(parent), m_limits(limitsFromEnvironment()), m_retry(retryLimitsFromEnvironment())
{
    static std::once_flag raised;
    std::call_once(raised, raiseDescriptorLimit);
    m_clock.start();
    m_retryTimer.setSingleShot(true);
    m_retryTimer.setTimerType(Qt::PreciseTimer); // never before the time a server asked for
    connect(&m_retryTimer, &QTimer::timeout, this, [this] {
        if (m_retrySerial != m_serial || !m_current || m_current->transfer)
            return;
        // What is on its way ahead from its server goes on: given up, it would only be asked
        // for again, and the server would work on it twice.
        emit retryBegun();
        if (m_retrySerial != m_serial || !m_current || m_current->transfer)
            return; // a receiver asked for another document meanwhile
        startTurnTry(*m_current);
        schedulePump();
    });
    m_mannersTimer.setSingleShot(true);
    m_mannersTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_mannersTimer, &QTimer::timeout, this, &PageFetcher::schedulePump);
    // Fetched pages are copied, not kept: no cookies or cache. Proxies come from http_proxy,
    // https_proxy, all_proxy and no_proxy, which libcurl reads itself.
    //
    // Under an address-space limit, pages held ahead in memory take a share of what is left.
    struct rlimit space {};
    if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) {
        QFile statm(QStringLiteral("/proc/self/statm"));
        qint64 used = 0;
        if (statm.open(QIODevice::ReadOnly))
            used = statm.readLine().split(' ').value(0).toLongLong() * sysconf(_SC_PAGESIZE);
        const qint64 left = qint64(space.rlim_cur) - used;
        m_aheadMemory = std::clamp<qint64>(left / 4, 0, DefaultAheadMemory);
    }
}

PageFetcher::~PageFetcher()
{
    dropAll();
    m_dropped.purge();
}

PageFetcher::Entry::~Entry()
{
    fetcher.leaveAhead(*this);
    fetcher.dropTransfer(*this);
}

void PageFetcher::dropTransfer(Entry& entry)
{
    leaveAhead(entry);
    if (!entry.transfer)
        return;
    // Given up for the bounds, not a try of the record's: its time begins at its next request.
    if (entry.tries.failed == 0)
        entry.firstRequestMs = -1;
    entry.transfer->cancel(); // its page, memory and stage, goes now
    m_dropped.add(std::move(entry.transfer));
}

void PageFetcher::leaveAhead(Entry& entry)
{
    if (entry.admitted > 0)
        m_aheadFull = false; // room again
    m_heldAhead -= entry.admitted;
    m_memoryAhead -= entry.inMemory;
    entry.admitted = 0;
    entry.inMemory = 0;
}

bool PageFetcher::admit(Entry& entry, qint64 bytes)
{
    if (m_current.get() == &entry)
        return true; // the record at its turn is never held back
    const qint64 after = entry.admitted + bytes;
    // A page stays in memory up to the body's limit, then all of it goes to disk.
    const bool inMemory = after <= PageBody::MemoryLimit;
    const qint64 memory = inMemory ? m_memoryAhead + bytes : m_memoryAhead - entry.inMemory;
    if (m_heldAhead + bytes > m_aheadBytes || (inMemory && memory > m_aheadMemory))
        return false;
    m_heldAhead += bytes;
    m_memoryAhead = memory;
    entry.admitted = after;
    entry.inMemory = inMemory ? entry.inMemory + bytes : 0;
    return true;
}

void PageFetcher::dropAhead(const std::function<bool(const Entry&)>& which)
{
    for (const auto& entry : m_ahead) {
        if (entry->transfer && (!which || which(*entry)))
            dropTransfer(*entry);
    }
}

bool PageFetcher::releaseAheadSpace()
{
    m_aheadStopped = true;
    bool released = false;
    dropAhead([&released](const Entry& entry) {
        const bool disk = entry.transfer->holdsDisk() || entry.transfer->ranOutOfSpace();
        released = released || disk;
        return disk;
    });
    return released;
}

bool PageFetcher::yieldSpace()
{
    return releaseAheadSpace();
}

int PageFetcher::descriptorShare()
{
    if (m_descriptorShare >= 0)
        return m_descriptorShare;
    // Half of what the limit leaves, some kept back for the output files and the list; each
    // transfer ahead holds a socket, and a stage once its page is large.
    struct rlimit files {};
    qint64 limit = 1024;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        limit = qint64(files.rlim_cur);
    const qint64 open = std::max<qint64>(0, QDir(QStringLiteral("/proc/self/fd")).count() - 2);
    m_descriptorShare =
        int(std::clamp<qint64>((limit - open - 16) / 2, 0, qint64{4} * MaximumAhead));
    return m_descriptorShare;
}

namespace {
// The positive numbers PAGELARK_TEST_LIMITS sets, by name.
QHash<QByteArray, qint64> testLimits()
{
    QHash<QByteArray, qint64> limits;
    const QByteArray setting = qgetenv("PAGELARK_TEST_LIMITS");
    for (const QByteArray& item : setting.split(',')) {
        const qsizetype equals = item.indexOf('=');
        if (equals < 0)
            continue;
        bool ok = false;
        const qint64 value = item.mid(equals + 1).trimmed().toLongLong(&ok);
        if (ok && value > 0)
            limits.insert(item.left(equals).trimmed(), value);
    }
    return limits;
}

int milliseconds(qint64 value)
{
    return int(std::min<qint64>(value, 1 << 30));
}
} // namespace

CurlTransfer::Limits PageFetcher::limitsFromEnvironment()
{
    CurlTransfer::Limits limits;
    const QHash<QByteArray, qint64> set = testLimits();
    limits.inactivityMs = milliseconds(set.value("inactivity-ms", limits.inactivityMs));
    limits.speedWindowMs = milliseconds(set.value("speed-window-ms", limits.speedWindowMs));
    limits.speedFloor = set.value("speed-floor", limits.speedFloor);
    limits.recordMs = milliseconds(set.value("record-ms", limits.recordMs));
    limits.pageSizeLimit = set.value("page-size-limit", limits.pageSizeLimit);
    return limits;
}

PageFetcher::RetryLimits PageFetcher::retryLimitsFromEnvironment()
{
    RetryLimits limits;
    const QHash<QByteArray, qint64> set = testLimits();
    limits.firstPauseMs = milliseconds(set.value("retry-pause-ms", limits.firstPauseMs));
    limits.budgetMs = milliseconds(set.value("retry-budget-ms", limits.budgetMs));
    return limits;
}

QString PageFetcher::check(const QString& address, QByteArray* encoded, QString* server)
{
    // The run's check is the tool's: an address the list may hold is one that can be fetched.
    QString problem = SiteAddress::problem(address);
    if (!problem.isEmpty())
        return problem;
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    *encoded = url.toEncoded();
    if (server)
        *server = scheme + QLatin1String("://") + url.host().toLower() + QLatin1Char(':') +
                  QString::number(url.port(scheme == QLatin1String("https") ? 443 : 80));
    return {};
}

bool PageFetcher::request(const QString& address, qint64 key, bool strip, const QByteArray& outFile,
                          const QByteArray& condition)
{
    m_page.reset();
    m_error.clear();
    m_httpStatus = 0;
    m_notModified = false;
    m_etag.clear();
    m_lastModified.clear();
    const quint64 serial = ++m_serial;
    m_retryTimer.stop();
    m_current.reset();
    m_aheadFull = false; // a turn has passed: room is looked for again
    // A page fetched ahead for this record is taken if it is what the record asks for now;
    // pages fetched ahead for records before it are for records deleted since.
    const auto ahead = std::find_if(m_ahead.begin(), m_ahead.end(),
                                    [key](const auto& entry) { return entry->key == key; });
    if (key >= 0 && ahead != m_ahead.end()) {
        if ((*ahead)->asks(address, strip, condition)) {
            m_current = std::move(*ahead);
            leaveAhead(*m_current);
        }
        for (auto gone = m_ahead.begin(); gone != ahead + 1; ++gone)
            m_aheadKeys.remove(*gone ? (*gone)->key : key);
        m_ahead.erase(m_ahead.begin(), ahead + 1);
    }
    const bool hadCome = m_current && m_current->transfer && m_current->transfer->isFinished();
    if (!m_current) {
        m_current = std::make_unique<Entry>(*this);
        m_current->key = key;
        m_current->address = address;
        m_current->strip = strip;
        m_current->outFile = outFile;
        m_current->condition = condition;
    }
    // Queued, so that the begin event and everything after it arrive through the event loop.
    QMetaObject::invokeMethod(
        this, [this, serial] { start(serial); }, Qt::QueuedConnection);
    return hadCome;
}

void PageFetcher::start(quint64 serial)
{
    if (serial != m_serial)
        return;
    emit retrievalBegun();
    if (serial != m_serial || !m_current)
        return; // a receiver asked for another document meanwhile

    Entry& entry = *m_current;
    entry.turnMs = m_clock.elapsed();
    // A page that failed ahead has waited for its turn with nothing asked: not its time.
    if (!entry.transfer && entry.firstRequestMs >= 0 && entry.tries.lastEndedMs >= 0)
        entry.firstRequestMs += entry.turnMs - entry.tries.lastEndedMs;
    if (!entry.transfer) {
        const QString error = check(entry.address, &entry.encoded, &entry.server);
        if (!error.isEmpty())
            return endWithError(error, serial);
        if (heldByServer(entry, serial)) {
            schedulePump();
            return;
        }
        if (entry.tries.failed > 0 && FetchFailure::ofServer(entry.tries.kind)) {
            // It failed ahead for its server's sake: that was its first try.
            if (!tryAgain(entry, false))
                endCurrent();
            schedulePump();
            return;
        }
        startTurnTry(entry);
    }
    if (entry.transfer && entry.transfer->isFinished())
        currentFinished();
    schedulePump();
}

bool PageFetcher::heldByServer(Entry& entry, quint64 serial)
{
    const qint64 now = m_clock.elapsed();
    const qint64 left = m_manners.waitLeft(entry.server, now);
    if (left <= 0)
        return false;
    const auto failed = m_failedServers.constFind(entry.server);
    const bool oneTry = failed != m_failedServers.cend() && *failed != entry.key;
    if (entry.tries.failed > 0 && FetchFailure::ofServer(entry.tries.kind)) {
        if (!oneTry)
            return false; // tried again after a pause that waits for its server's (nextPause)
        // Its try ahead was its one try.
        endCurrent(true);
        return true;
    }
    if (oneTry || left > m_retry.budgetMs) {
        endWithError(QStringLiteral("not asked: ") + m_manners.answer(entry.server) +
                         m_manners.waitSaid(entry.server, now, true),
                     serial);
        return true;
    }
    // Its first try waits for the server's wait, as a pause before a try again would.
    m_retrySerial = m_serial;
    m_retryTimer.start(int(std::min<qint64>(left, 1 << 30)));
    emit retryWaiting(left, 1, m_manners.answer(entry.server));
    return true;
}

int PageFetcher::underWayAheadTo(const QString& server) const
{
    int underWay = 0;
    for (const auto& other : m_ahead)
        underWay += other->server == server && other->transfer && other->transfer->isActive();
    return underWay;
}

void PageFetcher::noteAnswer(const Entry& entry)
{
    const CurlTransfer& transfer = *entry.transfer;
    const long status = transfer.httpStatus();
    if (status == 0)
        return;
    m_answeredServers.insert(entry.server);
    // The server works through its requests: those ahead that have had nothing from it yet
    // wait in its queue, not in silence, and their time-outs count from its answer.
    for (const auto& other : m_ahead) {
        if (other.get() != &entry && other->server == entry.server && other->transfer)
            other->transfer->waitsInQueue();
    }
    if (status == 429 || status == 503)
        m_manners.busy(entry.server, transfer.errorString(), transfer.retryAfterMs(),
                       m_clock.elapsed(), m_retry.firstPauseMs, m_retry.budgetMs);
    else if (transfer.failure() == FetchFailure::None)
        m_manners.served(entry.server);
}

void PageFetcher::startTurnTry(Entry& entry)
{
    entry.waitsForServer = false;
    if (m_manners.oneAtATime(entry.server)) {
        // The requests under way may be in the server's queue, and a request given up stays
        // there: this one is sent once they have ended, not behind them.
        if (underWayAheadTo(entry.server) > 0) {
            entry.waitsForServer = true; // started from pump() once they have
            return;
        }
        return startTransfer(entry);
    }
    // The turn must not wait for a connection that transfers ahead hold: the last of them on
    // its server gives way, and is fetched again later.
    Entry* last = nullptr;
    int onServer = 0;
    for (const auto& other : m_ahead) {
        if (other->server == entry.server && other->transfer && other->transfer->isActive()) {
            ++onServer;
            last = other.get();
        }
    }
    if (last && onServer >= MaximumPerServer)
        dropTransfer(*last);
    startTransfer(entry);
}

void PageFetcher::startTransfer(Entry& entry)
{
    entry.transfer = std::make_unique<CurlTransfer>(m_pool, m_limits);
    entry.beganAhead = m_current.get() != &entry;
    const qint64 now = m_clock.elapsed();
    if (entry.firstRequestMs < 0)
        entry.firstRequestMs = now;
    entry.transfer->setTimeSpent(now - entry.firstRequestMs);
    Entry* self = &entry;
    entry.transfer->setAdmission([this, self](qint64 bytes) { return admit(*self, bytes); });
    entry.transfer->setCondition(entry.condition);
    connect(entry.transfer.get(), &CurlTransfer::finished, this, [this, self] {
        if (m_current.get() == self)
            return currentFinished();
        aheadFinished(*self);
    });
    entry.transfer->start(entry.encoded, std::make_unique<PageBody>(entry.strip, entry.outFile));
}

void PageFetcher::aheadFinished(Entry& entry)
{
    const FetchFailure::Kind kind = entry.transfer->failure();
    noteAnswer(entry);
    if (FetchFailure::mayPass(kind) &&
        !(FetchFailure::ofServer(kind) && m_failedServers.contains(entry.server))) {
        // No failure of its record's: it is fetched again at its turn, the try counted.
        if (kind != FetchFailure::Held)
            noteFailedTry(entry, false);
        dropTransfer(entry);
        switch (kind) {
        case FetchFailure::Held:
            // Over the bounds: nothing more starts ahead until bytes held ahead are let go of,
            // and this page waits for its turn.
            entry.heldBack = true;
            m_aheadFull = true;
            break;
        case FetchFailure::NoSpace:
            m_aheadStopped = true; // one page at a time needs only the room it always needed
            break;
        case FetchFailure::NoMemory:
            m_aheadStopped = true;
            dropAhead();
            break;
        case FetchFailure::NoDescriptor:
            m_descriptorShare = std::max(1, transfersUnderWay() / 2);
            break;
        case FetchFailure::TimedOut: {
            // A slow or overloaded server: one request at a time, its records at their turns.
            const QString server = entry.server;
            m_manners.setOneAtATime(server);
            if (m_timingOutServer)
                break; // one of those below
            // Its other transfers that have waited as long time out with it, their tries
            // counted, whichever of them was checked first. The others go on: given up, they
            // would stay in the server's queue all the same, ahead of the tries at the turns.
            m_timingOutServer = true;
            for (const auto& other : m_ahead) {
                if (other.get() != &entry && other->server == server && other->transfer)
                    other->transfer->timeOutIfIdle();
            }
            m_timingOutServer = false;
            break;
        }
        default:
            break;
        }
    }
    schedulePump();
}

void PageFetcher::noteFailedTry(Entry& entry, bool atTurn)
{
    const CurlTransfer& transfer = *entry.transfer;
    Entry::Tries& tries = entry.tries;
    const qint64 now = m_clock.elapsed();
    ++tries.failed;
    if (tries.firstEndedMs < 0)
        tries.firstEndedMs = now;
    tries.lastEndedMs = now;
    tries.kind = transfer.failure();
    tries.error = transfer.errorString();
    tries.status = transfer.httpStatus();
    tries.retryAfterMs = transfer.retryAfterMs();
    // A transfer begun ahead may have timed out waiting behind the others: that is the time-out
    // ahead, whenever it came.
    if (tries.kind == FetchFailure::TimedOut) {
        if (atTurn && !entry.beganAhead)
            tries.timedOutAtTurn = true;
        else
            tries.timedOutAhead = true;
    }
}

bool PageFetcher::tryAgain(Entry& entry, bool atTurn)
{
    const FetchFailure::Kind kind = entry.tries.kind;
    if (!FetchFailure::mayPass(kind))
        return false;
    if (!FetchFailure::ofServer(kind)) {
        // The disk, descriptors or memory: fetched once more, alone.
        if (entry.alone)
            return false;
        if (kind == FetchFailure::NoSpace) {
            // The disk is full of pages fetched ahead: their space is this record's.
            if (!releaseAheadSpace() && !entry.beganAhead)
                return false;
        } else {
            // Everything ahead gives way.
            dropAhead();
            if (kind == FetchFailure::NoMemory)
                m_aheadStopped = true;
        }
        entry.alone = true;
        dropTransfer(entry);
        startTransfer(entry);
        return true;
    }
    if (entry.encoded.startsWith("file:"))
        return false; // no server to wait for
    const QString server = entry.server;
    // A time-out that may have been a wait in the server's queue, behind its other requests:
    // from now on it is asked one request at a time, its records at their turns.
    if (kind == FetchFailure::TimedOut && atTurn &&
        (entry.beganAhead || underWayAheadTo(server) > 0))
        m_manners.setOneAtATime(server);
    // A server that fails a try begun at a record's turn gets one try for its later records;
    // a try begun ahead may only have waited behind the others.
    if (atTurn && !entry.beganAhead &&
        (kind == FetchFailure::TimedOut || kind == FetchFailure::Refused) &&
        !m_failedServers.contains(server))
        m_failedServers.insert(server, entry.key);
    const auto failed = m_failedServers.constFind(server);
    if (failed != m_failedServers.cend() && *failed != entry.key)
        return false;
    if (entry.tries.timedOutAhead && entry.tries.timedOutAtTurn)
        return false; // it waited its time twice: a third would only make the run longer
    const qint64 pause = nextPause(entry);
    if (pause < 0) {
        // A server that still asks to be left alone once a record's budget is spent: its later
        // records get one try each, as a silent server's do.
        if (entry.tries.status == 429 || entry.tries.status == 503)
            m_failedServers.insert(server, entry.key);
        return false;
    }
    entry.alone = true;
    dropTransfer(entry);
    m_retrySerial = m_serial;
    m_retryTimer.start(int(std::min<qint64>(pause, 1 << 30)));
    emit retryWaiting(pause, entry.tries.failed + 1, entry.tries.error);
    return true;
}

qint64 PageFetcher::nextPause(const Entry& entry) const
{
    const Entry::Tries& tries = entry.tries;
    qint64 pause = qint64(m_retry.firstPauseMs) << std::clamp(tries.failed - 1, 0, 30);
    pause = std::max(pause, tries.retryAfterMs); // as long as the server asks, within the budget
    if (tries.kind == FetchFailure::Refused && !m_answeredServers.contains(entry.server)) {
        // Nothing has listened there in this run: one more try, after time for a restart.
        if (tries.failed >= RefusedTries)
            return -1;
        pause = std::min(m_retry.refusedPauseMs, m_retry.budgetMs);
    }
    // Never before the whole server's wait has ended.
    const qint64 at = std::max(tries.lastEndedMs + pause, m_manners.waitEnd(entry.server));
    if (at - std::max(tries.firstEndedMs, entry.turnMs) > m_retry.budgetMs)
        return -1;
    if (entry.firstRequestMs >= 0 && at >= entry.firstRequestMs + m_limits.recordMs)
        return -1; // the record's whole time would be up
    return std::max<qint64>(0, at - m_clock.elapsed());
}

void PageFetcher::currentFinished()
{
    Entry& entry = *m_current;
    noteAnswer(entry);
    if (entry.transfer->failure() == FetchFailure::None) {
        m_failedServers.remove(entry.server); // it answers again
    } else {
        noteFailedTry(entry, true);
        if (tryAgain(entry, true))
            return;
    }
    endCurrent();
}

void PageFetcher::endCurrent(bool sayBackoff)
{
    m_retryTimer.stop();
    const std::unique_ptr<Entry> entry = std::move(m_current);
    const CurlTransfer* transfer = entry->transfer.get();
    if (transfer && transfer->failure() == FetchFailure::None) {
        m_httpStatus = transfer->httpStatus();
        m_notModified = transfer->notModified();
        m_etag = transfer->etag();
        m_lastModified = transfer->lastModified();
        m_page = entry->transfer->takeBody();
    } else {
        m_error = entry->tries.error;
        m_httpStatus = entry->tries.status;
        // Why it is not tried again: its server still asks to be left alone.
        if (m_httpStatus == 429 || m_httpStatus == 503)
            m_error += m_manners.waitSaid(entry->server, m_clock.elapsed(), sayBackoff);
        if (entry->tries.failed > 1)
            m_error += QStringLiteral(" (%1 tries)").arg(entry->tries.failed);
    }
    emit retrievalEnded();
    schedulePump();
}

void PageFetcher::endWithError(const QString& reason, quint64 serial)
{
    if (serial != m_serial)
        return;
    m_current.reset();
    m_page.reset();
    m_error = reason;
    emit retrievalEnded();
}

bool PageFetcher::hasCome(qint64 key, const QString& address, bool strip,
                          const QByteArray& condition) const
{
    for (const auto& entry : m_ahead) {
        if (entry && entry->key == key)
            return entry->asks(address, strip, condition) && entry->transfer &&
                   entry->transfer->isFinished() && entry->transfer->errorString().isEmpty();
    }
    return false;
}

void PageFetcher::fetchAhead(const Upcoming& next)
{
    if (aheadRoom() <= 0 || m_aheadKeys.contains(next.key))
        return;
    auto entry = std::make_unique<Entry>(*this);
    if (!check(next.address, &entry->encoded, &entry->server).isEmpty() ||
        entry->encoded.startsWith("file:"))
        return; // read, or failed, at its turn
    entry->key = next.key;
    entry->address = next.address;
    entry->strip = next.strip;
    entry->outFile = next.outFile;
    entry->condition = next.condition;
    m_aheadKeys.insert(next.key);
    m_ahead.push_back(std::move(entry));
    schedulePump();
}

void PageFetcher::dropAll()
{
    ++m_serial;
    m_retryTimer.stop();
    m_aheadStopped = false;
    m_aheadFull = false;
    m_descriptorShare = -1;
    m_mannersTimer.stop();
    m_manners.clear();
    m_failedServers.clear();
    m_answeredServers.clear();
    m_current.reset();
    m_ahead.clear();
    m_aheadKeys.clear();
    m_page.reset();
}

void PageFetcher::schedulePump()
{
    if (m_pumpQueued)
        return;
    m_pumpQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_pumpQueued = false;
            pump();
        },
        Qt::QueuedConnection);
}

void PageFetcher::pump()
{
    // The record at its turn, waiting for its server's other requests to end, goes first.
    if (m_current && m_current->waitsForServer && !m_current->transfer && !m_retryTimer.isActive())
        startTurnTry(*m_current);
    if (m_aheadStopped)
        return; // each page is fetched at its turn now
    if (m_current && m_current->alone && m_current->transfer && m_current->transfer->isActive())
        return; // fetched again alone: nothing ahead meanwhile
    // Earlier records first; a server at its bound lets later records of other servers go.
    int underWay = 0;
    int descriptors = 0;
    QHash<QString, int> perServer;
    const auto count = [&](const Entry& entry) {
        if (!entry.transfer)
            return;
        if (entry.transfer->isActive()) {
            ++underWay;
            ++descriptors;
            ++perServer[entry.server];
        }
        descriptors += entry.transfer->holdsDisk();
    };
    if (m_current)
        count(*m_current);
    for (const auto& entry : m_ahead)
        count(*entry);
    const int share = descriptorShare();
    const qint64 now = m_clock.elapsed();
    qint64 soonest = -1; // the first end of a wait that records ahead wait for
    // The record at its turn that waits for its server's wait is asked for before the server's
    // records ahead.
    const bool turnWaitsForServer = m_current && !m_current->transfer && m_retryTimer.isActive() &&
                                    m_manners.waitEnd(m_current->server) >= 0;
    for (const auto& entry : m_ahead) {
        if (m_heldAhead >= m_aheadBytes || m_memoryAhead >= m_aheadMemory)
            break;
        if (m_aheadFull || underWay >= MaximumTransfers || descriptors + 2 > share)
            break;
        // A page that failed ahead waits for its turn: no server is asked again and again.
        if (entry->transfer || entry->heldBack || entry->tries.failed > 0 ||
            m_manners.oneAtATime(entry->server))
            continue;
        // A server that asked to be left alone is asked nothing new until its wait ends.
        if (const qint64 left = m_manners.waitLeft(entry->server, now); left > 0) {
            soonest = soonest < 0 ? left : std::min(soonest, left);
            continue;
        }
        if (turnWaitsForServer && entry->server == m_current->server)
            continue;
        int& server = perServer[entry->server];
        if (server >= MaximumPerServer)
            continue;
        startTransfer(*entry);
        ++server;
        ++underWay;
        descriptors += 2;
    }
    if (soonest >= 0 && (!m_mannersTimer.isActive() || m_mannersTimer.remainingTime() > soonest))
        m_mannersTimer.start(int(std::min<qint64>(soonest, 1 << 30)));
}

int PageFetcher::transfersUnderWay() const
{
    int underWay = m_current && m_current->transfer && m_current->transfer->isActive();
    for (const auto& entry : m_ahead)
        underWay += entry->transfer && entry->transfer->isActive();
    return underWay;
}

int PageFetcher::transfersHeld() const
{
    int held = int(m_dropped.size()) + (m_current && m_current->transfer);
    for (const auto& entry : m_ahead)
        held += entry->transfer != nullptr;
    return held;
}

QByteArray PageFetcher::documentText() const
{
    return m_page ? m_page->text() : QByteArray();
}

void PageFetcher::release()
{
    m_page.reset();
}
