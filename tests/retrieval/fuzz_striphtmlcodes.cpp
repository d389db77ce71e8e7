// libFuzzer target: any bytes, stripped by the run's routine (as bytes and as text), must come
// out as the plain reading says.
#include "plainstrip.h"
#include "striphtmlcodes.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = QString::fromLatin1(bytes);
    const QString expected = plainStrip(text);
    if (StripHtmlCodes(bytes) != expected.toLatin1() || StripHtmlCodes(text) != expected)
        std::abort();
    return 0;
}
