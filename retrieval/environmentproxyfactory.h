#pragma once

#include <QNetworkProxyFactory>

// Proxies as the usual variables give them: http_proxy for http, https_proxy (or HTTPS_PROXY)
// for https, and no_proxy (or NO_PROXY) for the hosts that are reached directly: a list of host
// names or domain suffixes separated by commas, or "*" for all. Uppercase HTTP_PROXY is not
// read, as other command-line fetchers do not, since a web server's CGI environment can set it.
class EnvironmentProxyFactory : public QNetworkProxyFactory {
public:
    EnvironmentProxyFactory();
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override;

    static QNetworkProxy proxyFromVariable(const QByteArray& value);
    static bool bypassed(const QString& host, const QByteArray& noProxy);

private:
    QNetworkProxy m_http;
    QNetworkProxy m_https;
    QByteArray m_noProxy;
};
