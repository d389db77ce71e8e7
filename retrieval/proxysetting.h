#pragma once

#include <QString>

class QUrl;

// The proxy that libcurl takes from the environment for an address, found by the same rules
// (no_proxy first, then http_proxy for http, https_proxy or HTTPS_PROXY for https, then
// all_proxy or ALL_PROXY), so that a failure can name the proxy and where it came from.
struct ProxySetting {
    QString variable; // empty: no proxy for this address
    QString value;
    // The proxy's host and port as libcurl reads the value (no scheme means http, and no port
    // 1080).
    QString host;
    int port = 0;

    static ProxySetting forAddress(const QUrl& address);
    // "the proxy http://***@proxy:3128 (from https_proxy)", without any password it holds.
    QString described() const;
};
