#include "pagefetcher.h"

#include "environmentproxyfactory.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

PageFetcher::PageFetcher(QObject* parent) : QObject(parent)
{
    m_manager.setProxyFactory(new EnvironmentProxyFactory);
    m_manager.setAutoDeleteReplies(true);
    // Fetched pages are copied, not kept: no cookie jar or cache is set.
}

PageFetcher::~PageFetcher()
{
    if (m_reply)
        m_reply->abort();
}

void PageFetcher::request(const QString& address)
{
    if (m_reply) {
        QNetworkReply* old = m_reply;
        m_reply = nullptr;
        old->disconnect(this);
        old->abort();
    }
    m_document.clear();
    m_error.clear();
    const quint64 serial = ++m_serial;
    // Queued, so that the begin event and everything after it arrive through the event loop.
    QMetaObject::invokeMethod(
        this, [this, address, serial] { start(address, serial); }, Qt::QueuedConnection);
}

void PageFetcher::start(const QString& address, quint64 serial)
{
    if (serial != m_serial)
        return;
    emit retrievalBegun();
    if (serial != m_serial)
        return; // a receiver asked for another document meanwhile

    const QUrl url(address);
    if (address.trimmed().isEmpty())
        return endWithError(QStringLiteral("the address is empty"), serial);
    if (!url.isValid())
        return endWithError(QStringLiteral("not a valid address (%1)").arg(url.errorString()),
                            serial);
    const QString scheme = url.scheme().toLower();
    if (scheme.isEmpty())
        return endWithError(QStringLiteral("not an address: it names no scheme such as http://"),
                            serial);
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
        scheme != QLatin1String("file"))
        return endWithError(QStringLiteral("the scheme \"%1\" is not supported").arg(scheme),
                            serial);

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Pagelark/2.0"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(MaximumRedirects);
    request.setTransferTimeout(m_timeoutMs);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);

    QNetworkReply* reply = m_manager.get(request);
    m_reply = reply;
    connect(reply, &QNetworkReply::readyRead, this, &PageFetcher::readAvailable);
    connect(reply, &QNetworkReply::finished, this, &PageFetcher::finish);
}

void PageFetcher::readAvailable()
{
    if (!m_reply || sender() != m_reply)
        return;
    if (m_document.isEmpty()) {
        // Reserve once for the announced size, so the body is not copied as it grows. The
        // announcement is the server's word only: past ReserveLimit the body grows as it comes,
        // so a false length cannot claim memory that no body fills.
        const qint64 announced = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (announced > 0 && announced <= ReserveLimit &&
            m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() < 300)
            m_document.reserve(announced);
    }
    m_document.append(m_reply->readAll());
}

void PageFetcher::finish()
{
    QNetworkReply* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply || reply != m_reply)
        return;
    m_reply = nullptr;
    if (reply->isOpen())
        m_document.append(reply->readAll());

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString reasonPhrase =
        reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    QString reason;
    if (status >= 400) {
        reason = QStringLiteral("the server answered HTTP %1").arg(status);
        if (!reasonPhrase.isEmpty())
            reason += QLatin1Char(' ') + reasonPhrase;
    } else if (reply->error() == QNetworkReply::OperationCanceledError) {
        reason = QStringLiteral("no data came for %1 s").arg(m_timeoutMs / 1000.0);
    } else if (reply->error() == QNetworkReply::TooManyRedirectsError) {
        reason = QStringLiteral("more than %1 redirects").arg(MaximumRedirects);
    } else if (reply->error() == QNetworkReply::InsecureRedirectError) {
        reason = QStringLiteral("redirected from https to plain http, which is refused");
    } else if (reply->error() == QNetworkReply::RemoteHostClosedError) {
        reason = QStringLiteral("the server closed the connection before the whole page came");
    } else if (reply->errorString().startsWith(QLatin1String("Decompression failed"))) {
        // Qt gives up on a compressed body that inflates far beyond its size, and says no more.
        reason = QStringLiteral("the page's compressed body could not be unpacked safely (it is "
                                "damaged, or inflates far beyond its size)");
    } else if (reply->error() != QNetworkReply::NoError) {
        reason = reply->errorString();
    } else if (status >= 300) {
        reason =
            QStringLiteral("the server answered HTTP %1 without a usable redirect").arg(status);
    }
    if (!reason.isEmpty()) {
        m_document.clear();
        m_error = reason;
    }
    emit retrievalEnded();
}

void PageFetcher::endWithError(const QString& reason, quint64 serial)
{
    if (serial != m_serial)
        return;
    m_document.clear();
    m_error = reason;
    emit retrievalEnded();
}

void PageFetcher::release()
{
    m_document.clear();
    m_document.squeeze();
}
