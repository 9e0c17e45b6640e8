// Enable / applied query / restore cycles of the system-proxy component on
// the file store and on GNOME settings in a keyfile. The watchdog asks the
// applied query every 3 seconds, so its median must stay far below that.
#include "systemproxy/SystemProxy.h"

#include "netconfig/DesktopNetConfig.h"
#include "netconfig/FileNetConfig.h"
#include "netconfig/GnomeProxySettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <qcoro/qcorotask.h>

namespace {

using tessiv::SystemProxy;

// Turns a SystemProxyError into false, so the benchmarks can check a result instead of catching;
// other exceptions pass through. The task is taken by value and so stays alive in this coroutine's
// frame while it is awaited.
QCoro::Task<bool> succeeded(QCoro::Task<void> task) {
    try {
        co_await std::move(task);
    } catch (const tessiv::SystemProxyError&) {
        co_return false;
    }
    co_return true;
}

struct Bed {
    // Declared before proxy and therefore destroyed after it, so the directory still exists while
    // the component is torn down.
    QTemporaryDir root;
    std::unique_ptr<SystemProxy> proxy;

    explicit Bed(bool keyfile) {
        const auto net = root.path() + "/net";
        QDir().mkpath(net);
        std::shared_ptr<tessiv::platform::NetConfig> config;
        if (keyfile) {
            // Both variables must be set before GnomeProxySettings is made, because GSettings
            // reads them when its backend is created. They send the writes to a keyfile under the
            // temporary root instead of the desktop's own settings.
            qputenv("GSETTINGS_BACKEND", "keyfile");
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(net));
            config = std::make_shared<tessiv::platform::DesktopNetConfig>(
                std::vector<std::shared_ptr<tessiv::platform::DesktopTarget>>{
                    std::make_shared<tessiv::platform::GnomeProxySettings>(net)},
                net + "/.lock");
        } else {
            QFile prefs(net + "/preferences.json");
            prefs.open(QIODevice::WriteOnly);
            // The store begins with one service, wifi, without any proxy values. The state file
            // below names the same id as the primary IPv4 service, so the two ids must match.
            prefs.write(R"({"services":[{"id":"wifi","name":"Wi-Fi","proxies":{"configuration":{}}}]})");
            QFile state(net + "/state.json");
            state.open(QIODevice::WriteOnly);
            state.write(R"({"primary":{"IPv4":"wifi"},"proxies":{}})");
            config = std::make_shared<tessiv::platform::FileNetConfig>(net);
        }
        proxy = std::make_unique<SystemProxy>(SystemProxy::Mode::InProcess, root.path() + "/state", config,
                                              std::make_shared<tessiv::platform::LocalAuthorizer>(), "Bench");
    }
};

void cycle(benchmark::State& state, bool keyfile) {
    if (keyfile && !tessiv::platform::GnomeProxySettings::isAvailable()) {
        state.SkipWithError("org.gnome.system.proxy is not installed");
        return;
    }
    // Built ahead of the loop, so directories, seed files and objects are not timed.
    Bed bed(keyfile);
    for (auto _ : state) {
        // The three steps depend on their order: the query looks at what enable wrote, and restore
        // undoes it so that the next iteration starts from the same settings. The results are
        // checked only afterwards, so restore runs even when enable or the query reports failure.
        const bool enabled = QCoro::waitFor(succeeded(bed.proxy->enable(7890, true)));
        const bool applied = QCoro::waitFor(bed.proxy->isAppliedToActiveServices());
        const bool restored = QCoro::waitFor(succeeded(bed.proxy->restore()));
        if (!enabled || !applied || !restored) {
            state.SkipWithError("a cycle failed");
            return;
        }
    }
}

void isApplied(benchmark::State& state, bool keyfile) {
    if (keyfile && !tessiv::platform::GnomeProxySettings::isAvailable()) {
        state.SkipWithError("org.gnome.system.proxy is not installed");
        return;
    }
    Bed bed(keyfile);
    // Enabled once outside the loop, which leaves only the query in the timing.
    if (!QCoro::waitFor(succeeded(bed.proxy->enable(7890, true)))) {
        state.SkipWithError("enable failed");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(QCoro::waitFor(bed.proxy->isAppliedToActiveServices()));
    // Undoes the enable while the temporary directory still exists; bed removes it on return.
    QCoro::waitFor(succeeded(bed.proxy->restore()));
}

BENCHMARK_CAPTURE(cycle, file_store, false)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(cycle, keyfile, true)->Iterations(200)->Unit(benchmark::kMillisecond);
// Five repetitions of 200 queries each, reported only as aggregates; the median among them is the
// figure to hold against the watchdog's interval.
BENCHMARK_CAPTURE(isApplied, keyfile, true)
    ->Iterations(200)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace
