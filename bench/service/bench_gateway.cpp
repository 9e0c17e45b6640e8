// Gateway calls on loopback: 500 small calls and 20 fetches of a 2 MiB
// profile, with p50 and p95, beside a plain HTTPS POST of the small call's
// size on the same kept-alive connection. Run: TESSIV_BUILD_DIR=build/<preset>
// bench_gateway
#include "GatewayTestServer.h"

#include "service/EncryptedGateway.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace tessiv;

namespace {

// The members build in the order they are declared: `make()` reads `session` and `server`, so
// `gateway` has to stay last. Destruction runs the other way, so the gateway goes before the
// server and session it was made from.
struct Setup {
    std::unique_ptr<GatewaySession> session = testing::testSession();
    testing::GatewayTestServer server{profileScript()};
    EncryptedGateway gateway = make();

    static QByteArray profileScript() {
        // The filler is 2 * 1024 * 1024 - 64 = 2,097,088 bytes, which keeps the `data` string just
        // under 2 MiB.
        return R"({"rules":[{"path":"user/getSubscribe","data":{"token":"ticket"}},)"
               R"({"path":"client/app/getConfig","data":")" +
               QByteArray(2 * 1024 * 1024 - 64, 'y') + R"("}]})";
    }
    EncryptedGateway make() {
        EncryptedGateway::Environment environment;
        environment.transport = session->transport();
        environment.userAgent = QStringLiteral("tessiv (Linux 6.1.0)");
        return *EncryptedGateway::make({server.origin()}, testing::testCrypto(), environment);
    }
};

// Made on first use and ended in main, while the application object lives.
std::unique_ptr<Setup> instance;

// The first caller pays for building the fixture. When that is a timed call, its sample includes
// the build.
Setup& setup() {
    if (!instance) instance = std::make_unique<Setup>();
    return *instance;
}

// Sorts the caller's samples in place and needs at least one. Integer division picks the ranks:
// 500 samples give indexes 250 and 475, while 20 give 10 and 19, so p95 there is the slowest
// fetch.
void report(benchmark::State& state, std::vector<double>& micros) {
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p95_us"] = micros[micros.size() * 95 / 100];
}

QCoro::Task<JsonValue> smallCall() {
    co_return co_await setup().gateway.requestData(QStringLiteral("user/info"), QStringLiteral("GET"),
                                                   nlohmann::json::object(), QStringLiteral("token"), 65536);
}

void BM_SmallCall(benchmark::State& state) {
    std::vector<double> micros;
    for (auto _ : state) {
        // Each pass is timed separately because percentiles need single samples, which the
        // library's own average does not keep.
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(QCoro::waitFor(smallCall()));
        micros.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
    }
    report(state, micros);
}

void BM_PlainPostOfTheSameSize(benchmark::State& state) {
    QCoro::waitFor(smallCall());  // the connection is up and kept alive
    // The body size is read back from the last request the server recorded, so the plain POST
    // follows the gateway's real small call. A missing size counts as 0 and posts an empty body.
    const auto requests = setup().server.waitForEvents("request", 1);
    const qint64 size = requests.back().find("body_size")->toInt64().value_or(0);
    GatewayHttpRequest request;
    request.url = QUrl(setup().server.origin().toString() + "/plain");
    request.body = QByteArray(size, 'b');
    request.headers = {{"Content-Type", "application/json"}};
    std::vector<double> micros;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(QCoro::waitFor(setup().session->read(request, 65536, {})));
        micros.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
    }
    state.counters["body_bytes"] = static_cast<double>(size);
    report(state, micros);
}

void BM_ProfileOfTwoMiB(benchmark::State& state) {
    std::vector<double> micros;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(QCoro::waitFor(setup().gateway.fetchProfile(QStringLiteral("token"))));
        micros.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
    }
    report(state, micros);
}

}  // namespace

BENCHMARK(BM_SmallCall)->Iterations(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainPostOfTheSameSize)->Iterations(500)->Unit(benchmark::kMicrosecond);
// The unit changes only the library's time columns; the percentile counters stay in microseconds.
BENCHMARK(BM_ProfileOfTwoMiB)->Iterations(20)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Left to static destruction, the fixture would outlive `app`, which ends when main returns.
    // If no benchmark built it, this does nothing.
    instance.reset();
    return 0;
}
