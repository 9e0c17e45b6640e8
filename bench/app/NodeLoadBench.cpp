#include "app/NodeTags.h"

#include <benchmark/benchmark.h>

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

void BM_NodeTagKey(benchmark::State& state) {
    const QString name = u"🇭🇰 Hong-Kong 01 [IPLC] 香港"_s;
    for (auto _ : state) benchmark::DoNotOptimize(tessiv::nodeTagKey(name));
}
BENCHMARK(BM_NodeTagKey);

}  // namespace
