/*
 * Tests how a master key and an optional site key are read from small files, encoded as one
 * property list, stored as one keyring item and loaded again, and how a sealed copy of the pair is
 * opened. The import and load tests share a fixture whose in-memory store becomes the standard
 * one, so load finds what the import wrote. Refusals differ by layer: the file reader throws, the
 * import returns 1 with one line, and load and openSealed return nothing.
 */
#include "KeyFixtures.h"

#include "plist/PropertyList.h"
#include "service/Base64URL.h"
#include "service/ConfigurationCrypto.h"
#include "service/RemoteConfigurationError.h"
#include "service/ServiceConfigurationKeys.h"
#include "support/MemorySecretStore.h"
#include "support/TestEnvironment.h"

#include "TessivDeployment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace tessiv {
namespace {

using testing::MemorySecretStore;
using testing::masterKeyText;
using testing::run;
using testing::writeFile;
namespace status = platform::secret_status;

// Tests put and read items under these names directly, so they must match the ones the import and
// load use; otherwise stored() finds nothing.
const QString kKeysService = QStringLiteral("local.tessiv.macos.service-configuration");
const QString kAccount = QStringLiteral("local");

enum class Outcome { Bytes, InvalidKey };

// A refusal has to arrive as a RemoteConfigurationError of kind invalidKey; an exception of
// another type leaves the helper and fails the test. A read that should have been refused fails at
// the first EXPECT_EQ.
void expectRead(const QString& path, qsizetype limit, bool requirePrivate, Outcome expected) {
    try {
        const QByteArray bytes = ServiceConfigurationKeys::readBoundedFile(path, limit, requirePrivate);
        EXPECT_EQ(expected, Outcome::Bytes);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(bytes, file.readAll());
    } catch (const RemoteConfigurationError& error) {
        EXPECT_EQ(expected, Outcome::InvalidKey);
        EXPECT_EQ(error.kind(), RemoteConfigurationError::Kind::invalidKey);
    }
}

TEST(ReadBoundedFileTest, AcceptsOnlySmallRegularFilesAsAsked) {
    QTemporaryDir dir;
    const auto at = [&](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
    ASSERT_TRUE(writeFile(at("256"), QByteArray(256, 'a'), 0600));
    ASSERT_TRUE(writeFile(at("257"), QByteArray(257, 'a'), 0600));
    ASSERT_TRUE(writeFile(at("one"), "x", 0600));
    ASSERT_TRUE(writeFile(at("empty"), {}, 0600));
    ASSERT_TRUE(writeFile(at("shared"), "key", 0644));
    ASSERT_TRUE(writeFile(at("group"), "key", 0640));
    ASSERT_TRUE(writeFile(at("private"), "key", 0600));
    ASSERT_EQ(::symlink(QFile::encodeName(at("private")).constData(), QFile::encodeName(at("link")).constData()), 0);
    // Nothing writes to this pipe, so a reader that opened it and waited would hang the test
    // instead of failing it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(at("pipe")).constData(), 0600), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));

    struct Row {
        const char* name;
        QString path;
        qsizetype limit;
        bool requirePrivate;
        Outcome expected;
    };
    // The limit is inclusive: 256 bytes pass and 257 do not. With privacy required, group read
    // alone (0640) is too much. The link points at a file that is itself acceptable, so the link
    // is what gets refused. The procfs file reports size 0 although reading it gives text. The NUL
    // path matches the valid file "one" up to the NUL, so a path cut there would be read.
    const std::vector<Row> rows = {
        {"at the limit", at("256"), 256, false, Outcome::Bytes},
        {"one over the limit", at("257"), 256, false, Outcome::InvalidKey},
        {"one byte", at("one"), 256, true, Outcome::Bytes},
        {"empty", at("empty"), 256, false, Outcome::InvalidKey},
        {"0644 without privacy", at("shared"), 256, false, Outcome::Bytes},
        {"0644 with privacy", at("shared"), 256, true, Outcome::InvalidKey},
        {"0640 with privacy", at("group"), 256, true, Outcome::InvalidKey},
        {"0600 with privacy", at("private"), 256, true, Outcome::Bytes},
        {"symbolic link", at("link"), 256, false, Outcome::InvalidKey},
        {"named pipe", at("pipe"), 256, false, Outcome::InvalidKey},
        {"directory", at("folder"), 256, false, Outcome::InvalidKey},
        {"missing", at("missing"), 256, false, Outcome::InvalidKey},
        {"procfs file of size 0", QStringLiteral("/proc/self/status"), 256, false, Outcome::InvalidKey},
        {"no path", QString(), 256, false, Outcome::InvalidKey},
        {"path with NUL", at("one") + QChar(u'\0'), 256, false, Outcome::InvalidKey},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        expectRead(row.path, row.limit, row.requirePrivate, row.expected);
    }
}

TEST(ReadBoundedFileTest, RefusesAnotherOwnersFileWhenPrivacyIsRequired) {
    if (::getuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("theirs"));
    ASSERT_TRUE(writeFile(path, "key", 0600));
    // The mode stays 0600, so only the owner can make the private read fail. Root can still open
    // the file, which lets the second read succeed.
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    expectRead(path, 256, true, Outcome::InvalidKey);
    expectRead(path, 256, false, Outcome::Bytes);
}

TEST(ServiceConfigurationKeysTest, PropertyListKeepsBothKeysAndLeavesOutAnAbsentSiteKey) {
    const ServiceConfigurationKeys withSite{QByteArray(32, 'm'), QStringLiteral("site")};
    const ServiceConfigurationKeys without{QByteArray(32, 'm'), std::nullopt};
    EXPECT_EQ(ServiceConfigurationKeys::decoded(*withSite.encoded()), withSite);
    EXPECT_EQ(ServiceConfigurationKeys::decoded(*without.encoded()), without);
    // Looks at the raw dictionary because a site key stored as some placeholder value might not
    // show in the decoded pair.
    const auto dictionary = platform::PropertyList::parse(*without.encoded())->toMap();
    EXPECT_EQ(dictionary.keys(), QStringList{QStringLiteral("masterKey")});
    // Binary out, XML in as well.
    EXPECT_TRUE(without.encoded()->startsWith("bplist00"));
    const auto xml = platform::PropertyList::serialize(dictionary, platform::PropertyList::Format::Xml);
    EXPECT_EQ(ServiceConfigurationKeys::decoded(*xml), without);
    // The entry is present but holds a string where bytes are expected; decoding gives no pair and
    // does not convert the text.
    const auto wrongType = platform::PropertyList::serialize(
        QVariantMap{{QStringLiteral("masterKey"), QStringLiteral("text")}}, platform::PropertyList::Format::Binary);
    EXPECT_EQ(ServiceConfigurationKeys::decoded(*wrongType), std::nullopt);
}

// Gives each test its own in-memory keyring, working directory and application directory. The
// standard store and the working directory belong to the whole process, so TearDown has to reset
// both or later tests would inherit them.
class ImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SecretStore::setStandard(store);
        ASSERT_TRUE(QDir::setCurrent(files.path()));
    }
    void TearDown() override {
        platform::SecretStore::setStandard(nullptr);
        // TearDown runs before the members are destroyed, so the process has left the temporary
        // directory when QTemporaryDir removes it.
        QDir::setCurrent(previousDirectory);
    }

