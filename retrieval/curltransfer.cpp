#include "curltransfer.h"

#include "hostlookup.h"
#include "lastresults.h"

#include "fileresult.h"
#include "pagebody.h"
#include "proxysetting.h"
#include "siteaddress.h"

#include <QFile>
#include <QSocketNotifier>
#include <QStringDecoder>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
CURL* easyOf(void* p)
{
    return static_cast<CURL*>(p);
}

// Makes a transfer's socket as libcurl would, and keeps why none could be made in the int
// `error` points to: libcurl says only that it could not connect, which reads as the server's
// fault when the process has no descriptor left.
curl_socket_t openSocket(void* error, curlsocktype, curl_sockaddr* address)
{
    const curl_socket_t fd =
        ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd == CURL_SOCKET_BAD)
        *static_cast<int*>(error) = errno;
    return fd;
}

// A Retry-After value: a number of seconds, or the date from which the server answers again.
qint64 retryAfterOf(const QByteArray& value)
{
    constexpr qint64 longest = qint64(1) << 31; // seconds: longer than any run
    bool number = false;
    const qint64 seconds = value.toLongLong(&number);
    if (number)
        return seconds < 0 ? -1 : std::min<qint64>(seconds, longest) * 1000;
    // Digits beyond any number: the longest wait, not none at all.
    if (!value.isEmpty() &&
        std::all_of(value.cbegin(), value.cend(), [](char c) { return c >= '0' && c <= '9'; }))
        return longest * 1000;
    const time_t at = curl_getdate(value.constData(), nullptr);
    if (at == -1)
        return -1;
    return std::max<qint64>(0, qint64(at) - qint64(std::time(nullptr))) * 1000;
}

QString seconds(qint64 ms)
{
    return QString::number(double(ms) / 1000.0);
}

// Why a compressed body was given up: libcurl found it damaged, or it inflated too far.
QString unpackFailure()
{
    return QStringLiteral("the page's compressed body could not be unpacked safely (it is "
                          "damaged, or inflates far beyond its size)");
}
// The certificates to trust, as the curl command takes them from the environment: the bundle
// CURL_CA_BUNDLE names, else SSL_CERT_FILE and SSL_CERT_DIR; none set, the system's own.
void trustAsTheEnvironmentSays(CURL* easy)
{
    static const QByteArray bundle = qgetenv("CURL_CA_BUNDLE");
    static const QByteArray file = qgetenv("SSL_CERT_FILE");
    static const QByteArray folder = qgetenv("SSL_CERT_DIR");
    if (!bundle.isEmpty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, bundle.constData());
        return;
    }
    if (!file.isEmpty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, file.constData());
    if (!folder.isEmpty()) {
        curl_easy_setopt(easy, CURLOPT_CAPATH, folder.constData());
        // A folder alone, on a system without the bundle libcurl was built to read (no
        // ca-certificates package): that missing file would fail every https page.
        static const bool noBundle = [] {
            const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
            return info->age >= CURLVERSION_NINTH && info->cainfo &&
                   ::access(info->cainfo, R_OK) != 0;
        }();
        if (file.isEmpty() && noBundle)
            curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    }
}
} // namespace

CurlTransfer::CurlTransfer(TransferPool& pool, const Limits& limits, QObject* parent)
    : QObject(parent), m_pool(pool), m_limits(limits)
{
    m_clock.start();
    m_checkTimer.setSingleShot(true);
    connect(&m_checkTimer, &QTimer::timeout, this, &CurlTransfer::check);
}

CurlTransfer::~CurlTransfer()
{
    cancel();
    if (m_easy)
        curl_easy_cleanup(easyOf(m_easy));
    curl_slist_free_all(static_cast<curl_slist*>(m_headers));
    curl_slist_free_all(static_cast<curl_slist*>(m_resolved));
}

std::unique_ptr<PageBody> CurlTransfer::takeBody()
{
    return std::move(m_body);
}

