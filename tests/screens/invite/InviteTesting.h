#pragma once

#include "OperationTesting.h"
#include "PanelFixture.h"

#include "panel/PanelSettings.h"
#include "service/RemoteConfigurationSession.h"
#include "support/MemoryUserDefaults.h"
#include "support/TestEnvironment.h"
#include "ui/BrandConfiguration.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>

#include <functional>
#include <string>

namespace tessiv::testing {

// Runs the event loop until `done` holds; the deadline only keeps a broken
// run from hanging.
inline bool spinUntil(const std::function<bool()>& done, int milliseconds = 30'000) {
    QDeadlineTimer deadline(milliseconds);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Lets queued work run without waiting for anything in particular.
inline void drain() {
    for (int i = 0; i < 30; ++i) QCoreApplication::processEvents();
}

// The payloads of the calls to `path` that reached the server, in order.
inline QList<JsonValue> payloadsOf(PanelFixture& server, const QString& path) {
    QList<JsonValue> result;
    for (const JsonValue& payload : server.payloads()) {
        if (const JsonValue* called = payload.find("_path"); called && called->toQString() == path) result << payload;
    }
    return result;
}

// Commission records with ids first, first + 1, … as the panel writes them.
inline std::string recordsJson(qint64 first, qint64 count) {
    std::string joined;
    for (qint64 id = first; id < first + count; ++id) {
        if (!joined.empty()) joined += ',';
        joined += R"({"id":)" + std::to_string(id) + R"(,"trade_no":"T)" + std::to_string(id) +
                  R"(","order_amount":1999,"get_amount":)" + std::to_string(100 + id) + R"(,"created_at":1700000000})";
    }
    return "[" + joined + "]";
}

// One page of "user/invite/details", answered once.
inline std::string pageRule(qint64 page, const std::string& data) {
    return R"({"path":"user/invite/details","method":"GET","times":1,"params":{"current":)" + std::to_string(page) +
           R"(},"data":)" + data + "}";
}

// The window's panel settings over a fixture that publishes its remote
// configuration: refreshed once, the client is the fixture's panel. Dropping
// the key path takes the client away again.
class FixtureSettings {
public:
    explicit FixtureSettings(PanelFixture& fixture) {
        m_downloads.setSslConfiguration(fixture.clientTls());
        PanelSettings::Environment environment;
        environment.now = [] { return QDateTime::currentDateTimeUtc(); };
        environment.loadInstalledKeys = []() -> QCoro::Task<std::optional<ServiceConfigurationKeys>> {
            co_return std::nullopt;
        };
        environment.readLocalGatewaySiteKey = []() -> std::optional<QString> { return std::nullopt; };
        environment.bundledGatewayCrypto = []() -> std::optional<TessivCrypto> { return std::nullopt; };
        environment.deriveGatewayCrypto = [](const QString& siteKey) { return TessivCrypto(siteKey); };
        const QList<QUrl> sources = fixture.sourceURLs();
        environment.brandConfiguration = [sources] {
            return std::optional(BrandConfiguration{QStringLiteral("Tessiv"), sources});
        };
        const QString master = QString::fromUtf8(fixture.masterKeyText());
        environment.processEnvironment = [master] {
            QProcessEnvironment process;
            process.insert(QStringLiteral("TEV_CONFIG_MASTER_KEY"), master);
            return process;
        };
        environment.session = &m_downloads;
        environment.gateway = fixture.gatewayEnvironment();
        settings = std::make_unique<PanelSettings>(std::make_shared<MemoryUserDefaults>(), environment);
    }

    // Loads the configuration; true when a client resulted.
    bool refresh() {
        run(settings->refreshRemoteConfiguration());
        return settings->client().has_value();
    }

    std::unique_ptr<PanelSettings> settings;

private:
    RemoteConfigurationSession m_downloads;
};

// A fixture that also publishes the remote configuration naming itself.
inline std::unique_ptr<PanelFixture> publishingFixture(const QByteArray& script) {
    return std::make_unique<PanelFixture>(
        script, PanelFixture::ConfigurationSources{PanelFixture::document(), {QStringLiteral("/config.json")}});
}

}  // namespace tessiv::testing