    // Runs the import; returns the status and collects the lines written.
    int import(const QStringList& arguments) {
        lines.clear();
        return run(ServiceConfigurationKeys::importFromCommandLine(
            arguments, [this](const QByteArray& line, bool isError) { lines.append({line, isError}); }));
    }
    QString file(const char* name, const QByteArray& bytes, mode_t mode = 0600) {
        const QString path = files.filePath(QString::fromLatin1(name));
        EXPECT_TRUE(writeFile(path, bytes, mode));
        return path;
    }
    // Decodes the raw item without going through load(). A missing item and an undecodable one
    // both come back as nullopt.
    std::optional<ServiceConfigurationKeys> stored() const {
        const auto data = store->data(kKeysService, kAccount);
        return data ? ServiceConfigurationKeys::decoded(*data) : std::nullopt;
    }

    const QString previousDirectory = QDir::currentPath();
    QTemporaryDir files;
    testing::ScopedApplicationDirectory application;
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    QList<QPair<QByteArray, bool>> lines;
};

const QByteArray kUsage = "Provide an OSS key file and, optionally, a gateway key file.\n";
const QByteArray kSaved = "Service configuration keys saved to the Linux keyring.\n";
const QByteArray kFailed = "Could not import service configuration keys into the Linux keyring.\n";

TEST_F(ImportTest, WrongArgumentCountPrintsUsage) {
    const QString key = file("m.key", masterKeyText());
    for (const QStringList& arguments : {QStringList{}, QStringList{key, key, key}}) {
        SCOPED_TRACE(arguments.size());
        EXPECT_EQ(import(arguments), 1);
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines.first(), qMakePair(kUsage, true));
    }
    EXPECT_EQ(store->totalCalls(), 0);
}

