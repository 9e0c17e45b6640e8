#pragma once

#include "service/AeadCipher.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <initializer_list>
#include <optional>

namespace tessiv {

// The cipher and signer shared with the panel's encrypted gateway. One 256-bit
// key seals and opens the XChaCha20-Poly1305 envelope and keys the HMAC-SHA256
// request and reply signatures. Immutable; safe to use from any thread.
class TessivCrypto {
public:
    static constexpr int version = 1;
    static constexpr char algorithm[] = "xchacha20poly1305-ietf";
    static constexpr qsizetype kMaxPlaintextSize = 2'097'152;
    static constexpr qsizetype kMaxEnvelopeSize = 8'388'608;
    static constexpr qsizetype kMaxOpenedSize = 4'194'304;

    // The deployment's 13-byte context hashed in front of the site key.
    static const QByteArray& keyContext();

    // key = SHA-256(keyContext || UTF-8 of the site key). The site key is used
    // as given: callers validate and trim it first.
    explicit TessivCrypto(const QString& siteKey, const AeadCipher& aead = AeadCipher::chacha20Poly1305());
    // Exactly 32 bytes, else GatewayCryptoError::invalidKey.
    static TessivCrypto fromRawKey(QByteArrayView key, const AeadCipher& aead = AeadCipher::chacha20Poly1305());

    // The Base64URL envelope text. Without a nonce 24 fresh random bytes are drawn.
    QByteArray encrypt(QByteArrayView plaintext, const QString& aad,
                       std::optional<QByteArrayView> nonce = std::nullopt) const;
    QByteArray encryptString(const QString& plaintext, const QString& aad,
                             std::optional<QByteArrayView> nonce = std::nullopt) const;
    // Every check that needs no cipher (size, encoding, shape, aad) runs before
    // the subkey is derived, the form of the ciphertext's text included; the
    // text is then decoded a piece ahead of the cipher. A decoded envelope
    // that is not JSON throws JsonParseError; everything else a
    // GatewayCryptoError.
    QByteArray decrypt(QByteArrayView envelope, const QString& aad) const;
    QString decryptString(QByteArrayView envelope, const QString& aad) const;

    // HMAC-SHA256 over "METHOD\npath\ntimestamp\nnonce\nhex(sha256(body))", as
    // 64 lower-case hexadecimal characters.
    QString signature(const QString& method, const QString& path, const QString& timestamp,
                      const QString& requestNonce, QByteArrayView body) const;
    // The same for a body given by its SHA-256 (see sha256 of pieces).
    QString signatureOfDigest(const QString& method, const QString& path, const QString& timestamp,
                              const QString& requestNonce, QByteArrayView bodyDigest) const;
    // Accepts either letter case; compares in constant time; never throws.
    bool verifySignature(const QString& presented, const QString& method, const QString& path,
                         const QString& timestamp, const QString& requestNonce, QByteArrayView body) const;
    // The same for a body given by its SHA-256.
    bool verifyDigestSignature(const QString& presented, const QString& method, const QString& path,
                               const QString& timestamp, const QString& requestNonce, QByteArrayView bodyDigest) const;

    const QByteArray& key() const { return m_key; }
    friend bool operator==(const TessivCrypto& a, const TessivCrypto& b) { return a.m_key == b.m_key; }

    // A JSON string literal of the text (see JsonValue::quoted); a text that is
    // not valid UTF-16 throws GatewayCryptoError::invalidEnvelope.
    static QByteArray encodeJSONString(const QString& text);
    // The envelope text around an already sealed ciphertext (with its tag):
    // Base64URL of {"v":1,"alg":…,"nonce":…,"aad":…,"ct":…}. No size limit.
    static QByteArray assembleEnvelope(QByteArrayView nonce, const QString& aad, QByteArrayView ciphertextAndTag);
    // Bytes from the system's secure random generator.
    static QByteArray randomBytes(int count);
    // SHA-256 of the bytes.
    static QByteArray sha256(QByteArrayView bytes);
    // SHA-256 of the pieces one after the other, without joining them.
    static QByteArray sha256(std::initializer_list<QByteArrayView> pieces);

private:
    TessivCrypto(QByteArray key, const AeadCipher& aead) : m_key(std::move(key)), m_aead(&aead) {}
    QByteArray seal(QByteArrayView plaintext, const QString& aad, std::optional<QByteArrayView> nonce) const;

    QByteArray m_key;
    const AeadCipher* m_aead;
};

}  // namespace tessiv
