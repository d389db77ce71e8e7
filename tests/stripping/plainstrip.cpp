/*
 * Gives the tests a slow reference for the stripping and a way to run the stream over a page cut
 * into blocks. plainStrip works on the whole text in fixed steps: tags out, marker chosen, CRs
 * out, LFs to markers, markers to line ends. streamStrip feeds a page through HtmlStripStream into
 * a MemorySink and returns what the sink collected.
 */
#include "plainstrip.h"

#include <algorithm>

QString plainStrip(const QString& text)
{
    // Tag removal.
    QString result;
    QString working = text;
    for (;;) {
        const qsizetype open = working.indexOf(QLatin1Char('<'));
        if (open < 0) {
            result += working;
            break;
        }
        result += working.left(open);
        working = working.mid(open + 1);
        const qsizetype close = working.indexOf(QLatin1Char('>'));
        if (close < 0)
            break;
        working = working.mid(close + 1);
    }

    // Marker choice.
    int code = 255;
    // No < survives tag removal, so the countdown ends at 60 at the latest, on a character the
    // text lacks.
    while (code > 0 && result.contains(QChar(code)))
        --code;
    const QChar marker(code);

    // CR removal.
    for (qsizetype at; (at = result.indexOf(QChar(13))) >= 0;)
        result = result.left(at) + result.mid(at + 1);
    // LF to marker.
    for (qsizetype at; (at = result.indexOf(QChar(10))) >= 0;)
        result = result.left(at) + marker + result.mid(at + 1);
    // Marker to line end, trimming spaces around the rest.
    for (qsizetype at; (at = result.indexOf(marker)) >= 0;) {
        QString rest = result.mid(at + 1);
        qsizetype from = 0;
        while (from < rest.size() && rest[from] == QLatin1Char(' '))
            ++from;
        // rest runs to the end of the whole text, so its end spaces go too, but only once an LF
        // was found.
        qsizetype to = rest.size();
        while (to > from && rest[to - 1] == QLatin1Char(' '))
            --to;
        result = result.left(at) + QChar(13) + QChar(10) + rest.mid(from, to - from);
    }
    return result;
}

bool MemorySink::write(const char* data, qsizetype size)
{
    if (refuseAfter >= 0 && bytes.size() + size > refuseAfter) {
        ++writesAfterRefusal;
        return false;
    }
    bytes.append(data, size);
    return true;
}

QByteArray streamStrip(const QByteArray& page, const QList<qsizetype>& blockSizes,
                       qsizetype bufferSize)
{
    MemorySink sink;
    HtmlStripStream stream(sink, bufferSize);
    qsizetype at = 0;
    for (qsizetype i = 0; at < page.size(); ++i) {
        // At least one size must be above 0, or the loop would never advance.
        const qsizetype size = std::min(blockSizes[i % blockSizes.size()], page.size() - at);
        stream.feed(QByteArrayView(page).sliced(at, size));
        at += size;
    }
    stream.finish();
    return sink.bytes;
}
