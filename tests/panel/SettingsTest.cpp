/*
 * Exercises how the panel settings are stored, how the chat address and the client are derived
 * from them, and which source supplies the gateway key. The fixture points XDG_DATA_HOME at a
 * fresh temporary directory before each of its cases, so key file reads resolve there. The key
 * cases rewrite one path with different bytes, modes and file types, then ask for the raw key and
 * often for the cipher chosen from it. The last test runs the devtool as a separate process and
 * judges it by exit code and output.
 */
#include "PanelFixture.h"
#include "TessivDeployment.h"
#include "panel/PanelSettings.h"
#include "service/PanelOrigin.h"
#include "support/MemoryUserDefaults.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using tessiv::PanelSettings;
using tessiv::RemoteConfiguration;
using tessiv::RemoteConfigurationStatus;
using tessiv::TessivCrypto;
using tessiv::testing::MemoryUserDefaults;
using tessiv::testing::ScopedEnvironment;

namespace {

const QString kUuid = QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff");

// Leaving crypto out gives a configuration without a key of its own, so a client built from it has
// to take the local one.
RemoteConfiguration configuration(QList<QUrl> domains, std::optional<TessivCrypto> crypto = std::nullopt) {
    RemoteConfiguration config;
    config.domains = std::move(domains);
    config.websiteURL = QUrl(QStringLiteral("https://www.example.test"));
    config.crispWebsiteID = QStringLiteral("11111111-2222-3333-4444-555555555555");
    config.gatewayCrypto = std::move(crypto);
    return config;
}

// The result is dereferenced unchecked, so pass only text that validatedPanelURL accepts.
QUrl origin(const char* text) {
    return *tessiv::validatedPanelURL(QString::fromLatin1(text));
}

}  // namespace

// A private key file and its bad variants, read through the real file layer.
// gtest names the suite after the fixture: "panel.store.<case>".
class settings : public ::testing::Test {
protected:
    // The directory is checked before its path goes into the environment. Only the tessiv folder
    // is created, so a case starts with no key file and has to write its own.
    void SetUp() override {
        ASSERT_TRUE(m_data.isValid());
        m_environment.emplace("XDG_DATA_HOME", m_data.path().toUtf8());
        ASSERT_TRUE(QDir(m_data.path()).mkpath(QStringLiteral("tessiv")));
        m_path = m_data.filePath(QStringLiteral("tessiv/gateway-site-key"));
    }

    // The explicit chmod is needed because creation is subject to the umask and reopening an
    // existing file keeps its old mode. Truncate drops the bytes of an earlier, longer key.
    void write(const QString& path, const QByteArray& bytes, mode_t mode) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    }

    // Members are destroyed in reverse order, so the scoped environment goes away before the
    // directory that its value names.
    QTemporaryDir m_data;
    std::optional<ScopedEnvironment> m_environment;
    QString m_path;
};

TEST_F(settings, EmptyDefaultsGiveNothing) {
    auto defaults = std::make_shared<MemoryUserDefaults>();
    PanelSettings store(defaults);
    // QString compares null and empty as equal, so these two lines accept either.
    EXPECT_EQ(store.crispWebsiteID(), QString());
    EXPECT_EQ(store.remoteKeyFilePath(), QString());
    EXPECT_EQ(store.remoteStatus(), RemoteConfigurationStatus::idle());
    EXPECT_FALSE(store.remoteConfiguration());
    EXPECT_FALSE(store.client());
    EXPECT_FALSE(store.panelURL());
    EXPECT_FALSE(store.websiteURL());
    EXPECT_FALSE(store.crispURL());
    // The chat address needs only the identity: it appears here although there is still no remote
    // configuration and no client.
    store.setCrispWebsiteID(kUuid);
    ASSERT_TRUE(store.crispURL());
    EXPECT_EQ(QUrlQuery(*store.crispURL()).queryItemValue(QStringLiteral("website_id")), kUuid);
}