TEST_F(ImportTest, WithoutBundleIdentifierPrintsUsage) {
    // Takes over from the fixture's application directory and has no bundle identifier. The key
    // file is good, so the missing identifier alone causes the usage line.
    testing::ScopedApplicationDirectory anonymous(std::nullopt);
    EXPECT_EQ(import({file("m.key", masterKeyText())}), 1);
    EXPECT_EQ(lines.first(), qMakePair(kUsage, true));
    EXPECT_EQ(store->totalCalls(), 0);
}

TEST_F(ImportTest, SavesMasterKeyAndTrimmedSiteKey) {
    const QString master = file("m.key", masterKeyText() + "\n");
    // Blanks at both ends are dropped and those inside stay, which leaves "gateway site key".
    const QString site = file("s.key", "  gateway site key \n");
    EXPECT_EQ(import({master, site}), 0);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines.first(), qMakePair(kSaved, false));
    EXPECT_EQ(stored(), (ServiceConfigurationKeys{QByteArray(32, 'k'), QStringLiteral("gateway site key")}));
    EXPECT_EQ(run(ServiceConfigurationKeys::load()), stored());
}

TEST_F(ImportTest, MasterKeyAloneReplacesAPairThatHadASiteKey) {
    ASSERT_EQ(import({file("m.key", masterKeyText()), file("s.key", "site")}), 0);
    // The new pair replaces the whole item; merging would keep the old site key beside the new
    // master key.
    EXPECT_EQ(import({file("n.key", masterKeyText(32, 'n'))}), 0);
    EXPECT_EQ(stored(), (ServiceConfigurationKeys{QByteArray(32, 'n'), std::nullopt}));
    EXPECT_EQ(store->itemCount(), 1);
}

TEST_F(ImportTest, RelativeAndLinkedMasterKeyFilesImport) {
    const QString master = file("m.key", masterKeyText());
    // Both names are relative and resolve in the directory SetUp made current. The master key may
    // come through a link, while a linked site file is refused in the next test.
    ASSERT_EQ(::symlink("m.key", "linked.key"), 0);
    EXPECT_EQ(import({QStringLiteral("m.key")}), 0);
    EXPECT_EQ(import({QStringLiteral("linked.key")}), 0);
    EXPECT_EQ(stored()->masterKey, QByteArray(32, 'k'));
}

TEST_F(ImportTest, RefusedFilesFailAndLeaveTheKeyringUnchanged) {
    const QByteArray previous = *ServiceConfigurationKeys{QByteArray(32, 'p'), QStringLiteral("old")}.encoded();
    const QString goodMaster = file("good.key", masterKeyText());
    const QString goodSite = file("good.site", "site");
    ASSERT_EQ(::symlink("good.site", "linked.site"), 0);
    struct Row {
        const char* name;
        QStringList arguments;
    };
    // The files are written while this table is built. A 32-byte key takes 43 base64url
    // characters, so 214 blanks more make 257 bytes, one over the limit, though trimming would
    // leave a good key. Repeated 0xfb bytes encode to "+/v7" in the standard alphabet, which has
    // both characters that base64url replaces. The tab sits inside the site key because trimming
    // would remove it at either end.
    const std::vector<Row> rows = {
        {"missing master file", {files.filePath(QStringLiteral("absent"))}},
        {"master file is a directory", {files.path()}},
        {"master file empty", {file("empty", {})}},
        {"master file over 256 bytes", {file("big", masterKeyText() + QByteArray(214, ' '))}},
        {"master key of 31 bytes", {file("31", masterKeyText(31))}},
        {"master key of 33 bytes", {file("33", masterKeyText(33))}},
        {"master key padded with =", {file("pad", Base64URL::encode(QByteArray(32, 'k')) + "=")}},
        {"master key with + and /",
         {file("std", QByteArray(32, '\xfb').toBase64(QByteArray::OmitTrailingEquals))}},
        {"master file not UTF-8", {file("latin", "\xff\xfe" + masterKeyText())}},
        {"master file is a pipe", {[&] {
             const QString pipe = files.filePath(QStringLiteral("pipe"));
             ::mkfifo(QFile::encodeName(pipe).constData(), 0600);
             return pipe;
         }()}},
        {"site file missing", {goodMaster, files.filePath(QStringLiteral("absent.site"))}},
        {"site file is a link", {goodMaster, QStringLiteral("linked.site")}},
        {"site file empty", {goodMaster, file("empty.site", {})}},
        {"site file blank", {goodMaster, file("blank.site", " \n")}},
        {"site file over 512 bytes", {goodMaster, file("big.site", QByteArray(513, 's'))}},
        {"site key with a control character", {goodMaster, file("tab.site", "site\tkey")}},
        {"site file not UTF-8", {goodMaster, file("latin.site", "site\xff")}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Put back before each row, so the check below compares with a known item whatever the
        // previous row did.
        store->put(kKeysService, kAccount, previous);
        EXPECT_EQ(import(row.arguments), 1);
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines.first(), qMakePair(kFailed, true));
        EXPECT_EQ(store->data(kKeysService, kAccount), previous);
    }
    // A site file of exactly 512 bytes is read.
    EXPECT_EQ(import({goodMaster, file("max.site", QByteArray(512, 's'))}), 0);
    EXPECT_EQ(import({goodMaster, goodSite}), 0);
}

