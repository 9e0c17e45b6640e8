/*
 * Tests how PanelSettings refreshes its remote configuration, falls back to a stored snapshot and
 * finds the newest macOS release. Harness supplies the clock, keys, sources and an in-memory
 * store; with unreachable sources it forces the snapshot path. ReleaseRun joins a Harness to a
 * PanelFixture, so downloads and panel calls go to a real server process. The callbacks hold a
 * pointer to their Harness, so it must outlive the settings made from it, and changes to its
 * public fields reach settings that already exist. Tests that act in the middle of a refresh park
 * the key loader on a semaphore, wait for its counter, act, and then release it.
 */
#include "PanelFixture.h"
#include "PanelTestSupport.h"

#include "panel/PanelSettings.h"
#include "plist/PropertyList.h"
#include "service/PanelError.h"
#include "support/MemoryUserDefaults.h"
#include "support/TestEnvironment.h"
#include "ui/BrandConfiguration.h"
#include "ui/Cancellation.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using tessiv::PanelSettings;
using tessiv::RemoteConfiguration;
using tessiv::RemoteConfigurationClient;
using tessiv::RemoteConfigurationError;
using tessiv::RemoteConfigurationStatus;
using tessiv::TessivCrypto;
using tessiv::testing::failureOf;
using tessiv::testing::MemoryUserDefaults;
using tessiv::testing::PanelFixture;
using tessiv::testing::pumpUntil;
using Case = RemoteConfigurationStatus::Case;

namespace {

const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1'750'000'000, Qt::UTC);
// A closed port on the loopback address: every download fails at once.
const QList<QUrl> kUnreachable{QUrl(QStringLiteral("https://127.0.0.1:1/config.json"))};

// The address and site key differ from the fixture's, so a test can tell from either one that the
// snapshot's document is in force.
QByteArray offlineDocument() {
    return R"({"config_version":1,"panel_type":"v2board","domains":["https://panel.example.test"],)"
           R"("contact":{"website":"https://www.example.test"},"gateway":{"site_key":"offline-key"},)"
           R"("update":{"latest":{"macos":{"version":"2.0.0","url":"https://www.example.test/t.zip","force":false}}}})";
}

// A settings store whose outside world the test controls: a clock, no
// installed keys, no key files, the given sources, master key and trust.
class Harness {
public:
    explicit Harness(QList<QUrl> sources, QByteArray masterKeyText, std::optional<QSslConfiguration> tls = std::nullopt,
                     tessiv::EncryptedGateway::Environment gateway = {})
        : defaults(std::make_shared<MemoryUserDefaults>()), m_masterKeyText(std::move(masterKeyText)) {
        // Needed with the fixture's server, whose certificate is issued by the test CA.
        if (tls) m_downloads.setSslConfiguration(*tls);
        // Reads the member at each call, so a test may move the clock after the settings are made.
        environment.now = [this] { return now; };
        environment.loadInstalledKeys = [this]() -> QCoro::Task<std::optional<tessiv::ServiceConfigurationKeys>> {
            // Counted before the gate, because tests wait for the counter to learn that the loader
            // has got this far.
            record(QStringLiteral("keys"));
            // Blocks the thread it runs on. That works only because key work runs on a worker: on
            // the main thread the test could never reach its release() call.
            if (gate) gate->acquire();
            co_return std::nullopt;
        };
        environment.readLocalGatewaySiteKey = [this]() -> std::optional<QString> {
            record(QStringLiteral("file"));
            return localSiteKey;
        };
        // With no bundled cipher, a local cipher seen in a test comes from localSiteKey.
        environment.bundledGatewayCrypto = []() -> std::optional<TessivCrypto> { return std::nullopt; };
        environment.deriveGatewayCrypto = [this](const QString& siteKey) {
            record(QStringLiteral("cipher"));
            return TessivCrypto(siteKey);
        };
        environment.brandConfiguration = [sources] {
            return std::optional(tessiv::BrandConfiguration{QStringLiteral("Tessiv"), sources});
        };
        // Hands over the master key in a made-up process environment, so the real one is neither
        // read nor changed. Base64URL text is ASCII, so the Latin-1 conversion loses nothing.
        environment.processEnvironment = [this] {
            QProcessEnvironment process;
            process.insert(QStringLiteral("TEV_CONFIG_MASTER_KEY"), QString::fromLatin1(m_masterKeyText));
            return process;
        };
        // Points at a member, one more reason for the Harness to outlive its settings.
        environment.session = &m_downloads;
        environment.gateway = std::move(gateway);
    }

