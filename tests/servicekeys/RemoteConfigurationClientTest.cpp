/*
 * Covers what RemoteConfigurationClient does without a network: finding the master key, opening
 * and checking a sealed envelope, and storing a snapshot; the equality of status values comes
 * last. The key tests point HOME and the data folder into a temporary folder, then build a client
 * from one set of sources and look at its key. The envelope tests seal a valid document, change
 * one thing, and expect decode to refuse it with the same error kind.
 */
#include "KeyFixtures.h"

#include "service/Base64URL.h"
#include "service/JsonValue.h"
#include "service/RemoteConfigurationClient.h"
#include "service/RemoteConfigurationStatus.h"
#include "service/ServiceConfigurationKeys.h"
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

using Kind = RemoteConfigurationError::Kind;
using testing::masterKeyText;
using testing::writeFile;

const QByteArray kMasterKey(32, 'k');
const QByteArray kDocument =
    R"({"config_version":1,"panel_type":"v2board","domains":["https://panel.example"],)"
    R"("contact":{"website":"https://www.example"}})";

// Reduces an error to its kind, so that a table can hold either the expected key bytes or the
// expected kind in one column.
std::variant<QByteArray, Kind> keyOf(const RemoteConfigurationClient& client) {
    if (const auto* error = std::get_if<RemoteConfigurationError>(&client.key())) return error->kind();
    return std::get<QByteArray>(client.key());
}

// A folder for key files, with the user's data folder and home inside it.
class KeySearchTest : public ::testing::Test {
protected:
    QString file(const QString& name, const QByteArray& bytes, mode_t mode = 0600) {
        const QString path = dir.filePath(name);
        // writeFile does not create folders, and the local key file lies two levels down.
        QDir().mkpath(QFileInfo(path).absolutePath());
        // An expectation and not an assertion, since a function that returns a value cannot use
        // the latter.
        EXPECT_TRUE(writeFile(path, bytes, mode));
        return path;
    }
    QString localKeyPath() const { return dir.filePath(QStringLiteral("data/tessiv/tev-master-key.txt")); }

