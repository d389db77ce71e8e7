#include "curltransfer.h"

#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {
CURL* easyOf(void* p)
{
    return static_cast<CURL*>(p);
}
CURLM* multiOf(void* p)
{
    return static_cast<CURLM*>(p);
}
} // namespace

CurlTransfer::CurlTransfer(QObject* parent) : QObject(parent)
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    m_clock.start();
    m_multi = curl_multi_init();
    m_easy = curl_easy_init();
    if (!m_multi || !m_easy)
        qFatal("libcurl could not be set up");
    CURLM* multi = multiOf(m_multi);
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &CurlTransfer::onSocket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &CurlTransfer::onTimer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    m_curlTimer.setSingleShot(true);
    connect(&m_curlTimer, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    m_idleTimer.setSingleShot(true);
    connect(&m_idleTimer, &QTimer::timeout, this, &CurlTransfer::checkIdle);
}

CurlTransfer::~CurlTransfer()
{
    cancel();
    curl_multi_cleanup(multiOf(m_multi));
    curl_easy_cleanup(easyOf(m_easy));
    for (const Watch& watch : std::as_const(m_watches)) {
        delete watch.read;
        delete watch.write;
    }
}

size_t CurlTransfer::onBody(char* data, size_t size, size_t count, void* self)
{
    auto* t = static_cast<CurlTransfer*>(self);
    const size_t bytes = size * count;
    t->m_lastActivityMs = t->m_clock.elapsed();
    if (t->m_body.isEmpty()) {
        // Reserve once for the announced size, so the body is not copied as it grows.
        curl_off_t announced = -1;
        long status = 0;
        curl_easy_getinfo(easyOf(t->m_easy), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        curl_easy_getinfo(easyOf(t->m_easy), CURLINFO_RESPONSE_CODE, &status);
        if (announced > 0 && status < 300)
            t->m_body.reserve(qsizetype(std::min<qint64>(announced, ReserveLimit)));
    }
    t->m_inflated += qint64(bytes);
    if (t->m_inflated > InflateFloor) {
        curl_off_t received = 0; // body bytes as they came over the wire
        curl_easy_getinfo(easyOf(t->m_easy), CURLINFO_SIZE_DOWNLOAD_T, &received);
        if (received > 0 && t->m_inflated / received > InflateRatio) {
            t->m_stop = Stop::Bomb;
            return 0; // ends the transfer with a write error
        }
    }
    t->m_body.append(data, qsizetype(bytes));
    return bytes;
}

size_t CurlTransfer::onHeader(char* data, size_t size, size_t count, void* self)
{
    auto* t = static_cast<CurlTransfer*>(self);
    const size_t bytes = size * count;
    t->m_lastActivityMs = t->m_clock.elapsed();
    // libcurl ends a response cut off inside its header as if it were whole and empty; only
    // the blank line that closes the header tells the two apart.
    if ((bytes == 2 && std::memcmp(data, "\r\n", 2) == 0) || (bytes == 1 && data[0] == '\n'))
        t->m_headerEnded = true;
    // "HTTP/1.1 404 Not Found": the words after the code, for the failure report.
    if (bytes > 5 && std::memcmp(data, "HTTP/", 5) == 0) {
        t->m_headerEnded = false; // a final response may follow an interim one
        const QByteArray line = QByteArray(data, qsizetype(bytes)).trimmed();
        const qsizetype firstSpace = line.indexOf(' ');
        const qsizetype secondSpace = firstSpace < 0 ? -1 : line.indexOf(' ', firstSpace + 1);
        t->m_reasonPhrase = secondSpace < 0 ? QByteArray() : line.mid(secondSpace + 1);
    }
    return bytes;
}

int CurlTransfer::onSocket(void*, int socket, int what, void* self, void*)
{
    auto* t = static_cast<CurlTransfer*>(self);
    if (what == CURL_POLL_REMOVE) {
        t->unwatch(socket);
        return 0;
    }
    Watch& watch = t->m_watches[socket];
    const auto notifier = [t, socket](QSocketNotifier::Type type, int events) {
        auto* n = new QSocketNotifier(socket, type, t);
        connect(n, &QSocketNotifier::activated, t, [t, socket, events] { t->act(socket, events); });
        return n;
    };
    if ((what & CURL_POLL_IN) && !watch.read)
        watch.read = notifier(QSocketNotifier::Read, CURL_CSELECT_IN);
    if ((what & CURL_POLL_OUT) && !watch.write)
        watch.write = notifier(QSocketNotifier::Write, CURL_CSELECT_OUT);
    if (watch.read)
        watch.read->setEnabled(what & CURL_POLL_IN);
    if (watch.write)
        watch.write->setEnabled(what & CURL_POLL_OUT);
    return 0;
}

void CurlTransfer::unwatch(int socket)
{
    const Watch watch = m_watches.take(socket);
    // Possibly called from inside one of these notifiers' own signal: let them go later.
    for (QSocketNotifier* n : {watch.read, watch.write}) {
        if (n) {
            n->setEnabled(false);
            n->deleteLater();
        }
    }
}

int CurlTransfer::onTimer(void*, long timeoutMs, void* self)
{
    auto* t = static_cast<CurlTransfer*>(self);
    if (timeoutMs < 0)
        t->m_curlTimer.stop();
    else
        t->m_curlTimer.start(int(std::min<long>(timeoutMs, 1 << 30)));
    return 0;
}

void CurlTransfer::act(int socket, int events)
{
    int running = 0;
    curl_multi_socket_action(multiOf(m_multi), curl_socket_t(socket), events, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multiOf(m_multi), &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easyOf(m_easy) && m_active)
            finishRequest(message->data.result);
    }
}

