// tessiv-devtool update prepare --app <dir>: finds the newest release as the
// application does, downloads and checks it, and stages it beside <dir>.
#if HAVE_TESSIV_UPDATE && HAVE_TESSIV_PANEL

#include "DevtoolArea.h"
#include "FakeService.h"

#include "panel/PanelSettings.h"
#include "settings/FileUserDefaults.h"
#include "settings/UserDefaults.h"
#include "ui/Cancellation.h"
#include "update/MacOSUpdateDownload.h"
#include "update/MacOSUpdateError.h"

#include <QCoreApplication>
#include <QTextStream>

#include <qcoro/qcorotask.h>

namespace {

using namespace tessiv;

// Runs one update preparation from the command line and reports it through the exit code: 0 with
// the staged path on stdout, 1 when there is no release or the preparation fails, 2 for wrong
// usage. updateMain parses the options, completes the service from the environment and installs
// the file-backed defaults before it blocks on runPrepare, which reads those defaults, looks up
// the release and stages it.
const char kUsage[] =
    "prepare --app <dir> [--source <url> …] [--ca <pem>]\n"
    "      sources and CA default to TESSIV_FAKE_SOURCES and TESSIV_FAKE_CA";

// Both parameters are taken by value, so the coroutine frame owns them across the suspensions.
QCoro::Task<int> runPrepare(devtool::FakeService service, QString application) {
    QTextStream out(stdout);
    QTextStream err(stderr);
    auto defaults = platform::UserDefaults::standard();
    RemoteConfigurationSession downloads;
    std::unique_ptr<GatewaySession> gatewaySession;
    // Declared after downloads and gatewaySession, which the environment is made from, so that the
    // settings are destroyed before them.
    PanelSettings settings(defaults, service.panelEnvironment(downloads, gatewaySession));
    auto refresh = settings.refreshRemoteConfiguration();
    co_await std::move(refresh);
    // The refresh result is not looked at; what decides the outcome is whether this lookup, made
    // after it, finds a release.
    auto lookup = settings.latestMacOSRelease(std::nullopt, true);
    const auto release = co_await std::move(lookup);
    if (!release) {
        err << "no release announced" << Qt::endl;
        co_return 1;
    }
    MacOSUpdateDownload::Options downloadOptions;
    downloadOptions.ssl = service.trust();
    std::stop_source stop;
    try {
        auto prepare = MacOSUpdateDownload::prepare(*release, application, {}, {}, stop.get_token(), downloadOptions);
        const auto prepared = co_await std::move(prepare);
        out << prepared.app << Qt::endl;
        co_return 0;
    } catch (const MacOSUpdateError& error) {
        err << error.message() << Qt::endl;
    } catch (const Cancelled&) {
        err << "cancelled" << Qt::endl;
    }
    // Reached from both handlers above. An exception of another type is not turned into an exit
    // code and leaves the coroutine.
    co_return 1;
}

int updateMain(const QStringList& arguments) {
    int argc = 1;
    char name[] = "tessiv-devtool";
    char* argv[] = {name, nullptr};
    // QCoreApplication keeps using argc and argv, so both must live as long as it does. The tool's
    // real options come from the arguments list instead.
    QCoreApplication app(argc, argv);
    devtool::FakeService service;
    QString application;
    bool understood = arguments.value(0) == u"prepare";
    // Options are read in pairs of name and value. For "prepare --app dir --ca" the second round
    // finds nothing at index 4, value() gives an empty string and the usage text is shown. A
    // repeated --source adds to the list, while a repeated --app or --ca replaces the earlier
    // value.
    for (int i = 1; understood && i < arguments.size(); i += 2) {
        const QString& option = arguments[i];
        const QString value = arguments.value(i + 1);
        if (value.isEmpty()) {
            understood = false;
        } else if (option == u"--app") {
            application = value;
        } else if (option == u"--source") {
            service.sources << QUrl(value);
        } else if (option == u"--ca") {
            service.caFile = value;
        } else {
            understood = false;
        }
    }
    if (!understood || application.isEmpty()) {
        QTextStream(stderr) << "usage: tessiv-devtool update " << kUsage << Qt::endl;
        return 2;
    }
    // Called after the parsing because the environment only supplies defaults for the options.
    service.completeFromEnvironment();
    // Must come before runPrepare, which fetches the standard defaults as it starts.
    platform::UserDefaults::setStandard(
        std::make_shared<platform::FileUserDefaults>(platform::FileUserDefaults::defaultPath()));
    return QCoro::waitFor(runPrepare(service, application));
}

const tessiv::devtool::AreaRegistration registration{QStringLiteral("update"), QString::fromUtf8(kUsage), updateMain};

}  // namespace

#endif