    // Must stay first: the two environment members below are built from its path.
    QTemporaryDir dir;
    // Keeps the key files of whoever runs the tests out of the search, and makes ~ stand for the
    // temporary folder.
    testing::ScopedEnvironment home{"HOME", dir.path().toUtf8()};
    testing::ScopedEnvironment data{"XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8()};
};

// The rows place the environment's key or file ahead of the installed key, that ahead of the local
// file, and that ahead of the settings path. A source that is present but bad ends the search with
// invalidKey, even when a later one is good. A blank environment key and a local file open to
// others count as not present.
TEST_F(KeySearchTest, SourcesInOrderAndTheFirstPresentOneDecides) {
    // Differs from kMasterKey, so the bytes found tell which source was used.
    const QByteArray other(32, 'o');
    const QString good = file(QStringLiteral("good.key"), masterKeyText() + "\n");
    const QString otherFile = file(QStringLiteral("other.key"), masterKeyText(32, 'o'));
    ASSERT_EQ(::symlink(QFile::encodeName(good).constData(), QFile::encodeName(dir.filePath(QStringLiteral("link.key"))).constData()), 0);
    const QString pipe = dir.filePath(QStringLiteral("pipe"));
    // A plain open of a pipe for reading waits until somebody writes, so a client that did not
    // check the file type first would hang here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);

    struct Row {
        const char* name;
        std::optional<QString> envKey;
        std::optional<QString> envFile;
        std::optional<QByteArray> installed;
        std::optional<std::pair<QByteArray, mode_t>> localFile;
        QString settingsPath;
        std::variant<QByteArray, Kind> expected;
    };
    const QString linkPath = dir.filePath(QStringLiteral("link.key"));
    // Many rows put a good key in a later source, so that falling through would show up as that
    // key and not as the expected kind. In the 257-byte row, 43 characters of key text and 214
    // spaces make up the size. In the untrimmed row, the leading space names a different path,
    // which does not exist.
    const std::vector<Row> rows = {
        {"nothing at all", {}, {}, {}, {}, {}, Kind::missingKey},
        {"environment key", QString::fromLatin1(masterKeyText()), {}, other, {}, {}, kMasterKey},
        {"environment key with line break", QString::fromLatin1(masterKeyText() + "\r\n"), {}, {}, {}, {}, kMasterKey},
        {"blank environment key passes on", QStringLiteral("  \n"), {}, other, {}, {}, other},
        {"31-byte environment key ends the search", QString::fromLatin1(masterKeyText(31)), {}, other, {}, {}, Kind::invalidKey},
        {"padded environment key", QString::fromLatin1(masterKeyText() + "="), {}, {}, {}, {}, Kind::invalidKey},
        {"environment file", {}, good, other, {}, {}, kMasterKey},
        {"environment file through a link", {}, linkPath, {}, {}, {}, kMasterKey},
        {"environment file under ~", {}, QStringLiteral("~/good.key"), {}, {}, {}, kMasterKey},
        {"environment file not trimmed", {}, QStringLiteral(" ") + good, other, {}, {}, Kind::invalidKey},
        {"environment file missing", {}, dir.filePath(QStringLiteral("absent")), other, {}, {}, Kind::invalidKey},
        {"environment file of 257 bytes", {}, file(QStringLiteral("257"), masterKeyText() + QByteArray(214, ' ')), {}, {}, {}, Kind::invalidKey},
        {"environment file empty", {}, file(QStringLiteral("empty"), {}), {}, {}, {}, Kind::invalidKey},
        {"environment file a pipe", {}, pipe, {}, {}, {}, Kind::invalidKey},
        {"environment file not UTF-8", {}, file(QStringLiteral("latin"), "\xff" + masterKeyText()), {}, {}, {}, Kind::invalidKey},
        {"installed key", {}, {}, other, std::pair(masterKeyText(), 0600), {}, other},
        {"installed key of 16 bytes", {}, {}, QByteArray(16, 'i'), std::pair(masterKeyText(), 0600), {}, Kind::invalidKey},
        {"local private file", {}, {}, {}, std::pair(masterKeyText() + "\n", 0600), otherFile, kMasterKey},
        {"local private file with bad text", {}, {}, {}, std::pair(QByteArray("bad"), 0600), otherFile, Kind::invalidKey},
        {"local file open to others is passed over", {}, {}, {}, std::pair(masterKeyText(), 0644), otherFile, other},
        {"settings path", {}, {}, {}, {}, otherFile, other},
        {"settings path under ~", {}, {}, {}, {}, QStringLiteral("~/other.key"), other},
        {"settings path missing", {}, {}, {}, {}, dir.filePath(QStringLiteral("absent")), Kind::invalidKey},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Without this, a row that has no local file would find the one left by an earlier row.
        QFile::remove(localKeyPath());
        if (row.localFile) file(QStringLiteral("data/tessiv/tev-master-key.txt"), row.localFile->first, row.localFile->second);
        // Holds only this row's variables and no HOME, so paths with ~ depend on the process
        // environment set by the fixture.
        QProcessEnvironment environment;
        if (row.envKey) environment.insert(QStringLiteral("TEV_CONFIG_MASTER_KEY"), *row.envKey);
        if (row.envFile) environment.insert(QStringLiteral("TEV_CONFIG_MASTER_KEY_FILE"), *row.envFile);
        EXPECT_EQ(keyOf(RemoteConfigurationClient(environment, row.settingsPath, row.installed)), row.expected);
    }
}

TEST_F(KeySearchTest, LocalKeyFileOnlyWhenRegularPrivateAndOurs) {
    EXPECT_EQ(RemoteConfigurationClient::localMasterKeyPath(), std::nullopt);
    const QString path = file(QStringLiteral("data/tessiv/tev-master-key.txt"), masterKeyText(), 0600);
    EXPECT_EQ(RemoteConfigurationClient::localMasterKeyPath(), path);
    // 0604 adds nothing but read permission for others, and that alone rules the file out.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0604), 0);
    EXPECT_EQ(RemoteConfigurationClient::localMasterKeyPath(), std::nullopt);
    // Frees the name for the link created next.
    ASSERT_TRUE(QFile::remove(path));
    // The target is itself a regular private file, so it is the link alone that rules it out. The
    // check must therefore look at the link and not at what it points to, unlike the environment
    // file, which may be a link.
    const QString target = file(QStringLiteral("target.key"), masterKeyText(), 0600);
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0);
    EXPECT_EQ(RemoteConfigurationClient::localMasterKeyPath(), std::nullopt);
}

