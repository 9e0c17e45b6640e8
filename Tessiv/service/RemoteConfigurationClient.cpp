/*
 * Finds the master key, downloads sealed envelopes and opens them into a validated configuration.
 * The constructor runs the key search once and keeps either the key or the error in m_key; decode
 * and fetch throw that stored error later. Fetch goes through the sources in order and passes each
 * body to decode, which checks the envelope's shape, derives a content key from the master key and
 * salt, decrypts, and leaves the plaintext to RemoteConfigurationDocument. Sealing follows the
 * same steps in reverse and shares the additional data with decode, so the two must change
 * together.
 */
#include "service/RemoteConfigurationClient.h"

#include "plist/PropertyList.h"
#include "service/Base64URL.h"
#include "service/ConfigurationCrypto.h"
#include "service/JsonValue.h"
#include "service/RemoteConfigurationDocument.h"
#include "service/RemoteConfigurationSession.h"
#include "service/ServiceConfigurationKeys.h"
#include "service/ServiceKeyText.h"
#include "ui/Cancellation.h"

#include "TessivDeployment.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QVariantMap>

#include <array>
#include <stdexcept>
#include <set>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

namespace tessiv {
namespace {

using Kind = RemoteConfigurationError::Kind;

[[noreturn]] void fail(Kind kind) { throw RemoteConfigurationError(kind); }

// Kept in alphabetical order, because decode compares it element by element with a sorted set of
// the envelope's names. A new name put in the wrong place would make decode refuse each envelope.
constexpr std::array<std::string_view, 8> kRequiredFields = {"alg",   "ciphertext", "format", "kid",
                                                              "nonce", "salt",       "tag",    "v"};

// A leading "~" stands for the home folder.
QString expandedTilde(const QString& path) {
    if (path == QLatin1String("~")) return QDir::homePath();
    if (path.startsWith(QLatin1String("~/"))) return QDir::homePath() + path.mid(1);
    return path;
}

QByteArray masterKeyFromFile(const QString& path, bool requirePrivateFile) {
    return ServiceKeyText::validatedMasterKey(
        ServiceConfigurationKeys::readKeyText(path, ServiceConfigurationKeys::kMasterKeyFileLimit, requirePrivateFile));
}

// Reads one binary member and refuses it unless its decoded size lies in the given range; passing
// the same number twice demands an exact size. The member must exist, since the result of find is
// used unchecked: decode compares the member names before calling this.
QByteArray decodedField(const JsonValue& envelope, std::string_view name, qsizetype minimum, qsizetype maximum) {
    const auto text = envelope.find(name)->stringView();
    // Base64URL of `maximum` bytes is at most this long: refuse before decoding.
    if (!text || static_cast<qsizetype>(text->size()) > (maximum * 4 + 2) / 3) fail(Kind::invalidDocument);
    // The length limit rounds up without padding: 16 bytes allow (64 + 2) / 3 = 22 characters. The
    // size is still checked after decoding, as a shorter text can pass the first test.
    const auto bytes = Base64URL::decodeIfCanonical(QByteArrayView(text->data(), static_cast<qsizetype>(text->size())));
    if (!bytes || bytes->size() < minimum || bytes->size() > maximum) fail(Kind::invalidDocument);
    return *bytes;
}

// Like decodedField, this relies on decode having confirmed that the member is there. A member
// that is not a string compares as unequal.
bool equalsText(const JsonValue& envelope, std::string_view name, std::string_view expected) {
    const auto text = envelope.find(name)->stringView();
    return text && *text == expected;
}

}  // namespace

// Does not throw for a missing or bad key: the error is stored, so a client can be made without a
// key and its reason read through key().
RemoteConfigurationClient::RemoteConfigurationClient(const QProcessEnvironment& environment, const QString& keyFilePath,
                                                     const std::optional<QByteArray>& installedMasterKey)
    : m_key(RemoteConfigurationError(Kind::missingKey)) {
    try {
        m_key = loadKey(environment, keyFilePath, installedMasterKey);
    } catch (const RemoteConfigurationError& error) {
        m_key = error;
    } catch (const std::exception&) {
        // A read error of a key file ends the search like any bad key.
        m_key = RemoteConfigurationError(Kind::invalidKey);
    }
}

// The first source that is present decides. A key that is present but invalid throws and ends the
// search instead of giving way to a later source, so a mistyped setting is reported and not hidden
// by another key. The order is: environment text, environment file, installed key, local private
// file, file from the settings, bundled key.
QByteArray RemoteConfigurationClient::loadKey(const QProcessEnvironment& environment, const QString& keyFilePath,
                                              const std::optional<QByteArray>& installedMasterKey) {
    const QString text = environment.value(QStringLiteral("TEV_CONFIG_MASTER_KEY")).trimmed();
    // The text is trimmed first, so a variable holding nothing but spaces counts as unset and the
    // search goes on.
    if (!text.isEmpty()) return ServiceKeyText::validatedMasterKey(text);

    const QString file = environment.value(QStringLiteral("TEV_CONFIG_MASTER_KEY_FILE"));
    if (!file.isEmpty()) return masterKeyFromFile(ServiceConfigurationKeys::resolvedPath(expandedTilde(file)), false);

    if (installedMasterKey) {
        if (installedMasterKey->size() != ServiceConfigurationKeys::kMasterKeySize) fail(Kind::invalidKey);
        return *installedMasterKey;
    }

    // A local file that fails the ownership or permission test gives no path here, so it is passed
    // over like an absent one. Once a path is returned, a failure to read or validate the file
    // ends the search.
    if (const auto local = localMasterKeyPath()) return masterKeyFromFile(*local, true);

    if (!keyFilePath.isEmpty()) return masterKeyFromFile(ServiceConfigurationKeys::resolvedPath(expandedTilde(keyFilePath)), false);

    if (const auto& bundled = ServiceConfigurationKeys::bundled()) return bundled->masterKey;

    fail(Kind::missingKey);
}

std::optional<QString> RemoteConfigurationClient::localMasterKeyPath() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (folder.isEmpty()) return std::nullopt;
    const QString path = folder + QStringLiteral("/tessiv/tev-master-key.txt");
    struct stat status {};
    // lstat looks at the path itself and does not follow a symbolic link, so a link fails the
    // regular-file test below even if its target would pass.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) return std::nullopt;
    // The mask 077 covers the permission bits of group and others: mode 0600 leaves 0 and passes,
    // mode 0640 leaves 040 and is refused.
    if (!S_ISREG(status.st_mode) || (status.st_mode & 077) != 0 || status.st_uid != ::getuid()) return std::nullopt;
    return path;
}

