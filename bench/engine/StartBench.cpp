// Core start and stop cycles against the stand-in, and the non-blocking
// hand-over of a large document against a blocking write loop.
#include "EngineTestSupport.h"
#include "StandInCore.h"

#include "engine/CoreProcess.h"
#include "engine/MihomoEngine.h"
#include "support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace {

QByteArray paddedDocument(qsizetype padding) {
    QByteArray document = tessiv::testing::standInDocument(tessiv::testing::freeLoopbackPort(), QStringLiteral("x"),
                                                           {{QStringLiteral("A"), 1}});
    document.chop(1);
    return document + ",\"padding\":\"" + QByteArray(padding, 'p') + "\"}";
}

// Takes a copy, so the caller's samples keep their order. For an even count it returns the upper
// of the two middle values: of 50 samples, the one at index 25. No samples give 0.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void StartStopCycles(benchmark::State& state) {
    const tessiv::testing::ScopedEnvironment path("TESSIV_MIHOMO_PATH", tessiv::testing::standInCorePath().toUtf8());
    tessiv::MihomoEngine engine;
    std::vector<double> starts;
    std::vector<double> stops;
    for (auto _ : state) {
        // The benchmark is registered with one iteration, so these 50 cycles supply all the
        // samples for both medians.
        for (int i = 0; i < 50; ++i) {
            QElapsedTimer clock;
            clock.start();
            // The document is made within the timed span, so each start also includes the search
            // for a free port.
            const auto started = tessiv::testing::capture(
                engine.start(paddedDocument(0), QStringLiteral("A"), tessiv::RouteMode::smart));
            if (started.kind != tessiv::testing::CallResult::Kind::value) state.SkipWithError("start failed");
            starts.push_back(double(clock.nsecsElapsed()) / 1e6);
            clock.restart();
            tessiv::testing::capture(engine.stop());
            stops.push_back(double(clock.nsecsElapsed()) / 1e6);
        }
    }
    state.counters["start_median_ms"] = median(starts);  // goal: at most 300
    state.counters["stop_median_ms"] = median(stops);
}
BENCHMARK(StartStopCycles)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void HandOverAgainstBlockingWrites(benchmark::State& state) {
    // The 32.0 in the throughput counters below stands for these 32 MiB; the two must change
    // together.
    const QByteArray document = paddedDocument(32 * 1024 * 1024);
    const QString core = tessiv::testing::standInCorePath();
    double handOver = 0;
    double blocking = 0;
    for (auto _ : state) {
        // Both ways run in each iteration, with the same document but a new pipe and a new
        // process.
        for (const bool nonBlocking : {true, false}) {
            QTemporaryDir directory;
            int ends[2];
            ::pipe2(ends, O_CLOEXEC);
            // The process gets the read end, and the bench then closes its own copy. If that
            // stayed open, a write after the core's exit would fill the pipe and wait instead of
            // failing.
            tessiv::CoreProcess process(core, directory.path(), ends[0]);
            ::close(ends[0]);
            QElapsedTimer clock;
            clock.start();
            if (nonBlocking) {
                ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
                const auto result = tessiv::testing::capture(tessiv::MihomoEngine::sendConfiguration(
                    document, ends[1], &process, std::chrono::steady_clock::now() + std::chrono::seconds(30), {}));
                if (result.kind != tessiv::testing::CallResult::Kind::value) state.SkipWithError("hand-over failed");
                handOver += double(clock.nsecsElapsed()) / 1e9;
            } else {
                qsizetype offset = 0;
                while (offset < document.size()) {
                    // A pipe holds far less than the document, so a write may take only part of
                    // it; offset moves on by what was accepted.
                    const ssize_t n = ::write(ends[1], document.constData() + offset, size_t(document.size() - offset));
                    if (n <= 0) break;
                    offset += n;
                }
                ::close(ends[1]);
                blocking += double(clock.nsecsElapsed()) / 1e9;
            }
            // Comes after both clocks have been read, so ending the process counts for neither
            // way.
            process.killAndReap();
        }
    }
    state.counters["handover_MiBps"] = 32.0 * double(state.iterations()) / handOver;
    state.counters["blocking_MiBps"] = 32.0 * double(state.iterations()) / blocking;
    // Both values are total seconds, so blocking at 0.1 s against a hand-over of 0.2 s gives 0.5:
    // the hand-over may take twice as long.
    state.counters["ratio"] = blocking / handOver;  // goal: at least 0.5
}
BENCHMARK(HandOverAgainstBlockingWrites)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