TEST_F(ImportTest, KeyringFailureIsTheFailureLineAndNoKeyIsPrinted) {
    const QString master = file("m.key", masterKeyText());
    const QString site = file("s.key", "site-secret");
    store->setUnavailable(status::noDefaultKeychain);
    EXPECT_EQ(import({master, site}), 1);
    EXPECT_EQ(lines.first(), qMakePair(kFailed, true));
    // Lifts the outage. The first import stored nothing, so the next one has to add an item, and
    // that operation is made to fail.
    store->setUnavailable(status::success);
    store->failNext(MemorySecretStore::Operation::Add, status::notAvailable);
    EXPECT_EQ(import({master, site}), 1);
    EXPECT_EQ(lines.first(), qMakePair(kFailed, true));
    EXPECT_FALSE(lines.first().first.contains(masterKeyText()));
    EXPECT_FALSE(lines.first().first.contains("site-secret"));
}

class LoadTest : public ImportTest {};

TEST_F(LoadTest, UnusableItemsGiveNothing) {
    struct Row {
        const char* name;
        QByteArray data;
        bool locked;
    };
    const QByteArray good = *ServiceConfigurationKeys{QByteArray(32, 'k'), QStringLiteral("site")}.encoded();
    // A pair whose property list is exactly `size` bytes long.
    const auto pairOfSize = [](qsizetype size) {
        // The site key grows by one character per step until the encoded list has the wanted size.
        // Computing the length directly is awkward, because a binary property list also gains
        // bytes when its length fields or offsets get wider.
        ServiceConfigurationKeys keys{QByteArray(32, 'k'), QString()};
        for (qsizetype length = 1; length < size; ++length) {
            keys.gatewaySiteKey = QString(length, u's');
            if (keys.encoded()->size() == size) return *keys.encoded();
        }
        // Reached when the wanted size was jumped over; the size assertions below then stop the
        // test.
        return QByteArray();
    };
    const QByteArray atLimit = pairOfSize(2048);
    const QByteArray oversized = pairOfSize(2049);
    ASSERT_EQ(atLimit.size(), 2048);
    ASSERT_EQ(oversized.size(), 2049);
    // encoded() accepts a 16-byte master key, so load() has to refuse it. The locked row holds a
    // good pair, so only the lock can stop it.
    const std::vector<Row> rows = {
        {"2049 bytes", oversized, false},
        {"not a property list", "not a plist", false},
        {"master key of 16 bytes", *ServiceConfigurationKeys{QByteArray(16, 'k'), std::nullopt}.encoded(), false},
        {"locked, no prompt allowed", good, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        store->put(kKeysService, kAccount, row.data, row.locked);
        EXPECT_EQ(run(ServiceConfigurationKeys::load()), std::nullopt);
    }
    // The bytes of the locked row load once unlocked, and so does a list of exactly 2048 bytes:
    // the limit is inclusive.
    store->put(kKeysService, kAccount, good);
    EXPECT_TRUE(run(ServiceConfigurationKeys::load()));
    store->put(kKeysService, kAccount, atLimit);
    EXPECT_TRUE(run(ServiceConfigurationKeys::load()));
    store->setUnavailable(status::noDefaultKeychain);
    EXPECT_EQ(run(ServiceConfigurationKeys::load()), std::nullopt);
}

TEST(SealedKeysTest, OpensOnlyForItsBundleIdentifierAndIntact) {
    QTemporaryDir dir;
    const QString bundle = QStringLiteral("local.tessiv.macos");
    // The site key is sealed with its outer blanks. Opening drops them, since the result equals a
    // TessivCrypto built from the bare text.
    const ServiceConfigurationKeys keys{QByteArray(32, 'b'), QStringLiteral(" built-in site key\n")};
    const QByteArray sealed = *ServiceConfigurationKeys::seal(keys, bundle);
    const auto write = [&](const char* name, const QByteArray& bytes) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        EXPECT_TRUE(writeFile(path, bytes, 0644));
        return path;
    };
    const auto opened = ServiceConfigurationKeys::openSealed(write("ok", sealed), bundle);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->masterKey, QByteArray(32, 'b'));
    EXPECT_EQ(opened->gatewayCrypto, TessivCrypto(QStringLiteral("built-in site key")));

    QByteArray tampered = sealed;
    tampered[20] = static_cast<char>(tampered[20] ^ 1);
    // seal() takes pairs that openSealed must refuse, so these three are sealed properly and fail
    // on their contents. Unlike an imported pair, a sealed one needs a site key.
    const QByteArray noSite = *ServiceConfigurationKeys::seal({QByteArray(32, 'b'), std::nullopt}, bundle);
    const QByteArray shortKey = *ServiceConfigurationKeys::seal({QByteArray(31, 'b'), QStringLiteral("s")}, bundle);
    const QByteArray badSite = *ServiceConfigurationKeys::seal({QByteArray(32, 'b'), QStringLiteral("a\x01")}, bundle);
    struct Row {
        const char* name;
        QString path;
        QString bundle;
    };
    // The first two rows hold the same bytes as the file opened above, so only the bundle
    // identifier differs. The oversized file is filled up to 2077 bytes, one more than allowed.
    const std::vector<Row> rows = {
        {"another bundle identifier", write("ok2", sealed), QStringLiteral("local.tessiv.other")},
        {"no bundle identifier", write("ok3", sealed), QString()},
        {"tampered", write("tampered", tampered), bundle},
        {"without site key", write("nosite", noSite), bundle},
        {"master key of 31 bytes", write("short", shortKey), bundle},
        {"site key with a control character", write("badsite", badSite), bundle},
        {"27 bytes", write("tiny", sealed.left(27)), bundle},
        {"over 2076 bytes", write("huge", sealed + QByteArray(2077 - sealed.size(), 'x')), bundle},
        {"missing", dir.filePath(QStringLiteral("absent")), bundle},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(ServiceConfigurationKeys::openSealed(row.path, row.bundle));
    }
}