void CurlTransfer::start(const QByteArray& url, std::unique_ptr<PageBody> body)
{
    cancel();
    m_body = std::move(body);
    m_error.clear();
    m_finished = false;
    m_outOfSpace = false;
    m_redirects = 0;
    m_notModified = false;
    m_retryAfterMs = -1;
    m_lookedUpHere = false;
    m_heard = false;
    m_active = true;
    m_deadlineMs = m_clock.elapsed() + m_limits.recordMs - m_spentMs;
    if (url.startsWith("file:"))
        return startFile(url);

    if (!m_easy) {
        m_easy = curl_easy_init();
        if (!m_easy)
            qFatal("libcurl could not be set up");
    }
    CURL* easy = easyOf(m_easy);
    curl_easy_reset(easy);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "Pagelark/2.0");
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L); // followed below, by our own rules
    // Unpacked here, not by libcurl, which takes a packed body cut short for the whole page.
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, ContentDecoder::accepted());
    curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, m_errorBuffer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlTransfer::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlTransfer::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &openSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &m_socketError);
    if (!m_condition.isEmpty()) {
        if (!m_headers)
            m_headers = curl_slist_append(nullptr, m_condition.constData());
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(m_headers));
    }
    trustAsTheEnvironmentSays(easy);
    startRequest(url);
}

void CurlTransfer::startRequest(const QByteArray& url, bool freshConnection)
{
    m_admitted = 0;
    m_url = url;
    m_onFreshConnection = freshConnection;
    curl_easy_setopt(easyOf(m_easy), CURLOPT_FRESH_CONNECT, long(freshConnection));
    m_reasonPhrase.clear();
    m_headersDone = false;
    m_requestBytes = 0;
    m_packedBytes = 0;
    m_decoder.clear();
    m_unpackNoMemory = false;
    m_stop = Stop::None;
    m_socketError = 0;
    m_errorBuffer[0] = '\0';
    curl_easy_setopt(easyOf(m_easy), CURLOPT_URL, m_url.constData());
    m_lastActivityMs = m_windowStartMs = m_clock.elapsed();
    m_windowStartBytes = 0;
    scheduleCheck();
    m_pool.add(m_easy, this);
}

void CurlTransfer::startFile(const QByteArray& url)
{
    m_url = url;
    m_stop = Stop::None;
    m_headersDone = true; // a file has no headers: its speed counts from the start
    m_requestBytes = 0;
    m_lastActivityMs = m_windowStartMs = m_clock.elapsed();
    m_windowStartBytes = 0;
    const QString path = SiteAddress::filePath(QUrl::fromEncoded(url));
    const QByteArray native = QFile::encodeName(path);
    // Not blocking: a FIFO without a writer must wait under the time rules, not for ever.
    m_fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    QString error;
    FetchFailure::Kind kind = FetchFailure::Lasting;
    struct stat info {};
    if (m_fd < 0 || fstat(m_fd, &info) != 0) {
        kind = FetchFailure::ofErrno(errno);
        error = QStringLiteral("cannot read %1: %2").arg(path, qt_error_string(errno));
    } else if (S_ISDIR(info.st_mode)) {
        error = QStringLiteral("%1 is a folder, not a page").arg(path);
    }
    if (!error.isEmpty()) {
        closeFile();
        // Never from inside start().
        QMetaObject::invokeMethod(
            this,
            [this, error, kind] {
                if (m_active)
                    end(error, kind);
            },
            Qt::QueuedConnection);
        return;
    }
    m_fileBlock.resize(FileBlock);
    m_fileNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_fileNotifier, &QSocketNotifier::activated, this, &CurlTransfer::readFile);
    scheduleCheck();
}

