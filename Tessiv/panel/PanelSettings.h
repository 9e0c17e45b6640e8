#pragma once

#include "panel/PanelClient.h"
#include "service/RemoteConfiguration.h"
#include "service/RemoteConfigurationClient.h"
#include "service/RemoteConfigurationSession.h"
#include "service/RemoteConfigurationStatus.h"
#include "service/ServiceConfigurationKeys.h"
#include "service/TessivCrypto.h"

#include <QDateTime>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QThreadPool>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace tessiv::platform {
class UserDefaults;
}

namespace tessiv {

struct BrandConfiguration;

// The window's one store of the service configuration: the live-chat
// identity and master-key path chosen on this machine, the remote
// configuration in force with its status, and the gateway cipher of the local
// key sources. From these it derives the panel client, the panel origin, the
// website and the chat page. Main thread only; the derived values are worked
// out afresh on every read.
class PanelSettings final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString crispWebsiteID READ crispWebsiteID WRITE setCrispWebsiteID NOTIFY crispWebsiteIDChanged)
    Q_PROPERTY(
        QString remoteKeyFilePath READ remoteKeyFilePath WRITE setRemoteKeyFilePath NOTIFY remoteKeyFilePathChanged)

public:
    static inline const QString kCrispWebsiteIDKey = QStringLiteral("crisp.websiteID");
    static inline const QString kKeyFilePathKey = QStringLiteral("tessiv.remoteConfiguration.keyFilePath");
    static inline const QString kSnapshotKey = QStringLiteral("tessiv.remoteConfiguration.encryptedSnapshot");
    // The largest stored snapshot that is decoded, and how long it serves.
    static constexpr qsizetype kMaximumSnapshotSize = 262'144;
    static constexpr qint64 kSnapshotLifetimeSeconds = 86'400;

    // The outside world as the store meets it. The defaults are the real
    // sources; tests replace single entries (a clock, a gated key loader, the
    // trust of their loopback servers).
    struct Environment {
        std::function<QDateTime()> now;
        // Installed service keys (keyring), the site-key file, the sealed pair.
        std::function<QCoro::Task<std::optional<ServiceConfigurationKeys>>()> loadInstalledKeys;
        std::function<std::optional<QString>()> readLocalGatewaySiteKey;
        std::function<std::optional<TessivCrypto>()> bundledGatewayCrypto;
        // Derives the gateway cipher of a site key.
        std::function<TessivCrypto(const QString& siteKey)> deriveGatewayCrypto;
        std::function<std::optional<BrandConfiguration>()> brandConfiguration;
        // The process environment of the master-key search.
        std::function<QProcessEnvironment()> processEnvironment;
        // The download session (the shared one by default); tests give one
        // that trusts their loopback CA. It must live on the store's thread.
        RemoteConfigurationSession* session = nullptr;
        // The gateway's surroundings (its network session) for the clients.
        EncryptedGateway::Environment gateway;

        static Environment standard();
    };

    explicit PanelSettings(std::shared_ptr<platform::UserDefaults> defaults, QObject* parent = nullptr);
    PanelSettings(std::shared_ptr<platform::UserDefaults> defaults, Environment environment, QObject* parent = nullptr);
    ~PanelSettings() override;

    QString crispWebsiteID() const { return m_crispWebsiteID; }
    // Stored on every assignment, also when unchanged.
    void setCrispWebsiteID(const QString& identity);

    QString remoteKeyFilePath() const { return m_remoteKeyFilePath; }
    // A different path is stored, raises the revision and drops the
    // configuration (status idle); a running refresh then publishes nothing.
    void setRemoteKeyFilePath(const QString& path);

    const std::optional<RemoteConfiguration>& remoteConfiguration() const { return m_remoteConfiguration; }
    const RemoteConfigurationStatus& remoteStatus() const { return m_remoteStatus; }
    const std::optional<TessivCrypto>& localGatewayCrypto() const { return m_localGatewayCrypto; }
    qint64 remoteConfigurationRevision() const { return m_revision; }

    std::optional<PanelClient> client() const;
    std::optional<QUrl> panelURL() const;
    std::optional<QUrl> websiteURL() const;
    std::optional<QUrl> crispURL() const;

    // The client of a configuration: its own gateway key wins over the local
    // cipher; without either, or without usable origins, there is none.
    static std::optional<PanelClient> makeClient(const std::optional<RemoteConfiguration>& configuration,
                                                 const std::optional<TessivCrypto>& localCipher,
                                                 const EncryptedGateway::Environment& gateway = {});
    // The local gateway cipher: the installed site key when it passes the
    // site-key rule, else the site-key file, else the sealed pair's.
    static std::optional<TessivCrypto> localCipher(const Environment& environment,
                                                   const std::optional<ServiceConfigurationKeys>& installed);

    // The chat page of a website identity: a trimmed 8-4-4-4-12 UUID gives
    // https://<chat host>/chat/embed/?website_id=<lower-case uuid>.
    static std::optional<QUrl> validatedCrispURL(const QString& identity);
    // The gateway site key of "tessiv/gateway-site-key" in the user's data
    // folder: a private regular file of 1 to 512 bytes, not a link, UTF-8,
    // passing the site-key rule. Any failure gives nothing, silently.
    static std::optional<QString> readLocalGatewaySiteKey();

    // Downloads the remote configuration and publishes it with its status;
    // falls back to a snapshot under a day old. Never throws. Returns at once
    // while a refresh is loading. A stop request puts the status back to what
    // it was and publishes nothing.
    QCoro::Task<void> refreshRemoteConfiguration(std::stop_token stop = {});

    // The newest published release: the panel's first, else the document's
    // (downloaded afresh when asked). Throws Cancelled, or
    // RemoteConfigurationError when no answer belongs to the configuration
    // still in force.
    QCoro::Task<std::optional<RemoteConfiguration::MacOSUpdate>> latestMacOSRelease(
        std::optional<AccountSession> session, bool refreshOSSFallback, std::stop_token stop = {});

Q_SIGNALS:
    void crispWebsiteIDChanged();
    void remoteKeyFilePathChanged();
    void remoteConfigurationChanged();
    void remoteStatusChanged();

private:
    struct Prepared;
    static Prepared prepare(const Environment& environment, const QString& keyFilePath,
                            const std::optional<QByteArray>& snapshotBytes);
    void setRemoteConfiguration(std::optional<RemoteConfiguration> configuration);
    void setRemoteStatus(RemoteConfigurationStatus status);
    void assertMainThread() const;

    std::shared_ptr<platform::UserDefaults> m_defaults;
    Environment m_environment;
    QString m_crispWebsiteID;
    QString m_remoteKeyFilePath;
    std::optional<RemoteConfiguration> m_remoteConfiguration;
    RemoteConfigurationStatus m_remoteStatus;
    std::optional<TessivCrypto> m_localGatewayCrypto;
    qint64 m_revision = 0;
};

}  // namespace tessiv
