#include "striphtmlcodes.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// One pass over the text. The line-end marker that the character-by-character reading picks
// always lies at code 60 or above, because no "<" survives tag removal; such a marker never
// meets a space, CR or LF, so it leaves no trace and need not be chosen here.
namespace {

#if defined(__SSE2__)
template <typename Char> __m128i splat(Char c)
{
    if constexpr (sizeof(Char) == 1)
        return _mm_set1_epi8(char(c));
    else
        return _mm_set1_epi16(short(c));
}

template <typename Char> __m128i equal(__m128i a, __m128i b)
{
    if constexpr (sizeof(Char) == 1)
        return _mm_cmpeq_epi8(a, b);
    else
        return _mm_cmpeq_epi16(a, b);
}
#endif

// Room the output keeps past its end, so that a block may be stored whole before its length
// is known.
template <typename Char> constexpr qsizetype slack = 16 / sizeof(Char);

// Copies from `p` up to the first "<", CR or LF (the only characters outside a line's opening
// spaces that are not copied as they stand) and returns where it stopped. Blocks are stored
// whole and the output moved on by the part that counts; the output's slack takes the rest.
template <typename Char> const Char* copyPlain(const Char* p, const Char* end, Char*& out)
{
#if defined(__SSE2__)
    constexpr qsizetype lanes = 16 / sizeof(Char);
    const __m128i open = splat(Char('<')), cr = splat(Char('\r')), lf = splat(Char('\n'));
    for (; end - p >= lanes; p += lanes, out += lanes) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
        const __m128i hits = _mm_or_si128(_mm_or_si128(equal<Char>(v, open), equal<Char>(v, cr)),
                                          equal<Char>(v, lf));
        if (const unsigned mask = unsigned(_mm_movemask_epi8(hits))) {
            const int n = __builtin_ctz(mask) / int(sizeof(Char));
            out += n;
            return p + n;
        }
    }
#endif
    for (; p < end; ++p) {
        const Char c = *p;
        if (c == Char('<') || c == Char('\r') || c == Char('\n'))
            return p;
        *out++ = c;
    }
    return end;
}

// The first ">" at or after `p`, or `end`.
template <typename Char> const Char* findClose(const Char* p, const Char* end)
{
#if defined(__SSE2__)
    constexpr qsizetype lanes = 16 / sizeof(Char);
    const __m128i close = splat(Char('>'));
    for (; end - p >= lanes; p += lanes) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (const unsigned mask = unsigned(_mm_movemask_epi8(equal<Char>(v, close))))
            return p + __builtin_ctz(mask) / int(sizeof(Char));
    }
#endif
    for (; p < end; ++p)
        if (*p == Char('>'))
            return p;
    return end;
}

template <typename Char, typename Text> Text strip(const Text& input)
{
    const Char* p = reinterpret_cast<const Char*>(input.constData());
    const Char* const end = p + input.size();

    // Every character gives at most one, but an LF gives two (CR LF); the buffer grows only when
    // the line ends so far leave too little room for the rest of the text.
    Text result;
    qsizetype capacity = input.size() + slack<Char>;
    result.resize(capacity);
    Char* base = reinterpret_cast<Char*>(result.data());
    Char* out = base;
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
        const Char* stop = copyPlain(p, end, out);
        if (stop > p) {
            lineStart = false;
            p = stop;
        }
        if (p == end)
            break;
        switch (*p) {
        case Char('<'): {
            const Char* close = findClose(p + 1, end);
            p = close == end ? end : close + 1; // an unclosed tag takes the rest of the text
            break;
        }
        case Char('\n'): {
            const qsizetype count = out - base;
            const qsizetype needed = count + 2 + (end - p - 1) + slack<Char>;
            if (needed > capacity) {
                capacity = std::max(needed, capacity + capacity / 2);
                result.resize(capacity);
                base = reinterpret_cast<Char*>(result.data());
                out = base + count;
            }
            *out++ = Char('\r');
            *out++ = Char('\n');
            lineStart = anyLineEnd = true;
            ++p;
            break;
        }
        default: // CR: dropped
            ++p;
            break;
        }
    }
    qsizetype count = out - base;
    if (anyLineEnd) {
        while (count > 0 && base[count - 1] == Char(' '))
            --count;
    }
    result.truncate(count);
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