void CurlTransfer::readFile()
{
    const ssize_t got = ::read(m_fd, m_fileBlock.data(), size_t(m_fileBlock.size()));
    if (got < 0) {
        if (errno == EAGAIN || errno == EINTR)
            return;
        const FetchFailure::Kind kind = FetchFailure::ofErrno(errno);
        const QString error =
            QStringLiteral("cannot read %1: %2")
                .arg(SiteAddress::filePath(QUrl::fromEncoded(m_url)), qt_error_string(errno));
        closeFile();
        return end(error, kind);
    }
    if (got == 0) {
        closeFile();
        if (!m_body->finish())
            return end(m_body->errorString(), bodyFailure());
        return end(QString(), FetchFailure::None);
    }
    m_lastActivityMs = m_clock.elapsed();
    if (!take(m_fileBlock.constData(), qsizetype(got))) {
        closeFile();
        end(stopReason(), stopFailure());
    }
}

void CurlTransfer::closeFile()
{
    if (m_fileNotifier) {
        m_fileNotifier->setEnabled(false);
        m_fileNotifier->deleteLater();
        m_fileNotifier = nullptr;
    }
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_fileBlock = QByteArray();
}

bool CurlTransfer::take(const char* data, qsizetype size)
{
    m_requestBytes += size;
    if (m_body->receivedBytes() + size > m_limits.pageSizeLimit) {
        m_stop = Stop::TooLarge;
        return false;
    }
    if (!m_body->append(data, size)) {
        m_stop = Stop::Kept;
        m_outOfSpace = m_body->outOfSpace();
        return false;
    }
    return true;
}

size_t CurlTransfer::onBody(char* data, size_t size, size_t count, void* self)
{
    auto* t = static_cast<CurlTransfer*>(self);
    const size_t bytes = size * count;
    t->m_lastActivityMs = t->m_clock.elapsed();
    long status = 0;
    curl_easy_getinfo(easyOf(t->m_easy), CURLINFO_RESPONSE_CODE, &status);
    if (status == 204 || status == 205)
        return bytes; // such an answer has no page, whatever follows it: the page is empty
    if (status >= 300) {
        // A redirect's own page is never written; read a little, it lets the connection go on.
        t->m_requestBytes += qint64(bytes);
        if (t->m_requestBytes <= RedirectBodyLimit)
            return bytes;
        t->m_stop = Stop::Redirect;
        return 0; // ends the transfer with a write error; the redirect is followed
    }
    t->m_packedBytes += qint64(bytes);
    try {
        if (t->m_decoder.feed(data, qsizetype(bytes), *t))
            return bytes;
        if (t->m_stop == Stop::None) {
            t->m_stop = Stop::Unpack;
            t->m_stopDetail = t->m_decoder.errorString();
        }
    } catch (const std::bad_alloc&) {
        t->m_stop = Stop::Unpack;
        t->m_unpackNoMemory = true;
        t->m_stopDetail = QStringLiteral("The page cannot be kept: not enough memory");
    }
    return 0; // ends the transfer with a write error
}

bool CurlTransfer::unpacked(const char* data, qsizetype size)
{
    if (m_requestBytes + size > InflateFloor && m_packedBytes > 0 &&
        (m_requestBytes + size) / m_packedBytes > InflateRatio) {
        m_stop = Stop::Bomb;
        return false;
    }
    if (!admit(m_requestBytes + size))
        return false;
    return take(data, size);
}

bool CurlTransfer::admit(qint64 total)
{
    if (total <= m_admitted || !m_admit)
        return true;
    if (!m_admit(total - m_admitted)) {
        m_stop = Stop::Held;
        return false;
    }
    m_admitted = total;
    return true;
}

size_t CurlTransfer::onHeader(char* data, size_t size, size_t count, void* self)
{
    try {
        return static_cast<CurlTransfer*>(self)->header(data, size * count);
    } catch (const std::bad_alloc&) {
        return 0; // libcurl's own word for it: out of memory
    }
}

