// The invitation page from the arrival of a loaded overview to its first
// picture (an offscreen grab): 5,000 invite codes must stay within 1.5x of 10,
// since only the code cards in sight are built.
#include "InviteTesting.h"

#include "screens/invite/InviteFriendsScreen.h"
#include "support/MemoryClipboard.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

namespace {

using namespace tessiv;
using namespace tessiv::testing;

// Builds the reply as one line of JSON holding count invite codes, created one second apart. The
// comma goes before every entry but the first, which is recognised by codes still being empty.
std::string overview(int count) {
    std::string codes;
    for (int i = 0; i < count; ++i) {
        codes += (codes.empty() ? "" : ",") + (R"({"code":"code)" + std::to_string(i) + R"(","created_at":)" +
                                              std::to_string(1700000000 + i) + "}");
    }
    return R"({"path":"invites","method":"GET","data":{"codes":[)" + codes + R"(],"stat":[3,150,1200,20,3500]}})";
}

void BM_ResultToFirstFrame(benchmark::State& state) {
    auto fixture = publishingFixture(gatewayScript(
        {overview(int(state.range(0))), R"({"path":"user/invite/details","method":"GET","data":[]})"}));
    FixtureSettings harness(*fixture);
    // The panel is started and the settings are refreshed once, ahead of the loop, so neither is
    // part of the measured time.
    if (!fixture->failure().isEmpty() || !harness.refresh()) {
        state.SkipWithError("the loopback panel did not start");
        return;
    }
    MemoryClipboard clipboard;
    for (auto _ : state) {
        // A new page for each iteration, as a page that has already been shown could not give a
        // first picture again.
        InviteFriendsScreen page(*harness.settings, sessionFor(*fixture), [] {}, &clipboard, QLocale(QLocale::English));
        page.resize(960, 900);
        page.show();
        QElapsedTimer timer;
        // Starts the clock at the first change that brings the result state. The isValid() check
        // keeps later changes from restarting it, which would shorten the measured time.
        QObject::connect(&page.model(), &InvitePageModel::changed, &page, [&] {
            if (!timer.isValid() && page.model().state() == InvitePageModel::PageState::result) timer.start();
        });
        spinUntil([&] { return timer.isValid(); }, 60'000);
        drain();
        const QImage frame = page.grab().toImage();
        benchmark::DoNotOptimize(frame.constBits());
        // Manual time is given in seconds. It covers the span from the result's arrival to the
        // finished grab and leaves out building the page and waiting for the reply.
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
    state.counters["codes"] = double(state.range(0));
}
BENCHMARK(BM_ResultToFirstFrame)->Arg(10)->Arg(5000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    // Has to come before QApplication, whose constructor chooses the platform plugin. A value
    // already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The loopback panel is the build tree's tessiv-test-server.
    if (qEnvironmentVariableIsEmpty("TESSIV_BUILD_DIR")) {
        // Comes after QApplication because applicationDirPath() needs the application object. The
        // build directory is taken to be two levels above the executable's.
        qputenv("TESSIV_BUILD_DIR", QFile::encodeName(QCoreApplication::applicationDirPath() + QStringLiteral("/../..")));
    }
    benchmark::Initialize(&argc, argv);
    // Initialize removes the options it knows from argv, so anything left over, such as a mistyped
    // flag, ends the run with 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
