/*
 * Holds the remote service configuration in force and builds the panel client and page addresses
 * from it. A refresh first loads keys, cipher and stored snapshot on a worker pool, then returns
 * to the object's thread, downloads, and publishes either the download or the still fresh
 * snapshot. A change of the key file path raises a revision counter, and work that began under an
 * older revision is dropped when it resumes. The release lookup asks the panel first and the
 * configuration document second, and gives up when the configuration changed meanwhile.
 */
#include "panel/PanelSettings.h"

#include "TessivDeployment.h"
#include "settings/UserDefaults.h"
#include "ui/BrandConfiguration.h"
#include "ui/Cancellation.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QUrlQuery>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace tessiv {

namespace {

// The detached, low-priority worker of the refresh's key and file work.
QThreadPool& utilityPool() {
    // Made on first use and never deleted. The destructor of a QThreadPool waits for its running
    // jobs, so a plain static object could hold up the exit of the process.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setObjectName(QStringLiteral("tessiv.panel-settings.utility"));
        p->setThreadPriority(QThread::LowPriority);
        return p;
    }();
    return *pool;
}

// Whether a snapshot downloaded then still serves.
bool isFresh(const QDateTime& fetchedAt, const QDateTime& now) {
    // A fetch time in the future gives a negative age and counts as stale, so a clock set back
    // cannot prolong a snapshot. An age of 86,399 seconds still serves; 86,400 does not.
    const qint64 age = fetchedAt.secsTo(now);
    return age >= 0 && age < PanelSettings::kSnapshotLifetimeSeconds;
}

// The downloader of the configuration, with the installed master key when
// the keyring holds one.
RemoteConfigurationClient downloader(const PanelSettings::Environment& environment, const QString& keyFilePath,
                                     const std::optional<ServiceConfigurationKeys>& installed) {
    return RemoteConfigurationClient(environment.processEnvironment(), keyFilePath,
                                     installed ? std::optional(installed->masterKey) : std::nullopt);
}

}  // namespace

// What the background step of a refresh hands back to the main thread.
struct PanelSettings::Prepared {
    RemoteConfigurationClient client;
    // Set only when the stored bytes passed the size limit, were fresh and could be decoded; the
    // snapshot travels with its configuration because its fetch time is checked again later.
    std::optional<std::pair<RemoteConfigurationClient::Snapshot, RemoteConfiguration>> cache;
    // Waits here until a result is published, so the cipher in use does not change under a refresh
    // that comes to nothing.
    std::optional<TessivCrypto> cipher;
};

PanelSettings::Environment PanelSettings::Environment::standard() {
    Environment environment;
    environment.now = [] { return QDateTime::currentDateTimeUtc(); };
    environment.loadInstalledKeys = [] { return ServiceConfigurationKeys::load(); };
    environment.processEnvironment = [] { return QProcessEnvironment::systemEnvironment(); };
    environment.session = &RemoteConfigurationSession::shared();
    environment.readLocalGatewaySiteKey = [] { return PanelSettings::readLocalGatewaySiteKey(); };
    environment.bundledGatewayCrypto = []() -> std::optional<TessivCrypto> {
        const auto& bundled = ServiceConfigurationKeys::bundled();
        if (!bundled) return std::nullopt;
        return std::optional(bundled->gatewayCrypto);
    };
    environment.deriveGatewayCrypto = [](const QString& siteKey) { return TessivCrypto(siteKey); };
    environment.brandConfiguration = [] { return BrandConfiguration::current(); };
    return environment;
}

PanelSettings::PanelSettings(std::shared_ptr<platform::UserDefaults> defaults, QObject* parent)
    : PanelSettings(std::move(defaults), Environment::standard(), parent) {}

// m_defaults must stay declared before the two texts in the class: members are initialized in
// declaration order, and both texts are read through it after the parameter has been moved away.
PanelSettings::PanelSettings(std::shared_ptr<platform::UserDefaults> defaults, Environment environment, QObject* parent)
    : QObject(parent),
      m_defaults(std::move(defaults)),
      m_environment(std::move(environment)),
      m_crispWebsiteID(m_defaults->string(kCrispWebsiteIDKey).value_or(QString())),
      m_remoteKeyFilePath(m_defaults->string(kKeyFilePathKey).value_or(QString())),
      m_remoteStatus(RemoteConfigurationStatus::idle()) {}

PanelSettings::~PanelSettings() = default;

void PanelSettings::assertMainThread() const {
    Q_ASSERT_X(QThread::currentThread() == thread(), "PanelSettings", "used off its thread");
}

void PanelSettings::setCrispWebsiteID(const QString& identity) {
    assertMainThread();
    const bool changed = identity != m_crispWebsiteID;
    m_crispWebsiteID = identity;
    m_defaults->setValue(kCrispWebsiteIDKey, identity);
    // Emitted last, so a listener that reads the property back finds the new value held and
    // stored.
    if (changed) Q_EMIT crispWebsiteIDChanged();
}