size_t CurlTransfer::header(char* data, size_t bytes)
{
    m_lastActivityMs = m_clock.elapsed();
    m_heard = true;
    // "HTTP/1.1 404 Not Found": the words after the code, for the failure report.
    if (bytes > 5 && std::memcmp(data, "HTTP/", 5) == 0) {
        const QByteArray line = QByteArray(data, qsizetype(bytes)).trimmed();
        const qsizetype firstSpace = line.indexOf(' ');
        const qsizetype secondSpace = firstSpace < 0 ? -1 : line.indexOf(' ', firstSpace + 1);
        m_reasonPhrase = secondSpace < 0 ? QByteArray() : line.mid(secondSpace + 1);
        m_headersDone = false; // a 100 Continue may come before the real answer
        m_location.clear();
        m_contentEncoding.clear();
        m_etag.clear();
        m_lastModified.clear();
        m_retryAfterMs = -1;
    } else if (bytes > 9 && qstrnicmp(data, "location:", 9) == 0) {
        m_location = QByteArray(data + 9, qsizetype(bytes) - 9).trimmed();
    } else if (bytes > 17 && qstrnicmp(data, "content-encoding:", 17) == 0) {
        if (!m_contentEncoding.isEmpty())
            m_contentEncoding += ',';
        m_contentEncoding += QByteArray(data + 17, qsizetype(bytes) - 17).trimmed();
    } else if (bytes > 5 && qstrnicmp(data, "etag:", 5) == 0) {
        // Kept only as a header may carry it, since it is sent back in a later run's request.
        m_etag = QByteArray(data + 5, qsizetype(bytes) - 5).trimmed();
        if (!LastResults::isEntityTag(m_etag))
            m_etag.clear();
    } else if (bytes > 14 && qstrnicmp(data, "last-modified:", 14) == 0) {
        m_lastModified = QByteArray(data + 14, qsizetype(bytes) - 14).trimmed();
        if (!LastResults::isHttpDate(m_lastModified))
            m_lastModified.clear();
    } else if (bytes > 12 && qstrnicmp(data, "retry-after:", 12) == 0) {
        m_retryAfterMs = retryAfterOf(QByteArray(data + 12, qsizetype(bytes) - 12).trimmed());
    } else if (bytes <= 2 && (data[0] == '\r' || data[0] == '\n')) {
        long status = 0;
        curl_easy_getinfo(easyOf(m_easy), CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200 || status == 0) {
            // The body's speed is measured from here.
            m_headersDone = true;
            m_windowStartMs = m_lastActivityMs;
            m_windowStartBytes = m_requestBytes;
        }
        if (status >= 400) {
            // A failure's own page is never written: not a byte of it is read.
            m_stop = Stop::Refused;
            return 0;
        }
        // No range is ever asked for, and a condition only with setCondition(): such answers
        // are not the page, and a 304's Location is not followed.
        if (status == 206 || (status == 304 && m_condition.isEmpty())) {
            m_stop = Stop::Unasked;
            m_stopDetail = statusFailure(status) +
                           (status == 206 ? QStringLiteral(", a part of the page, which was not "
                                                           "asked for")
                                          : QStringLiteral(", though the page was not asked for "
                                                           "on a condition"));
            return 0;
        }
        if (status >= 200 && status < 300 && status != 204 && status != 205 &&
            !m_decoder.setCodings(m_contentEncoding)) {
            m_stop = Stop::Unpack;
            m_stopDetail = m_decoder.errorString();
            return 0;
        }
        curl_off_t length = -1;
        curl_easy_getinfo(easyOf(m_easy), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (status >= 200 && status < 300 && length > 0 && !admit(qint64(length)))
            return 0;
    }
    return bytes;
}

void CurlTransfer::connectionReadable()
{
    m_lastActivityMs = m_clock.elapsed();
    m_heard = true;
}

void CurlTransfer::waitsInQueue()
{
    if (m_active && !m_heard && m_fd < 0)
        m_lastActivityMs = m_windowStartMs = m_clock.elapsed();
}

void CurlTransfer::check()
{
    if (!m_active)
        return;
    const qint64 now = m_clock.elapsed();
    if (now >= m_deadlineMs)
        return stop(Stop::Overdue); // first: a record past its time is not tried again
    const qint64 idle = now - m_lastActivityMs;
    if (idle >= m_limits.inactivityMs)
        return stop(Stop::Inactive);
    const qint64 windowAge = now - m_windowStartMs;
    if (windowAge >= m_limits.speedWindowMs) {
        if (!m_headersDone)
            return stop(Stop::SlowHeaders);
        const qint64 floor = m_limits.speedFloor * m_limits.speedWindowMs / 1000;
        if (m_requestBytes - m_windowStartBytes < floor)
            return stop(Stop::Slow);
        m_windowStartMs = now;
        m_windowStartBytes = m_requestBytes;
    }
    scheduleCheck();
}

void CurlTransfer::scheduleCheck()
{
    const qint64 now = m_clock.elapsed();
    const qint64 untilIdle = m_limits.inactivityMs - (now - m_lastActivityMs);
    const qint64 untilWindow = m_limits.speedWindowMs - (now - m_windowStartMs);
    const qint64 untilDeadline = m_deadlineMs - now;
    m_checkTimer.start(int(std::max<qint64>(1, std::min({untilIdle, untilWindow, untilDeadline}))));
}

bool CurlTransfer::timeOutIfIdle()
{
    // Its clock counts whole milliseconds: one begun in the same millisecond as a transfer that
    // timed out may read one less.
    if (!m_active || m_clock.elapsed() - m_lastActivityMs + 1 < m_limits.inactivityMs)
        return false;
    stop(Stop::Inactive);
    return true;
}

void CurlTransfer::stop(Stop why)
{
    m_stop = why;
    if (m_fd >= 0) {
        closeFile();
        return end(stopReason(), stopFailure());
    }
    m_pool.remove(m_easy);
    transferDone(CURLE_OPERATION_TIMEDOUT);
}

void CurlTransfer::cancel()
{
    if (!m_active) {
        m_body.reset();
        return;
    }
    m_active = false;
    m_checkTimer.stop();
    if (m_fd >= 0)
        closeFile();
    else if (m_easy)
        m_pool.remove(m_easy);
    m_body.reset();
}

void CurlTransfer::transferDone(int code)
{
    CURL* easy = easyOf(m_easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    m_status = status;
    if (m_stop == Stop::Refused) {
        // Over plain http the proxy answers for the site: its own refusal names it.
        const ProxySetting proxy = ProxySetting::forAddress(QUrl::fromEncoded(m_url));
        if (status == 407 && !proxy.variable.isEmpty() && m_url.startsWith("http:"))
            return end(statusFailure(status, proxy.described()) +
                           (proxy.value.contains(QLatin1Char('@'))
                                ? QStringLiteral(": it did not take the user name and password "
                                                 "given")
                                : QStringLiteral(": it asks for a user name and password")),
                       FetchFailure::Lasting);
        return end(statusFailure(status), FetchFailure::ofStatus(status));
    }
    if (m_stop == Stop::Redirect)
        return followRedirect(status);
    // libcurl looks each name up on a thread of its own, and fails the transfer when that
    // thread cannot start: the name is looked up here instead, once.
    if (m_stop == Stop::None && code == CURLE_COULDNT_RESOLVE_HOST && !m_lookedUpHere &&
        std::strstr(m_errorBuffer, "thread failed to start"))
        return lookUpHere();
    if (m_stop != Stop::None || code != CURLE_OK)
        return end(failureReason(code), failureKind(code));

    // libcurl ends a response cut off inside its header as if it were whole and empty; only
    // the blank line that closes the header tells the two apart.
    if (status != 0 && !m_headersDone) {
        // A server may drop a kept-alive connection while it answers; the request is asked
        // again once on a new connection, as libcurl does itself when no byte came at all.
        long newConnections = 0;
        curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &newConnections);
        if (newConnections == 0 && !m_onFreshConnection)
            return startRequest(m_url, true);
        return end(failureReason(CURLE_PARTIAL_FILE), FetchFailure::Reset);
    }
    if (status >= 400)
        return end(statusFailure(status), FetchFailure::ofStatus(status));
    if (status == 304 && !m_condition.isEmpty()) {
        m_notModified = true; // the page is as it was when it last came whole
        m_body.reset();
        return end(QString(), FetchFailure::None);
    }
    if (status < 300) {
        if (!m_decoder.finish())
            return end(m_decoder.errorString(), FetchFailure::Lasting);
        if (!m_body->finish())
            return end(m_body->errorString(), bodyFailure());
        return end(QString(), FetchFailure::None); // the page
    }
    followRedirect(status);
}

void CurlTransfer::lookUpHere()
{
    m_lookedUpHere = true;
    const QUrl url = QUrl::fromEncoded(m_url);
    const QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    const QByteArray entry =
        HostLookup::resolveEntry(host, url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
    if (entry.isEmpty()) {
        std::snprintf(m_errorBuffer, sizeof m_errorBuffer, "Could not resolve host: %s",
                      host.constData());
        return end(failureReason(CURLE_COULDNT_RESOLVE_HOST),
                   failureKind(CURLE_COULDNT_RESOLVE_HOST));
    }
    // Kept in the transfers' shared cache of names for the rest of the run, so that later
    // transfers to the host need no lookup of their own.
    curl_slist_free_all(static_cast<curl_slist*>(m_resolved));
    m_resolved = curl_slist_append(nullptr, entry.constData());
    curl_easy_setopt(easyOf(m_easy), CURLOPT_RESOLVE, static_cast<curl_slist*>(m_resolved));
    startRequest(m_url, m_onFreshConnection);
}

QString CurlTransfer::statusFailure(long status, const QString& answerer) const
{
    QString error = QStringLiteral("%1 answered HTTP %2").arg(answerer).arg(status);
    if (!m_reasonPhrase.isEmpty()) {
        // Servers send their words in UTF-8 now; HTTP's own Latin-1 where they are not UTF-8.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString words = utf8.decode(m_reasonPhrase);
        error += QLatin1Char(' ') + (utf8.hasError() ? QString::fromLatin1(m_reasonPhrase) : words);
    }
    return error;
}

void CurlTransfer::followRedirect(long status)
{
    CURL* easy = easyOf(m_easy);
    char* location = nullptr;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
    // libcurl names the target only for an answer read to its end; a redirect whose page was
    // cut is resolved from its Location header here.
    const QByteArray next =
        location ? QByteArray(location)
        : m_location.isEmpty()
            ? QByteArray()
            : QUrl::fromEncoded(m_url).resolved(QUrl::fromEncoded(m_location)).toEncoded();
    const QUrl target = next.isEmpty() ? QUrl() : QUrl::fromEncoded(next);
    const QString from = QUrl::fromEncoded(m_url).scheme();
    const QString to = target.scheme();
    if (!target.isValid() || (to != QLatin1String("http") && to != QLatin1String("https")))
        return end(
            QStringLiteral("the server answered HTTP %1 without a usable redirect").arg(status),
            FetchFailure::Lasting);
    if (from == QLatin1String("https") && to == QLatin1String("http"))
        return end(QStringLiteral("redirected from https to plain http, which is refused"),
                   FetchFailure::Lasting);
    if (m_redirects == MaximumRedirects)
        return end(QStringLiteral("more than %1 redirects").arg(MaximumRedirects),
                   FetchFailure::Lasting);
    if (m_clock.elapsed() >= m_deadlineMs) {
        m_stop = Stop::Overdue;
        return end(stopReason(), stopFailure());
    }
    ++m_redirects;
    startRequest(next);
}

void CurlTransfer::end(const QString& error, FetchFailure::Kind kind)
{
    m_active = false;
    m_finished = true;
    m_checkTimer.stop();
    // A page fetched ahead may wait long for its turn: libcurl's handle, with its buffers,
    // goes at once (a new start makes another); the connection stays in the pool.
    if (m_easy) {
        m_pool.remove(m_easy);
        curl_easy_cleanup(easyOf(m_easy));
        m_easy = nullptr;
    }
    m_error = error;
    m_failure = error.isEmpty() ? FetchFailure::None : kind;
    m_outOfSpace = m_outOfSpace || m_failure == FetchFailure::NoSpace;
    if (!error.isEmpty())
        m_body.reset();
    emit finished();
}

QString CurlTransfer::stopReason() const
{
    switch (m_stop) {
    case Stop::Inactive:
        return QStringLiteral("no data came for %1 s").arg(seconds(m_limits.inactivityMs));
    case Stop::SlowHeaders:
        return QStringLiteral("the server's answer was still not complete after %1 s: it "
                              "sends its headers far too slowly")
            .arg(seconds(m_limits.speedWindowMs));
    case Stop::Slow:
        return QStringLiteral("the page came far too slowly: less than %1 bytes a second for "
                              "%2 s")
            .arg(QString::number(m_limits.speedFloor), seconds(m_limits.speedWindowMs));
    case Stop::Overdue:
        return QStringLiteral("the page took longer than the %1 a page may take, its tries and "
                              "redirects included")
            .arg(m_limits.recordMs % 60000 == 0
                     ? QStringLiteral("%1 min").arg(m_limits.recordMs / 60000)
                     : QStringLiteral("%1 s").arg(seconds(m_limits.recordMs)));
    case Stop::TooLarge:
        return QStringLiteral("the page is larger than the %1 MB a page may have")
            .arg(m_limits.pageSizeLimit >> 20);
    case Stop::Bomb:
        return unpackFailure();
    case Stop::Kept:
        return m_body ? m_body->errorString() : QString();
    case Stop::Held:
        return QStringLiteral("given up ahead of its turn, to stay within the bounds");
    case Stop::Unpack:
    case Stop::Unasked:
        return m_stopDetail;
    case Stop::None:
    case Stop::Refused:
    case Stop::Redirect:
        break;
    }
    return {};
}

QString CurlTransfer::proxyFailure(int code) const
{
    const ProxySetting proxy = ProxySetting::forAddress(QUrl::fromEncoded(m_url));
    if (proxy.variable.isEmpty())
        return {};
    CURL* easy = easyOf(m_easy);
    long tunnelAnswer = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &tunnelAnswer);
    if (tunnelAnswer >= 300)
        return QStringLiteral("%1 refused to open a tunnel to the site: it answered HTTP %2")
            .arg(proxy.described(), QString::number(tunnelAnswer));
    switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
        return QStringLiteral("cannot find %1: no such host").arg(proxy.described());
    case CURLE_COULDNT_CONNECT: {
        // Every connection goes to the proxy: this one failed.
        long osError = 0;
        curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError);
        return QStringLiteral("cannot connect to %1: %2")
            .arg(proxy.described(), osError != 0 ? qt_error_string(int(osError))
                                                 : QString::fromLocal8Bit(m_errorBuffer));
    }
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_PROXY: {
        // Over https the proxy answers first: before its tunnel stands, a cut is its own.
        curl_off_t handshake = 0;
        curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &handshake);
        if (m_url.startsWith("https:") && tunnelAnswer == 0 && handshake == 0)
            return QStringLiteral("%1 closed the connection before it opened a tunnel to the site")
                .arg(proxy.described());
        break;
    }
    default:
        break;
    }
    return {};
}

