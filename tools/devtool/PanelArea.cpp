// tessiv-devtool panel <verb>: drives the panel settings, client and session
// manager from the shell, against whatever service the brand sources name
// (in practice the loopback tessiv-test-server).
#if HAVE_TESSIV_PANEL

#include "DevtoolArea.h"
#include "FakeService.h"

#include "panel/AccountSessionManager.h"
#include "panel/PanelClient.h"
#include "panel/PanelSettings.h"
#include "panel/PanelStoreOperations.h"
#include "panel/WebsiteHandoff.h"
#include "secrets/SecretServiceStore.h"
#include "service/EncryptedGatewayError.h"
#include "service/GatewaySession.h"
#include "service/PanelError.h"
#include "settings/FileUserDefaults.h"
#include "settings/UserDefaults.h"
#include "ui/BrandConfiguration.h"

#include <QCoreApplication>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTextStream>

#include <qcoro/qcorotask.h>

namespace {

using namespace tessiv;

const char kUsage[] =
    "refresh | login <email> <password> | restore | nodes | "
    "subscription | handoff | release [--fresh]\n"
    "      options: --source <url> (repeatable), --ca <pem>; "
    "defaults from TESSIV_FAKE_SOURCES\n"
    "      (space-separated) and TESSIV_FAKE_CA as "
    "tessiv-test-server --print-env sets them";

// The parsed command line. The verb is the first word; arguments holds the words that were not
// taken as options, in their order.
struct Options {
    QString verb;
    QStringList arguments;
    devtool::FakeService service;
    bool fresh = false;
};

// Returns nothing only for an empty command line; an unknown verb is left to runPanel. For example
// "login a b --source u" gives the verb login, the arguments a and b, and one source.
std::optional<Options> parse(QStringList arguments) {
    Options options;
    if (arguments.isEmpty()) return std::nullopt;
    options.verb = arguments.takeFirst();
    while (!arguments.isEmpty()) {
        const QString argument = arguments.takeFirst();
        if (argument == QLatin1String("--source") && !arguments.isEmpty()) {
            options.service.sources << QUrl(arguments.takeFirst());
        } else if (argument == QLatin1String("--ca") && !arguments.isEmpty()) {
            options.service.caFile = arguments.takeFirst();
        } else if (argument == QLatin1String("--fresh")) {
            options.fresh = true;
        } else {
            options.arguments << argument;
        }
    }
    // Runs after the loop so that the flags are already in place when the environment supplies the
    // defaults.
    options.service.completeFromEnvironment();
    return options;
}

// The switch has no default, so a compiler can warn when a new case is added. The empty string
// after it serves values outside the enumeration.
QString describe(const RemoteConfigurationStatus& status) {
    switch (status.kind()) {
        case RemoteConfigurationStatus::Case::current:
            return QStringLiteral("current");
        case RemoteConfigurationStatus::Case::cached:
            return QStringLiteral("cached");
        case RemoteConfigurationStatus::Case::failed:
            return QStringLiteral("failed");
        case RemoteConfigurationStatus::Case::idle:
            return QStringLiteral("idle");
        case RemoteConfigurationStatus::Case::loading:
            return QStringLiteral("loading");
    }
    return {};
}

// Rethrows the exception to sort it by type. Handlers are tried in order, so the specific types
// must stay above std::exception. The pointer must not be null; runPanel passes the exception it
// is just handling.
QString errorText(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const PanelError& error) {
        return error.text();
    } catch (const WebsiteHandoffTransportError& error) {
        return error.text();
    } catch (const EncryptedGatewayError& error) {
        return error.text();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
    }
    return QStringLiteral("unknown failure");
}

