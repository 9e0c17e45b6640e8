/*
 * Sets up what a store page needs from its window, against a loopback panel that answers by
 * scripted rules. The constructor points real panel settings at that server and supplies every
 * outside input itself, so nothing installed on the machine is read for them. A test then calls
 * configure(), which downloads the configuration and hands the session to the payment monitor.
 * Until that succeeds the settings hold no client.
 */
#pragma once

#include "OperationTesting.h"
#include "PanelFixture.h"
#include "StoreServer.h"

#include "panel/PanelSettings.h"
#include "screens/store/OrderPaymentMonitor.h"
#include "service/RemoteConfigurationSession.h"
#include "support/MemoryUserDefaults.h"
#include "support/RecordingUrlOpener.h"
#include "ui/BrandConfiguration.h"

#include <QDateTime>
#include <QProcessEnvironment>

#include <qcoro/qcorotask.h>

#include <memory>
#include <string>
#include <vector>

namespace tessiv::testing {

// The window's side of the store and orders pages in a test: the loopback
// panel publishing its remote configuration, real panel settings refreshed
// from it (so they hold a client of that panel), the window's payment
// monitor on that session, and a browser opener that records.
class StoreScreenBed {
public:
    explicit StoreScreenBed(const std::vector<std::string>& rules)
        : server(gatewayScript(rules), PanelFixture::ConfigurationSources{PanelFixture::document(), {"/config.json"}}) {
        // The downloads go to the fixture's own TLS server, so they need its client settings
        // before the first request.
        m_downloads.setSslConfiguration(server.clientTls());
        PanelSettings::Environment environment;
        environment.now = [] { return QDateTime::currentDateTimeUtc(); };
        // No installed keys, site key or bundled crypto are offered, which leaves the master key
        // from the process environment below.
        environment.loadInstalledKeys = []() -> QCoro::Task<std::optional<ServiceConfigurationKeys>> {
            co_return std::nullopt;
        };
        environment.readLocalGatewaySiteKey = []() -> std::optional<QString> { return std::nullopt; };
        environment.bundledGatewayCrypto = []() -> std::optional<TessivCrypto> { return std::nullopt; };
        environment.deriveGatewayCrypto = [](const QString& siteKey) { return TessivCrypto(siteKey); };
        // Captured by value, since the settings keep these functions after the constructor's
        // locals are gone.
        const QList<QUrl> sources = server.sourceURLs();
        environment.brandConfiguration = [sources] {
            return std::optional(BrandConfiguration{QStringLiteral("Tessiv"), sources});
        };
        const QString master = QString::fromLatin1(server.masterKeyText());
        environment.processEnvironment = [master] {
            // Starts empty and holds this one variable, so the machine's environment plays no
            // part.
            QProcessEnvironment process;
            process.insert(QStringLiteral("TEV_CONFIG_MASTER_KEY"), master);
            return process;
        };
        environment.session = &m_downloads;
        environment.gateway = server.gatewayEnvironment();
        settings = std::make_unique<PanelSettings>(std::make_shared<MemoryUserDefaults>(), std::move(environment));
    }

    // Loads the configuration; false when no client came of it.
    bool configure() {
        bool done = false;
        // The pointers are passed as arguments because a coroutine copies its parameters into its
        // frame; captures would stay in the temporary lambda, which is gone once the call
        // expression ends.
        auto refresh = [](PanelSettings* store, bool* finished) -> QCoro::Task<void> {
            auto refreshing = store->refreshRemoteConfiguration();
            co_await std::move(refreshing);
            *finished = true;
        }(settings.get(), &done);
        spinUntil([&] { return done; });
        if (settings->client()) monitor.setSession(session());
        return settings->client().has_value();
    }

    // The session names the server's origin as its panel. The store page turns away a session of
    // another panel, so tests that want that change panelURL.
    AccountSession session(const QString& token = QStringLiteral("token-1")) const {
        return AccountSession{QStringLiteral("a@example.test"), token, server.origin()};
    }

    int calls(const char* path) { return callsTo(server, QString::fromLatin1(path)); }

    PanelFixture server;
    // Declared before the settings, which keep a pointer to it, so that it is destroyed after
    // them.
    RemoteConfigurationSession m_downloads;
    std::unique_ptr<PanelSettings> settings;
    OrderPaymentMonitor monitor;
    RecordingUrlOpener opener;

};

}  // namespace tessiv::testing
