// One latency run over 100 nodes whose probes each take 50 ms at the
// endpoint: serially that is 5 s; with four probes in flight it should take a
// quarter of it. Reports the run's time, the speed-up over the serial time and
// the endpoint's peak concurrency.
#include "ProbeServer.h"
#include "StandInCore.h"

#include "connection/ConnectionModel.h"
#include "connection/MihomoConnectionEngine.h"
#include "connection/SystemProxyControl.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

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
    const testing::NodeListener nodeServer;
    QList<std::pair<QString, int>> nodes;
    for (int i = 1; i <= 100; ++i) nodes.append({QStringLiteral("N%1").arg(i), nodeServer.serverPort()});
    const MihomoProfile profile(testing::loopbackProfile(nodes), std::nullopt, {}, false);
    const double serialSeconds = 100 * static_cast<double>(state.range(0)) / 1000;
    int peak = 0;
    double seconds = 0;
    for (auto _ : state) {
        testing::ProbeServer probe(static_cast<int>(state.range(0)));
        ConnectionModel::Dependencies dependencies;
        dependencies.engine = MihomoConnectionEngine::make();
        dependencies.makeEngine = &MihomoConnectionEngine::make;
        dependencies.systemProxy = std::make_shared<NoSystemProxy>();
        dependencies.probeURLs = {QUrl(probe.url()), QUrl(probe.url())};
        ConnectionModel model(std::move(dependencies));
        model.replaceServers(profile.servers());
        QEventLoop loop;
        QObject::connect(&model, &ConnectionModel::isTestingLatencyChanged, &loop, [&] {
            if (!model.isTestingLatency()) loop.quit();
        });
        QElapsedTimer clock;
        clock.start();
        model.testLatencies(false, profile);
        if (model.isTestingLatency()) loop.exec();
        seconds += clock.nsecsElapsed() / 1e9;
        peak = std::max(peak, probe.peakInFlight());
        if (probe.requests() != 100) state.SkipWithError("not every node was probed");
        if (state.range(0) > 0 && probe.peakInFlight() != 4)
            state.SkipWithError("the run did not keep four probes in flight");
    }
    const double mean = seconds / static_cast<double>(state.iterations());
    state.counters["peak_in_flight"] = peak;
    state.counters["serial_seconds"] = serialSeconds;
    if (serialSeconds > 0) state.counters["speedup"] = serialSeconds / mean;
}

// The 0 ms run shows the fixed cost: starting and stopping the temporary core.
BENCHMARK(BM_LatencyRun100Nodes)->Arg(50)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
