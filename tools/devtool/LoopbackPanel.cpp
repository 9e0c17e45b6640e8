/*
 * Runs a local test server for one screen and builds the clients and settings that talk to it.
 * start() writes the script, launches the server and reads its address, keys and process id from
 * the printed shell exports. The other methods derive from those fields, so they are of use only
 * on a panel that start() returned. Destroying the panel stops the server and removes its folder.
 */
#include "LoopbackPanel.h"

#if defined(HAVE_TESSIV_PANEL)

#include "FakeService.h"
#include "async/Sleep.h"
#include "settings/UserDefaults.h"
#include "service/PanelOrigin.h"
#include "service/TessivCrypto.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <csignal>

namespace tessiv::devtool {

namespace {

// Undoes shell single quoting: 'it'\''s' becomes it's. A value without quotes at both ends is
// returned unchanged, and the length check keeps a lone quote from counting as a pair.
QString unquoted(QString value) {
    if (value.size() >= 2 && value.startsWith(u'\'') && value.endsWith(u'\'')) {
        value = value.mid(1, value.size() - 2).replace(QStringLiteral("'\\''"), QStringLiteral("'"));
    }
    return value;
}

}  // namespace

LoopbackPanel::~LoopbackPanel() {
    // The settings were built over the two members they use, so they go before them, and all
    // clients go before the server does.
    m_settings.reset();
    gatewaySession.reset();
    // The check matters because a process id of 0 would send the signal to the tool's own process
    // group.
    if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGTERM);
    // Removal is recursive, so it is limited to folders named like the server's own; an empty or
    // foreign path is left alone.
    if (folder.startsWith(QDir::tempPath() + QStringLiteral("/tessiv-test-server."))) QDir(folder).removeRecursively();
}

std::shared_ptr<LoopbackPanel> LoopbackPanel::start(const QByteArray& rules, const QString& name, QTextStream& err) {
    QTemporaryDir scripts;
    const QString scriptFile = scripts.filePath(QStringLiteral("script.json"));
    QFile file(scriptFile);
    if (!scripts.isValid() || !file.open(QIODevice::WriteOnly) || file.write(R"({"rules":[)" + rules + "]}") < 0) {
        err << name << ": cannot write the server's script\n";
        return nullptr;
    }
    // Closing flushes the script to disk before the server is told to read it.
    file.close();
    QProcess daemon;
    daemon.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../test-server/tessiv-test-server"),
                 {QStringLiteral("--daemon"), QStringLiteral("--print-env"), QStringLiteral("--script"), scriptFile});
    // With --daemon the launched process is expected to exit once the server runs in the
    // background, so its end, not its start, is awaited, for up to 30 seconds.
    if (!daemon.waitForFinished(30'000) || daemon.exitCode() != 0) {
        err << name << ": tessiv-test-server did not start: " << daemon.readAllStandardError() << '\n';
        return nullptr;
    }
    // From here on a failing return destroys the panel, which stops a server whose id was already
    // read.
    auto panel = std::make_shared<LoopbackPanel>();
    for (const QString& line : QString::fromUtf8(daemon.readAllStandardOutput()).split(u'\n')) {
        const qsizetype equals = line.indexOf(u'=');
        if (!line.startsWith(QStringLiteral("export ")) || equals < 0) continue;
        // Skips the seven characters of "export ": in export TESSIV_FAKE_PORT=8443 the equals sign
        // is at 23, so the name is the 16 characters from 7 and the value is 8443.
        const QString variable = line.mid(7, equals - 7);
        const QString value = unquoted(line.mid(equals + 1));
        if (variable == u"TESSIV_FAKE_PID") panel->pid = value.toLongLong();
        if (variable == u"TESSIV_FAKE_DIR") panel->folder = value;
        if (variable == u"TESSIV_FAKE_PORT") panel->port = value;
        if (variable == u"TESSIV_FAKE_CA") panel->caFile = value;
        if (variable == u"TEV_CONFIG_MASTER_KEY") panel->masterKey = value;
        if (variable == u"TESSIV_FAKE_SOURCES") {
            for (const QString& source : value.split(u' ', Qt::SkipEmptyParts)) panel->sources << QUrl(source);
        }
    }
    // Only the id and the port are required here; a missing key file shows up later, when client()
    // returns nothing.
    if (panel->pid <= 0 || panel->port.isEmpty()) {
        err << name << ": tessiv-test-server gave no address\n";
        return nullptr;
    }
    return panel;
}

QUrl LoopbackPanel::origin() const { return QUrl(QStringLiteral("https://127.0.0.1:") + port); }

std::optional<PanelClient> LoopbackPanel::client() {
    QFile siteKeyFile(folder + QStringLiteral("/site.key"));
    if (!siteKeyFile.open(QIODevice::ReadOnly)) return std::nullopt;
    // Made on the first call and reused, while the key file is read again each time.
    if (!gatewaySession) {
        GatewaySession::Options options;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Replaces the default list instead of adding to it, so this session accepts only
        // certificates issued under the server's CA.
        tls.setCaCertificates(QSslCertificate::fromPath(caFile));
        options.sslConfiguration = tls;
        gatewaySession = std::make_unique<GatewaySession>(options);
    }
    EncryptedGateway::Environment environment;
    environment.transport = gatewaySession->transport();
    const auto panelURL = validatedPanelURL(origin().toString());
    if (!panelURL) return std::nullopt;
    const auto gateway = EncryptedGateway::make(
        {*panelURL}, TessivCrypto(QString::fromUtf8(siteKeyFile.readAll()).trimmed()), environment);
    if (!gateway) return std::nullopt;
    return PanelClient(QUrl(origin().toString() + u'/'), *gateway);
}

AccountSession LoopbackPanel::session() const {
    return AccountSession{QStringLiteral("user@example.test"), QStringLiteral("devtool-token"),
                          validatedPanelURL(origin().toString())};
}

PanelSettings& LoopbackPanel::settings() {
    // Built once, so the reference handed out stays valid until the panel is destroyed.
    if (!m_settings) {
        m_downloads = std::make_unique<RemoteConfigurationSession>();
        PanelSettings::Environment environment =
            FakeService{sources, caFile}.panelEnvironment(*m_downloads, m_settingsGateway);
        // Only the server's configuration counts: no keys of this machine.
        environment.loadInstalledKeys = []() -> QCoro::Task<std::optional<ServiceConfigurationKeys>> {
            co_return std::nullopt;
        };
        environment.readLocalGatewaySiteKey = []() -> std::optional<QString> { return std::nullopt; };
        // A copy, so the closure below does not need the panel.
        const QString master = masterKey;
        // Hands over an environment with nothing but the server's key, which hides the tool's real
        // variables from the settings.
        environment.processEnvironment = [master] {
            QProcessEnvironment process;
            process.insert(QStringLiteral("TEV_CONFIG_MASTER_KEY"), master);
            return process;
        };
        m_settings = std::make_unique<PanelSettings>(platform::UserDefaults::standard(), environment);
    }
    return *m_settings;
}

QCoro::Task<bool> until(std::function<bool()> reached) {
    QDeadlineTimer deadline(30'000);
    // The condition is tested before the deadline, so one that already holds returns at once, and
    // it gets a last try after the final sleep.
    while (!reached()) {
        if (deadline.hasExpired()) co_return false;
        co_await platform::sleepFor(std::chrono::milliseconds(50), {});
    }
    co_return true;
}

}  // namespace tessiv::devtool

#endif
