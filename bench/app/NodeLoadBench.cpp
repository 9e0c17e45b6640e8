#include "BenchClock.h"
#include "app/NodeTags.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace Qt::StringLiterals;

namespace {

// n panel nodes with flags, dashes and capitals; n servers named the way a
// profile names them, so every server is matched by key, not by exact name.
void fill(int n, QList<tessiv::PanelNode>& nodes, QList<tessiv::VPNServer>& servers) {
    nodes.clear();
    servers.clear();
    for (int i = 0; i < n; ++i) {
        nodes.append({u"vmess-%1"_s.arg(i), u"🇯🇵 Tokyo-Node %1"_s.arg(i), u"vmess"_s, {u"tag%1"_s.arg(i % 7)}, {}});
        const QString name = u"tokyo node %1"_s.arg(i);
        servers.append({name, name, {}, {}, {}, {}, {}});
    }
}

void BM_NodeTagMap(benchmark::State& state) {
    QList<tessiv::PanelNode> nodes;
    QList<tessiv::VPNServer> servers;
    fill(int(state.range(0)), nodes, servers);
    for (auto _ : state) benchmark::DoNotOptimize(tessiv::nodeTagMap(nodes, servers));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_NodeTagMap)->Arg(5'000)->Arg(50'000)->Unit(benchmark::kMillisecond)->Complexity();

// Ten times the nodes against the yardstick of ten times the cost: 5,000
// and 50,000 timed in turns, so both see the same machine.
void BM_NodeTagMapTenfold(benchmark::State& state) {
    QList<tessiv::PanelNode> smallNodes, largeNodes;
    QList<tessiv::VPNServer> smallServers, largeServers;
    fill(5'000, smallNodes, smallServers);
    fill(50'000, largeNodes, largeServers);
    using tessiv::bench::median;
    using tessiv::bench::perCall;
    std::vector<double> small, large;
    for (auto _ : state) {
        small.push_back(perCall(1, [&](int) { benchmark::DoNotOptimize(tessiv::nodeTagMap(smallNodes, smallServers)); }));
        large.push_back(perCall(1, [&](int) { benchmark::DoNotOptimize(tessiv::nodeTagMap(largeNodes, largeServers)); }));
    }
    state.counters["nodes_5000_ms"] = median(small) / 1e6;
    state.counters["nodes_50000_ms"] = median(large) / 1e6;
    state.counters["growth"] = median(large) / median(small);  // yardstick: 10 for ten times the nodes; goal: at most 12
}
BENCHMARK(BM_NodeTagMapTenfold)->Iterations(30)->Unit(benchmark::kMillisecond);

void BM_NodeTagKey(benchmark::State& state) {
    const QString name = u"🇭🇰 Hong-Kong 01 [IPLC] 香港"_s;
    for (auto _ : state) benchmark::DoNotOptimize(tessiv::nodeTagKey(name));
}
BENCHMARK(BM_NodeTagKey);

}  // namespace
