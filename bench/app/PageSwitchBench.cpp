// bench_page_switch: 1,000 round-robin switches over the eight pages of a
// demo window, offscreen. Each switch builds the page afresh and lets the old
// one go; the per-switch median and the change in the window's live objects
// are reported.

#include "DemoWindow.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

using namespace tessiv;

constexpr int kSwitches = 1000;

int liveObjects(const QObject& root) { return int(root.findChildren<QObject*>().size()); }

void BM_PageSwitch(benchmark::State& state) {
    QTemporaryDir scratch;
    auto defaults = std::make_shared<platform::FileUserDefaults>(scratch.filePath(QStringLiteral("defaults.plist")));
    platform::UserDefaults::setStandard(defaults);
    {
        QTemporaryDir store;
        ConnectionModel model(bench::demoDependencies(store));
        AppPreferences preferences(defaults);
        TessivAppDelegate delegate;
        TessivWindow window(delegate, model, preferences, TessivWindowObjects::demo(defaults));
        window.show();
        bench::waitUntilReady(window);
        QCoreApplication::processEvents();
        const int before = liveObjects(window);

        std::vector<double> times;
        times.reserve(kSwitches);
        for (auto _ : state) {
            times.clear();
            for (int i = 1; i <= kSwitches; ++i) {
                const Page next = kAllPages[size_t(i) % kAllPages.size()];
                QElapsedTimer clock;
                clock.start();
                window.setPage(next);
                // The old page goes with the next turn of the event loop.
                QCoreApplication::processEvents();
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                times.push_back(double(clock.nsecsElapsed()) / 1e6);
            }
            window.setPage(Page::overview);
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        std::sort(times.begin(), times.end());
        state.counters["median_ms"] = times[times.size() / 2];
        state.counters["max_ms"] = times.back();
        state.counters["objects_delta"] = liveObjects(window) - before;
    }
    platform::UserDefaults::setStandard(nullptr);
}
BENCHMARK(BM_PageSwitch)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return tessiv::bench::runBenchmarks(argc, argv); }
