// bench_startup: the main window's demo start-up, from construction to the
// phase ready, offscreen. No panel is configured, so the configuration
// refresh has nowhere to go and the sample nodes load at once.

#include "app/TessivAppDelegate.h"
#include "app/TessivWindow.h"
#include "auth/Authorizer.h"
#include "connection/ConnectionModel.h"
#include "connection/MihomoConnectionEngine.h"
#include "connection/SystemProxyController.h"
#include "netconfig/FileNetConfig.h"
#include "panel/AccountSessionManager.h"
#include "panel/PanelSettings.h"
#include "screens/store/OrderPaymentMonitor.h"
#include "screens/support/SupportTicketMonitor.h"
#include "settings/FileUserDefaults.h"
#include "systemproxy/SystemProxy.h"
#include "ui/AppPreferences.h"
#include "ui/BrandConfiguration.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using namespace tessiv;

TessivWindowObjects demoObjects(const std::shared_ptr<platform::UserDefaults>& defaults) {
    auto environment = PanelSettings::Environment::standard();
    environment.brandConfiguration = [] { return std::optional(BrandConfiguration{QStringLiteral("Tessiv"), {}}); };
    environment.loadInstalledKeys = []() -> QCoro::Task<std::optional<ServiceConfigurationKeys>> {
        co_return std::nullopt;
    };
    environment.readLocalGatewaySiteKey = []() -> std::optional<QString> { return std::nullopt; };
    environment.processEnvironment = [] { return QProcessEnvironment(); };
    TessivWindowObjects objects;
    objects.settings = std::make_unique<PanelSettings>(defaults, environment);
    objects.accountSessions = std::make_unique<AccountSessionManager>(defaults);
    objects.paymentMonitor = std::make_unique<OrderPaymentMonitor>();
    objects.ticketMonitor = std::make_unique<SupportTicketMonitor>(defaults, TessivWindowObjects::kTicketPollNanoseconds);
    objects.parseProfile = &TessivWindowObjects::parseWithSubscriptionHosts;
    return objects;
}

void BM_DemoStartupToReady(benchmark::State& state) {
    QTemporaryDir scratch;
    auto defaults = std::make_shared<platform::FileUserDefaults>(scratch.filePath(QStringLiteral("defaults.plist")));
    platform::UserDefaults::setStandard(defaults);
    for (auto _ : state) {
        QTemporaryDir store;
        auto config = std::make_shared<platform::FileNetConfig>(store.path());
        auto proxy = std::make_shared<SystemProxy>(SystemProxy::Mode::InProcess, store.filePath(QStringLiteral("state")),
                                                   config, std::make_shared<platform::LocalAuthorizer>(),
                                                   QStringLiteral("Tessiv"));
        ConnectionModel::Dependencies dependencies;
        dependencies.engine = std::make_shared<MihomoConnectionEngine>();
        dependencies.makeEngine = &MihomoConnectionEngine::make;
        dependencies.systemProxy = std::make_shared<SystemProxyController>(proxy, nullptr);
        ConnectionModel model(std::move(dependencies));
        AppPreferences preferences(defaults);
        TessivAppDelegate delegate;

        QElapsedTimer clock;
        clock.start();
        {
            TessivWindow window(delegate, model, preferences, demoObjects(defaults));
            window.show();
            while (window.startupPhase() != StartupPhase::ready) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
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

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
