// libFuzzer target: any bytes, stripped by the run's routine (as bytes and as text), must come
// out as the plain reading says; streamed in blocks, they must come out the same; both with the
// widest reading of bytes the processor runs and with the baseline's. The first two bytes, still
// part of the page, also choose the stream's buffer and how the page is cut.
#include "plainstrip.h"
#include "striphtmlcodes.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = QString::fromLatin1(bytes);
    const QString expected = plainStrip(text);
    const QByteArray expectedBytes = expected.toLatin1();
    if (StripHtmlCodes(text) != expected)
        std::abort();

    const unsigned a = size > 0 ? data[0] : 0, b = size > 1 ? data[1] : 0;
    const qsizetype bufferSize = a >= 250 ? 64 * 1024 : 2 + a % 64;
    // Block sizes from a small generator seeded by the two bytes, up to a bound they choose too.
    const unsigned maxBlock = 1 + (b & 0x3f) * (b & 0x40 ? 64 : 1);
    std::uint32_t state = (a << 8 | b) * 2654435761u + 1;
    QList<qsizetype> blocks;
    for (int i = 0; i < 32; ++i) {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        blocks += qsizetype(state % (maxBlock + 1));
    }
    blocks += 1;
    for (const bool baseline : {false, true}) {
        StripPass::holdToBaseline(baseline);
        if (StripHtmlCodes(bytes) != expectedBytes ||
            streamStrip(bytes, blocks, bufferSize) != expectedBytes)
            std::abort();
    }
    return 0;
}