void CurlTransfer::checkIdle()
{
    if (!m_active)
        return;
    const qint64 idle = m_clock.elapsed() - m_lastActivityMs;
    if (idle < m_timeoutMs) {
        m_idleTimer.start(int(m_timeoutMs - idle));
        return;
    }
    m_stop = Stop::Inactive;
    finishRequest(CURLE_OPERATION_TIMEDOUT);
}

void CurlTransfer::fetch(const QByteArray& url, int timeoutMs)
{
    cancel();
    CURL* easy = easyOf(m_easy);
    curl_easy_reset(easy);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "Pagelark/2.0");
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https,file");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L); // followed below, by our own rules
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, m_errorBuffer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlTransfer::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlTransfer::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    m_timeoutMs = timeoutMs;
    m_redirects = 0;
    startRequest(url);
}

void CurlTransfer::startRequest(const QByteArray& url, bool freshConnection)
{
    m_url = url;
    m_body.clear();
    m_reasonPhrase.clear();
    m_headerEnded = false;
    m_onFreshConnection = freshConnection;
    curl_easy_setopt(easyOf(m_easy), CURLOPT_FRESH_CONNECT, long(freshConnection));
    m_inflated = 0;
    m_stop = Stop::None;
    m_errorBuffer[0] = '\0';
    curl_easy_setopt(easyOf(m_easy), CURLOPT_URL, m_url.constData());
    m_active = true;
    m_lastActivityMs = m_clock.elapsed();
    m_idleTimer.start(m_timeoutMs);
    // Sets curl's timer; the transfer then goes on from the event loop.
    curl_multi_add_handle(multiOf(m_multi), easyOf(m_easy));
}

void CurlTransfer::cancel()
{
    if (!m_active)
        return;
    m_active = false;
    m_idleTimer.stop();
    curl_multi_remove_handle(multiOf(m_multi), easyOf(m_easy));
    m_body.clear();
    m_body.squeeze();
}

void CurlTransfer::finishRequest(int code)
{
    m_active = false;
    m_idleTimer.stop();
    CURL* easy = easyOf(m_easy);
    curl_multi_remove_handle(multiOf(m_multi), easy);
    if (m_stop != Stop::None || code != CURLE_OK)
        return end(failureReason(code));

    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status != 0 && !m_headerEnded) { // http(s) only: file addresses have no header
        // A server may drop a kept-alive connection while it answers; the request is asked
        // again once on a new connection, as libcurl does itself when no byte came at all.
        long newConnections = 0;
        curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &newConnections);
        if (newConnections == 0 && !m_onFreshConnection)
            return startRequest(m_url, true);
        return end(failureReason(CURLE_PARTIAL_FILE));
    }
    if (status >= 400) {
        QString error = QStringLiteral("the server answered HTTP %1").arg(status);
        if (!m_reasonPhrase.isEmpty())
            error += QLatin1Char(' ') + QString::fromLatin1(m_reasonPhrase);
        return end(error);
    }
    if (status < 300)
        return end(QString()); // the page (file addresses answer 0)

    char* location = nullptr;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
    const QUrl target = location ? QUrl::fromEncoded(location) : QUrl();
    const QString from = QUrl::fromEncoded(m_url).scheme();
    const QString to = target.scheme();
    if (!target.isValid() || (to != QLatin1String("http") && to != QLatin1String("https")))
        return end(
            QStringLiteral("the server answered HTTP %1 without a usable redirect").arg(status));
    if (from == QLatin1String("https") && to == QLatin1String("http"))
        return end(QStringLiteral("redirected from https to plain http, which is refused"));
    if (m_redirects == MaximumRedirects)
        return end(QStringLiteral("more than %1 redirects").arg(MaximumRedirects));
    ++m_redirects;
    startRequest(QByteArray(location));
}

void CurlTransfer::end(const QString& error)
{
    QByteArray body;
    if (error.isEmpty())
        body.swap(m_body);
    m_body.clear();
    m_body.squeeze();
    emit finished(body, error);
}

QString CurlTransfer::failureReason(int code) const
{
    // Our own stops read as the curl failures they stand for.
    if (m_stop == Stop::Inactive)
        code = CURLE_OPERATION_TIMEDOUT;
    else if (m_stop == Stop::Bomb)
        code = CURLE_BAD_CONTENT_ENCODING;
    switch (code) {
    case CURLE_COULDNT_CONNECT: {
        long osError = 0;
        curl_easy_getinfo(easyOf(m_easy), CURLINFO_OS_ERRNO, &osError);
        if (osError != 0)
            return QStringLiteral("cannot connect: %1").arg(qt_error_string(int(osError)));
        break;
    }
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        return QStringLiteral("the server closed the connection before the whole page came");
    case CURLE_BAD_CONTENT_ENCODING:
        return QStringLiteral("the page's compressed body could not be unpacked safely (it is "
                              "damaged, or inflates far beyond its size)");
    case CURLE_OPERATION_TIMEDOUT:
        return QStringLiteral("no data came for %1 s").arg(m_timeoutMs / 1000.0);
    default:
        break;
    }
    if (m_errorBuffer[0] != '\0')
        return QString::fromLocal8Bit(m_errorBuffer);
    return QString::fromUtf8(curl_easy_strerror(CURLcode(code)));
}
