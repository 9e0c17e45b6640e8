#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace tessiv {

// ChaCha20-Poly1305 of RFC 8439 (12-byte nonce, 16-byte tag). An interface so
// that tests can count how often the cipher is reached.
class AeadCipher {
public:
    virtual ~AeadCipher() = default;
    // Returns ciphertext followed by the tag.
    virtual QByteArray seal(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad,
                            QByteArrayView plaintext) const = 0;
    // Nothing when the tag does not verify.
    virtual std::optional<QByteArray> open(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad,
                                           QByteArrayView ciphertextAndTag) const = 0;

    // The same with the bytes in place: `data` holds the plaintext and room
    // for the tag after it, and ends up holding ciphertext and tag.
    virtual void sealInPlace(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad, char* data,
                             qsizetype plaintextSize) const;
    // `data` holds ciphertext and tag and ends up holding the plaintext in
    // their place; false when the tag does not verify (the bytes are then
    // unspecified).
    virtual bool openInPlace(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad, char* data,
                             qsizetype sealedSize) const;

    // The OpenSSL implementation, shared by every cipher.
    static const AeadCipher& chacha20Poly1305();
};

}  // namespace tessiv
