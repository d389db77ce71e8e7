#pragma once

#include <QByteArray>
#include <QSslConfiguration>
#include <QString>

// Material for misbehaving servers: bodies and certificates that no honest site would send.
class FaultPages {
public:
    // A gzip body that inflates to `inflatedBytes` zero bytes (a multiple of 1 MiB) while
    // itself about a thousandth of that; its checksum and length are correct.
    static QByteArray gzipOfZeros(qint64 inflatedBytes);
    // `body` packed whole as `coding` says: "gzip", "deflate" (zlib's wrapper), "raw deflate"
    // (the bare stream some servers send as deflate), "br" or "zstd".
    static QByteArray packed(const QByteArray& body, const QByteArray& coding);
    // A self-signed certificate for 127.0.0.1 made with openssl in `dir`: a server
    // configuration that no client can verify. Fails the test if openssl is missing.
    static QSslConfiguration selfSignedServer(const QString& dir);
    // A certificate authority of the test's own, as a company or a local network has one, in
    // `dir`/ca.crt (and, hashed for a certificate folder, in `dir`/ca-folder/), and a server
    // configuration for 127.0.0.1 that it signed.
    static QSslConfiguration localCaServer(const QString& dir);
    // Writes the file `path` until its filesystem is full, then gives `leaveBytes` of it back:
    // a disk with that little space left.
    static void fillDisk(const QString& path, qint64 leaveBytes);
    // A port on 127.0.0.1 where nothing listens.
    static quint16 closedPort();
};
