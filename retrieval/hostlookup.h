#pragma once

#include <QByteArray>

// A host's name looked up on the calling thread, for a transfer whose lookup libcurl could not
// start on a thread of its own (none could be started): the addresses, as libcurl takes them
// ready-made, so that the transfer goes on as it would have.
class HostLookup {
public:
    // "host:port:address,address" as CURLOPT_RESOLVE takes it; empty when the name is not
    // found.
    static QByteArray resolveEntry(const QByteArray& host, int port);
};
