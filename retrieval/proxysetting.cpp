#include "proxysetting.h"

#include "siteaddress.h"

#include <QRegularExpression>
#include <QUrl>

#include <arpa/inet.h>
#include <array>

namespace {
// A numeric address as bytes (4 for IPv4, 16 for IPv6); empty for a name.
QByteArray addressBytes(const QString& text)
{
    std::array<unsigned char, 16> bytes{};
    const QByteArray latin = text.toLatin1();
    if (::inet_pton(AF_INET, latin.constData(), bytes.data()) == 1)
        return QByteArray(reinterpret_cast<const char*>(bytes.data()), 4);
    if (::inet_pton(AF_INET6, latin.constData(), bytes.data()) == 1)
        return QByteArray(reinterpret_cast<const char*>(bytes.data()), 16);
    return {};
}

// True when `address` lies in "net" or "net/bits".
bool inSubnet(const QByteArray& address, const QString& entry)
{
    const qsizetype slash = entry.indexOf(QLatin1Char('/'));
    const QByteArray net = addressBytes(entry.left(slash));
    if (net.size() != address.size())
        return false;
    bool ok = true;
    const int bits = slash < 0 ? int(net.size()) * 8 : entry.mid(slash + 1).toInt(&ok);
    if (!ok || bits < 0 || bits > net.size() * 8)
        return false;
    for (int i = 0; i < bits; ++i) {
        const int mask = 0x80 >> (i % 8);
        if ((address[i / 8] & mask) != (net[i / 8] & mask))
            return false;
    }
    return true;
}

// True when `host` is one that no_proxy (or NO_PROXY) lets past every proxy: a "*", a name it
// ends with (a leading dot or none), or an address in a subnet it names.
bool bypassed(const QString& host)
{
    QString list = qEnvironmentVariable("no_proxy");
    if (list.isEmpty())
        list = qEnvironmentVariable("NO_PROXY");
    const QString name = host.toLower();
    const QByteArray address = addressBytes(name);
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    for (QString entry : list.split(separators, Qt::SkipEmptyParts)) {
        if (entry == QLatin1String("*"))
            return true;
        entry = entry.toLower();
        if (entry.startsWith(QLatin1Char('[')) && entry.endsWith(QLatin1Char(']')))
            entry = entry.mid(1, entry.size() - 2);
        if (!address.isEmpty()) {
            if (inSubnet(address, entry))
                return true;
            continue;
        }
        if (entry.startsWith(QLatin1Char('.')))
            entry.remove(0, 1);
        if (name == entry || name.endsWith(QLatin1Char('.') + entry))
            return true;
    }
    return false;
}
} // namespace

ProxySetting ProxySetting::forAddress(const QUrl& address)
{
    const QString scheme = address.scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        bypassed(address.host()))
        return {};
    // libcurl reads HTTP_PROXY in upper case never: a CGI program's environment could set it.
    QStringList names{scheme + QLatin1String("_proxy")};
    if (scheme == QLatin1String("https"))
        names << QStringLiteral("HTTPS_PROXY");
    names << QStringLiteral("all_proxy") << QStringLiteral("ALL_PROXY");
    for (const QString& name : names) {
        const QString value = qEnvironmentVariable(name.toLatin1().constData());
        if (value.isEmpty())
            continue;
        ProxySetting proxy{name, value, {}, 0};
        const QUrl url = value.contains(QLatin1String("://"))
                             ? QUrl(value)
                             : QUrl(QStringLiteral("http://") + value);
        proxy.host = url.host();
        proxy.port = url.port(1080);
        return proxy;
    }
    return {};
}

QString ProxySetting::described() const
{
    // Without a scheme the value is read as http://: shown the same way, password hidden.
    const bool bare = !value.contains(QLatin1String("://"));
    const QString shown = bare ? SiteAddress::shown(QStringLiteral("http://") + value).mid(7)
                               : SiteAddress::shown(value);
    return QStringLiteral("the proxy %1 (from %2)").arg(shown, variable);
}
