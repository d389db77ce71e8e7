#include "pagefetcher.h"

#include "pagebody.h"
#include "siteaddress.h"

#include <QUrl>

#include <algorithm>

PageFetcher::PageFetcher(QObject* parent) : QObject(parent), m_limits(limitsFromEnvironment())
{
    // Fetched pages are copied, not kept: no cookies or cache. Proxies come from http_proxy,
    // https_proxy, all_proxy and no_proxy, which libcurl reads itself.
}

PageFetcher::~PageFetcher()
{
    dropAll();
}

PageFetcher::Entry::~Entry()
{
    dropTransfer(*this);
}

void PageFetcher::dropTransfer(Entry& entry)
{
    if (entry.transfer) {
        entry.transfer->cancel();
        entry.transfer.release()->deleteLater();
    }
}

bool PageFetcher::releaseAheadSpace()
{
    m_aheadStopped = true;
    bool released = false;
    for (const auto& entry : m_ahead) {
        if (entry->transfer && (entry->transfer->holdsDisk() || entry->transfer->ranOutOfSpace())) {
            dropTransfer(*entry);
            released = true;
        }
    }
    return released;
}

CurlTransfer::Limits PageFetcher::limitsFromEnvironment()
{
    CurlTransfer::Limits limits;
    const QByteArray setting = qgetenv("PAGELARK_TEST_LIMITS");
    for (const QByteArray& item : setting.split(',')) {
        const qsizetype equals = item.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray name = item.left(equals).trimmed();
        bool ok = false;
        const qint64 value = item.mid(equals + 1).trimmed().toLongLong(&ok);
        if (!ok || value <= 0)
            continue;
        if (name == "inactivity-ms")
            limits.inactivityMs = int(std::min<qint64>(value, 1 << 30));
        else if (name == "speed-window-ms")
            limits.speedWindowMs = int(std::min<qint64>(value, 1 << 30));
        else if (name == "speed-floor")
            limits.speedFloor = value;
        else if (name == "page-size-limit")
            limits.pageSizeLimit = value;
    }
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

bool PageFetcher::request(const QString& address, qint64 key, bool strip, const QByteArray& outFile)
{
    m_page.reset();
    m_error.clear();
    const quint64 serial = ++m_serial;
    m_current.reset();
    // A page fetched ahead for this record is taken if it is what the record asks for now;
    // pages fetched ahead for records before it are for records deleted since.
    const auto ahead = std::find_if(m_ahead.begin(), m_ahead.end(),
                                    [key](const auto& entry) { return entry->key == key; });
    if (key >= 0 && ahead != m_ahead.end()) {
        if ((*ahead)->address == address && (*ahead)->strip == strip)
            m_current = std::move(*ahead);
        m_ahead.erase(m_ahead.begin(), ahead + 1);
    }
    const bool hadCome = m_current && m_current->transfer && m_current->transfer->isFinished();
    if (!m_current) {
        m_current = std::make_unique<Entry>();
        m_current->key = key;
        m_current->address = address;
        m_current->strip = strip;
        m_current->outFile = outFile;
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
    if (!entry.transfer) {
        const QString error = check(entry.address, &entry.encoded, &entry.server);
        if (!error.isEmpty())
            return endWithError(error, serial);
        startTransfer(entry);
    }
    if (entry.transfer->isFinished())
        currentFinished();
    schedulePump();
}

void PageFetcher::startTransfer(Entry& entry)
{
    entry.transfer = std::make_unique<CurlTransfer>(m_pool, m_limits);
    Entry* self = &entry;
    connect(entry.transfer.get(), &CurlTransfer::finished, this, [this, self] {
        if (m_current.get() == self)
            return currentFinished();
        // A page fetched ahead that found the disk full is no failure of its record's: the
        // one-page-at-a-time run would have had the space its turn. It is fetched then.
        if (self->transfer->ranOutOfSpace()) {
            m_aheadStopped = true;
            dropTransfer(*self);
        }
        schedulePump();
    });
    entry.transfer->start(entry.encoded, std::make_unique<PageBody>(entry.strip, entry.outFile));
}

void PageFetcher::currentFinished()
{
    if (m_current->transfer->ranOutOfSpace() && !m_current->fetchedAgain && releaseAheadSpace()) {
        // The disk is full of pages fetched ahead: their space is this record's.
        m_current->fetchedAgain = true;
        dropTransfer(*m_current);
        startTransfer(*m_current);
        return;
    }
    const std::unique_ptr<Entry> entry = std::move(m_current);
    m_error = entry->transfer->errorString();
    if (m_error.isEmpty())
        m_page = entry->transfer->takeBody();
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

void PageFetcher::fetchAhead(const Upcoming& next)
{
    if (aheadRoom() <= 0)
        return;
    auto entry = std::make_unique<Entry>();
    if (!check(next.address, &entry->encoded, &entry->server).isEmpty() ||
        entry->encoded.startsWith("file:"))
        return; // read, or failed, at its turn
    entry->key = next.key;
    entry->address = next.address;
    entry->strip = next.strip;
    entry->outFile = next.outFile;
    m_ahead.push_back(std::move(entry));
    schedulePump();
}

void PageFetcher::dropAll()
{
    ++m_serial;
    m_aheadStopped = false;
    m_current.reset();
    m_ahead.clear();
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
    if (m_aheadStopped)
        return; // each page is fetched at its turn now
    // Earlier records first; a server at its bound lets later records of other servers go.
    int underWay = 0;
    qint64 held = 0;
    QHash<QString, int> perServer;
    const auto count = [&](const Entry& entry) {
        if (entry.transfer && entry.transfer->isActive()) {
            ++underWay;
            ++perServer[entry.server];
        }
    };
    if (m_current)
        count(*m_current);
    for (const auto& entry : m_ahead) {
        count(*entry);
        if (entry->transfer)
            held += entry->transfer->receivedBytes();
    }
    for (const auto& entry : m_ahead) {
        if (underWay >= MaximumTransfers || held >= m_aheadBytes)
            break;
        if (entry->transfer)
            continue;
        int& server = perServer[entry->server];
        if (server >= MaximumPerServer)
            continue;
        startTransfer(*entry);
        ++server;
        ++underWay;
    }
}

int PageFetcher::transfersUnderWay() const
{
    int underWay = m_current && m_current->transfer && m_current->transfer->isActive();
    for (const auto& entry : m_ahead)
        underWay += entry->transfer && entry->transfer->isActive();
    return underWay;
}

QByteArray PageFetcher::documentText() const
{
    return m_page ? m_page->text() : QByteArray();
}

void PageFetcher::release()
{
    m_page.reset();
}
