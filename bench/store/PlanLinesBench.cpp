// bench_plan_lines: how long a plan description takes to become display
// lines, for mixed HTML of 64 KiB, 1 MiB and 4 MiB (targets, release build:
// 1 MiB under 50 ms, 4 MiB at most 5 times the 1 MiB time), and for the
// hostile inputs a panel could send: a tag whose attributes never end, an
// embedded element whose attributes never end, and 200,000 unclosed tags
// with an open quote (each 1 MiB or more).
#include "screens/store/StorePlanContent.h"

#include <benchmark/benchmark.h>

using namespace tessiv;
using namespace Qt::StringLiterals;

namespace {

// Paragraphs, lists, inline tags, references, comments, a script and
// markers, repeated to `bytes` (UTF-16 code units counted as bytes).
QString mixedHtml(qsizetype bytes) {
    const QString block = QString::fromUtf8(
        "<h3>Standard &amp; Pro</h3><p>Fast nodes in <b>12</b> regions&nbsp;&mdash; 中文说明</p>"
        "<ul><li>• 200 GB per month</li><li>- Streaming &#x2713;</li><li>1. Up to 5 devices</li></ul>"
        "<!-- internal note --><div class=\"note\" data-x='a>b'>Renews monthly &lt;auto&gt;</div>"
        "<script>var a = 1 < 2;</script><br/>✅️ Support 24/7\r\n");
    QString text;
    text.reserve(bytes + block.size());
    while (text.size() < bytes) text += block;
    return text;
}

void mixed(benchmark::State& state) {
    const QString text = mixedHtml(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(StorePlanContent::lines(text));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(mixed)->Arg(64 << 10)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

void hostile(benchmark::State& state) {
    const QString attributes = QString(u" x=y"_s).repeated(1 << 18);
    QString text;
    switch (state.range(0)) {
    case 0: text = QStringLiteral("<a") + attributes; break;
    case 1: text = QStringLiteral("<script") + attributes; break;
    default: text = QString(u"<a \"x"_s).repeated(200'000); break;
    }
    for (auto _ : state) benchmark::DoNotOptimize(StorePlanContent::lines(text));
}
BENCHMARK(hostile)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
