// tessiv-devtool screen usage|settings: the usage page over the test server
// (TESSIV_FAKE_SOURCES, TESSIV_FAKE_CA), and the settings page.
#include "ScreenHost.h"

#if defined(HAVE_TESSIV_USAGE) && defined(HAVE_TESSIV_SETTINGS) && defined(HAVE_TESSIV_PANEL)

#include "FakeService.h"

#include "async/Sleep.h"
#include "settings/UserDefaults.h"
#include "screens/settings/SettingsScreen.h"
#include "screens/usage/TrafficScreen.h"
#include "ui/AppPreferences.h"

#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QPointer>
#include <QTextStream>

namespace tessiv::devtool {
namespace {

// The panel settings over the test server, kept with what they need.
struct UsageService {
    // The service is used only during construction and is not kept, so the caller may pass a
    // local.
    explicit UsageService(const FakeService& service)
        : settings(platform::UserDefaults::standard(), service.panelEnvironment(downloads, gateway)) {}

    RemoteConfigurationSession downloads;
    std::unique_ptr<GatewaySession> gateway;
    // Must stay the last member: its initialiser uses downloads and gateway, which have to be
    // built before it and destroyed after it.
    PanelSettings settings;
};

const ScreenRegistration usageScreen{
    QStringLiteral("usage"),
    {QStringLiteral("the usage page over the test server (TESSIV_FAKE_SOURCES, TESSIV_FAKE_CA); --signed-in "
                    "gives a session of its panel; without a server the unavailable card"),
     {},
     {},
     [](ScreenContext& context) -> std::optional<ScreenInstance> {
         FakeService service;
         service.completeFromEnvironment();
         ScreenInstance instance;
         // The instance shares ownership of the service and hands back a plain pointer, which is
         // good for as long as the instance keeps the object. The page and the ready coroutine
         // both rely on it.
         UsageService* usage = instance.keep(std::make_shared<UsageService>(service));
         auto* page = new TrafficScreen(usage->settings, std::nullopt,
                                        [] { QTextStream(stdout) << "open-account" << Qt::endl; });
         instance.widget = page;
         instance.size = QSize(860, 720);
         const bool signedIn = context.options.signedIn;
         // Worked out here because the local service is gone by the time ready runs.
         const bool hasServer = !service.sources.isEmpty();
         QPointer<TrafficScreen> guard(page);
         instance.ready = [guard, usage, signedIn, hasServer]() -> QCoro::Task<bool> {
             // Without a server the unavailable card is the expected picture, so there is nothing
             // to wait for and the screen counts as ready.
             if (!hasServer) co_return true;
             auto refresh = usage->settings.refreshRemoteConfiguration();
             co_await std::move(refresh);
             const auto origin = usage->settings.panelURL();
             // The page may have been deleted during the refresh, so the guard is tested again
             // before the page is used. A missing panel URL ends with the same message.
             if (!guard || !origin) {
                 QTextStream(stderr) << "no panel client: check TESSIV_FAKE_SOURCES and TESSIV_FAKE_CA" << Qt::endl;
                 co_return false;
             }
             if (signedIn)
                 guard->setSession(AccountSession{QStringLiteral("demo@example.com"),
                                                  QStringLiteral("devtool-token"), origin});
             // Until the load has ended, whatever it shows.
             const QDeadlineTimer deadline(30'000);
             // The guard is tested on every round, since the page can go away during a pause. The
             // wait ends after 30 seconds at the latest.
             while (guard && guard->model().content() == TrafficPageModel::Content::loading &&
                    !deadline.hasExpired())
                 co_await platform::sleepFor(std::chrono::milliseconds(50), std::stop_token());
             // Any content other than loading is a success, an error card included. The result is
             // false only when the page is gone or still loading at the deadline.
             co_return guard && guard->model().content() != TrafficPageModel::Content::loading;
         };
         return instance;
     }}};

const ScreenRegistration settingsScreen{
    QStringLiteral("settings"),
    {QStringLiteral("the settings page; --state connected allows the check for updates"),
     {QStringLiteral("connected"), QStringLiteral("disconnected")},
     {},
     [](ScreenContext& context) -> std::optional<ScreenInstance> {
         // An empty state counts as disconnected, so the update check is allowed only when
         // connected is asked for by name.
         const bool connected = context.options.state == u"connected";
         ScreenInstance instance;
         instance.widget = new SettingsScreen(context.preferences, connected, connected,
                                              [] { QTextStream(stdout) << "check-for-updates" << Qt::endl; });
         instance.size = QSize(820, 760);
         return instance;
     }}};

}  // namespace
}  // namespace tessiv::devtool

#endif
