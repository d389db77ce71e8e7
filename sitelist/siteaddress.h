#pragma once

#include <QString>

class QUrl;

// A record's URL as the run takes it (as it stands, never trimmed) and as messages show it.
// One check serves the run and pagelark-sites, so that the tool accepts exactly what the run
// can fetch.
class SiteAddress {
public:
    // Messages show at most this many characters of an address.
    static constexpr qsizetype MaximumShown = 240;
    // The longest address fetched, encoded: libcurl's own limit on a text it is given.
    static constexpr qsizetype MaximumLength = 8000000;

    // Why `address` cannot be fetched as it stands, in plain words that do not repeat the
    // address; empty when it can: http:// and https:// with a host and at most MaximumLength
    // bytes, file:// with an empty host or localhost and a path without NUL (literal or %00).
    static QString problem(const QString& address);
    // `address` as a message shows it: a password in it as *** (all from the first ':' after
    // the "//" up to the last '@', whether the address parses or not), and a long one cut to
    // its start and end with "…" between and its length after. The list keeps what it holds.
    static QString shown(const QString& address);
    // The file a file:// address names, decoded: its path, whether its host is empty or
    // localhost (in any letter case; Qt reads the second as a network share).
    static QString filePath(const QUrl& url);
    // `address` with its password as ***, whole (for short texts such as a proxy's).
    static QString withoutPassword(const QString& address);
};
