// One latency run over 100 nodes whose probes each take 50 ms at the
// endpoint: serially that is 5 s; with four probes in flight it should take a
// quarter of it. Reports the run's time and the endpoint's peak concurrency.
#include "ProbeServer.h"
#include "StandInCore.h"

#include "connection/ConnectionModel.h"
#include "connection/MihomoConnectionEngine.h"
#include "connection/SystemProxyControl.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

namespace {

using namespace tessiv;

// A latency run never touches the system proxy.
class NoSystemProxy final : public SystemProxyControl {
public:
    bool hasHelper() const override { return false; }
    QCoro::Task<void> prepareForConnection() override { co_return; }
    QCoro::Task<void> enable(qint64) override { co_return; }
    QCoro::Task<void> restore(bool) override { co_return; }
    QCoro::Task<void> recoverIfNeeded() override { co_return; }
    QCoro::Task<bool> isApplied() override { co_return false; }
};

void BM_LatencyRun100Nodes(benchmark::State& state) {
    const testing::ScopedEnvironment core("TESSIV_MIHOMO_PATH", testing::standInCorePath().toUtf8());
    QTcpServer nodeServer;
    nodeServer.listen(QHostAddress::LocalHost);
    QList<std::pair<QString, int>> nodes;
    for (int i = 1; i <= 100; ++i) nodes.append({QStringLiteral("N%1").arg(i), nodeServer.serverPort()});
    const MihomoProfile profile(testing::loopbackProfile(nodes), std::nullopt, {}, false);
    int peak = 0;
    for (auto _ : state) {
        testing::ProbeServer probe(50);
        ConnectionModel::Dependencies dependencies;
        dependencies.engine = MihomoConnectionEngine::make();
        dependencies.makeEngine = &MihomoConnectionEngine::make;
        dependencies.systemProxy = std::make_shared<NoSystemProxy>();
        dependencies.probeURLs = {QUrl(probe.url()), QUrl(probe.url())};
        ConnectionModel model(std::move(dependencies));
        model.replaceServers(profile.servers());
        model.testLatencies(false, profile);
        while (model.isTestingLatency()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        peak = probe.peakInFlight();
        if (probe.requests() != 100) state.SkipWithError("not every node was probed");
    }
    state.counters["peak_in_flight"] = peak;
    state.counters["serial_seconds"] = 5.0;
}

BENCHMARK(BM_LatencyRun100Nodes)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
