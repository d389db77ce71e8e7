#include "striphtmlcodes.h"

#include "stripblocks.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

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

// Strips from `p` up to `stop`, a character at a time between the special ones. Each
// character gives at most one, but an LF gives two (CR LF): before one, the room left must
// still hold the rest of the input up to `end` besides, else the pass stops there.
template <typename Char>
const Char* runPlain(StripPass& pass, const Char* p, const Char* stop, const Char* end,
                     Char*& outRef, const Char* limit)
{
    Char* out = outRef;
    bool lineStart = pass.lineStart;
    bool inTag = pass.inTag;
    bool anyLineEnd = pass.anyLineEnd;
    if (inTag && p < stop) {
        const Char* close = findClose(p, stop);
        inTag = close == stop;
        p = inTag ? stop : close + 1;
    }
    while (p < stop) {
        if (lineStart) {
            const Char c = *p;
            if (c == Char(' ') || c == Char('\r')) {
                ++p;
                continue;
            }
            if (c != Char('<') && c != Char('\n'))
                lineStart = false;
        }
        const Char* next = copyPlain(p, stop, out);
        if (next > p) {
            lineStart = false;
            p = next;
        }
        if (p == stop)
            break;
        if (*p == Char('<')) {
            const Char* close = findClose(p + 1, stop);
            inTag = close == stop;
            p = inTag ? stop : close + 1;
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

#if defined(__SSE2__)
// 64 bytes as four 16-byte lanes: the instruction set every x86-64 processor has.
struct Sse2Lanes {
    static BlockMasks classify(const char* p)
    {
        const __m128i open = _mm_set1_epi8('<'), close = _mm_set1_epi8('>'),
                      cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'),
                      space = _mm_set1_epi8(' ');
        BlockMasks m;
        for (qsizetype i = 0; i < 4; ++i) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
            const auto bits = [&](__m128i c) {
                return std::uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, c)))) << (16 * i);
            };
            m.open |= bits(open);
            m.close |= bits(close);
            m.cr |= bits(cr);
            m.lf |= bits(lf);
            m.space |= bits(space);
        }
        return m;
    }

    static void copy(char* to, const char* from)
    {
        for (qsizetype i = 0; i < 4; ++i)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16 * i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16 * i)));
    }

    static char* writeRuns(const char* p, std::uint64_t copied, std::uint64_t lf, char* out)
    {
        return writeRunsByLength<Sse2Lanes>(p, copied, lf, out);
    }
};

using BlockReading = const char* (*)(StripPass&, const char*, const char*, char*&, const char*);

// The widest reading this processor runs.
BlockReading widestReading()
{
#if defined(PAGELARK_STRIP_AVX2)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
        __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt"))
        return stripBlocksAvx2;
#endif
    return stripBlocks<Sse2Lanes>;
}

// Chosen once; changed only by holdToBaseline().
std::atomic<BlockReading>& blockReading()
{
    static std::atomic<BlockReading> reading{widestReading()};
    return reading;
}

const char* runBytes(StripPass& pass, const char* p, const char* end, char*& out, const char* limit)
{
    const BlockReading strip = blockReading().load(std::memory_order_relaxed);
    for (;;) {
        p = strip(pass, p, end, out, limit);
        if (end - p < 2 * stripBlock)
            return runPlain(pass, p, end, end, out, limit);
        // Too little room for every CR LF of the next block: the plain reading takes it and
        // stops at the LF that finds none.
        const char* const stop = p + stripBlock;
        p = runPlain(pass, p, stop, end, out, limit);
        if (p < stop)
            return p;
    }
}
#endif

const char16_t* runPass(StripPass& pass, const char16_t* p, const char16_t* end, char16_t*& out,
                        const char16_t* limit)
{
    return runPlain(pass, p, end, end, out, limit);
}

const char* runPass(StripPass& pass, const char* p, const char* end, char*& out, const char* limit)
{
#if defined(__SSE2__)
    return runBytes(pass, p, end, out, limit);
#else
    return runPlain(pass, p, end, end, out, limit);
#endif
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

bool StripPass::widerReading()
{
#if defined(__SSE2__)
    return widestReading() != stripBlocks<Sse2Lanes>;
#else
    return false;
#endif
}

void StripPass::holdToBaseline(bool hold)
{
#if defined(__SSE2__)
    blockReading().store(hold ? stripBlocks<Sse2Lanes> : widestReading(),
                         std::memory_order_relaxed);
#else
    Q_UNUSED(hold);
#endif
}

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