TEST_F(settings, ReadsStoredSettingsAndWritesAsDocumented) {
    auto defaults = std::make_shared<MemoryUserDefaults>();
    // The values are in place before the store is built, so this covers loading and not the
    // setters.
    defaults->setValue(PanelSettings::kCrispWebsiteIDKey, kUuid);
    defaults->setValue(PanelSettings::kKeyFilePathKey, QStringLiteral("/keys/m.key"));
    PanelSettings store(defaults);
    EXPECT_EQ(store.crispWebsiteID(), kUuid);
    EXPECT_EQ(store.remoteKeyFilePath(), QStringLiteral("/keys/m.key"));

    // The identity is written on every assignment, also an unchanged one.
    defaults->remove(PanelSettings::kCrispWebsiteIDKey);
    store.setCrispWebsiteID(kUuid);
    EXPECT_EQ(defaults->string(PanelSettings::kCrispWebsiteIDKey), kUuid);

    // The same path again stores nothing and changes nothing.
    defaults->remove(PanelSettings::kKeyFilePathKey);
    // The key was just removed from the defaults, yet nothing is written. The store therefore
    // compares with the path it holds itself, not with what the defaults contain.
    store.setRemoteKeyFilePath(QStringLiteral("/keys/m.key"));
    EXPECT_FALSE(defaults->value(PanelSettings::kKeyFilePathKey));
    EXPECT_EQ(store.remoteConfigurationRevision(), 0);

    QStringList events;
    QObject::connect(&store, &PanelSettings::remoteStatusChanged, [&] { events << "status"; });
    // A different path is stored and moves the revision from 0 to 1, while the idle status stays
    // as it was and so sends no signal.
    store.setRemoteKeyFilePath(QStringLiteral("/keys/other.key"));
    EXPECT_EQ(defaults->string(PanelSettings::kKeyFilePathKey), QStringLiteral("/keys/other.key"));
    EXPECT_EQ(store.remoteConfigurationRevision(), 1);
    EXPECT_EQ(store.remoteStatus(), RemoteConfigurationStatus::idle());
    EXPECT_TRUE(events.isEmpty());  // it was idle already
}

