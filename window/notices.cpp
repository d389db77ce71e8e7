#include "notices.h"

namespace {
struct Place {
    Notices::Source source;
    Notices::Tone usualTone;
};

// The one order of the line, first first. What the user just did comes before anything of the
// list, since it may have to be done again; then what changed under the fields (another file,
// a run that moved on), then what the record stored can only fail at; the run's waits before
// the results it could not keep, which stay true after it; the record's last result last, as
// the least news.
constexpr std::array<Place, Notices::SourceCount> Order{{
    {Notices::Edit, Notices::Tone::Done},
    {Notices::ListReplaced, Notices::Tone::Plain},
    {Notices::RunMovedOn, Notices::Tone::Plain},
    {Notices::Stored, Notices::Tone::Trouble},
    {Notices::RunWait, Notices::Tone::Plain},
    {Notices::ResultsTrouble, Notices::Tone::Trouble},
    {Notices::RunEnded, Notices::Tone::Plain},
    {Notices::LastResult, Notices::Tone::Done},
}};

constexpr bool ordersEverySourceOnce()
{
    std::array<int, Notices::SourceCount> seen{};
    for (const Place& place : Order)
        ++seen.at(place.source);
    for (const int count : seen) {
        if (count != 1)
            return false;
    }
    return true;
}
static_assert(ordersEverySourceOnce(), "every source has one place in the notice line's order");

Notices::Tone usualTone(Notices::Source source)
{
    for (const Place& place : Order) {
        if (place.source == source)
            return place.usualTone;
    }
    return Notices::Tone::Plain;
}
} // namespace

const std::array<Notices::Source, Notices::SourceCount>& Notices::order()
{
    static const std::array<Source, SourceCount> sources = [] {
        std::array<Source, SourceCount> inOrder{};
        for (std::size_t i = 0; i < Order.size(); ++i)
            inOrder.at(i) = Order.at(i).source;
        return inOrder;
    }();
    return sources;
}

void Notices::set(Source source, const QString& brief, const QString& full)
{
    set(source, usualTone(source), brief, full);
}

void Notices::set(Source source, Tone tone, const QString& brief, const QString& full)
{
    Notice& notice = m_notices.at(source);
    notice.brief = brief;
    notice.full = brief.isEmpty() ? QString() : full;
    notice.tone = tone;
    emit changed();
}

const Notices::Notice* Notices::shown() const
{
    for (const Source source : order()) {
        const Notice& notice = m_notices.at(source);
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

Notices::Tone Notices::tone() const
{
    const Notice* notice = shown();
    return notice ? notice->tone : Tone::Plain;
}
