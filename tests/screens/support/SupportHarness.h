/*
 * Sets up what the support page works over, a settings store and a ticket monitor, with a
 * PanelFixture as the panel behind them. Tests construct the harness, call configure() to download
 * the configuration and obtain a client, and then watch(), which hands that client to the monitor
 * and waits for its first outcome. The store and the monitor share one in-memory defaults object,
 * and polling goes on until the harness is destroyed.
 */
#pragma once

#include "panel/OperationTesting.h"
#include "panel/PanelFixture.h"
#include "panel/PanelTestSupport.h"

#include "async/TaskHandle.h"
#include "panel/PanelSettings.h"
#include "screens/support/SupportTicketMonitor.h"
#include "service/RemoteConfigurationSession.h"
#include "support/MemoryUserDefaults.h"
#include "ui/BrandConfiguration.h"

#include <memory>

namespace tessiv::testing {

inline const QString kChatIdentity = QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff");

// The fixture's document with a live-chat identity.
inline QByteArray chatDocument() {
    // Puts the identity in as the first member of the "contact" object. The inserted text ends in
    // a comma, so the object must already hold another member. If the document lacked that exact
    // opening, replace would change nothing and no chat identity would be served.
    QByteArray document = PanelFixture::document();
    document.replace(R"("contact":{)", R"("contact":{"crisp_website_id":")" + kChatIdentity.toUtf8() + R"(",)");
    return document;
}

// A panel settings store whose remote configuration the fixture serves, and
// the window's ticket monitor over it. Nothing is loaded until `configure`.
class SupportHarness {
public:
    explicit SupportHarness(PanelFixture& fixture) : defaults(std::make_shared<MemoryUserDefaults>()) {
        downloads.setSslConfiguration(fixture.clientTls());
        PanelSettings::Environment environment;
        environment.now = [] { return QDateTime::currentDateTimeUtc(); };
        // Installed keys, the local site key and the bundled crypto all come back empty, which
        // leaves the master key in the process environment below as the one these callbacks
        // supply.
        environment.loadInstalledKeys = []() -> QCoro::Task<std::optional<ServiceConfigurationKeys>> {
            co_return std::nullopt;
        };
        environment.readLocalGatewaySiteKey = [] { return std::optional<QString>(); };
        environment.bundledGatewayCrypto = [] { return std::optional<TessivCrypto>(); };
        environment.deriveGatewayCrypto = [](const QString& siteKey) { return TessivCrypto(siteKey); };
        environment.brandConfiguration = [sources = fixture.sourceURLs()] {
            return std::optional(BrandConfiguration{QStringLiteral("Tessiv"), sources});
        };
        environment.processEnvironment = [key = fixture.masterKeyText()] {
            QProcessEnvironment process;
            process.insert(QStringLiteral("TEV_CONFIG_MASTER_KEY"), QString::fromLatin1(key));
            return process;
        };
        environment.session = &downloads;
        environment.gateway = fixture.gatewayEnvironment();
        settings = std::make_unique<PanelSettings>(defaults, environment);
        monitor = std::make_unique<SupportTicketMonitor>(defaults, 60'000'000'000ULL);
        session = sessionFor(fixture);
    }

    // The polling task holds a raw pointer to the monitor, so it is cancelled before the members
    // go.
    ~SupportHarness() { polling.cancel(); }

    // Loads the remote configuration: a client and, with the document's
    // identity, a chat page.
    bool configure() {
        run(settings->refreshRemoteConfiguration());
        return settings->client().has_value();
    }

    // Starts the monitor's polling for `session` and waits for its first outcome.
    bool watch() {
        // Client and session are copied into the task, so a test may change its own session later
        // without touching the running watch.
        polling = platform::TaskHandle::start(
            [monitor = monitor.get(), client = settings->client(), session = session](std::stop_token stop) {
                return monitor->watch(client, session, stop);
            });
        using Kind = SupportTicketMonitor::LoadState::Kind;
        // An outcome is any state but idle and loading, once no refresh is running. Failed and
        // expired count as well, so true does not mean that tickets were loaded.
        return pumpUntil([this] {
            const auto kind = monitor->loadState(session).kind;
            return kind != Kind::idle && kind != Kind::loading && !monitor->isRefreshing();
        });
    }

    std::shared_ptr<MemoryUserDefaults> defaults;
    RemoteConfigurationSession downloads;
    std::unique_ptr<PanelSettings> settings;
    std::unique_ptr<SupportTicketMonitor> monitor;
    AccountSession session;
    platform::TaskHandle polling;
};

}  // namespace tessiv::testing
