/*
 * Times AnnouncementEntry::plainText on ordinary HTML and on five monotonous inputs, and fits each
 * to linear growth. Every benchmark hands its unit of text to clean(), which repeats it to the
 * size given by Arg before the timed loop starts. The fit needs both sizes: from 1 to 2 the time
 * should double, while quadratic work would make it four times as long.
 */
#include "screens/account/AnnouncementEntry.h"

#include <benchmark/benchmark.h>

#include <QString>

namespace {

constexpr qsizetype kMiB = 1024 * 1024;

// `unit` repeated up to `size` characters.
QString filled(const QString& unit, qsizetype size) {
    // One repeat more than the division gives covers the remainder, and truncate cuts the surplus,
    // possibly in the middle of a tag. The unit must not be empty, as its size is the divisor.
    QString text = unit.repeated(size / unit.size() + 1);
    text.truncate(size);
    return text;
}

void clean(benchmark::State& state, const QString& unit) {
    const QString input = filled(unit, state.range(0) * kMiB);
    for (auto _ : state) benchmark::DoNotOptimize(tessiv::AnnouncementEntry::plainText(input));
    // Times 2 because a QChar takes two bytes.
    state.SetBytesProcessed(state.iterations() * input.size() * 2);
    state.SetComplexityN(state.range(0));
}

void ordinaryHtml(benchmark::State& state) {
    clean(state, QStringLiteral("<h2>Update</h2><p>Nodes in <b>Tokyo</b> restart at 03:00&nbsp;UTC. "
                                "See <a href=\"https://example.com\">status</a> or [the guide](https://e.x/g).</p>"
                                "<!-- note --><ul><li>One</li><li>Two&hellip;</li></ul><br/>\n"));
}

// No tag here is ever closed, so a search for the end that restarts at each opening would show as
// quadratic time.
void scriptOpenings(benchmark::State& state) { clean(state, QStringLiteral("<script ")); }

void blankRuns(benchmark::State& state) { clean(state, QStringLiteral("\n  \n \t\n      ")); }

void ampersands(benchmark::State& state) { clean(state, QStringLiteral("&amp;")); }

void unclosedTags(benchmark::State& state) { clean(state, QStringLiteral("<a title=\"x\" ")); }

// Each link's address lacks its closing parenthesis.
void bracketRuns(benchmark::State& state) { clean(state, QStringLiteral("[text](address ")); }

}  // namespace

BENCHMARK(ordinaryHtml)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(scriptOpenings)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(blankRuns)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(ampersands)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(unclosedTags)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(bracketRuns)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