// Binds format, version, algorithm and key id to the ciphertext. The bytes must be identical when
// sealing and opening; a change to a part or a separator stops envelopes sealed earlier from
// opening.
QByteArray RemoteConfigurationClient::additionalData() {
    return QByteArray(deployment::kRemoteConfigurationFormat) + "|1|" + kAlgorithm + '|' +
           deployment::kRemoteConfigurationKeyId;
}

// A given salt and nonce make the output repeatable. With both fixed, the same master key yields
// the same content key, and AES-GCM must not use one key and nonce pair for two different
// documents.
QByteArray RemoteConfigurationClient::sealEnvelope(QByteArrayView masterKey, QByteArrayView document,
                                                  std::optional<QByteArray> salt, std::optional<QByteArray> nonce) {
    if (!salt) salt = TessivCrypto::randomBytes(static_cast<int>(kSaltSize));
    if (!nonce) nonce = TessivCrypto::randomBytes(static_cast<int>(ConfigurationCrypto::kNonceSize));
    const auto contentKey = ConfigurationCrypto::deriveKey(masterKey, *salt, deployment::kRemoteConfigurationHkdfInfo,
                                                           ConfigurationCrypto::kKeySize);
    const auto sealed = contentKey ? ConfigurationCrypto::seal(*contentKey, *nonce, document, additionalData())
                                   : std::nullopt;
    // One error covers both failures: no content key could be derived, or the sealing itself gave
    // nothing.
    if (!sealed) throw std::invalid_argument("cannot seal with this key or nonce");
    const auto text = [](QByteArrayView bytes) { return JsonValue::string(Base64URL::encode(bytes).toStdString()); };
    // The sealed bytes are the ciphertext followed by the tag. They are split here because the
    // envelope carries them as separate members, which decode reads back separately.
    const QByteArray ciphertext = sealed->chopped(ConfigurationCrypto::kTagSize);
    const QByteArray tag = sealed->right(ConfigurationCrypto::kTagSize);
    const JsonValue envelope = JsonValue::object({
        {"format", JsonValue::string(deployment::kRemoteConfigurationFormat)},
        {"v", JsonValue::number("1")},
        {"alg", JsonValue::string(kAlgorithm)},
        {"kid", JsonValue::string(deployment::kRemoteConfigurationKeyId)},
        {"salt", text(*salt)},
        {"nonce", text(*nonce)},
        {"ciphertext", text(ciphertext)},
        {"tag", text(tag)},
    });
    return QByteArray::fromStdString(envelope.serialized());
}

