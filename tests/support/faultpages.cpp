#include "faultpages.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QTest>

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

namespace {
void appendLittleEndian32(QByteArray& out, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((value >> (8 * i)) & 0xff));
}
} // namespace

QByteArray FaultPages::gzipOfZeros(qint64 inflatedBytes)
{
    constexpr qint64 chunk = 1 << 20;
    const QByteArray zeros(chunk, '\0');

    // One MiB deflated and flushed in full: a byte-aligned piece that refers to nothing before
    // it, so the stream is that piece over and over, then an empty final block.
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        qFatal("zlib: deflateInit2 failed");
    QByteArray piece(chunk, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
    stream.avail_in = uInt(chunk);
    stream.next_out = reinterpret_cast<Bytef*>(piece.data());
    stream.avail_out = uInt(piece.size());
    if (deflate(&stream, Z_FULL_FLUSH) != Z_OK || stream.avail_in != 0)
        qFatal("zlib: deflate failed");
    piece.truncate(piece.size() - stream.avail_out);
    deflateEnd(&stream);

    const qint64 pieces = inflatedBytes / chunk;
    const uLong chunkCrc = crc32(0, reinterpret_cast<const Bytef*>(zeros.constData()), chunk);
    uLong crc = 0;
    for (qint64 i = 0; i < pieces; ++i)
        crc = crc32_combine(crc, chunkCrc, chunk);

    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    out.reserve(10 + piece.size() * pieces + 10);
    for (qint64 i = 0; i < pieces; ++i)
        out += piece;
    out += QByteArray("\x03\x00", 2); // final block, fixed codes, nothing but its end
    appendLittleEndian32(out, quint32(crc));
    appendLittleEndian32(out, quint32(pieces * chunk));
    return out;
}

QByteArray FaultPages::packed(const QByteArray& body, const QByteArray& coding)
{
    QByteArray out;
    if (coding == "br") {
        std::size_t size = BrotliEncoderMaxCompressedSize(std::size_t(body.size()));
        out.resize(qsizetype(size));
        if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                                   std::size_t(body.size()),
                                   reinterpret_cast<const uint8_t*>(body.constData()), &size,
                                   reinterpret_cast<uint8_t*>(out.data())))
            qFatal("brotli: compression failed");
        out.truncate(qsizetype(size));
        return out;
    }
    if (coding == "zstd") {
        out.resize(qsizetype(ZSTD_compressBound(std::size_t(body.size()))));
        const std::size_t size = ZSTD_compress(out.data(), std::size_t(out.size()),
                                               body.constData(), std::size_t(body.size()), 3);
        if (ZSTD_isError(size))
            qFatal("zstd: compression failed");
        out.truncate(qsizetype(size));
        return out;
    }
    const int windowBits = coding == "gzip"      ? MAX_WBITS + 16
                           : coding == "deflate" ? MAX_WBITS
                                                 : -MAX_WBITS;
    z_stream stream{};
    if (deflateInit2(&stream, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        qFatal("zlib: deflateInit2 failed");
    out.resize(qsizetype(deflateBound(&stream, uLong(body.size()))));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.constData()));
    stream.avail_in = uInt(body.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        qFatal("zlib: deflate failed");
    out.truncate(out.size() - qsizetype(stream.avail_out));
    deflateEnd(&stream);
    return out;
}

QSslConfiguration FaultPages::selfSignedServer(const QString& dir)
{
    const QString keyPath = dir + "/server.key";
    const QString certPath = dir + "/server.crt";
    QProcess openssl;
    openssl.start("openssl",
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                   "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                   "subjectAltName=IP:127.0.0.1", "-keyout", keyPath, "-out", certPath});
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        qFatal("openssl could not make a test certificate: %s",
               openssl.readAllStandardError().constData());
    QFile keyFile(keyPath);
    QFile certFile(certPath);
    if (!keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly))
        qFatal("test certificate files missing");
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec));
    config.setLocalCertificate(QSslCertificate(certFile.readAll()));
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    return config;
}

QSslConfiguration FaultPages::localCaServer(const QString& dir)
{
    const auto openssl = [](const QStringList& arguments) {
        QProcess process;
        process.start("openssl", arguments);
        if (!process.waitForFinished(30000) || process.exitCode() != 0)
            qFatal("openssl %s failed: %s", qPrintable(arguments.first()),
                   process.readAllStandardError().constData());
    };
    const QStringList ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    openssl(QStringList{"req", "-x509"} + ec +
            QStringList{"-days", "2", "-subj", "/CN=Pagelark test CA", "-keyout", dir + "/ca.key",
                        "-out", dir + "/ca.crt"});
    openssl(QStringList{"req"} + ec +
            QStringList{"-subj", "/CN=127.0.0.1", "-keyout", dir + "/local.key", "-out",
                        dir + "/local.csr"});
    QFile extensions(dir + "/local.ext");
    if (!extensions.open(QIODevice::WriteOnly) ||
        extensions.write("subjectAltName=IP:127.0.0.1\n") < 0)
        qFatal("cannot write %s", qPrintable(extensions.fileName()));
    extensions.close();
    openssl({"x509", "-req", "-in", dir + "/local.csr", "-CA", dir + "/ca.crt", "-CAkey",
             dir + "/ca.key", "-CAcreateserial", "-days", "2", "-extfile", dir + "/local.ext",
             "-out", dir + "/local.crt"});
    QDir().mkpath(dir + "/ca-folder");
    QFile::copy(dir + "/ca.crt", dir + "/ca-folder/ca.pem");
    openssl({"rehash", dir + "/ca-folder"});
    QFile keyFile(dir + "/local.key");
    QFile certFile(dir + "/local.crt");
    if (!keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly))
        qFatal("test certificate files missing");
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec));
    config.setLocalCertificate(QSslCertificate(certFile.readAll()));
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    return config;
}

void FaultPages::fillDisk(const QString& path, qint64 leaveBytes)
{
    QFile filler(path);
    if (!filler.open(QIODevice::WriteOnly))
        qFatal("cannot make %s", qPrintable(path));
    const QByteArray block(4096, 'f');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();
    if (leaveBytes > 0 && !filler.resize(filler.size() - leaveBytes))
        qFatal("cannot shorten %s", qPrintable(path));
}

quint16 FaultPages::closedPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        qFatal("cannot listen on 127.0.0.1");
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}