    PanelSettings make() { return PanelSettings(defaults, environment); }

    QByteArray masterKey() const {
        // The options must match those used for encoding; the result is the raw 32-byte key that
        // sealEnvelope() is given.
        return QByteArray::fromBase64(m_masterKeyText, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    }
    // A stored snapshot of the document, downloaded `age` seconds before now.
    void storeSnapshot(const QByteArray& document, qint64 age, std::optional<qsizetype> padding = std::nullopt) {
        // Sealed with this harness's own key. A negative age puts the date ahead of the clock: -1
        // means one second in the future.
        QVariantMap dictionary{
            {QStringLiteral("envelope"), RemoteConfigurationClient::sealEnvelope(masterKey(), document)},
            {QStringLiteral("fetchedAt"), now.addSecs(-age)}};
        // An additional entry that only makes the stored record larger; the "padded but small" row
        // shows that it does not spoil the snapshot.
        if (padding) dictionary.insert(QStringLiteral("padding"), QByteArray(*padding, 'p'));
        defaults->setValue(
            PanelSettings::kSnapshotKey,
            *tessiv::platform::PropertyList::serialize(dictionary, tessiv::platform::PropertyList::Format::Binary));
    }
    QByteArray storedSnapshot() const { return defaults->data(PanelSettings::kSnapshotKey).value_or(QByteArray()); }

    // Where each piece of key work ran: the main thread or another.
    QStringList places() {
        // record() can run on a worker while the test reads, so both take the lock.
        std::lock_guard lock(m_mutex);
        return m_places;
    }

    std::shared_ptr<MemoryUserDefaults> defaults;
    PanelSettings::Environment environment;
    QDateTime now = kNow;
    std::optional<QString> localSiteKey;
    std::shared_ptr<QSemaphore> gate;
    // Atomic because the tests poll it from the main thread without taking the mutex.
    std::atomic<int> keyLoads{0};

private:
    void record(const QString& what) {
        std::lock_guard lock(m_mutex);
        // The application object lives on the main thread, which makes its thread the reference to
        // compare with.
        const bool main = QThread::currentThread() == QCoreApplication::instance()->thread();
        m_places << what + (main ? QStringLiteral("@main") : QStringLiteral("@worker"));
        if (what == QLatin1String("keys")) ++keyLoads;
    }

    QByteArray m_masterKeyText;
    tessiv::RemoteConfigurationSession m_downloads;
    std::mutex m_mutex;
    QStringList m_places;
};

QByteArray freshKeyText() {
    // Differs on each call, so a snapshot sealed by one harness cannot be opened with the key of
    // another.
    return TessivCrypto::randomBytes(32).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

}  // namespace

TEST(refresh, SnapshotAgeAndSizeTable) {
    struct Row {
        const char* name;
        qint64 age;
        std::optional<qsizetype> padding;
        bool cached;
    };
    // A snapshot is used from age 0 up to, but not including, 86,400 seconds, and a date in the
    // future is refused. The last row's padding alone is 262,145 bytes, so the record exceeds the
    // limit in its name whatever the envelope adds.
    const std::vector<Row> rows = {
        {"one second under a day", 86'399, std::nullopt, true},
        {"exactly a day", 86'400, std::nullopt, false},
        {"dated one second ahead", -1, std::nullopt, false},
        {"fresh", 0, std::nullopt, true},
        {"padded but small", 10, 1'000, true},
        {"over 262,144 bytes", 10, 262'145, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Harness harness(kUnreachable, freshKeyText());
        harness.storeSnapshot(offlineDocument(), row.age, row.padding);
        const QByteArray stored = harness.storedSnapshot();
        // An empty optional compares less than 0, so rows without padding skip this. For the
        // others it confirms that the stored size lies on the intended side of the limit.
        if (row.padding > 0) {
            EXPECT_EQ(stored.size() > PanelSettings::kMaximumSnapshotSize, !row.cached);
        }
        auto settings = harness.make();
        tessiv::testing::run(settings.refreshRemoteConfiguration());
        if (row.cached) {
            // A cached status carries both the date of the snapshot and the error that stopped the
            // download, so falling back does not hide the failure.
            EXPECT_EQ(
                settings.remoteStatus(),
                RemoteConfigurationStatus::cached(
                    kNow.addSecs(-row.age), RemoteConfigurationError(RemoteConfigurationError::Kind::unavailable)));
            ASSERT_TRUE(settings.remoteConfiguration());
            EXPECT_EQ(settings.panelURL(), QUrl(QStringLiteral("https://panel.example.test")));
            ASSERT_TRUE(settings.client());
        } else {
            EXPECT_EQ(settings.remoteStatus(), RemoteConfigurationStatus::failed(RemoteConfigurationError(
                                                   RemoteConfigurationError::Kind::unavailable)));
            EXPECT_FALSE(settings.remoteConfiguration());
        }
        EXPECT_EQ(harness.storedSnapshot(), stored);  // never deleted or rewritten
    }
}

TEST(refresh, UnusableSnapshotsGiveNoCacheAndStayStored) {
    Harness harness(kUnreachable, freshKeyText());
    const auto plist = [](const QVariant& value) {
        return *tessiv::platform::PropertyList::serialize(value, tessiv::platform::PropertyList::Format::Binary);
    };
    const QByteArray envelope = RemoteConfigurationClient::sealEnvelope(harness.masterKey(), offlineDocument());
    // Each entry is spoiled in one way. The last one is well formed and dated now, which leaves
    // the wrong key as the only ground for refusing it.
    const std::vector<std::pair<const char*, QByteArray>> snapshots = {
        {"not a property list", QByteArray("not a plist")},
        {"no envelope", plist(QVariantMap{{QStringLiteral("fetchedAt"), kNow}})},
        {"no date", plist(QVariantMap{{QStringLiteral("envelope"), envelope}})},
        {"date as text", plist(QVariantMap{{QStringLiteral("envelope"), envelope},
                                           {QStringLiteral("fetchedAt"), QStringLiteral("yesterday")}})},
        {"sealed with another key",
         plist(QVariantMap{{QStringLiteral("envelope"),
                            RemoteConfigurationClient::sealEnvelope(TessivCrypto::randomBytes(32), offlineDocument())},
                           {QStringLiteral("fetchedAt"), kNow}})},
    };
    for (const auto& [name, bytes] : snapshots) {
        SCOPED_TRACE(name);
        harness.defaults->setValue(PanelSettings::kSnapshotKey, bytes);
        // New settings for each entry, so a status left by the one before cannot satisfy the
        // check.
        auto settings = harness.make();
        tessiv::testing::run(settings.refreshRemoteConfiguration());
        EXPECT_EQ(settings.remoteStatus().kind(), Case::failed);
        EXPECT_EQ(harness.storedSnapshot(), bytes);
    }
}

TEST(refresh, KeyWorkRunsOffTheMainThread) {
    Harness harness(kUnreachable, freshKeyText());
    harness.localSiteKey = QStringLiteral("local-site-key");
    harness.storeSnapshot(offlineDocument(), 5);
    auto settings = harness.make();
    tessiv::testing::run(settings.refreshRemoteConfiguration());
    // Comparing the whole list also fixes the order and shows that each step ran once. The cipher
    // comes last because it is derived from the site key returned by the file step.
    EXPECT_EQ(harness.places(), (QStringList{"keys@worker", "file@worker", "cipher@worker"}));
    // The cached configuration carries its own key; the local cipher is kept too.
    ASSERT_TRUE(settings.localGatewayCrypto());
    EXPECT_EQ(settings.localGatewayCrypto()->key(), TessivCrypto(QStringLiteral("local-site-key")).key());
    EXPECT_EQ(settings.client()->gateway().crypto().key(), TessivCrypto(QStringLiteral("offline-key")).key());
}

TEST(refresh, KeyPathChangeDuringTheBackgroundStepPublishesNothing) {
    Harness harness(kUnreachable, freshKeyText());
    harness.storeSnapshot(offlineDocument(), 5);
    // A semaphore made without a count has no permits, so the loader waits at the gate until the
    // test releases one.
    harness.gate = std::make_shared<QSemaphore>();
    auto settings = harness.make();
    QStringList statuses;
    QObject::connect(&settings, &PanelSettings::remoteStatusChanged,
                     [&] { statuses << QString::number(static_cast<int>(settings.remoteStatus().kind())); });
    // The task starts at once and is kept in a variable, because it has to be run to its end after
    // the change below.
    auto refreshing = settings.refreshRemoteConfiguration();
    // Once the counter reads 1 the loader cannot get past the gate, so the refresh is certain to
    // be unfinished during the next steps.
    ASSERT_TRUE(pumpUntil([&] { return harness.keyLoads.load() == 1; }));
    EXPECT_EQ(settings.remoteStatus(), RemoteConfigurationStatus::loading());
    // A second call while loading returns at once.
    tessiv::testing::run(settings.refreshRemoteConfiguration());
    EXPECT_EQ(harness.keyLoads.load(), 1);
    // The status returns to idle immediately, while the worker is still blocked.
    settings.setRemoteKeyFilePath(QStringLiteral("/keys/other.key"));
    EXPECT_EQ(settings.remoteStatus(), RemoteConfigurationStatus::idle());
    // Lets the outdated refresh go on. Its snapshot is only 5 seconds old and would give a cached
    // configuration if the result were still accepted.
    harness.gate->release();
    tessiv::testing::run(std::move(refreshing));
    EXPECT_EQ(settings.remoteStatus(), RemoteConfigurationStatus::idle());
    EXPECT_FALSE(settings.remoteConfiguration());
    EXPECT_FALSE(settings.localGatewayCrypto());
    const QString loading = QString::number(static_cast<int>(Case::loading));
    const QString idle = QString::number(static_cast<int>(Case::idle));
    // The exact list shows that the resumed refresh announced nothing further, neither a cached
    // nor a failed status.
    EXPECT_EQ(statuses, (QStringList{loading, idle}));
}

TEST(refresh, CancellationDuringTheBackgroundStepRestoresThePreviousStatus) {
    Harness harness(kUnreachable, freshKeyText());
    harness.storeSnapshot(offlineDocument(), 5);
    auto settings = harness.make();
    tessiv::testing::run(settings.refreshRemoteConfiguration());
    const auto before = settings.remoteStatus();
    ASSERT_EQ(before.kind(), Case::cached);
    const auto configuration = settings.remoteConfiguration();

    // Set only now, so that the first refresh could run through; the loader looks at the gate on
    // each call.
    harness.gate = std::make_shared<QSemaphore>();
    harness.storeSnapshot(offlineDocument(), 86'400);  // would fail if the refresh went on
    std::stop_source stop;
    auto refreshing = settings.refreshRemoteConfiguration(stop.get_token());
    // The first refresh already counted one load, so the second load is the one to wait for.
    ASSERT_TRUE(pumpUntil([&] { return harness.keyLoads.load() == 2; }));
    // Requested before the gate opens, so the refresh meets the stop as soon as its background
    // step is over.
    stop.request_stop();
    harness.gate->release();
    tessiv::testing::run(std::move(refreshing));
    // Compares the whole status, with its date and error, and not just its kind.
    EXPECT_EQ(settings.remoteStatus(), before);
    EXPECT_EQ(settings.remoteConfiguration(), configuration);

    // Cancelled at the very start: idle comes back.
    Harness fresh(kUnreachable, freshKeyText());
    auto idle = fresh.make();
    std::stop_source early;
    early.request_stop();
    tessiv::testing::run(idle.refreshRemoteConfiguration(early.get_token()));
    EXPECT_EQ(idle.remoteStatus(), RemoteConfigurationStatus::idle());
}

TEST(refresh, WithoutTheSnapshotsMasterKeyThereIsNoCache) {
    // Two harnesses have two different keys. The snapshot is recent and intact, so the key alone
    // decides the outcome.
    Harness sealer(kUnreachable, freshKeyText());
    sealer.storeSnapshot(offlineDocument(), 5);
    Harness harness(kUnreachable, freshKeyText());
    harness.defaults->setValue(PanelSettings::kSnapshotKey, sealer.storedSnapshot());
    auto settings = harness.make();
    tessiv::testing::run(settings.refreshRemoteConfiguration());
    EXPECT_EQ(settings.remoteStatus().kind(), Case::failed);
    EXPECT_FALSE(settings.remoteConfiguration());
}

TEST(refresh, DownloadReplacesTheSnapshotAndAKeyPathChangeDropsTheConfiguration) {
    PanelFixture fixture(R"({"rules":[]})",
                         PanelFixture::ConfigurationSources{PanelFixture::document(), {"/a.json", "/b.json"}});
    ASSERT_EQ(fixture.failure(), QString());
    // Only the second of the two published paths is used as a source.
    Harness harness({fixture.sourceURLs()[1]}, fixture.masterKeyText(), fixture.clientTls(),
                    fixture.gatewayEnvironment());
    // An older snapshot with another panel address, so the checks below can show that the download
    // took its place.
    harness.storeSnapshot(offlineDocument(), 5);
    auto settings = harness.make();
    tessiv::testing::run(settings.refreshRemoteConfiguration());
    ASSERT_EQ(settings.remoteStatus().kind(), Case::current);
    EXPECT_EQ(settings.panelURL(), fixture.origin());
    const auto stored = RemoteConfigurationClient::Snapshot::decoded(harness.storedSnapshot());
    ASSERT_TRUE(stored);
    // The stored date keeps what the property-list layer keeps: whole seconds at least.
    EXPECT_LE(std::abs(settings.remoteStatus().date()->msecsTo(stored->fetchedAt)), 1000);
    // Opens the stored envelope with a separate client that gets the same master key. This shows
    // that the store holds the downloaded document in sealed form, with the server's real port
    // filled in.
    EXPECT_EQ(RemoteConfigurationClient(harness.environment.processEnvironment(), QString(), std::nullopt)
                  .decode(stored->envelope)
                  .domains,
              QList<QUrl>{fixture.origin()});

    // A new key path withdraws everything that came from the old configuration at once: the
    // client, both addresses and the status.
    settings.setRemoteKeyFilePath(QStringLiteral("/keys/m.key"));
    EXPECT_FALSE(settings.client());
    EXPECT_FALSE(settings.panelURL());
    EXPECT_FALSE(settings.websiteURL());
    EXPECT_EQ(settings.remoteStatus(), RemoteConfigurationStatus::idle());
}

namespace {

// A store on the fixture's published configuration, refreshed once.
struct ReleaseRun {
    // The fixture is declared before the harness, because members are initialized in that order
    // and the harness takes its key, TLS settings and gateway environment from the running
    // fixture.
    explicit ReleaseRun(const QByteArray& script)
        : fixture(script, PanelFixture::ConfigurationSources{PanelFixture::document(), {"/config.json"}}),
          harness({}, fixture.masterKeyText(), fixture.clientTls(), fixture.gatewayEnvironment()) {
        // The brand names a source the server does not serve, then its own.
        harness.environment.brandConfiguration = [this] {
            const QList<QUrl> sources{QUrl(fixture.origin().toString() + QStringLiteral("/missing.json")),
                                      fixture.sourceURLs().first()};
            return std::optional(tessiv::BrandConfiguration{QStringLiteral("Tessiv"), sources});
        };
        harness.now = QDateTime::currentDateTimeUtc();
    }

    // Returns the exception instead of letting it escape, so a test can check its type. On failure
    // `release` keeps whatever it held before.
    std::exception_ptr lookup(PanelSettings& settings, std::optional<tessiv::AccountSession> session, bool fresh,
                              std::optional<RemoteConfiguration::MacOSUpdate>& release) {
        try {
            release = tessiv::testing::run(settings.latestMacOSRelease(session, fresh));
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }

    PanelFixture fixture;
    Harness harness;
};

// A missing release becomes readable text in the failure message, where a dereference would be
// undefined.
QString versionOf(const std::optional<RemoteConfiguration::MacOSUpdate>& release) {
    return release ? release->version : QStringLiteral("none");
}

// Version 3.0.0 here against 2.0.0 in the fixture's document, so the version alone tells which of
// the two answered.
const char kPanelRelease[] = R"({"path":"config","method":"GET","data":{"versions":{"macos":{"version":"3.0.0",)"
                             R"("url":"https://127.0.0.1:{{PORT}}/download/Tessiv-3.0.0.zip"}}}})";

}  // namespace

TEST(release, ThePanelsReleaseComesFirst) {
    ReleaseRun run(QByteArray(R"({"rules":[)") + kPanelRelease + "]}");
    ASSERT_EQ(run.fixture.failure(), QString());
    auto settings = run.harness.make();
    tessiv::testing::run(settings.refreshRemoteConfiguration());
    ASSERT_EQ(settings.remoteStatus().kind(), Case::current);
    std::optional<RemoteConfiguration::MacOSUpdate> release;
    const auto failure = run.lookup(settings, std::nullopt, false, release);
    ASSERT_FALSE(failure);
    EXPECT_EQ(versionOf(release), QStringLiteral("3.0.0"));
    EXPECT_FALSE(release->isRequired);
    const auto sent = run.fixture.payloads();
    // payloads() covers everything since the server started, so a count of one also shows that the
    // refresh itself sent no gateway request.
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].find("_path")->toQString(), QStringLiteral("config"));
    EXPECT_FALSE(sent[0].find("auth_data"));
}

TEST(release, WithoutAPanelReleaseTheDocumentsEntryComesBack) {
    // The panel answers once without "versions", once with a "macos" record
    // that has no address: both fall back to the document's entry.
    ReleaseRun run(R"({"rules":[{"path":"config","method":"GET","times":1,"data":{"links":{}}},)"
                   R"({"path":"config","method":"GET","data":{"versions":{"macos":{"version":"3.0.0"}}}}]})");
    ASSERT_EQ(run.fixture.failure(), QString());
    auto settings = run.harness.make();
    tessiv::testing::run(settings.refreshRemoteConfiguration());
    ASSERT_EQ(settings.remoteStatus().kind(), Case::current);
    // The first rule is limited to one use, so the first pass meets the answer without "versions"
    // and the second pass meets the rule after it.
    for (int i = 0; i < 2; ++i) {
        std::optional<RemoteConfiguration::MacOSUpdate> release;
        EXPECT_FALSE(run.lookup(settings, std::nullopt, false, release));
        EXPECT_EQ(versionOf(release), QStringLiteral("2.0.0"));
    }
}

TEST(release, ARefusedSessionIsRetriedWithoutAToken) {
    // The refusal is used up by the first request, and the repeated one then reaches the release
    // rule.
    ReleaseRun run(QByteArray(R"({"rules":[{"path":"config","method":"GET","times":1,"status":401,"ok":false,)"
                              R"("code":"AUTH_INVALID"},)") +
                   kPanelRelease + "]}");
    ASSERT_EQ(run.fixture.failure(), QString());
    auto settings = run.harness.make();
    tessiv::testing::run(settings.refreshRemoteConfiguration());
    const tessiv::AccountSession session{QStringLiteral("a@example.test"), QStringLiteral("tok"), run.fixture.origin()};
    std::optional<RemoteConfiguration::MacOSUpdate> release;
    EXPECT_FALSE(run.lookup(settings, session, false, release));
    EXPECT_EQ(versionOf(release), QStringLiteral("3.0.0"));
    const auto sent = run.fixture.payloads();
    // The token goes out with the first request and is left off the second. The caller gets the
    // release and never sees the 401.
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].find("auth_data")->toQString(), QStringLiteral("tok"));
    EXPECT_FALSE(sent[1].find("auth_data"));
}

TEST(release, AnswersOnlyForTheConfigurationInForce) {
    ReleaseRun run(R"({"rules":[{"path":"config","method":"GET","data":{}}]})");
    ASSERT_EQ(run.fixture.failure(), QString());
    auto settings = run.harness.make();
    // Not refreshed: no client, status idle, no fresh download asked.
    std::optional<RemoteConfiguration::MacOSUpdate> release;
    auto failure = run.lookup(settings, std::nullopt, false, release);
    EXPECT_TRUE(tessiv::testing::isA<RemoteConfigurationError>(failure));

    // A fresh download answers without touching the store.
    failure = run.lookup(settings, std::nullopt, true, release);
    EXPECT_FALSE(failure);
    // The scripted panel has no release to offer, so 2.0.0 can only stem from the downloaded
    // document.
    EXPECT_EQ(versionOf(release), QStringLiteral("2.0.0"));
    EXPECT_EQ(settings.remoteStatus(), RemoteConfigurationStatus::idle());
    EXPECT_FALSE(settings.remoteConfiguration());
    EXPECT_TRUE(run.harness.storedSnapshot().isEmpty());

    // A key-path change while the panel is asked: unavailable.
    tessiv::testing::run(settings.refreshRemoteConfiguration());
    ASSERT_TRUE(settings.client());
    // The request is under way when this returns. No event loop runs before the next line, so the
    // key path changes before a reply can be handled.
    auto asking = settings.latestMacOSRelease(std::nullopt, false);
    settings.setRemoteKeyFilePath(QStringLiteral("/keys/other.key"));
    EXPECT_TRUE(tessiv::testing::isA<RemoteConfigurationError>(failureOf(std::move(asking))));

    // A cancelled caller.
    std::stop_source stop;
    // Stopped before the call, and the result must be Cancelled, which callers can tell apart from
    // a configuration error.
    stop.request_stop();
    EXPECT_TRUE(tessiv::testing::isA<tessiv::Cancelled>(
        failureOf(settings.latestMacOSRelease(std::nullopt, true, stop.get_token()))));
}

// The fixture as a real process: two sources of which the first answers 404.
TEST(e2e, refreshFromTheSecondSourceThenFromTheSnapshot) {
    ReleaseRun run(QByteArray(R"({"rules":[)") + kPanelRelease + "]}");
    ASSERT_EQ(run.fixture.failure(), QString());
    auto settings = run.harness.make();
    tessiv::testing::run(settings.refreshRemoteConfiguration());
    ASSERT_EQ(settings.remoteStatus().kind(), Case::current);
    ASSERT_TRUE(settings.client());
    EXPECT_EQ(settings.client()->gateway().origin(), run.fixture.origin());
    QStringList sources;
    for (const auto& line : run.fixture.lines()) {
        // The server prints other events too; only those about configuration sources are
        // collected, as "path status".
        if (line.find("event")->toQString() == QLatin1String("source")) {
            sources << line.find("target")->toQString().value() + QLatin1Char(' ') +
                           QString::number(line.find("status")->toInt64().value());
        }
    }
    // The sources are tried in the order the brand gives them, a 404 moves on to the next one, and
    // neither is asked twice.
    EXPECT_EQ(sources, (QStringList{"/missing.json 404", "/config.json 200"}));

    std::optional<RemoteConfiguration::MacOSUpdate> release;
    EXPECT_FALSE(run.lookup(settings, std::nullopt, false, release));
    EXPECT_EQ(versionOf(release), QStringLiteral("3.0.0"));  // the panel's beats the document's

    // With the process gone, the second refresh reaches no source and has to use the snapshot
    // stored by the first. The harness clock has not moved, so that snapshot is not too old.
    run.fixture.stop();
    tessiv::testing::run(settings.refreshRemoteConfiguration());
    EXPECT_EQ(settings.remoteStatus().kind(), Case::cached);
    EXPECT_EQ(settings.panelURL(), run.fixture.origin());
    // With the panel gone and the status cached, only a fresh download could answer.
    EXPECT_TRUE(tessiv::testing::isA<RemoteConfigurationError>(run.lookup(settings, std::nullopt, false, release)));
}
