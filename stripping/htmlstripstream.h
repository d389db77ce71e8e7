#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include "striphtmlcodes.h"

// Strips a page (bytes, one per character) handed over block by block, blocks of any size and
// split anywhere, and passes the result on to a sink as it goes: the sink receives exactly the
// bytes that StripHtmlCodes gives for the whole page. Memory stays at one fixed buffer whatever
// the page holds (an unclosed tag or a run of spaces of any length is held as a state or a
// count, not as bytes). Nothing written ever needs taking back: what the result holds up to a
// point depends on the page up to that point only, except for the spaces at its very end, which
// are held back as a count until the page goes on or ends. One stream strips one page.
class HtmlStripStream {
public:
    // Where the stripped text goes, in order. write() returns false when it could not take the
    // bytes (a full disk, say); the stream then stops and reports that from feed() and finish().
    class Sink {
    public:
        virtual ~Sink() = default;
        virtual bool write(const char* data, qsizetype size) = 0;
    };

    // The sink gets the stripped text in writes of up to `bufferSize` bytes (at least 2).
    explicit HtmlStripStream(Sink& sink, qsizetype bufferSize = qsizetype{64} * 1024);
    Q_DISABLE_COPY_MOVE(HtmlStripStream)

    // Strips the next block of the page; false once the sink has failed.
    bool feed(QByteArrayView block);
    // Ends the page: passes on what is held back; false once the sink has failed.
    bool finish();

private:
    bool flush();
    bool writeSpaces(qint64 count);

    Sink& m_sink;
    QByteArray m_buffer;
    qsizetype m_used = 0;
    qint64 m_heldSpaces = 0; // spaces at the end of what was stripped so far, not yet passed on
    StripPass m_pass;
    bool m_failed = false;
};
