// Four delay probes on one engine against an endpoint that answers after
// 200 ms (the shared controller transport must not serialise the waits),
// and the traffic line parser.
#include "EngineTestSupport.h"
#include "LoopbackHttpServer.h"
#include "StandInCore.h"

#include "engine/MihomoEngine.h"
#include "engine/MihomoTrafficStream.h"
#include "support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QTcpServer>

#include <benchmark/benchmark.h>

namespace {

// A QCoro task starts running when it is called, so filling the vector puts all four probes in
// flight before the first co_await; awaiting inside the first loop would run them one after
// another. url is taken by value so that it lives in the coroutine frame across suspensions, while
// engine and succeeded must outlive the task. A probe that throws ends the second loop and leaves
// succeeded below 4.
QCoro::Task<> probeAll(tessiv::MihomoEngine& engine, QString url, int& succeeded) {
    std::vector<QCoro::Task<int>> probes;
    for (int i = 0; i < 4; ++i) probes.push_back(engine.verifyProxy(QStringLiteral("A"), url));
    for (auto& probe : probes) {
        co_await probe;
        ++succeeded;
    }
}

void FourConcurrentProbes(benchmark::State& state) {
    const tessiv::testing::ScopedEnvironment path("TESSIV_MIHOMO_PATH", tessiv::testing::standInCorePath().toUtf8());
    QTcpServer node;
    node.listen(QHostAddress::LocalHost, 0);
    tessiv::testing::LoopbackHttpServer web;
    web.setPauseMs(200);
    tessiv::MihomoEngine engine;
    const QByteArray document = tessiv::testing::standInDocument(tessiv::testing::freeLoopbackPort(), QStringLiteral("x"),
                                                                 {{QStringLiteral("A"), node.serverPort()}});
    // Started once, ahead of the loop, so the core's start is not part of any timing.
    if (tessiv::testing::capture(engine.start(document, QStringLiteral("A"), tessiv::RouteMode::smart)).kind !=
        tessiv::testing::CallResult::Kind::value) {
        state.SkipWithError("core did not start");
        return;
    }
    double worst = 0;
    for (auto _ : state) {
        int succeeded = 0;
        QElapsedTimer clock;
        clock.start();
        tessiv::testing::capture(probeAll(engine, web.url(QStringLiteral("/generate_204")), succeeded));
        // Slowest iteration in milliseconds. Four waits of 200 ms in a row would show here as at
        // least 800.
        worst = std::max(worst, double(clock.nsecsElapsed()) / 1e6);
        if (succeeded != 4) state.SkipWithError("a probe failed");
    }
    state.counters["worst_ms"] = worst;  // goal: at most 1.3 x 200 ms (the first run also warms the core up)
    tessiv::testing::capture(engine.stop());
}
BENCHMARK(FourConcurrentProbes)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

void TrafficLineParser(benchmark::State& state) {
    std::vector<QByteArray> lines;
    for (int i = 0; i < 100000; ++i) {
        // For i = 2 the line is {"up":34,"down":262}.
        lines.push_back("{\"up\":" + QByteArray::number(i * 17) + ",\"down\":" + QByteArray::number(i * 131) + "}");
    }
    qint64 parsed = 0;
    for (auto _ : state) {
        for (const QByteArray& line : lines) {
            if (tessiv::MihomoTrafficStream::parseLine(line)) ++parsed;
        }
    }
    // parsed runs on over all iterations, as SetItemsProcessed expects a total, and counts only
    // the lines the parser accepted.
    state.SetItemsProcessed(parsed);  // lines per second
}
BENCHMARK(TrafficLineParser)->Unit(benchmark::kMillisecond);

}  // namespace
