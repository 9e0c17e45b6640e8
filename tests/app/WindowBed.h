#pragma once

// The main window's test bed: tessiv-test-server with a sealed remote
// configuration, an in-memory keyring, the connection model over the
// stand-in core and a file-backed system proxy, and the window made on demand.

#include "app/StartupNodesLoadingView.h"
#include "app/TessivAppDelegate.h"
#include "app/TessivWindow.h"
#include "connection/ConnectionModel.h"
#include "connection/MihomoConnectionEngine.h"
#include "connection/SystemProxyController.h"
#include "panel/AccountSessionManager.h"
#include "panel/PanelFixture.h"
#include "panel/PanelSettings.h"
#include "screens/store/OrderPaymentMonitor.h"
#include "screens/support/SupportTicketMonitor.h"
#include "service/RemoteConfigurationSession.h"
#include "service/SessionKeychain.h"
#include "StandInCore.h"
#include "SystemProxyTestSupport.h"
#include "support/MemorySecretStore.h"
#include "support/MemoryUserDefaults.h"
#include "support/TestEnvironment.h"
#include "ui/AppPreferences.h"
#include "ui/BrandConfiguration.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSemaphore>
#include <QTest>


#include <atomic>

#include <QAbstractButton>
#include <QLabel>

namespace tessiv::testing {


using namespace Qt::Literals::StringLiterals;

inline const QString kEmail = u"rider@example.com"_s;

inline QByteArray profileOf(const QStringList& names) {
    QByteArray yaml = "proxies:\n";
    for (const QString& name : names)
        yaml += u"  - {name: \"%1\", type: ss, server: 127.0.0.1, port: 8388, cipher: aes-128-gcm, password: x}\n"_s
                    .arg(name)
                    .toUtf8();
    return yaml;
}

inline QByteArray jsonText(const QByteArray& text) {
    return QJsonDocument(QJsonArray{QString::fromUtf8(text)}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
}

inline QByteArray rule(const char* path, const QByteArray& data, int times = 0) {
    QByteArray out = R"({"path":")" + QByteArray(path) + R"(","method":"GET","data":)" + data;
    if (times > 0) out += R"(,"times":)" + QByteArray::number(times);
    return out + "}";
}

inline QByteArray profileRule(const QByteArray& profile, int times = 0) {
    return rule("client/app/getConfig", jsonText(profile), times);
}

// The test's own rules (the first match answers), then those every
// signed-in start-up needs.
inline QByteArray scriptOf(const QList<QByteArray>& rules) {
    QList<QByteArray> all = rules;
    all << rule("user/info", R"({"email":")" + kEmail.toUtf8() + R"("})")
        << rule("user/getSubscribe", R"({"token":"ticket-1"})");
    return R"({"rules":[)" + all.join(',') + "]}";
}

// A configuration source nothing answers at, which leaves a window in demo mode.
inline QList<QUrl> unreachableSources() {
    return {QUrl(u"https://127.0.0.1:%1/c.json"_s.arg(testing::freeLoopbackPort()))};
}

// Everything a window needs, with the window made on demand.
class WindowBed {
public:
    // `sources`: where the configuration comes from (default: the fixture's).
    explicit WindowBed(const QByteArray& script, std::optional<QList<QUrl>> sources = std::nullopt)
        : fixture(script, PanelFixture::ConfigurationSources{PanelFixture::document(), {u"/config.json"_s}}),
          defaults(std::make_shared<MemoryUserDefaults>()),
          secrets(std::make_shared<MemorySecretStore>()),
          core("TESSIV_MIHOMO_PATH", standInCorePath().toUtf8()),
          m_sources(sources.value_or(fixture.sourceURLs())) {
        platform::UserDefaults::setStandard(defaults);
        m_downloads.setSslConfiguration(fixture.clientTls());
        model = makeModel(ConnectionModel::defaultProbeURLs());
        preferences = std::make_unique<AppPreferences>(defaults);
    }

    ~WindowBed() {
        window.reset();
        model.reset();
        settle();
        platform::UserDefaults::setStandard(nullptr);
    }

    void storeSession() {
        const AccountSession session{kEmail, u"token-1"_s, fixture.origin()};
        run(SessionKeychain(KeychainItems(QString::fromLatin1(SessionKeychain::kService), secrets))
                         .save(session, fixture.origin()));
    }

    TessivWindowObjects objects() {
        PanelSettings::Environment environment;
        environment.now = [] { return QDateTime::currentDateTimeUtc(); };
        environment.loadInstalledKeys = []() -> QCoro::Task<std::optional<ServiceConfigurationKeys>> {
            co_return std::nullopt;
        };
        environment.readLocalGatewaySiteKey = []() -> std::optional<QString> { return std::nullopt; };
        environment.bundledGatewayCrypto = []() -> std::optional<TessivCrypto> { return std::nullopt; };
        environment.deriveGatewayCrypto = [](const QString& siteKey) { return TessivCrypto(siteKey); };
        environment.brandConfiguration = [sources = m_sources] {
            return std::optional(BrandConfiguration{u"Tessiv"_s, sources});
        };
        const QString masterKey = QString::fromLatin1(fixture.masterKeyText());
        // Read on the configuration's worker.
        environment.processEnvironment = [masterKey, withheld = masterKeyWithheld] {
            QProcessEnvironment process;
            if (!*withheld) process.insert(u"TEV_CONFIG_MASTER_KEY"_s, masterKey);
            return process;
        };
        environment.session = &m_downloads;
        environment.gateway = fixture.gatewayEnvironment();

        TessivWindowObjects objects;
        objects.settings = std::make_unique<PanelSettings>(defaults, environment);
        objects.accountSessions = std::make_unique<AccountSessionManager>(
            defaults, SessionKeychain(KeychainItems(QString::fromLatin1(SessionKeychain::kService), secrets)));
        objects.paymentMonitor = std::make_unique<OrderPaymentMonitor>();
        objects.ticketMonitor =
            std::make_unique<SupportTicketMonitor>(defaults, TessivWindowObjects::kTicketPollNanoseconds);
        objects.parseProfile = parse ? parse : &TessivWindowObjects::parseWithSubscriptionHosts;
        return objects;
    }

    // `updateInstallFailed`: as after a relaunch by a failed installation.
    TessivWindow& open(bool updateInstallFailed = false) {
        window = std::make_unique<TessivWindow>(delegate, *model, *preferences, objects());
        window->setPendingUpdateInstallFailure(updateInstallFailed);
        QObject::connect(window.get(), &TessivWindow::startupPhaseChanged,
                         [this](StartupPhase phase) { phases << rawValue(phase); });
        QObject::connect(&window->operationFeedback(), &OperationFeedbackState::changed, [this] {
            const auto& value = window->feedback();
            banners << (value ? value->message : u"(none)"_s);
        });
        window->show();
        return *window;
    }

    // The connection model over the stand-in core and the bed's system
    // proxy, its connection checked against `probeURLs`.
    std::unique_ptr<ConnectionModel> makeModel(QList<QUrl> probeURLs) {
        ConnectionModel::Dependencies dependencies;
        dependencies.engine = std::make_shared<MihomoConnectionEngine>();
        dependencies.makeEngine = &MihomoConnectionEngine::make;
        dependencies.systemProxy = std::make_shared<SystemProxyController>(
            std::shared_ptr<SystemProxy>(store.makeProxy(SystemProxy::Mode::InProcess)), nullptr);
        dependencies.probeURLs = std::move(probeURLs);
        return std::make_unique<ConnectionModel>(std::move(dependencies));
    }
    // A model whose connection is checked against `probe` alone, for windows
    // opened after this: a connection to a loopback node comes up.
    void probeAt(const QUrl& probe) { model = makeModel({probe, probe}); }

    // Where the configuration comes from, for windows opened after this.
    void setSources(QList<QUrl> sources) { m_sources = std::move(sources); }

    bool ready() {
        return QTest::qWaitFor([&] { return window->startupPhase() == StartupPhase::ready; }, 30'000);
    }
    QStringList serverIDs() const {
        QStringList ids;
        for (const VPNServer& server : model->servers()) ids << server.id;
        return ids;
    }

    PanelFixture fixture;
    std::shared_ptr<MemoryUserDefaults> defaults;
    std::shared_ptr<MemorySecretStore> secrets;
    ScopedEnvironment core;
    ProxyStore store;
    std::unique_ptr<ConnectionModel> model;
    std::unique_ptr<AppPreferences> preferences;
    TessivAppDelegate delegate;
    TessivWindowObjects::ProfileParser parse;
    // While set, the configuration cannot be opened: the window stays in demo mode.
    std::shared_ptr<std::atomic<bool>> masterKeyWithheld = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<TessivWindow> window;
    QList<int> phases;
    QStringList banners;

private:
    QList<QUrl> m_sources;
    RemoteConfigurationSession m_downloads;
};

// A signed-in window against `bed`, at 1400 × 900 and active; null when it did not start.
inline TessivWindow* openSignedIn(WindowBed& bed) {
    if (!bed.fixture.failure().isEmpty()) return nullptr;
    bed.storeSession();
    TessivWindow& window = bed.open();
    if (!bed.ready() || !window.session().has_value()) return nullptr;
    window.resize(1400, 900);
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window) ? &window : nullptr;
}

// The texts of the labels and buttons under `root` that are shown, in tree order.
inline QStringList visibleTexts(const QWidget* root) {
    QStringList texts;
    for (const QWidget* widget : root->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(root)) continue;
        if (const auto* label = qobject_cast<const QLabel*>(widget)) texts << label->text();
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) texts << button->text();
    }
    return texts;
}

}  // namespace tessiv::testing