// Yields the exit code: 0 for success, 1 for a failure, 2 for wrong usage. The options are taken
// by value because a coroutine can outlive the arguments of its call, and the frame then owns its
// copy.
QCoro::Task<int> runPanel(Options options) {
    QTextStream out(stdout);
    QTextStream err(stderr);
    auto defaults = platform::UserDefaults::standard();
    // Both are declared before settings, whose environment is built from them, and are therefore
    // destroyed after it.
    RemoteConfigurationSession downloads;
    std::unique_ptr<GatewaySession> gatewaySession;
    PanelSettings settings(defaults, options.service.panelEnvironment(downloads, gatewaySession));
    // Tasks are made before they are awaited: this compiler may destroy a
    // temporary of a co_await expression twice.
    auto refresh = settings.refreshRemoteConfiguration();
    co_await std::move(refresh);
    // Read only after the refresh has finished, since the origin and the client below depend on
    // the configuration it settled on.
    const auto origin = settings.panelURL();
    if (options.verb == QLatin1String("refresh")) {
        out << "status=" << describe(settings.remoteStatus())
            << " origin=" << (origin ? origin->toString() : QStringLiteral("none")) << Qt::endl;
        // A cached configuration counts as success too; failed, idle and loading give 1.
        co_return settings.remoteStatus().kind() == RemoteConfigurationStatus::Case::current ||
                settings.remoteStatus().kind() == RemoteConfigurationStatus::Case::cached
            ? 0
            : 1;
    }
    // From here on the verbs talk to the panel, so a missing client or origin ends the run with
    // the status as explanation.
    const auto client = settings.client();
    if (!client || !origin) {
        err << "no panel client: status=" << describe(settings.remoteStatus()) << Qt::endl;
        co_return 1;
    }
    AccountSessionManager manager(defaults);
    // The manager is given the origin before a session is established or restored through it.
    manager.useOrigin(origin);
    try {
        // Login comes before the restore below, so it works without a stored session. With a wrong
        // number of arguments it does not match and control moves on.
        if (options.verb == QLatin1String("login") && options.arguments.size() == 2) {
            auto login = client->login(options.arguments[0], options.arguments[1]);
            const auto session = co_await std::move(login);
            auto establish = manager.establish(session);
            co_await std::move(establish);
            out << "session=" << session.email << " origin=" << session.panelURL->toString() << Qt::endl;
            // A notice goes to the error stream and does not change the exit code, as the login
            // itself went through.
            if (manager.notice()) err << AccountSessionManager::text(*manager.notice()) << Qt::endl;
            co_return 0;
        }
        // Placed ahead of the restore because the lookup takes no session. This is the one verb
        // that reads --fresh.
        if (options.verb == QLatin1String("release")) {
            auto lookup = settings.latestMacOSRelease(std::nullopt, options.fresh);
            const auto release = co_await std::move(lookup);
            out << "release=" << (release ? release->version : QStringLiteral("none")) << Qt::endl;
            co_return 0;
        }
        // The lambda refers to this copy, which lives in the coroutine frame and so stays valid
        // while the restore is awaited.
        const PanelClient validator = *client;
        AccountSessionManager::Validator validate = [&validator](AccountSession session) {
            return validator.validateSession(std::move(session));
        };
        auto restore = manager.restore(*origin, false, validate);
        co_await std::move(restore);
        if (options.verb == QLatin1String("restore")) {
            // Prints a complete line either way, with a notice in English if there is one; the
            // exit code tells scripts whether a session exists.
            out << "restored=" << (manager.session() ? "yes" : "no");
            if (manager.notice()) out << " notice=" << AccountSessionManager::text(*manager.notice(), QLocale::English);
            out << Qt::endl;
            co_return manager.session() ? 0 : 1;
        }
        // The verbs below dereference the session without a test of their own, so this check must
        // stay ahead of them.
        if (!manager.session()) {
            err << "not signed in" << Qt::endl;
            co_return 1;
        }
        if (options.verb == QLatin1String("nodes")) {
            auto fetch = client->nodes(*manager.session());
            const auto nodes = co_await std::move(fetch);
            for (const PanelNode& node : nodes) {
                // One node per line with tabs between the fields and commas between tags, such as
                // 7, Tokyo and "jp,fast".
                out << node.id << '\t' << node.name << '\t' << node.tags.join(QLatin1Char(',')) << Qt::endl;
            }
            co_return 0;
        }
        if (options.verb == QLatin1String("subscription")) {
            auto fetch = client->subscription(*manager.session());
            const auto subscription = co_await std::move(fetch);
            out << "plan=" << (subscription.planID ? QString::number(*subscription.planID) : QStringLiteral("none"))
                << " issue=";
            // The issue is judged against the present time in UTC, so the same subscription can
            // give a different answer later.
            const auto issue = subscription.issue(QDateTime::currentDateTimeUtc());
            out << (issue ? title(*issue, QLocale::English) : QStringLiteral("none")) << Qt::endl;
            co_return 0;
        }
        if (options.verb == QLatin1String("handoff")) {
            WebsiteHandoffSession::Options handoffOptions;
            // The handoff has its own session, so it needs the service's TLS settings handed over.
            handoffOptions.sslConfiguration = options.service.trust();
            WebsiteHandoffSession handoff(handoffOptions);
            auto signIn = signedInWebsiteURL(*client, *manager.session(), handoff);
            // FullyEncoded keeps reserved and non-ASCII characters percent-encoded, so the printed
            // address can be used as it is.
            out << (co_await std::move(signIn)).toString(QUrl::FullyEncoded) << Qt::endl;
            co_return 0;
        }
    } catch (...) {
        // Each failure thrown by the verbs above ends up here as one line of text and exit code 1.
        err << errorText(std::current_exception()) << Qt::endl;
        co_return 1;
    }
    // Reached when no branch has returned, for example by login with one argument while a session
    // could be restored.
    err << "usage: tessiv-devtool panel " << kUsage << Qt::endl;
    co_return 2;
}

// Sets up what runPanel relies on, the application object and the two process-wide stores, then
// blocks until the coroutine is done.
int panelMain(const QStringList& arguments) {
    int argc = 1;
    char name[] = "tessiv-devtool";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const auto options = parse(arguments);
    if (!options) {
        QTextStream(stderr) << "usage: tessiv-devtool panel " << kUsage << Qt::endl;
        return 2;
    }
    auto defaults = std::make_shared<platform::FileUserDefaults>(platform::FileUserDefaults::defaultPath());
    // An unreadable settings file stops the run before the defaults are installed, so no verb
    // works on them. This must precede the move below, which empties the pointer.
    if (defaults->loadError()) {
        QTextStream(stderr) << "cannot read the settings file " << defaults->path() << ": " << *defaults->loadError()
                            << Qt::endl;
        return 1;
    }
    // Must happen before runPanel starts, as it fetches the standard defaults at its beginning.
    platform::UserDefaults::setStandard(std::move(defaults));
    platform::SecretStore::setStandard(std::make_shared<platform::SecretServiceStore>());
    // waitFor runs an event loop until the task completes, which needs the application object
    // created above.
    return QCoro::waitFor(runPanel(*options));
}

const tessiv::devtool::AreaRegistration registration{QStringLiteral("panel"), QString::fromUtf8(kUsage), panelMain};

}  // namespace

#endif