void PanelSettings::setRemoteKeyFilePath(const QString& path) {
    assertMainThread();
    if (path == m_remoteKeyFilePath) return;
    m_remoteKeyFilePath = path;
    m_defaults->setValue(kKeyFilePathKey, path);
    Q_EMIT remoteKeyFilePathChanged();
    // Running work compares the revision it started with against this one after its waits. Since
    // the status also returns to idle below, a new refresh can start while the old one is still
    // finishing, and the old one can no longer overwrite its result.
    ++m_revision;
    setRemoteConfiguration(std::nullopt);
    setRemoteStatus(RemoteConfigurationStatus::idle());
}

// An equal configuration emits nothing, so a refresh that brings the same content does not disturb
// the listeners.
void PanelSettings::setRemoteConfiguration(std::optional<RemoteConfiguration> configuration) {
    if (configuration == m_remoteConfiguration) return;
    m_remoteConfiguration = std::move(configuration);
    Q_EMIT remoteConfigurationChanged();
}

void PanelSettings::setRemoteStatus(RemoteConfigurationStatus status) {
    if (status == m_remoteStatus) return;
    m_remoteStatus = std::move(status);
    Q_EMIT remoteStatusChanged();
}

std::optional<PanelClient> PanelSettings::makeClient(const std::optional<RemoteConfiguration>& configuration,
                                                     const std::optional<TessivCrypto>& localCipher,
                                                     const EncryptedGateway::Environment& gateway) {
    if (!configuration) return std::nullopt;
    const auto& cipher = configuration->gatewayCrypto ? configuration->gatewayCrypto : localCipher;
    if (!cipher) return std::nullopt;
    auto made = EncryptedGateway::make(configuration->domains, *cipher, gateway);
    if (!made) return std::nullopt;
    return PanelClient(configuration->websiteURL, std::move(*made));
}

std::optional<PanelClient> PanelSettings::client() const {
    return makeClient(m_remoteConfiguration, m_localGatewayCrypto, m_environment.gateway);
}

std::optional<QUrl> PanelSettings::panelURL() const {
    // Needs no cipher, so there can be a panel origin while client() still gives none.
    if (!m_remoteConfiguration || m_remoteConfiguration->domains.isEmpty()) return std::nullopt;
    return m_remoteConfiguration->domains.first();
}

std::optional<QUrl> PanelSettings::websiteURL() const {
    if (!m_remoteConfiguration) return std::nullopt;
    return m_remoteConfiguration->websiteURL;
}

std::optional<QUrl> PanelSettings::crispURL() const {
    // A local identity that is empty or malformed does not block the chat page; the remote one is
    // then tried under the same check.
    if (auto local = validatedCrispURL(m_crispWebsiteID)) return local;
    if (m_remoteConfiguration && m_remoteConfiguration->crispWebsiteID) {
        return validatedCrispURL(*m_remoteConfiguration->crispWebsiteID);
    }
    return std::nullopt;
}

std::optional<QUrl> PanelSettings::validatedCrispURL(const QString& identity) {
    const QString text = identity.trimmed();
    // QUuid also takes braces and other spellings; only 8-4-4-4-12 counts.
    static const QRegularExpression form(
        QStringLiteral("\\A[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\z"));
    if (!form.match(text).hasMatch()) return std::nullopt;
    const QUuid uuid = QUuid::fromString(text);
    if (uuid.isNull() && text != QStringLiteral("00000000-0000-0000-0000-000000000000")) return std::nullopt;
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QString::fromLatin1(deployment::kLiveChatHost));
    url.setPath(QStringLiteral("/chat/embed/"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("website_id"), uuid.toString(QUuid::WithoutBraces).toLower());
    url.setQuery(query);
    if (!url.isValid()) return std::nullopt;
    return url;
}

std::optional<QString> PanelSettings::readLocalGatewaySiteKey() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // With an empty folder the path below would begin at the root of the file system.
    if (folder.isEmpty()) return std::nullopt;
    QByteArray bytes;
    try {
        bytes = ServiceConfigurationKeys::readBoundedFile(folder + QStringLiteral("/tessiv/gateway-site-key"),
                                                          ServiceConfigurationKeys::kSiteKeyFileLimit, true);
    } catch (...) {
        return std::nullopt;
    }
    const auto text = ServiceConfigurationKeys::utf8Text(bytes);
    if (!text) return std::nullopt;
    return RemoteConfiguration::validatedGatewaySiteKey(*text);
}