TEST_F(settings, ChatAddressTable) {
    // The second value is the identity expected in the address, or nullopt for a refusal. Outer
    // white space is trimmed and capitals are lowered, but braces, missing hyphens, a last group
    // of 11 digits and the letter g are refused.
    const std::vector<std::pair<QString, std::optional<QString>>> rows = {
        {kUuid, kUuid},
        {QStringLiteral("  6F9619FF-8B86-D011-B42D-00C04FC964FF \n"), kUuid},
        {QStringLiteral("{6f9619ff-8b86-d011-b42d-00c04fc964ff}"), std::nullopt},
        {QStringLiteral("6f9619ff8b86d011b42d00c04fc964ff"), std::nullopt},
        {QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964f"), std::nullopt},
        {QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964fg"), std::nullopt},
        {QStringLiteral("not-a-uuid"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto& [identity, expected] : rows) {
        SCOPED_TRACE(identity.toStdString());
        const auto url = PanelSettings::validatedCrispURL(identity);
        // This has to stop the case on a mismatch, because the comparison below dereferences
        // expected once url is known to hold a value.
        ASSERT_EQ(url.has_value(), expected.has_value());
        if (!url) continue;
        EXPECT_EQ(url->toString(), QStringLiteral("https://") + QString::fromLatin1(tessiv::deployment::kLiveChatHost) +
                                       QStringLiteral("/chat/embed/?website_id=") + *expected);
    }
}

TEST_F(settings, ClientDerivation) {
    const TessivCrypto remote(QStringLiteral("remote-site-key"));
    const TessivCrypto local(QStringLiteral("local-site-key"));
    const QList<QUrl> domains{origin("https://a.example"), origin("https://b.example:8443")};

    // A client needs both a configuration and a cipher. With no configuration the local cipher
    // does not help, and with no key on either side the domains do not.
    EXPECT_FALSE(PanelSettings::makeClient(std::nullopt, local));
    EXPECT_FALSE(PanelSettings::makeClient(configuration(domains), std::nullopt));

    const auto withLocal = PanelSettings::makeClient(configuration(domains), local);
    ASSERT_TRUE(withLocal);
    EXPECT_EQ(withLocal->gateway().crypto().key(), local.key());
    // The first domain becomes the gateway origin, so the order of the list matters.
    EXPECT_EQ(withLocal->gateway().origin(), domains.first());
    EXPECT_EQ(withLocal->websiteURL(), QUrl(QStringLiteral("https://www.example.test")));

    // When both keys exist, the one inside the configuration wins over the local one.
    const auto withRemote = PanelSettings::makeClient(configuration(domains, remote), local);
    ASSERT_TRUE(withRemote);
    EXPECT_EQ(withRemote->gateway().crypto().key(), remote.key());

    // Equality: same inputs equal; website, any origin, order or key differ.
    EXPECT_TRUE(*PanelSettings::makeClient(configuration(domains), local) == *withLocal);
    auto otherSite = configuration(domains);
    otherSite.websiteURL = QUrl(QStringLiteral("https://other.example.test"));
    EXPECT_FALSE(*PanelSettings::makeClient(otherSite, local) == *withLocal);
    EXPECT_FALSE(*PanelSettings::makeClient(configuration({domains[1], domains[0]}), local) == *withLocal);
    // Dropping the second domain leaves the gateway origin at a.example, so this inequality shows
    // that the later domains are compared too.
    EXPECT_FALSE(*PanelSettings::makeClient(configuration({domains[0]}), local) == *withLocal);
    // The other key is passed in the local slot here, so domains and website match and the key
    // alone makes the difference.
    EXPECT_FALSE(*PanelSettings::makeClient(configuration(domains), remote) == *withLocal);
}

TEST_F(settings, PrivateFileIsUsedOthersFallThroughToTheBundledPair) {
    const TessivCrypto bundled(QStringLiteral("bundled"));
    // Only the bundled pair is replaced. The rest of the standard environment stays, so the key
    // file is still read from disk.
    auto environment = PanelSettings::Environment::standard();
    environment.bundledGatewayCrypto = [&] { return std::optional(bundled); };
    // The lambda works the key out afresh on each call, so it sees whatever the latest write left
    // at m_path. The nullopt stands for no installed keys.
    const auto cipher = [&] { return PanelSettings::localCipher(environment, std::nullopt); };

    // The 13 bytes give a 12 character key, because the line feed at the end is trimmed.
    write(m_path, "site-key-one\n", 0600);
    EXPECT_EQ(PanelSettings::readLocalGatewaySiteKey(), QStringLiteral("site-key-one"));
    EXPECT_EQ(cipher()->key(), TessivCrypto(QStringLiteral("site-key-one")).key());

    // The same key is refused once group and others may read the file, and the bundled pair takes
    // over.
    write(m_path, "site-key-one", 0644);
    EXPECT_FALSE(PanelSettings::readLocalGatewaySiteKey());
    EXPECT_EQ(cipher()->key(), bundled.key());

    // One byte over the limit: 513 is refused while 512, tried next, is accepted whole.
    write(m_path, QByteArray(513, 'k'), 0600);
    EXPECT_FALSE(PanelSettings::readLocalGatewaySiteKey());
    EXPECT_EQ(cipher()->key(), bundled.key());

    write(m_path, QByteArray(512, 'k'), 0600);
    EXPECT_EQ(PanelSettings::readLocalGatewaySiteKey(), QString(512, QLatin1Char('k')));

    // The old file has to go first, since a link cannot be created over an existing name.
    ASSERT_TRUE(QFile::remove(m_path));
    const QString target = m_data.filePath(QStringLiteral("good-key"));
    // The target has a good key and mode 0600, so the refusal below can only come from m_path
    // being a symbolic link.
    write(target, "site-key-one", 0600);
    ASSERT_TRUE(QFile::link(target, m_path));
    EXPECT_FALSE(PanelSettings::readLocalGatewaySiteKey());
    EXPECT_EQ(cipher()->key(), bundled.key());
}

TEST_F(settings, BadContentsAndSpecialFilesGiveNoKey) {
    // Blank text trims down to nothing, the byte 0xff never occurs in valid UTF-8, and the tab
    // sits inside the key where trimming cannot reach it.
    const std::vector<std::pair<const char*, QByteArray>> contents = {
        {"empty", QByteArray()},
        {"blank", QByteArray("  \n")},
        {"not UTF-8", QByteArray("key\xff")},
        {"tab inside", QByteArray("site\tkey")},
    };
    for (const auto& [name, bytes] : contents) {
        SCOPED_TRACE(name);
        // Mode 0600 passes the permission rule, so the contents alone decide the result.
        write(m_path, bytes, 0600);
        EXPECT_FALSE(PanelSettings::readLocalGatewaySiteKey());
    }
    ASSERT_TRUE(QFile::remove(m_path));
    EXPECT_FALSE(PanelSettings::readLocalGatewaySiteKey());  // missing
    // Opening a FIFO for reading in the ordinary way waits for a writer, and none exists here. A
    // reader that did so would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(m_path).constData(), 0600), 0);
    EXPECT_FALSE(PanelSettings::readLocalGatewaySiteKey());  // returns at once
    // The name has to be free again before a directory can be made in its place.
    ASSERT_EQ(::unlink(QFile::encodeName(m_path).constData()), 0);
    ASSERT_TRUE(QDir(m_data.path()).mkpath(QStringLiteral("tessiv/gateway-site-key")));
    EXPECT_FALSE(PanelSettings::readLocalGatewaySiteKey());  // a directory
}

TEST_F(settings, InstalledSiteKeyComesFirstUnlessItFailsTheRule) {
    // This file stays valid for the whole case, so a refused installed key has to end at file-key
    // and not at the bundled pair.
    write(m_path, "file-key", 0600);
    auto environment = PanelSettings::Environment::standard();
    environment.bundledGatewayCrypto = [] { return std::optional(TessivCrypto(QStringLiteral("bundled"))); };
    tessiv::ServiceConfigurationKeys installed;
    installed.masterKey = QByteArray(32, '\x01');
    // The outer spaces are trimmed before the key is used, which is why the expected cipher is
    // built from installed-key.
    installed.gatewaySiteKey = QStringLiteral(" installed-key ");
    EXPECT_EQ(PanelSettings::localCipher(environment, installed)->key(),
              TessivCrypto(QStringLiteral("installed-key")).key());
    // The control character inside the key breaks the rule, and the choice moves on to the file
    // without an error.
    installed.gatewaySiteKey = QStringLiteral("bad\x01key");
    EXPECT_EQ(PanelSettings::localCipher(environment, installed)->key(),
              TessivCrypto(QStringLiteral("file-key")).key());
    // An absent site key falls back in the same way as a refused one, even though the installed
    // set itself is still passed in.
    installed.gatewaySiteKey.reset();
    EXPECT_EQ(PanelSettings::localCipher(environment, installed)->key(),
              TessivCrypto(QStringLiteral("file-key")).key());
}

// A settings file that is a FIFO with no writer would block a plain open for
// good; the devtool refuses it with a message instead.
TEST(PanelDevtool, RefusesASettingsFileThatIsNotARegularFile) {
    QTemporaryDir home;
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("config/tessiv"))));
    const QString settings = home.filePath(QStringLiteral("config/tessiv/local.tessiv.macos.plist"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(settings).constData(), 0600), 0);

    QProcess devtool;
    // The child keeps the inherited environment, and the three XDG directories are then moved
    // under the temporary home so that it meets the FIFO and not the user's own settings.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    devtool.setProcessEnvironment(environment);
    devtool.start(tessiv::testing::builtTool(QStringLiteral("devtool/tessiv-devtool")),
                  {QStringLiteral("panel"), QStringLiteral("refresh")});
    // The limit of 60 seconds turns a blocked open into a test failure instead of an endless wait.
    const bool finished = devtool.waitForFinished(60'000);
    // The child is killed and waited for before the assertion below, because that assertion leaves
    // the test at once and would otherwise destroy the QProcess while it is running.
    if (!finished) {
        devtool.kill();
        devtool.waitForFinished();
    }
    ASSERT_TRUE(finished);
    EXPECT_EQ(devtool.exitCode(), 1);
    // Qt may add warnings of its own on standard error.
    EXPECT_TRUE(QString::fromUtf8(devtool.readAllStandardError())
                    .split(u'\n')
                    .contains(QStringLiteral("cannot read the settings file ") + settings +
                              QStringLiteral(": not a regular file")));
    // The refusal goes to standard error only, so a caller that reads standard output gets
    // nothing.
    EXPECT_TRUE(devtool.readAllStandardOutput().isEmpty());
}
