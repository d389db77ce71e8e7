// Stripping speed on generated pages of 150 KB, 1.5 MB and 15 MB, whole and streamed: bytes per
// second should stay level as the page grows (linear time). Bytes are timed with the widest
// reading the processor runs and with the baseline's (the same where there is no wider one).
#include "htmlstripstream.h"
#include "striphtmlcodes.h"

#include <benchmark/benchmark.h>

#include <QRandomGenerator>

namespace {
QByteArray makePage(qsizetype size)
{
    static const char* const pieces[] = {"<div class=\"item\">",
                                         "</div>\n",
                                         "  <a href=\"/path/to/page.html\">",
                                         "</a>",
                                         "Some ordinary words of text, ",
                                         "with &amp; entities; ",
                                         "\r\n    ",
                                         "<br/>",
                                         "<script>var x = 1 > 0;</script>",
                                         "more text here and there. "};
    QRandomGenerator random(42);
    QByteArray page;
    page.reserve(size + 64);
    while (page.size() < size)
        page += pieces[random.bounded(int(std::size(pieces)))];
    page.truncate(size);
    return page;
}

void stripBytes(benchmark::State& state, bool baseline)
{
    StripPass::holdToBaseline(baseline);
    const QByteArray page = makePage(state.range(0));
    for ([[maybe_unused]] auto _ : state)
        benchmark::DoNotOptimize(StripHtmlCodes(page));
    state.SetBytesProcessed(state.iterations() * page.size());
}

void stripText(benchmark::State& state)
{
    const QString page = QString::fromLatin1(makePage(state.range(0)));
    for ([[maybe_unused]] auto _ : state)
        benchmark::DoNotOptimize(StripHtmlCodes(page));
    state.SetBytesProcessed(state.iterations() * page.size());
}
// The page as it arrives from the network, in blocks of 16 KB, into a sink that keeps only the
// count: the cost of streaming besides the stripping itself.
class CountingSink : public HtmlStripStream::Sink {
public:
    bool write(const char*, qsizetype size) override
    {
        total += size;
        return true;
    }
    qint64 total = 0;
};

void stripStream(benchmark::State& state, bool baseline)
{
    StripPass::holdToBaseline(baseline);
    const QByteArray page = makePage(state.range(0));
    const qsizetype block = qsizetype{16} * 1024;
    for ([[maybe_unused]] auto _ : state) {
        CountingSink sink;
        HtmlStripStream stream(sink);
        for (qsizetype at = 0; at < page.size(); at += block)
            stream.feed(QByteArrayView(page).sliced(at, std::min(block, page.size() - at)));
        stream.finish();
        benchmark::DoNotOptimize(sink.total);
    }
    state.SetBytesProcessed(state.iterations() * page.size());
}
void pageSizes(benchmark::internal::Benchmark* benchmark)
{
    benchmark->Arg(150'000)->Arg(1'500'000)->Arg(15'000'000)->Unit(benchmark::kMillisecond);
}
} // namespace

BENCHMARK_CAPTURE(stripBytes, widest, false)->Apply(pageSizes);
BENCHMARK_CAPTURE(stripBytes, baseline, true)->Apply(pageSizes);
BENCHMARK(stripText)->Apply(pageSizes);
BENCHMARK_CAPTURE(stripStream, widest, false)->Apply(pageSizes);
BENCHMARK_CAPTURE(stripStream, baseline, true)->Apply(pageSizes);
BENCHMARK_MAIN();