std::optional<TessivCrypto> PanelSettings::localCipher(const Environment& environment,
                                                       const std::optional<ServiceConfigurationKeys>& installed) {
    std::optional<QString> siteKey;
    if (installed && installed->gatewaySiteKey) {
        siteKey = RemoteConfiguration::validatedGatewaySiteKey(*installed->gatewaySiteKey);
    }
    if (!siteKey) siteKey = environment.readLocalGatewaySiteKey();
    // Once a site key is found its cipher is final; the bundled one is asked for only when neither
    // the installed keys nor the file gave a valid key.
    if (siteKey) return environment.deriveGatewayCrypto(*siteKey);
    return environment.bundledGatewayCrypto();
}

PanelSettings::Prepared PanelSettings::prepare(const Environment& environment, const QString& keyFilePath,
                                               const std::optional<QByteArray>& snapshotBytes) {
    // The keyring answers through its own worker; wait for it here, off the
    // main thread.
    const auto installed = QCoro::waitFor(environment.loadInstalledKeys());
    Prepared prepared{downloader(environment, keyFilePath, installed), std::nullopt,
                      localCipher(environment, installed)};
    // The size is checked before any decoding; exactly 262,144 bytes still pass.
    if (snapshotBytes && snapshotBytes->size() <= kMaximumSnapshotSize) {
        try {
            if (auto snapshot = RemoteConfigurationClient::Snapshot::decoded(*snapshotBytes)) {
                // Freshness comes before decode, so a stale snapshot costs no decryption. The
                // refresh tests it again before use, because the download in between takes time.
                if (isFresh(snapshot->fetchedAt, environment.now())) {
                    auto configuration = prepared.client.decode(snapshot->envelope);
                    prepared.cache.emplace(std::move(*snapshot), std::move(configuration));
                }
            }
        } catch (...) {
            // An unusable snapshot is simply no cache; it stays stored.
        }
    }
    return prepared;
}

QCoro::Task<void> PanelSettings::refreshRemoteConfiguration(std::stop_token stop) {
    assertMainThread();
    if (m_remoteStatus.kind() == RemoteConfigurationStatus::Case::loading) co_return;
    // Must be read before the status turns to loading. A stop puts this value back, and if it were
    // loading itself, the check above would turn away later refreshes.
    const RemoteConfigurationStatus previous = m_remoteStatus;
    const qint64 revision = m_revision;
    setRemoteStatus(RemoteConfigurationStatus::loading());

    // The worker gets copies and no pointer to this object, which may be destroyed while the step
    // is still running.
    const QString keyFilePath = m_remoteKeyFilePath;
    const std::optional<QByteArray> snapshotBytes = m_defaults->data(kSnapshotKey);
    QPointer<PanelSettings> self(this);
    // Detached: the step runs to its end even when the caller is cancelled.
    // Futures and tasks are made before they are awaited: a temporary inside
    // a co_await expression may be destroyed twice by this compiler.
    auto step = QtConcurrent::run(&utilityPool(), [environment = m_environment, keyFilePath, snapshotBytes] {
        return prepare(environment, keyFilePath, snapshotBytes);
    });
    Prepared prepared = co_await step;
    // The pointer is tested first because m_revision is read through this object. On a changed
    // revision the status is left alone: it already belongs to the path change or to a newer
    // refresh.
    if (!self || m_revision != revision) co_return;
    if (stop.stop_requested()) {
        setRemoteStatus(previous);
        co_return;
    }

    // Publishes a result, unless the path changed or the caller gave up.
    const auto apply = [&](RemoteConfiguration configuration,
                           const std::optional<RemoteConfigurationClient::Snapshot>& store,
                           RemoteConfigurationStatus status) {
        if (m_revision != revision) return;
        if (stop.stop_requested()) {
            setRemoteStatus(previous);
            return;
        }
        // The fallback passes no snapshot, since the one it uses is already stored. One that
        // cannot be encoded is skipped, and the configuration is published all the same.
        if (store) {
            if (const auto bytes = store->encoded()) m_defaults->setValue(kSnapshotKey, *bytes);
        }
        // Set before the configuration, whose change signal may lead a listener to call client();
        // it would otherwise pair the new configuration with the old cipher.
        m_localGatewayCrypto = prepared.cipher;
        setRemoteConfiguration(std::move(configuration));
        setRemoteStatus(std::move(status));
    };

    std::optional<RemoteConfigurationError> failure;
    try {
        const auto brand = m_environment.brandConfiguration();
        // Thrown inside the try, so a missing brand is treated like a failed download and a fresh
        // snapshot can still serve.
        if (!brand) throw RemoteConfigurationError(RemoteConfigurationError::Kind::invalidDocument);
        auto download = prepared.client.fetch(brand->ossURLs, m_environment.session, stop);
        auto fetched = co_await std::move(download);
        if (!self) co_return;
        if (stop.stop_requested()) {
            if (m_revision == revision) setRemoteStatus(previous);
            co_return;
        }
        if (m_revision != revision) co_return;
        const QDateTime fetchedAt = fetched.snapshot.fetchedAt;
        apply(std::move(fetched.configuration), fetched.snapshot, RemoteConfigurationStatus::current(fetchedAt));
        co_return;
    } catch (const Cancelled&) {
        if (self && m_revision == revision) setRemoteStatus(previous);
        co_return;
    } catch (const RemoteConfigurationError& error) {
        failure = error;
    } catch (...) {
        // Foreign exceptions are turned into a configuration error, which keeps the task from
        // throwing and makes sure that failure holds a value when it is dereferenced at the end.
        failure = RemoteConfigurationError(RemoteConfigurationError::Kind::unavailable);
    }
    if (!self || m_revision != revision) co_return;
    // Checked against the present time once more: a snapshot 86,390 seconds old during preparation
    // is 86,410 old after a download that failed for 20 seconds, and is then refused.
    if (prepared.cache && isFresh(prepared.cache->first.fetchedAt, m_environment.now())) {
        const QDateTime fetchedAt = prepared.cache->first.fetchedAt;
        apply(std::move(prepared.cache->second), std::nullopt, RemoteConfigurationStatus::cached(fetchedAt, failure));
        co_return;
    }
    // The configuration published earlier is dropped as well, so after a failure without a usable
    // snapshot client() gives none.
    setRemoteConfiguration(std::nullopt);
    setRemoteStatus(RemoteConfigurationStatus::failed(*failure));
}

QCoro::Task<std::optional<RemoteConfiguration::MacOSUpdate>> PanelSettings::latestMacOSRelease(
    std::optional<AccountSession> session, bool refreshOSSFallback, std::stop_token stop) {
    assertMainThread();
    throwIfCancelled(stop);
    const qint64 revision = m_revision;
    const std::optional<PanelClient> startClient = client();
    QPointer<PanelSettings> self(this);
    // The revision rises only with a new key file path, so it misses a refresh that published
    // other content; comparing the clients catches that. client() builds a new object on each
    // call, so the comparison has to go by value. Without any client at both times the two still
    // count as equal.
    const auto stillInForce = [&] { return self && m_revision == revision && client() == startClient; };

    if (startClient) {
        std::optional<RemoteConfiguration::MacOSUpdate> release;
        try {
            auto lookup = startClient->macOSRelease(session, stop);
            release = co_await std::move(lookup);
        } catch (const Cancelled&) {
            // Passed on by itself, because the handler below would swallow a cancellation as a
            // panel without an answer.
            throw Cancelled();
        } catch (...) {
            // A panel that cannot answer counts as one that publishes nothing.
        }
        // Covers a stop that reached the lookup as some other error: the caller still gets
        // Cancelled and the document is not consulted.
        throwIfCancelled(stop);
        if (!stillInForce()) throw RemoteConfigurationError(RemoteConfigurationError::Kind::unavailable);
        if (release) co_return release;
    }

    if (!refreshOSSFallback) {
        // Only a configuration downloaded by a refresh may answer here; one restored from a
        // snapshot has the status cached and is refused. A current document without a release
        // gives an empty result, not an error.
        if (m_remoteStatus.kind() != RemoteConfigurationStatus::Case::current) {
            throw RemoteConfigurationError(RemoteConfigurationError::Kind::unavailable);
        }
        co_return m_remoteConfiguration ? m_remoteConfiguration->macOSUpdate : std::nullopt;
    }

    const QString keyFilePath = m_remoteKeyFilePath;
    // The keys are loaded again for a client of its own; snapshot and gateway cipher play no part
    // in this lookup.
    auto keys = QtConcurrent::run(&utilityPool(), [environment = m_environment, keyFilePath] {
        return downloader(environment, keyFilePath, QCoro::waitFor(environment.loadInstalledKeys()));
    });
    RemoteConfigurationClient configurationClient = co_await keys;
    throwIfCancelled(stop);
    // The environment is read from this object next, so it must still exist. A change of path or
    // client during this wait is noticed only after the download.
    if (!self) throw Cancelled();
    const auto brand = m_environment.brandConfiguration();
    if (!brand) throw RemoteConfigurationError(RemoteConfigurationError::Kind::invalidDocument);
    // The fresh download answers this lookup only; the store keeps its own.
    auto download = configurationClient.fetch(brand->ossURLs, m_environment.session, stop);
    auto fetched = co_await std::move(download);
    // The download was another wait, so its answer counts only if the configuration from the start
    // is still in force.
    if (!stillInForce()) throw RemoteConfigurationError(RemoteConfigurationError::Kind::unavailable);
    co_return fetched.configuration.macOSUpdate;
}

}  // namespace tessiv