// Works from cheap checks to costly ones: key, total size, member names, fixed values, field
// sizes, then decryption. The document's rules are applied after authentication has succeeded, so
// unauthenticated plaintext is never interpreted.
RemoteConfiguration RemoteConfigurationClient::decode(QByteArrayView data) const {
    if (const auto* error = std::get_if<RemoteConfigurationError>(&m_key)) throw *error;
    const QByteArray& masterKey = std::get<QByteArray>(m_key);
    // Sizes first: nothing larger than an envelope is ever parsed.
    if (data.isEmpty() || data.size() > kEnvelopeLimit) fail(Kind::invalidDocument);
    try {
        const JsonValue envelope = JsonValue::parse(data);
        // The count and the set comparison work together. With "v" given twice and "tag" left out
        // there are still eight members, but the set holds seven names and the comparison fails.
        // Passing both means each required name occurs exactly once, which makes the unchecked
        // find calls below valid.
        if (!envelope.isObject() || envelope.members().size() != kRequiredFields.size()) fail(Kind::invalidDocument);
        std::set<std::string_view> names;
        for (const auto& member : envelope.members()) names.insert(member.name);
        if (!std::equal(names.begin(), names.end(), kRequiredFields.begin(), kRequiredFields.end())) {
            fail(Kind::invalidDocument);
        }
        const JsonValue* version = envelope.find("v");
        if (!version->isInteger() || version->toInt64() != 1) fail(Kind::invalidDocument);
        if (!equalsText(envelope, "format", deployment::kRemoteConfigurationFormat) ||
            !equalsText(envelope, "alg", kAlgorithm) ||
            !equalsText(envelope, "kid", deployment::kRemoteConfigurationKeyId)) {
            fail(Kind::invalidDocument);
        }
        const QByteArray salt = decodedField(envelope, "salt", kSaltSize, kSaltSize);
        const QByteArray nonce = decodedField(envelope, "nonce", ConfigurationCrypto::kNonceSize, ConfigurationCrypto::kNonceSize);
        const QByteArray tag = decodedField(envelope, "tag", ConfigurationCrypto::kTagSize, ConfigurationCrypto::kTagSize);
        const QByteArray ciphertext = decodedField(envelope, "ciphertext", 1, kCiphertextLimit);

        const auto contentKey = ConfigurationCrypto::deriveKey(masterKey, salt, deployment::kRemoteConfigurationHkdfInfo,
                                                               ConfigurationCrypto::kKeySize);
        if (!contentKey) fail(Kind::invalidDocument);
        const auto plaintext = ConfigurationCrypto::open(*contentKey, nonce, ciphertext, tag, additionalData());
        if (!plaintext) fail(Kind::invalidDocument);
        return RemoteConfigurationDocument::configuration(*plaintext);
    } catch (const RemoteConfigurationError&) {
        throw;
    } catch (const std::exception&) {
        // Whatever else went wrong (not JSON, too deep) says nothing more.
        fail(Kind::invalidDocument);
    }
}

