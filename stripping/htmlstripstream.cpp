#include "htmlstripstream.h"

#include <algorithm>

HtmlStripStream::HtmlStripStream(Sink& sink, qsizetype bufferSize) : m_sink(sink)
{
    // Room for one byte besides the LF's second byte, so that every pass moves on.
    m_buffer.resize(std::max<qsizetype>(bufferSize, 2) + StripPass::slack);
}

bool HtmlStripStream::feed(QByteArrayView block)
{
    const char* p = block.data();
    const char* const end = p + block.size();
    char* const base = m_buffer.data();
    const char* const limit = base + (m_buffer.size() - StripPass::slack);
    while (p < end && !m_failed) {
        char* out = base + m_used;
        if (limit - out < 2) {
            if (!flush())
                break;
            out = base;
        }
        // A piece no longer than the room left, so that the pass never outruns the buffer.
        const char* pieceEnd = p + std::min<qsizetype>(end - p, (limit - out) - 1);
        const char* stop = m_pass.run(p, pieceEnd, out, limit);
        m_used = out - base;
        if (stop < pieceEnd && !flush()) // an LF found the buffer full
            break;
        p = stop;
    }
    return !m_failed;
}

bool HtmlStripStream::finish()
{
    if (!flush())
        return false;
    // The spaces at the very end go when the text holds a line end, and stay otherwise.
    if (!m_pass.anyLineEnd && !writeSpaces(m_heldSpaces))
        return false;
    m_heldSpaces = 0;
    return true;
}

bool HtmlStripStream::flush()
{
    if (m_failed)
        return false;
    const char* const base = m_buffer.constData();
    qsizetype keep = m_used;
    while (keep > 0 && base[keep - 1] == ' ')
        --keep;
    const qint64 trailing = m_used - keep;
    m_used = 0;
    if (keep == 0) {
        m_heldSpaces += trailing;
        return true;
    }
    if (!writeSpaces(m_heldSpaces) || !m_sink.write(base, keep)) {
        m_failed = true;
        return false;
    }
    m_heldSpaces = trailing;
    return true;
}

bool HtmlStripStream::writeSpaces(qint64 count)
{
    static const QByteArray spaces(4096, ' ');
    while (count > 0 && !m_failed) {
        const qsizetype n = qsizetype(std::min<qint64>(count, spaces.size()));
        if (!m_sink.write(spaces.constData(), n))
            m_failed = true;
        count -= n;
    }
    return !m_failed;
}
