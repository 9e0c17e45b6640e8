#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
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

    // Seals `plaintext` into `out`, which has room for it and the tag.
    virtual void sealInto(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad, QByteArrayView plaintext,
                          char* out) const;
    // Opens in place sealed bytes that arrive a piece at a time, so that each
    // piece is deciphered while it is still in the cache: `fill(offset, size)`
    // puts bytes [offset, offset + size) of ciphertext and tag at `data +
    // offset`, asked for in order, and gives up by answering false. False when
    // a fill gave up or the tag does not verify.
    using Fill = std::function<bool(qsizetype offset, qsizetype size)>;
    virtual bool openPieces(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad, char* data,
                            qsizetype sealedSize, const Fill& fill) const;

    // The OpenSSL implementation, shared by every cipher.
    static const AeadCipher& chacha20Poly1305();
};

}  // namespace tessiv
