#include "pagefetcher.h"

#include <QUrl>

PageFetcher::PageFetcher(QObject* parent) : QObject(parent)
{
    // Fetched pages are copied, not kept: no cookies or cache. Proxies come from http_proxy,
    // https_proxy, all_proxy and no_proxy, which libcurl reads itself.
    connect(&m_transfer, &CurlTransfer::finished, this, &PageFetcher::transferFinished);
}

PageFetcher::~PageFetcher() = default;

void PageFetcher::request(const QString& address)
{
    m_document.clear();
    m_error.clear();
    const quint64 serial = ++m_serial;
    m_transfer.cancel();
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

    m_transfer.fetch(url.toEncoded(), m_timeoutMs);
}

void PageFetcher::transferFinished(const QByteArray& body, const QString& error)
{
    m_document = body;
    m_error = error;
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
