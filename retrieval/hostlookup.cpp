/*
 * Looks a host name up with getaddrinfo, which blocks the caller until it answers, and joins the
 * IPv4 and IPv6 addresses found into one entry for libcurl.
 */
#include "hostlookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

QByteArray HostLookup::resolveEntry(const QByteArray& host, int port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (host.isEmpty() || ::getaddrinfo(host.constData(), nullptr, &hints, &found) != 0)
        return {};
    QByteArray addresses;
    for (const addrinfo* one = found; one; one = one->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* address = nullptr;
        if (one->ai_family == AF_INET)
            address = &reinterpret_cast<const sockaddr_in*>(one->ai_addr)->sin_addr;
        else if (one->ai_family == AF_INET6)
            address = &reinterpret_cast<const sockaddr_in6*>(one->ai_addr)->sin6_addr;
        if (!address || !::inet_ntop(one->ai_family, address, text, sizeof text))
            continue;
        if (!addresses.isEmpty())
            addresses += ',';
        // The brackets keep an IPv6 address's own colons apart from those that divide the entry.
        addresses += one->ai_family == AF_INET6 ? '[' + QByteArray(text) + ']' : QByteArray(text);
    }
    ::freeaddrinfo(found);
    // An entry with no address behind its port would be malformed.
    if (addresses.isEmpty())
        return {};
    return host + ':' + QByteArray::number(port) + ':' + addresses;
}