FetchFailure::Kind CurlTransfer::bodyFailure() const
{
    // A shortage is the fetch's too; a file's own kinds are no reason to fetch it again.
    const FetchFailure::Kind kind = m_body ? m_body->failure() : FetchFailure::Lasting;
    return FailureKind::shortage(kind) ? kind : FetchFailure::Lasting;
}

FetchFailure::Kind CurlTransfer::stopFailure() const
{
    switch (m_stop) {
    case Stop::Inactive:
    case Stop::SlowHeaders:
    case Stop::Slow:
        return FetchFailure::TimedOut;
    case Stop::Kept:
        return bodyFailure();
    case Stop::Held:
        return FetchFailure::Held;
    case Stop::Unpack:
        return m_unpackNoMemory ? FetchFailure::NoMemory : FetchFailure::Lasting;
    default:
        break;
    }
    return FetchFailure::Lasting;
}

bool CurlTransfer::clientCertificateAsked(int code) const
{
    return code == CURLE_SSL_CLIENTCERT ||
           (code == CURLE_RECV_ERROR && std::strstr(m_errorBuffer, "alert certificate required"));
}

FetchFailure::Kind CurlTransfer::failureKind(int code) const
{
    if (m_stop != Stop::None)
        return stopFailure();
    if (clientCertificateAsked(code))
        return FetchFailure::Lasting; // asked again, it would ask again
    // curl's words for a header line or headers beyond its bounds, or for a chunked body out
    // of form: the server's, for good.
    if ((code == CURLE_OUT_OF_MEMORY && !m_headersDone) ||
        (code == CURLE_RECV_ERROR &&
         (std::strncmp(m_errorBuffer, "Too large response headers", 26) == 0 ||
          std::strstr(m_errorBuffer, "chunked-encoding"))))
        return FetchFailure::Lasting;
    if (code == CURLE_COULDNT_CONNECT && m_socketError != 0)
        return FetchFailure::ofErrno(m_socketError);
    long osError = 0;
    curl_easy_getinfo(easyOf(m_easy), CURLINFO_OS_ERRNO, &osError);
    return FetchFailure::ofCurl(code, osError);
}

