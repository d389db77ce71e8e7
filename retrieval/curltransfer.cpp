#include "curltransfer.h"

#include <QElapsedTimer>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {
QElapsedTimer& steadyClock()
{
    static QElapsedTimer timer;
    static std::once_flag started;
    std::call_once(started, [] { timer.start(); });
    return timer;
}

CURL* easyOf(void* p)
{
    return static_cast<CURL*>(p);
}
CURLM* multiOf(void* p)
{
    return static_cast<CURLM*>(p);
}
} // namespace

CurlTransfer::CurlTransfer()
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    steadyClock();
    m_multi = curl_multi_init();
    m_easy = curl_easy_init();
    if (!m_multi || !m_easy)
        qFatal("libcurl could not be set up");
}

CurlTransfer::~CurlTransfer()
{
    curl_easy_cleanup(easyOf(m_easy));
    curl_multi_cleanup(multiOf(m_multi));
}

void CurlTransfer::want(quint64 serial)
{
    m_wanted.store(serial);
    curl_multi_wakeup(multiOf(m_multi));
}

size_t CurlTransfer::onBody(char* data, size_t size, size_t count, void* self)
{
    auto* t = static_cast<CurlTransfer*>(self);
    const size_t bytes = size * count;
    t->m_lastActivityMs = steadyClock().elapsed();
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
    t->m_lastActivityMs = steadyClock().elapsed();
    // "HTTP/1.1 404 Not Found": the words after the code, for the failure report.
    const QByteArray line = QByteArray(data, qsizetype(bytes)).trimmed();
    if (line.startsWith("HTTP/")) {
        const int firstSpace = line.indexOf(' ');
        const int secondSpace = firstSpace < 0 ? -1 : line.indexOf(' ', firstSpace + 1);
        t->m_reasonPhrase = secondSpace < 0 ? QByteArray() : line.mid(secondSpace + 1);
    }
    return bytes;
}

int CurlTransfer::performOnce(const QByteArray& url, int timeoutMs)
{
    CURL* easy = easyOf(m_easy);
    CURLM* multi = multiOf(m_multi);
    m_body.clear();
    m_reasonPhrase.clear();
    m_inflated = 0;
    m_stop = Stop::None;
    m_errorBuffer[0] = '\0';
    curl_easy_setopt(easy, CURLOPT_URL, url.constData());

    curl_multi_add_handle(multi, easy);
    m_lastActivityMs = steadyClock().elapsed();
    int running = 1;
    CURLcode result = CURLE_OK;
    while (true) {
        if (curl_multi_perform(multi, &running) != CURLM_OK)
            break;
        if (running == 0)
            break;
        if (m_wanted.load() != m_serial) {
            m_stop = Stop::Unwanted;
            break;
        }
        const qint64 idle = steadyClock().elapsed() - m_lastActivityMs;
        if (idle >= timeoutMs) {
            m_stop = Stop::Inactive;
            break;
        }
        // Sleeps until the socket is ready, the time-out is due, or want() wakes it.
        curl_multi_poll(multi, nullptr, 0, int(std::min<qint64>(timeoutMs - idle, 1000)), nullptr);
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE)
            result = message->data.result;
    }
    curl_multi_remove_handle(multi, easy);
    if (m_stop != Stop::None)
        return CURLE_ABORTED_BY_CALLBACK;
    return result;
}

void CurlTransfer::fetch(quint64 serial, const QString& address, int timeoutMs)
{
    m_serial = serial;
    if (m_wanted.load() != serial)
        return; // abandoned before it started: nobody waits for its end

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

    QByteArray url = QUrl(address).toEncoded();
    QString error;
    for (int redirects = 0;; ++redirects) {
        const int code = performOnce(url, timeoutMs);
        if (m_stop == Stop::Unwanted)
            return;
        if (code != CURLE_OK) {
            error = failureReason(code, timeoutMs);
            break;
        }
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 400) {
            error = QStringLiteral("the server answered HTTP %1").arg(status);
            if (!m_reasonPhrase.isEmpty())
                error += QLatin1Char(' ') + QString::fromLatin1(m_reasonPhrase);
            break;
        }
        if (status < 300)
            break; // the page (file addresses answer 0)

        char* location = nullptr;
        curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
        const QUrl target = location ? QUrl::fromEncoded(location) : QUrl();
        const QString from = QUrl::fromEncoded(url).scheme();
        const QString to = target.scheme();
        if (!target.isValid() || (to != QLatin1String("http") && to != QLatin1String("https"))) {
            error =
                QStringLiteral("the server answered HTTP %1 without a usable redirect").arg(status);
            break;
        }
        if (from == QLatin1String("https") && to == QLatin1String("http")) {
            error = QStringLiteral("redirected from https to plain http, which is refused");
            break;
        }
        if (redirects == MaximumRedirects) {
            error = QStringLiteral("more than %1 redirects").arg(MaximumRedirects);
            break;
        }
        url = location;
    }
    QByteArray body;
    if (error.isEmpty())
        body.swap(m_body);
    else
        m_body.clear();
    m_body.squeeze();
    emit finished(serial, body, error);
}

QString CurlTransfer::failureReason(int code, int timeoutMs) const
{
    switch (m_stop) {
    case Stop::Inactive:
        return QStringLiteral("no data came for %1 s").arg(timeoutMs / 1000.0);
    case Stop::Bomb:
        return QStringLiteral("the page's compressed body could not be unpacked safely (it is "
                              "damaged, or inflates far beyond its size)");
    default:
        break;
    }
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
        return QStringLiteral("no data came for %1 s").arg(timeoutMs / 1000.0);
    default:
        break;
    }
    if (m_errorBuffer[0] != '\0')
        return QString::fromLocal8Bit(m_errorBuffer);
    return QString::fromUtf8(curl_easy_strerror(CURLcode(code)));
}
