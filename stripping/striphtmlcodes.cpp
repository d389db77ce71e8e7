#include "striphtmlcodes.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// One pass over the text. The line-end marker that the character-by-character reading picks
// always lies at code 60 or above, because no "<" survives tag removal; such a marker never
// meets a space, CR or LF, so it leaves no trace and need not be chosen here. For the same
// reason nothing in the result depends on text further on except the spaces at its very end.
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
static_assert(slack<char> == StripPass::slack);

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

// Each character gives at most one, but an LF gives two (CR LF): before one, the room left must
// still hold the rest of the input besides, else the pass stops there.
template <typename Char>
const Char* runPass(StripPass& pass, const Char* p, const Char* end, Char*& outRef,
                    const Char* limit)
{
    Char* out = outRef;
    bool lineStart = pass.lineStart;
    bool inTag = pass.inTag;
    bool anyLineEnd = pass.anyLineEnd;
    if (inTag && p < end) {
        const Char* close = findClose(p, end);
        inTag = close == end;
        p = inTag ? end : close + 1;
    }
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
        if (*p == Char('<')) {
            const Char* close = findClose(p + 1, end);
            inTag = close == end;
            p = inTag ? end : close + 1;
        } else if (*p == Char('\n')) {
            if (limit - out < (end - p) + 1)
                break;
            *out++ = Char('\r');
            *out++ = Char('\n');
            lineStart = anyLineEnd = true;
            ++p;
        } else { // CR: dropped
            ++p;
        }
    }
    outRef = out;
    pass.lineStart = lineStart;
    pass.inTag = inTag;
    pass.anyLineEnd = anyLineEnd;
    return p;
}

template <typename Char, typename Text> Text strip(const Text& input)
{
    const Char* p = reinterpret_cast<const Char*>(input.constData());
    const Char* const end = p + input.size();

    // The result starts at the input's size and grows only when the line ends so far leave too
    // little room for the rest of the text.
    Text result;
    qsizetype capacity = input.size();
    result.resize(capacity + slack<Char>);
    Char* base = reinterpret_cast<Char*>(result.data());
    Char* out = base;
    StripPass pass;
    while ((p = runPass(pass, p, end, out, base + capacity)) < end) {
        const qsizetype count = out - base;
        capacity = std::max(count + 2 + (end - p - 1), capacity + capacity / 2);
        result.resize(capacity + slack<Char>);
        base = reinterpret_cast<Char*>(result.data());
        out = base + count;
    }
    qsizetype count = out - base;
    if (pass.anyLineEnd) {
        while (count > 0 && base[count - 1] == Char(' '))
            --count;
    }
    result.truncate(count);
    return result;
}

} // namespace

const char* StripPass::run(const char* from, const char* end, char*& out, const char* limit)
{
    return runPass(*this, from, end, out, limit);
}

QString StripHtmlCodes(const QString& text)
{
    return strip<char16_t>(text);
}

QByteArray StripHtmlCodes(const QByteArray& text)
{
    return strip<char>(text);
}
