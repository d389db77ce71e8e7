#include "pagefetcher.h"

#include "curltransfer.h"

#include <QUrl>

PageFetcher::PageFetcher(QObject* parent) : QObject(parent), m_transfer(new CurlTransfer)
{
    // Fetched pages are copied, not kept: no cookies or cache. Proxies come from http_proxy,
    // https_proxy and no_proxy, which libcurl reads itself.
    m_transfer->moveToThread(&m_thread);
    connect(m_transfer, &CurlTransfer::finished, this, &PageFetcher::transferFinished,
            Qt::QueuedConnection);
    m_thread.setObjectName(QStringLiteral("page transfer"));
    m_thread.start();
}

PageFetcher::~PageFetcher()
{
    m_transfer->want(0); // stops a transfer under way at once
    m_thread.quit();
    m_thread.wait();
    delete m_transfer;
}

void PageFetcher::request(const QString& address)
{
    m_document.clear();
    m_error.clear();
    const quint64 serial = ++m_serial;
    m_transfer->want(serial);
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

    CurlTransfer* transfer = m_transfer;
    const int timeoutMs = m_timeoutMs;
    QMetaObject::invokeMethod(
        transfer,
        [transfer, serial, address, timeoutMs] { transfer->fetch(serial, address, timeoutMs); },
        Qt::QueuedConnection);
}

void PageFetcher::transferFinished(quint64 serial, const QByteArray& body, const QString& error)
{
    if (serial != m_serial)
        return; // an abandoned request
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
