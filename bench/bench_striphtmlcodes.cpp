// Stripping speed on generated pages of 150 KB, 1.5 MB and 15 MB: bytes per second should stay
// level as the page grows (linear time).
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

void stripBytes(benchmark::State& state)
{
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
} // namespace

BENCHMARK(stripBytes)->Arg(150'000)->Arg(1'500'000)->Arg(15'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(stripText)->Arg(150'000)->Arg(1'500'000)->Arg(15'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
