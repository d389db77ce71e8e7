#pragma once

#include "htmlstripstream.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The tag stripping read word for word: every search from the start, every replacement building
// the whole text anew, and the line-end marker chosen by counting down from 255. Slow on
// purpose; the tests hold the fast routine to it.
QString plainStrip(const QString& text);

// A sink that keeps what it is given in memory, and can be told to refuse writes once it holds
// `refuseAfter` bytes.
class MemorySink : public HtmlStripStream::Sink {
public:
    bool write(const char* data, qsizetype size) override;

    QByteArray bytes;
    qsizetype refuseAfter = -1;
    int writesAfterRefusal = 0;
};

// Strips `page` through a stream with a buffer of `bufferSize`, in blocks whose sizes are taken
// in turn from `blockSizes` (cycling; a size of 0 feeds an empty block).
QByteArray streamStrip(const QByteArray& page, const QList<qsizetype>& blockSizes,
                       qsizetype bufferSize);
