#include "striphtmlcodes.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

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

template <typename Char, typename Text> Text strip(const Text& input)
{
    const Char* in = reinterpret_cast<const Char*>(input.constData());
    const Char* const end = in + input.size();

    // Every character gives at most one, but an LF gives two (CR LF); the buffer grows only when
    // the line ends so far leave too little room for the rest of the text.
    using Unsigned = std::make_unsigned_t<Char>;
    Text result;
    qsizetype capacity = input.size();
    result.resize(capacity);
    Char* out = reinterpret_cast<Char*>(result.data());
    qsizetype count = 0;
    bool lineStart = false;
    bool anyLineEnd = false;

    const Char* p = in;
    while (p < end) {
        const Char* open = findChar(p, end, Char('<'));
        for (; p < open; ++p) { // text outside tags
            const Char c = *p;
            if (Unsigned(c) > Unsigned(' ')) {
                out[count++] = c;
                lineStart = false;
            } else if (c == Char('\n')) {
                const qsizetype needed = count + 2 + (end - p - 1);
                if (needed > capacity) {
                    capacity = std::max(needed, capacity + capacity / 2);
                    result.resize(capacity);
                    out = reinterpret_cast<Char*>(result.data());
                }
                out[count++] = Char('\r');
                out[count++] = Char('\n');
                lineStart = anyLineEnd = true;
            } else if (c == Char('\r') || (lineStart && c == Char(' '))) {
                // dropped
            } else {
                out[count++] = c;
                lineStart = false;
            }
        }
        if (open == end)
            break;
        const Char* close = findChar(open + 1, end, Char('>'));
        if (close == end)
            break; // an unclosed tag takes the rest of the text with it
        p = close + 1;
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

QString StripHtmlCodes(const QString& text) { return strip<char16_t>(text); }

QByteArray StripHtmlCodes(const QByteArray& text) { return strip<char>(text); }