TEST_F(KeySearchTest, BuiltInPairIsTheLastSource) {
    // Has to outlive the clients built below, because its destructor takes the application
    // directory away again.
    testing::ScopedApplicationDirectory application;
    // Sealed under the identifier that the temporary Info.plist carries by default.
    ASSERT_TRUE(writeFile(application.resourcePath(QStringLiteral("service-keys.sealed")),
                          *ServiceConfigurationKeys::seal({QByteArray(32, 'b'), QStringLiteral("site")},
                                                          QStringLiteral("local.tessiv.macos")),
                          0644));
    // No other source is set and the temporary data folder holds no key file, so the search gets
    // as far as the sealed pair.
    EXPECT_EQ(keyOf(RemoteConfigurationClient(QProcessEnvironment(), QString(), std::nullopt)),
              (std::variant<QByteArray, Kind>(QByteArray(32, 'b'))));
    // A bad installed key ends the search before it.
    EXPECT_EQ(keyOf(RemoteConfigurationClient(QProcessEnvironment(), QString(), QByteArray(16, 'i'))),
              (std::variant<QByteArray, Kind>(Kind::invalidKey)));
}

// Envelope members as text, changed one at a time.
struct Members {
    // A list and not a map, because the tests need both a repeated name and a reversed order.
    std::vector<std::pair<std::string, std::string>> list;  // name, JSON value text

    static Members valid(const QByteArray& envelope) {
        Members members;
        const JsonValue parsed = JsonValue::parse(envelope);
        for (const auto& member : parsed.members()) {
            // Values are kept as JSON text, so a test can put in forms that a parsed value might
            // not keep apart, such as 1 and 1.0.
            members.list.emplace_back(member.name, member.value.serialized());
        }
        return members;
    }
    Members with(const std::string& name, const std::string& json) const {
        Members copy = *this;
        for (auto& [key, value] : copy.list) {
            // A name that is not in the list changes nothing. A misspelt one would leave the
            // envelope valid, and its row would then fail as accepted.
            if (key == name) value = json;
        }
        return copy;
    }
    Members without(const std::string& name) const {
        Members copy = *this;
        std::erase_if(copy.list, [&](const auto& member) { return member.first == name; });
        return copy;
    }
    Members plus(const std::string& name, const std::string& json) const {
        Members copy = *this;
        // Does not look for an existing member of that name, which is how a duplicate gets in.
        copy.list.emplace_back(name, json);
        return copy;
    }
    QByteArray text() const {
        std::string out = "{";
        for (const auto& [name, value] : list) {
            // The text starts as a single brace, so its size is 1 at the first member and a comma
            // is written only from the second on.
            if (out.size() > 1) out += ',';
            // The name is quoted here, but the value goes in as it stands, so callers pass strings
            // with their quotes.
            out += JsonValue::quoted(name) + ':' + value;
        }
        return QByteArray::fromStdString(out + '}');
    }
};

// Base64URL characters need no escaping in JSON, so adding quotes is enough.
std::string quotedBase64(const QByteArray& bytes) { return '"' + Base64URL::encode(bytes).toStdString() + '"'; }

std::string flipped(const std::string& quoted) {
    // Removes the first and last character, the quotes, before decoding. The value must decode to
    // at least one byte, as the next step changes the first.
    QByteArray bytes = Base64URL::decode(QByteArray::fromStdString(quoted.substr(1, quoted.size() - 2)));
    // Flips a single bit and keeps the length, so the result passes the checks of form and size
    // and can be refused only when the envelope is opened.
    bytes[0] = static_cast<char>(bytes[0] ^ 1);
    return quotedBase64(bytes);
}

