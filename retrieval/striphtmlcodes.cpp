#include "striphtmlcodes.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// One pass over the text. The line-end marker that the character-by-character reading picks
// always lies at code 60 or above, because no "<" survives tag removal; such a marker never
// meets a space, CR or LF, so it leaves no trace and need not be chosen here.
namespace {

template <typename Char> const Char* findChar(const Char* from, const Char* end, Char c)
{
    if constexpr (sizeof(Char) == 1) {
        const void* hit = std::memchr(from, c, size_t(end - from));
        return hit ? static_cast<const Char*>(hit) : end;
    } else {
        return std::find(from, end, c);
    }
}

// The first "<", CR or LF at or after `from`: the only characters outside a line's opening
// spaces that are not copied as they stand.
template <typename Char> const Char* findSpecial(const Char* from, const Char* end)
{
#if defined(__SSE2__)
    constexpr int lanes = 16 / sizeof(Char);
    const auto splat = [](Char c) {
        if constexpr (sizeof(Char) == 1)
            return _mm_set1_epi8(char(c));
        else
            return _mm_set1_epi16(short(c));
    };
    const __m128i open = splat(Char('<')), cr = splat(Char('\r')), lf = splat(Char('\n'));
    for (; end - from >= lanes; from += lanes) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        __m128i hits;
        if constexpr (sizeof(Char) == 1)
            hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, open), _mm_cmpeq_epi8(v, cr)),
                                _mm_cmpeq_epi8(v, lf));
        else
            hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, open), _mm_cmpeq_epi16(v, cr)),
                                _mm_cmpeq_epi16(v, lf));
        const unsigned mask = unsigned(_mm_movemask_epi8(hits));
        if (mask)
            return from + __builtin_ctz(mask) / sizeof(Char);
    }
#endif
    for (; from < end; ++from) {
        const Char c = *from;
        if (c == Char('<') || c == Char('\r') || c == Char('\n'))
            return from;
    }
    return end;
}

template <typename Char, typename Text> Text strip(const Text& input)
{
    const Char* p = reinterpret_cast<const Char*>(input.constData());
    const Char* const end = p + input.size();

    // Every character gives at most one, but an LF gives two (CR LF); the buffer grows only when
    // the line ends so far leave too little room for the rest of the text.
    Text result;
    qsizetype capacity = input.size();
    result.resize(capacity);
    Char* out = reinterpret_cast<Char*>(result.data());
    qsizetype count = 0;
    bool lineStart = false; // just after an LF, where spaces are dropped
    bool anyLineEnd = false;

    while (p < end) {
        if (lineStart) {
            const Char c = *p;
            if (c == Char(' ') || c == Char('\r')) {
                ++p;
                continue;
            }
            if (c != Char('<') && c != Char('\n'))
                lineStart = false;
        }
        const Char* special = findSpecial(p, end);
        if (special > p) {
            std::memcpy(out + count, p, size_t(special - p) * sizeof(Char));
            count += special - p;
            lineStart = false;
            p = special;
        }
        if (p == end)
            break;
        switch (*p) {
        case Char('<'): {
            const Char* close = findChar(p + 1, end, Char('>'));
            p = close == end ? end : close + 1; // an unclosed tag takes the rest of the text
            break;
        }
        case Char('\n'): {
            const qsizetype needed = count + 2 + (end - p - 1);
            if (needed > capacity) {
                capacity = std::max(needed, capacity + capacity / 2);
                result.resize(capacity);
                out = reinterpret_cast<Char*>(result.data());
            }
            out[count++] = Char('\r');
            out[count++] = Char('\n');
            lineStart = anyLineEnd = true;
            ++p;
            break;
        }
        default: // CR: dropped
            ++p;
            break;
        }
    }
    if (anyLineEnd) {
        while (count > 0 && out[count - 1] == Char(' '))
            --count;
    }
    result.truncate(count);
    result.squeeze();
    return result;
}

} // namespace

QString StripHtmlCodes(const QString& text)
{
    return strip<char16_t>(text);
}

QByteArray StripHtmlCodes(const QByteArray& text)
{
    return strip<char>(text);
}
