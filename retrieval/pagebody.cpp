#include "pagebody.h"

#include "outputfile.h"
#include "striphtmlcodes.h"

PageBody::PageBody(bool strip, const QByteArray&) : m_strip(strip) {}

PageBody::~PageBody() = default;

bool PageBody::append(const char* data, qsizetype size)
{
    m_received += size;
    m_bytes.append(data, size);
    return true;
}

bool PageBody::finish()
{
    if (m_finished)
        return true;
    m_finished = true;
    if (m_strip)
        m_bytes = StripHtmlCodes(m_bytes);
    return true;
}

QByteArray PageBody::text() const
{
    return m_bytes;
}

bool PageBody::writeTo(const QString& fileName, bool append, QString* error)
{
    return OutputFile::write(fileName, m_bytes, append, error);
}