QString CurlTransfer::failureReason(int code) const
{
    if (m_stop != Stop::None)
        return stopReason();
    // No socket could be made: this machine's doing, not the server's nor a proxy's.
    if (code == CURLE_COULDNT_CONNECT && m_socketError != 0)
        return QStringLiteral("cannot connect: no socket could be made: %1")
            .arg(m_socketError == EMFILE ? FileResult::tooFewDescriptors()
                                         : qt_error_string(m_socketError));
    if (QString proxy = proxyFailure(code); !proxy.isEmpty())
        return proxy;
    if (clientCertificateAsked(code))
        return QStringLiteral("the server asks for a client certificate, which pagelark does not "
                              "send (%1)")
            .arg(QString::fromLocal8Bit(m_errorBuffer));
    switch (code) {
    case CURLE_COULDNT_CONNECT: {
        long osError = 0;
        curl_easy_getinfo(easyOf(m_easy), CURLINFO_OS_ERRNO, &osError);
        if (osError != 0)
            return QStringLiteral("cannot connect: %1").arg(qt_error_string(int(osError)));
        break;
    }
    case CURLE_OUT_OF_MEMORY:
        // curl's word for a single header line beyond its 100 KB.
        if (!m_headersDone)
            return QStringLiteral("the server sent a header line longer than the 100 KB allowed");
        break;
    case CURLE_RECV_ERROR:
        if (std::strncmp(m_errorBuffer, "Too large response headers", 26) == 0)
            return QStringLiteral("the server's headers are larger than the 300 KB allowed");
        if (std::strstr(m_errorBuffer, "chunked-encoding"))
            return QStringLiteral("the server sent the page in chunks out of form (%1)")
                .arg(QString::fromLocal8Bit(m_errorBuffer));
        [[fallthrough]];
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_ERROR:
        return QStringLiteral("the server closed the connection before the whole page came");
    case CURLE_BAD_CONTENT_ENCODING:
        return unpackFailure();
    case CURLE_OPERATION_TIMEDOUT:
        return QStringLiteral("no data came for %1 s").arg(seconds(m_limits.inactivityMs));
    default:
        break;
    }
    if (m_errorBuffer[0] != '\0')
        return QString::fromLocal8Bit(m_errorBuffer);
    return QString::fromUtf8(curl_easy_strerror(CURLcode(code)));
}
