#include "siteaddress.h"

#include <QUrl>

#include <algorithm>

namespace {
// Where the password of "scheme://user:password@host/..." lies, as [from, to); from == to
// when there is none. Read from the text alone, not from the address taken apart, so that an
// address that does not parse hides it too: from the first ':' after the "//" up to the last
// '@', whatever '/', '?', '#' or '@' the password holds. An '@' later in an odd address may
// hide more than the password, never less.
std::pair<qsizetype, qsizetype> passwordSpan(QStringView address)
{
    const qsizetype slashes = address.indexOf(u"//");
    if (slashes < 0)
        return {0, 0};
    const qsizetype start = slashes + 2;
    const qsizetype at = address.lastIndexOf(u'@');
    if (at < start)
        return {0, 0};
    const qsizetype colon = address.mid(start, at - start).indexOf(u':');
    if (colon < 0)
        return {0, 0}; // a user name alone
    return {start + colon + 1, at};
}

// The characters [from, from + count) of `address` with its password as ***, made without
// copying the rest of a long address.
QString redactedPart(QStringView address, qsizetype from, qsizetype count)
{
    const auto [passwordFrom, passwordTo] = passwordSpan(address);
    if (passwordFrom == passwordTo)
        return address.mid(from, count).toString();
    const QStringView mask = u"***";
    QString part;
    const auto take = [&](QStringView piece) {
        if (from < piece.size() && count > 0) {
            const QStringView kept = piece.mid(from, count);
            part += kept;
            count -= kept.size();
        }
        from = std::max<qsizetype>(0, from - piece.size());
    };
    take(address.left(passwordFrom));
    take(mask);
    take(address.mid(passwordTo));
    return part;
}

QString tooLong()
{
    return QStringLiteral("the address is longer than the %1 bytes an address may have")
        .arg(SiteAddress::MaximumLength);
}

qsizetype redactedSize(QStringView address)
{
    const auto [passwordFrom, passwordTo] = passwordSpan(address);
    return passwordFrom == passwordTo ? address.size()
                                      : address.size() - (passwordTo - passwordFrom) + 3;
}
} // namespace

QString SiteAddress::problem(const QString& address)
{
    if (address.isEmpty())
        return QStringLiteral("the address is empty");
    if (address.front().isSpace() || address.back().isSpace())
        return QStringLiteral("the address begins or ends with a blank, which no address holds");
    if (address.contains(QChar(0)))
        return QStringLiteral("the address holds a NUL character");
    // libcurl takes no longer address; refused before the address is taken apart at all.
    if (address.size() > MaximumLength)
        return tooLong();
    const QUrl url(address);
    if (!url.isValid()) {
        // Qt's reason quotes the whole address after "; source was": said once, by the caller.
        QString why = url.errorString();
        why.truncate(why.indexOf(QLatin1String("; source was")));
        return QStringLiteral("not a valid address (%1)").arg(why.left(MaximumShown));
    }
    const QString scheme = url.scheme().toLower();
    if (scheme.isEmpty())
        return QStringLiteral("not an address: it names no scheme such as http://");
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
        scheme != QLatin1String("file"))
        return QStringLiteral("the scheme \"%1\" is not supported: pagelark fetches http://, "
                              "https:// and file:// addresses")
            .arg(scheme.left(MaximumShown));
    if (scheme != QLatin1String("file")) {
        if (url.host().isEmpty())
            return QStringLiteral("the address names no host");
        if (url.toEncoded().size() > MaximumLength)
            return tooLong();
        return {};
    }
    const QString host = url.host();
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
        return QStringLiteral("a file:// address names a file on this machine: its host must be "
                              "empty or localhost, not \"%1\"")
            .arg(host.left(MaximumShown));
    if (filePath(url).contains(QChar(0)))
        return QStringLiteral("the file name holds a NUL character (%00), which no file name "
                              "can hold");
    return {};
}

QString SiteAddress::filePath(const QUrl& url)
{
    return url.path(QUrl::FullyDecoded);
}

QString SiteAddress::withoutPassword(const QString& address)
{
    return redactedPart(address, 0, redactedSize(address));
}

QString SiteAddress::shown(const QString& address)
{
    const qsizetype size = redactedSize(address);
    if (size <= MaximumShown)
        return redactedPart(address, 0, size);
    // The start names the site and the end the page; the length tells how much is left out.
    const qsizetype tail = MaximumShown / 4;
    return redactedPart(address, 0, MaximumShown - tail) + QStringLiteral("…") +
           redactedPart(address, size - tail, tail) +
           QStringLiteral(" (%1 characters)").arg(address.size());
}
