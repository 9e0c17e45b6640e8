#include "service/TessivCrypto.h"

#include "service/Base64URL.h"
#include "service/GatewayCryptoError.h"
#include "service/JsonValue.h"
#include "service/XChaCha20Poly1305.h"

#include "TessivDeployment.h"

#include <QStringDecoder>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace tessiv {

namespace {

[[noreturn]] void fail(GatewayCryptoError::Kind kind) {
    throw GatewayCryptoError(kind);
}

// UTF-8 of a text that must be valid UTF-16 (no lone surrogates).
QByteArray strictUtf8(const QString& text) {
    if (!QStringView(text).isValidUtf16()) fail(GatewayCryptoError::Kind::invalidEnvelope);
    return text.toUtf8();
}

QByteArray hmacSha256(QByteArrayView key, QByteArrayView message) {
    unsigned char out[32];
    size_t length = 0;
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), static_cast<size_t>(key.size()),
                   reinterpret_cast<const unsigned char*>(message.data()), static_cast<size_t>(message.size()), out,
                   sizeof out, &length) ||
        length != sizeof out) {
        throw std::runtime_error("HMAC-SHA256 failed");
    }
    return QByteArray(reinterpret_cast<const char*>(out), sizeof out);
}

const JsonValue* stringMember(const JsonValue& object, std::string_view name) {
    const JsonValue* value = object.find(name);
    return value && value->isString() ? value : nullptr;
}

