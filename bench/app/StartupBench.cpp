// bench_startup: the main window's demo start-up, from construction to the
// phase ready, offscreen. No panel is configured, so the configuration
// refresh has nowhere to go and the sample nodes load at once.

#include "DemoWindow.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

namespace {

using namespace tessiv;

void BM_DemoStartupToReady(benchmark::State& state) {
    QTemporaryDir scratch;
    auto defaults = std::make_shared<platform::FileUserDefaults>(scratch.filePath(QStringLiteral("defaults.plist")));
    platform::UserDefaults::setStandard(defaults);
    for (auto _ : state) {
        QTemporaryDir store;
        ConnectionModel model(bench::demoDependencies(store));
        AppPreferences preferences(defaults);
        TessivAppDelegate delegate;

        QElapsedTimer clock;
        clock.start();
        {
            TessivWindow window(delegate, model, preferences, TessivWindowObjects::demo(defaults));
            window.show();
            bench::waitUntilReady(window);
            state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
            if (model.servers().isEmpty()) state.SkipWithError("demo start-up loaded no sample nodes");
        }
        QCoreApplication::processEvents();
    }
    platform::UserDefaults::setStandard(nullptr);
}
BENCHMARK(BM_DemoStartupToReady)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(20)
    ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); })
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return tessiv::bench::runBenchmarks(argc, argv); }
