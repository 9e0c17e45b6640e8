// bench_nodes: the node picker's filter and stable sort over 10,000 and
// 100,000 nodes, region detection over names of the five kinds, and opening
// the sheet over 10,000 nodes (rows painted, peak memory growth).
#include "screens/home/NodeFlag.h"
#include "screens/home/ServersPresentation.h"
#include "screens/home/ServersScreen.h"

#include "connection/ConnectionModel.h"
#include "connection/MihomoConnectionEngine.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

namespace {

using namespace tessiv;
using namespace Qt::Literals::StringLiterals;

// Names of the five kinds: a leading flag, a Chinese place, an English
// place, a letter code, and one with no region at all.
QString nameOf(int i) {
    // The kind comes from i % 5 and the entry from i / 5, so neighbouring nodes differ in kind and
    // the pattern repeats every 20. For i = 7, kind 2 is the English list and entry 1 is Osaka,
    // giving "Osaka7". The number at the end keeps every name unique, and i must not be negative.
    static const QStringList flags{u"🇯🇵 Tokyo"_s, u"🇺🇸 Seattle"_s, u"🇸🇬 Node"_s, u"🇩🇪 Berlin"_s};
    static const QStringList chinese{u"香港"_s, u"东京"_s, u"洛杉矶"_s, u"新加坡"_s};
    static const QStringList english{u"Hong Kong"_s, u"Osaka"_s, u"Amsterdam"_s, u"Sao Paulo"_s};
    static const QStringList codes{u"JP-"_s, u"HKG "_s, u"us-"_s, u"kr"_s};
    static const QStringList plain{u"Premium"_s, u"Backup relay"_s, u"Game line"_s, u"Stream edge"_s};
    const QStringList* kinds[] = {&flags, &chinese, &english, &codes, &plain};
    const QStringList& kind = *kinds[i % 5];
    return kind.at((i / 5) % kind.size()) + QString::number(i);
}

// The name doubles as the id, which is what lets results() key its map without collisions.
QList<VPNServer> nodes(int count) {
    QList<VPNServer> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString name = nameOf(i);
        VPNServer server{name, name, {}, {}, std::nullopt, std::nullopt, {u"IPLC"_s}};
        // Only every third node carries a latency of its own, spread over 0 to 399: node 12 gets
        // 444 % 400 = 44. The others stay without one.
        if (i % 3 == 0) server.latency = (i * 37) % 400;
        list << server;
    }
    return list;
}

NodeLatencyResults results(const QList<VPNServer>& servers) {
    NodeLatencyResults map;
    // Odd positions get no result at all. Even ones alternate between measured and unreachable: 8
    // is measured at 8, 6 is unreachable. The filter and sort thus meet all three cases.
    for (qsizetype i = 0; i < servers.size(); i += 2)
        map.insert(servers[i].id, i % 4 == 0 ? NodeLatencyResult::measured(i % 500) : NodeLatencyResult::unreachable());
    return map;
}

void BM_VisibleServers(benchmark::State& state) {
    // Nodes, results and locale are built before the loop, so only the call to visibleIndexes is
    // timed.
    const QList<VPNServer> servers = nodes(int(state.range(0)));
    const NodeLatencyResults latency = results(servers);
    const QLocale locale(u"en"_s);
    std::size_t shown = 0;
    for (auto _ : state) {
        const auto rows = ServersPresentation::visibleIndexes(servers, latency, u"ho"_s, false, {}, locale);
        shown = rows.size();
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["shown"] = double(shown);
}
BENCHMARK(BM_VisibleServers)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_Emoji(benchmark::State& state) {
    // range 0: all five kinds; 1: only names without a flag.
    const bool flagless = state.range(0) == 1;
    QList<VPNServer> servers;
    // The list's size ends the loop, not i: without flags only every fifth index is taken, so i
    // runs up to 49,999 to gather 10,000 names.
    for (int i = 0; servers.size() < 10000; ++i)
        if (!flagless || i % 5 == 4) servers << VPNServer{{}, nameOf(i), {}, {}, {}, {}, {}};
    // Called ahead of the loop so that its cost stays out of the time per name.
    NodeFlag::prepareTables();
    int found = 0;
    for (auto _ : state) {
        // Starting from zero on each pass makes with_flag the count of one pass, not a sum that
        // grows with the iterations.
        found = 0;
        for (const auto& server : servers)
            if (NodeFlag::emoji(server.city, server.tags, server.code)) ++found;
        benchmark::DoNotOptimize(found);
    }
    // The rate counts the names once per iteration, and the inversion turns names per second into
    // time per name: 10,000 names in a 5 ms pass come to half a microsecond each.
    state.counters["per_name_us"] =
        benchmark::Counter(double(servers.size()), benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
    state.counters["with_flag"] = found;
}
BENCHMARK(BM_Emoji)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// On Linux ru_maxrss is the process's high-water mark in KiB and never falls. A difference of two
// readings is therefore zero unless the earlier peak was passed, also by benchmarks run before in
// the same process.
long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_OpenSheet(benchmark::State& state) {
    ConnectionModel::Dependencies dependencies;
    dependencies.engine = std::make_shared<MihomoConnectionEngine>();
    ConnectionModel model(std::move(dependencies));
    {
        // Fonts, styles and the first window are loaded once per process
        // whatever the list holds: not counted.
        ServersSheet warmUp(model, false, true, false, {}, {}, {}, {});
        warmUp.show();
        QApplication::processEvents();
        benchmark::DoNotOptimize(warmUp.grab());
    }
    model.replaceServers(nodes(10000));
    // Read after the nodes are in the model, so the growth covers opening the sheets and not the
    // list of nodes itself.
    const long before = peakKilobytes();
    int painted = 0;
    for (auto _ : state) {
        ServersSheet sheet(model, false, true, false, {}, {}, {}, {});
        // The count is shared by all rows, so it is reset for each sheet; the counter reports the
        // last sheet's rows only.
        ServerListRow::resetPaintCount();
        sheet.show();
        QApplication::processEvents();
        // One picture, as the screen would first paint it.
        benchmark::DoNotOptimize(sheet.grab());
        painted = ServerListRow::paintCount();
    }
    state.counters["rows_painted"] = painted;
    state.counters["peak_growth_MiB"] = double(peakKilobytes() - before) / 1024.0;
}
// A fixed three passes, each with a new sheet, instead of as many as the library would choose to
// fill its minimum time.
BENCHMARK(BM_OpenSheet)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The platform must be chosen before QApplication is constructed, which reads the variable. A
    // value already set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