QByteArrayView view(std::string_view text) {
    return QByteArrayView(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

const QByteArray& TessivCrypto::keyContext() {
    static const QByteArray context = QByteArray::fromHex(deployment::kGatewayKeyContextHex);
    return context;
}

TessivCrypto::TessivCrypto(const QString& siteKey, const AeadCipher& aead)
    : m_key(sha256(keyContext() + siteKey.toUtf8())), m_aead(&aead) {}

TessivCrypto TessivCrypto::fromRawKey(QByteArrayView key, const AeadCipher& aead) {
    if (key.size() != 32) fail(GatewayCryptoError::Kind::invalidKey);
    return TessivCrypto(key.toByteArray(), aead);
}

QByteArray TessivCrypto::encrypt(QByteArrayView plaintext, const QString& aad,
                                 std::optional<QByteArrayView> nonce) const {
    return seal(plaintext, aad, nonce);
}

QByteArray TessivCrypto::encryptString(const QString& plaintext, const QString& aad,
                                       std::optional<QByteArrayView> nonce) const {
    return seal(strictUtf8(plaintext), aad, nonce);
}

QByteArray TessivCrypto::seal(QByteArrayView plaintext, const QString& aad,
                              std::optional<QByteArrayView> givenNonce) const {
    if (plaintext.size() > kMaxPlaintextSize) fail(GatewayCryptoError::Kind::payloadTooLarge);
    const QByteArray nonce = givenNonce ? givenNonce->toByteArray() : randomBytes(24);
    if (nonce.size() != 24) fail(GatewayCryptoError::Kind::invalidEnvelope);
    const QByteArray aadBytes = strictUtf8(aad);  // refuses a text that is not Unicode before any cipher work
    const QByteArray sealed = XChaCha20Poly1305::seal(m_key, nonce, aadBytes, plaintext, *m_aead);
    return assembleEnvelope(nonce, aad, sealed);
}

QByteArray TessivCrypto::assembleEnvelope(QByteArrayView nonce, const QString& aad, QByteArrayView sealed) {
    const QByteArray aadText = encodeJSONString(aad);
    QByteArray json;
    json.reserve(sealed.size() * 4 / 3 + aadText.size() + 96);
    json += "{\"v\":1,\"alg\":";
    json += encodeJSONString(QString::fromLatin1(algorithm));
    json += ",\"nonce\":";
    json += encodeJSONString(QString::fromLatin1(Base64URL::encode(nonce)));
    json += ",\"aad\":";
    json += aadText;
    json += ",\"ct\":\"";
    json += Base64URL::encode(sealed);  // the alphabet needs no escaping
    json += "\"}";
    return Base64URL::encode(json);
}

QByteArray TessivCrypto::decrypt(QByteArrayView envelope, const QString& aad) const {
    using Kind = GatewayCryptoError::Kind;
    if (envelope.size() > kMaxEnvelopeSize) fail(Kind::payloadTooLarge);
    const QByteArray json = Base64URL::decode(envelope);
    const JsonValue root = JsonValue::parse(json);

    if (!root.isObject() || root.members().size() != 5 || root.hasDuplicateMembers()) fail(Kind::invalidEnvelope);
    const JsonValue* v = root.find("v");
    if (!v || v->toInt64() != std::optional<std::int64_t>(version)) fail(Kind::invalidEnvelope);
    const JsonValue* alg = stringMember(root, "alg");
    if (!alg || *alg->stringView() != std::string_view(algorithm)) fail(Kind::invalidEnvelope);
    const JsonValue* nonceText = stringMember(root, "nonce");
    const JsonValue* aadText = stringMember(root, "aad");
    const JsonValue* ctText = stringMember(root, "ct");
    if (!nonceText || !aadText || !ctText) fail(Kind::invalidEnvelope);
    const QByteArray expectedAad = strictUtf8(aad);
    if (view(*aadText->stringView()) != QByteArrayView(expectedAad)) fail(Kind::invalidEnvelope);

    const QByteArray nonce = Base64URL::decode(view(*nonceText->stringView()));
    const QByteArray sealed = Base64URL::decode(view(*ctText->stringView()));
    if (nonce.size() != 24 || sealed.size() < 16) fail(Kind::invalidEnvelope);

    std::optional<QByteArray> opened;
    try {
        opened = XChaCha20Poly1305::open(m_key, nonce, expectedAad, sealed, *m_aead);
    } catch (const GatewayCryptoError&) {
        throw;
    } catch (const std::exception&) {
        fail(Kind::authenticationFailed);
    }
    if (!opened) fail(Kind::authenticationFailed);
    if (opened->size() > kMaxOpenedSize) fail(Kind::payloadTooLarge);
    return std::move(*opened);
}

QString TessivCrypto::decryptString(QByteArrayView envelope, const QString& aad) const {
    const QByteArray bytes = decrypt(envelope, aad);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError()) fail(GatewayCryptoError::Kind::invalidEnvelope);
    return text;
}

QString TessivCrypto::signature(const QString& method, const QString& path, const QString& timestamp,
                                const QString& requestNonce, QByteArrayView body) const {
    const QByteArray message = method.toUpper().toUtf8() + '\n' + path.toUtf8() + '\n' + timestamp.toUtf8() + '\n' +
                               requestNonce.toUtf8() + '\n' + sha256(body).toHex();
    return QString::fromLatin1(hmacSha256(m_key, message).toHex());
}

bool TessivCrypto::verifySignature(const QString& presented, const QString& method, const QString& path,
                                   const QString& timestamp, const QString& requestNonce, QByteArrayView body) const {
    if (presented.size() != 64) return false;
    QByteArray lowered(64, Qt::Uninitialized);
    for (int i = 0; i < 64; ++i) {
        const char16_t c = presented.at(i).unicode();
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!hex) return false;
        lowered[i] = static_cast<char>(c >= u'A' && c <= u'F' ? c + (u'a' - u'A') : c);
    }
    QByteArray expected;
    try {
        expected = signature(method, path, timestamp, requestNonce, body).toLatin1();
    } catch (const std::exception&) {
        return false;
    }
    unsigned char difference = 0;
    for (int i = 0; i < 64; ++i) difference |= static_cast<unsigned char>(lowered[i] ^ expected[i]);
    return difference == 0;
}

QByteArray TessivCrypto::encodeJSONString(const QString& text) {
    const QByteArray utf8 = strictUtf8(text);
    const std::string quoted = JsonValue::quoted(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
    return QByteArray(quoted.data(), static_cast<qsizetype>(quoted.size()));
}

QByteArray TessivCrypto::randomBytes(int count) {
    QByteArray out(count, Qt::Uninitialized);
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), count) != 1) {
        throw std::runtime_error("the system random generator failed");
    }
    return out;
}

QByteArray TessivCrypto::sha256(QByteArrayView bytes) {
    unsigned char out[32];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), static_cast<size_t>(bytes.size()), out, &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    return QByteArray(reinterpret_cast<const char*>(out), static_cast<qsizetype>(length));
}

}  // namespace tessiv
