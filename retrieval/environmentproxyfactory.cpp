/*
 * Reads the proxy variables once, when the factory is constructed, and answers each later query
 * from those stored values, so a change to the environment after that has no effect. A query picks
 * a proxy by its scheme, then the no-proxy list may still turn it into a direct connection.
 */
#include "environmentproxyfactory.h"

#include <QUrl>

namespace {
QByteArray firstSet(const char* name, const char* other = nullptr)
{
    QByteArray value = qgetenv(name);
    // A variable set to nothing counts as unset, so the other spelling gets its turn.
    if (value.isEmpty() && other)
        value = qgetenv(other);
    return value.trimmed();
}
} // namespace

EnvironmentProxyFactory::EnvironmentProxyFactory()
    : m_http(proxyFromVariable(firstSet("http_proxy"))),
      m_https(proxyFromVariable(firstSet("https_proxy", "HTTPS_PROXY"))),
      m_noProxy(firstSet("no_proxy", "NO_PROXY"))
{
}

QNetworkProxy EnvironmentProxyFactory::proxyFromVariable(const QByteArray& value)
{
    if (value.isEmpty())
        return QNetworkProxy(QNetworkProxy::NoProxy);
    QUrl url = QUrl::fromEncoded(value.contains("://") ? value : "http://" + value);
    if (!url.isValid() || url.host().isEmpty())
        return QNetworkProxy(QNetworkProxy::NoProxy);
    const bool socks = url.scheme().startsWith(QLatin1String("socks"));
    return QNetworkProxy(socks ? QNetworkProxy::Socks5Proxy : QNetworkProxy::HttpProxy, url.host(),
                         quint16(url.port(socks ? 1080 : 80)), url.userName(QUrl::FullyDecoded),
                         url.password(QUrl::FullyDecoded));
}

bool EnvironmentProxyFactory::bypassed(const QString& host, const QByteArray& noProxy)
{
    const QString lowerHost = host.toLower();
    for (QByteArray entry : noProxy.split(',')) {
        entry = entry.trimmed().toLower();
        if (entry.isEmpty())
            continue;
        if (entry == "*")
            return true;
        // A port on the entry does not narrow it here.
        const int colon = entry.lastIndexOf(':');
        // An entry with several colons is a bare IPv6 address and stays whole; "example.org:8080"
        // becomes "example.org".
        if (colon > 0 && !entry.contains(']') && entry.count(':') == 1)
            entry.truncate(colon);
        if (entry.startsWith('.'))
            entry.remove(0, 1);
        const QString suffix = QString::fromLatin1(entry);
        if (lowerHost == suffix || lowerHost.endsWith(QLatin1Char('.') + suffix))
            return true;
    }
    return false;
}

QList<QNetworkProxy> EnvironmentProxyFactory::queryProxy(const QNetworkProxyQuery& query)
{
    const QString scheme = query.protocolTag().toLower();
    const QNetworkProxy& proxy = scheme == QLatin1String("https") ? m_https
                                 : scheme == QLatin1String("http")
                                     ? m_http
                                     : QNetworkProxy(QNetworkProxy::NoProxy);
    // Schemes other than http and https go direct.
    if (proxy.type() == QNetworkProxy::NoProxy || bypassed(query.peerHostName(), m_noProxy))
        return {QNetworkProxy(QNetworkProxy::NoProxy)};
    return {proxy};
}