TEST(SealedKeysTest, BuiltInPairComesFromTheApplicationDirectory) {
    testing::ScopedApplicationDirectory application;
    const QByteArray sealed =
        *ServiceConfigurationKeys::seal({QByteArray(32, 'b'), QStringLiteral("site")}, QStringLiteral("local.tessiv.macos"));
    ASSERT_TRUE(writeFile(application.resourcePath(QStringLiteral("service-keys.sealed")), sealed, 0644));
    // The first call in the process fixes the result, so the file has to be in place by now. A
    // test calling bundled() earlier in the same process would make this one fail.
    const auto& pair = ServiceConfigurationKeys::bundled();
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->masterKey, QByteArray(32, 'b'));
    // Worked out once: a changed resource counts only in a new process.
    ASSERT_TRUE(QFile::remove(application.resourcePath(QStringLiteral("service-keys.sealed"))));
    EXPECT_EQ(&ServiceConfigurationKeys::bundled(), &pair);
    EXPECT_TRUE(ServiceConfigurationKeys::bundled());
}

TEST(SealedKeysTest, LabelIsBoundIntoTheSeal) {
    // The 32 characters include the closing bar, which keeps the label apart from the bundle
    // identifier joined on after it.
    EXPECT_EQ(qstrlen(deployment::kSealedKeysLabel), 32u);
    EXPECT_TRUE(QByteArray(deployment::kSealedKeysLabel).endsWith('|'));
    const QByteArray sealed = *ServiceConfigurationKeys::seal({QByteArray(32, 'b'), QStringLiteral("s")}, QStringLiteral("x"));
    const QByteArray key = QByteArray::fromHex(deployment::kSealedKeysKeyHex);
    // The third argument is the label followed by the bundle identifier, here "x". Key and sealed
    // bytes are the same in both calls, so the second fails only for want of the label.
    EXPECT_TRUE(ConfigurationCrypto::openCombined(key, sealed, QByteArray(deployment::kSealedKeysLabel) + "x"));
    EXPECT_FALSE(ConfigurationCrypto::openCombined(key, sealed, "x"));
}

}  // namespace
}  // namespace tessiv