// The sources are taken by value so that they live in the coroutine across suspensions. The client
// itself is not copied, so it must outlive the task.
QCoro::Task<RemoteConfigurationClient::Fetched> RemoteConfigurationClient::fetch(QList<QUrl> sources,
                                                                                 std::stop_token stop) const {
    co_return co_await fetch(std::move(sources), &RemoteConfigurationSession::shared(), std::move(stop));
}

QCoro::Task<RemoteConfigurationClient::Fetched> RemoteConfigurationClient::fetch(QList<QUrl> sources,
                                                                                 RemoteConfigurationSession* session,
                                                                                 std::stop_token stop) const {
    throwIfCancelled(stop);
    // Without a key no download could be opened, so the stored error is thrown before the network
    // is used.
    if (const auto* error = std::get_if<RemoteConfigurationError>(&m_key)) throw *error;
    if (sources.isEmpty()) fail(Kind::unavailable);
    for (qsizetype index = 0; index < sources.size(); ++index) {
        throwIfCancelled(stop);
        const bool last = index == sources.size() - 1;
        try {
            const QUrl source = sources.at(index);
            const QByteArray body = co_await session->readJSON(source, kEnvelopeLimit, stop);
            // Decoding inside the loop makes an envelope that arrives but does not open count as a
            // failed source, and the next one is tried.
            RemoteConfiguration configuration = decode(body);
            // A stop requested while the transfer or the decoding ran still wins over a finished
            // result.
            throwIfCancelled(stop);
            co_return Fetched{std::move(configuration), Snapshot{body, QDateTime::currentDateTimeUtc()}};
        } catch (const Cancelled&) {
            // A stop ends the whole fetch; treating it as an ordinary failure would move on to the
            // next source.
            throw;
        } catch (const RemoteConfigurationError&) {
            // A transfer may fail around the time a stop is requested. Checking the stop first
            // reports that as Cancelled and not as a source error.
            throwIfCancelled(stop);
            // With three sources, failures of the first two are dropped and the third one's error
            // is thrown.
            if (last) throw;
        } catch (const std::exception&) {
            throwIfCancelled(stop);
            // Errors of other types are reported as unavailable, so callers see a
            // RemoteConfigurationError or Cancelled for these cases.
            if (last) fail(Kind::unavailable);
        }
    }
    fail(Kind::unavailable);
}

// The value types matter as much as the names: decoded accepts the envelope only as a byte array
// and the time only as a date.
std::optional<QByteArray> RemoteConfigurationClient::Snapshot::encoded() const {
    QVariantMap dictionary;
    dictionary.insert(QStringLiteral("envelope"), envelope);
    dictionary.insert(QStringLiteral("fetchedAt"), fetchedAt);
    return platform::PropertyList::serialize(dictionary, platform::PropertyList::Format::Binary);
}

std::optional<RemoteConfigurationClient::Snapshot> RemoteConfigurationClient::Snapshot::decoded(
    const QByteArray& propertyList) {
    const auto parsed = platform::PropertyList::parse(propertyList);
    if (!parsed || parsed->typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariantMap dictionary = parsed->toMap();
    const QVariant envelope = dictionary.value(QStringLiteral("envelope"));
    const QVariant fetchedAt = dictionary.value(QStringLiteral("fetchedAt"));
    // An absent entry yields an invalid QVariant, whose type matches neither, so this also catches
    // missing names. The envelope is not opened here; a restored snapshot still has to go through
    // decode.
    if (envelope.typeId() != QMetaType::QByteArray || fetchedAt.typeId() != QMetaType::QDateTime) return std::nullopt;
    return Snapshot{envelope.toByteArray(), fetchedAt.toDateTime()};
}

}  // namespace tessiv
