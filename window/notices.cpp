#include "notices.h"

void Notices::set(Source source, const QString& brief, const QString& full)
{
    Notice& notice = m_notices.at(source);
    notice.brief = brief;
    notice.full = brief.isEmpty() ? QString() : full;
    emit changed();
}

const Notices::Notice* Notices::shown() const
{
    for (const Notice& notice : m_notices) {
        if (!notice.brief.isEmpty())
            return &notice;
    }
    return nullptr;
}

QString Notices::brief() const
{
    const Notice* notice = shown();
    return notice ? notice->brief : QString();
}

QString Notices::full() const
{
    const Notice* notice = shown();
    return notice ? notice->full : QString();
}

QString Notices::fullText() const
{
    const Notice* notice = shown();
    if (!notice)
        return {};
    return notice->full.isEmpty() ? notice->brief : notice->full;
}