TEST(EnvelopeTest, OpensAValidEnvelope) {
    const RemoteConfigurationClient client(QProcessEnvironment(), QString(), kMasterKey);
    const RemoteConfiguration configuration = client.decode(RemoteConfigurationClient::sealEnvelope(kMasterKey, kDocument));
    EXPECT_EQ(configuration.domains, QList<QUrl>{QUrl(QStringLiteral("https://panel.example"))});
    EXPECT_EQ(configuration.websiteURL, QUrl(QStringLiteral("https://www.example")));
    // The fixed middle part, |1|A256GCM-HKDF-SHA256|, takes 23 characters, which leaves 33 for the
    // format and the key id together. A change to either constant that alters its length shows up
    // here.
    EXPECT_EQ(RemoteConfigurationClient::additionalData().size(), 56);
    EXPECT_EQ(RemoteConfigurationClient::additionalData(),
              QByteArray(deployment::kRemoteConfigurationFormat) + "|1|A256GCM-HKDF-SHA256|" +
                  deployment::kRemoteConfigurationKeyId);
}

TEST(EnvelopeTest, EveryFlawIsInvalidDocument) {
    const RemoteConfigurationClient client(QProcessEnvironment(), QString(), kMasterKey);
    const QByteArray envelope = RemoteConfigurationClient::sealEnvelope(kMasterKey, kDocument);
    const Members valid = Members::valid(envelope);
    // Gives a valid member's JSON text, quotes included, ready for flipped() or for adding it a
    // second time.
    const auto member = [&](const std::string& name) {
        for (const auto& [key, value] : valid.list) {
            if (key == name) return value;
        }
        return std::string();
    };
    // This one and the next are sealed with the right key, so they open and fail only on what is
    // inside.
    const QByteArray wrongRule = RemoteConfigurationClient::sealEnvelope(
        kMasterKey, QByteArray(kDocument).replace("v2board", "xboard"));
    const QByteArray notJson = RemoteConfigurationClient::sealEnvelope(kMasterKey, "not json");
    const QByteArray otherKey = RemoteConfigurationClient::sealEnvelope(QByteArray(32, 'x'), kDocument);
    QByteArray padded = envelope;
    padded.append(QByteArray(131'073 - envelope.size(), ' '));
    QByteArray paddedToLimit = envelope;
    paddedToLimit.append(QByteArray(131'072 - envelope.size(), ' '));
    // The same padding one byte shorter is accepted, so in the row of 131,073 bytes the size is
    // the flaw and not the spaces.
    EXPECT_NO_THROW(client.decode(paddedToLimit));

    struct Row {
        const char* name;
        QByteArray data;
    };
    // Each row aims at one check. The repeated member takes the place of the tag, so the number of
    // members stays right and counting them is not enough. A ciphertext of 65,537 bytes is 87,383
    // characters of Base64, well under the limit for the whole envelope, so its own limit must
    // refuse it. Bytes of 0xfb encode as "+/v7" in standard Base64, which contains both characters
    // that the URL alphabet replaces.
    const std::vector<Row> rows = {
        {"empty", {}},
        {"131,073 bytes", padded},
        {"not JSON", "{"},
        {"an array", "[]"},
        {"extra member", valid.plus("extra", "0").text()},
        {"missing tag", valid.without("tag").text()},
        {"repeated member", valid.without("tag").plus("salt", member("salt")).text()},
        {"v is 2", valid.with("v", "2").text()},
        {"v is a string", valid.with("v", "\"1\"").text()},
        {"v is 1.0", valid.with("v", "1.0").text()},
        {"v is true", valid.with("v", "true").text()},
        {"other format", valid.with("format", "\"tessiv-rconf-v2\"").text()},
        {"other algorithm", valid.with("alg", "\"A128GCM-HKDF-SHA256\"").text()},
        {"other key id", valid.with("kid", "\"tessiv-rconf-key-2\"").text()},
        {"salt is a number", valid.with("salt", "16").text()},
        {"salt of 12 bytes", valid.with("salt", quotedBase64(QByteArray(12, 's'))).text()},
        {"nonce of 16 bytes", valid.with("nonce", quotedBase64(QByteArray(16, 'n'))).text()},
        {"tag of 15 bytes", valid.with("tag", quotedBase64(QByteArray(15, 't'))).text()},
        {"empty ciphertext", valid.with("ciphertext", "\"\"").text()},
        {"ciphertext over 65,536 bytes", valid.with("ciphertext", quotedBase64(QByteArray(65'537, 'c'))).text()},
        {"padded Base64", valid.with("salt", '"' + Base64URL::encode(QByteArray(16, 's')).toStdString() + "==\"").text()},
        {"standard Base64", valid.with("salt", '"' + QByteArray(16, '\xfb').toBase64(QByteArray::OmitTrailingEquals).toStdString() + '"').text()},
        {"tampered ciphertext", valid.with("ciphertext", flipped(member("ciphertext"))).text()},
        {"tampered tag", valid.with("tag", flipped(member("tag"))).text()},
        {"tampered salt", valid.with("salt", flipped(member("salt"))).text()},
        {"tampered nonce", valid.with("nonce", flipped(member("nonce"))).text()},
        {"another master key", otherKey},
        {"document breaks a rule", wrongRule},
        {"document not JSON", notJson},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            client.decode(row.data);
            // Reached only when decode returned. An exception of another type is not caught below
            // and fails the test as well.
            ADD_FAILURE() << "accepted";
        } catch (const RemoteConfigurationError& error) {
            EXPECT_EQ(error.kind(), Kind::invalidDocument);
        }
    }
    // Member order does not matter.
    Members reversed = valid;
    std::reverse(reversed.list.begin(), reversed.list.end());
    EXPECT_NO_THROW(client.decode(reversed.text()));
}

TEST(EnvelopeTest, WithoutKeyEveryInputGivesTheKeyError) {
    const RemoteConfigurationClient missing(QProcessEnvironment(), QString(), std::nullopt);
    // An empty input, an object without members and a valid envelope all give the same kind, so
    // the key is looked at before the data.
    for (const QByteArray& data : {QByteArray(), QByteArray("{}"), RemoteConfigurationClient::sealEnvelope(kMasterKey, kDocument)}) {
        try {
            missing.decode(data);
            ADD_FAILURE() << "accepted";
        } catch (const RemoteConfigurationError& error) {
            EXPECT_EQ(error.kind(), Kind::missingKey);
        }
    }
}

TEST(SnapshotTest, RoundTripsThroughABinaryPropertyList) {
    // The size is given because the data starts with a zero byte, which would otherwise end it at
    // once: 1 + 10 + 1 makes 12. The time ends in 123 milliseconds, so a store that kept whole
    // seconds would fail the comparison.
    const RemoteConfigurationClient::Snapshot snapshot{QByteArray("\x00{envelope}\xff", 12),
                                                       QDateTime::fromMSecsSinceEpoch(1'797'000'000'123, Qt::UTC)};
    const QByteArray encoded = *snapshot.encoded();
    EXPECT_TRUE(encoded.startsWith("bplist00"));
    EXPECT_EQ(RemoteConfigurationClient::Snapshot::decoded(encoded), snapshot);
    // The header alone is no property list; decoding gives nothing instead of throwing.
    EXPECT_EQ(RemoteConfigurationClient::Snapshot::decoded("bplist00"), std::nullopt);
}

TEST(RemoteConfigurationStatusTest, EqualityByCaseDateAndError) {
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1'797'000'000, Qt::UTC);
    const RemoteConfigurationError unavailable(Kind::unavailable);
    const RemoteConfigurationError invalid(Kind::invalidDocument);
    using Status = RemoteConfigurationStatus;
    EXPECT_EQ(Status::cached(at), Status::cached(at));
    // The same instant written with an offset of one hour is equal: dates are compared as points
    // in time.
    EXPECT_EQ(Status::cached(at), Status::cached(at.toOffsetFromUtc(3600)));
    EXPECT_NE(Status::cached(at, unavailable), Status::cached(at, invalid));
    EXPECT_NE(Status::cached(at, unavailable), Status::cached(at));
    EXPECT_NE(Status::cached(at), Status::current(at));
    // One millisecond is enough to make two dates differ.
    EXPECT_NE(Status::current(at), Status::current(at.addMSecs(1)));
    EXPECT_EQ(Status::failed(invalid), Status::failed(invalid));
    EXPECT_NE(Status::failed(invalid), Status::failed(unavailable));
    EXPECT_EQ(Status(), Status::idle());
    EXPECT_NE(Status::idle(), Status::loading());
    EXPECT_EQ(Status::current(at).date(), at);
    // A failure carries an error but no date, while a cached status can carry both.
    EXPECT_EQ(Status::failed(invalid).date(), std::nullopt);
}

}  // namespace
}  // namespace tessiv
