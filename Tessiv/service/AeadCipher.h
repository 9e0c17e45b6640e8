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

    // Seals `plaintext` into `out`, which has room for it and the tag.
    virtual void sealInto(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad, QByteArrayView plaintext,
                          char* out) const;
    // Opens sealed bytes that arrive a piece at a time, so that each piece is
    // deciphered while it is still in the cache: `fill(offset, size)` answers
    // where bytes [offset, offset + size) of ciphertext and tag lie (at `data +
    // offset` or anywhere else, valid until the next call), asked for in order,
    // or gives up by answering null. The plaintext goes to `data`. False when a
    // fill gave up or the tag does not verify.
    using Fill = std::function<const char*(qsizetype offset, qsizetype size)>;
    virtual bool openPieces(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad, char* data,
                            qsizetype sealedSize, const Fill& fill) const;
    // The most the OpenSSL implementation asks a fill for at once: whole
    // ChaCha20 blocks and whole Base64 groups, with the tag on the last piece.
    static constexpr qsizetype kPieceSize = 24 << 10;

    // HChaCha20 of a 32-byte key and 16 nonce bytes: the subkey this cipher
    // runs under for a 24-byte nonce. Here so that tests count it with the
    // cipher work it starts.
    virtual QByteArray deriveSubkey(QByteArrayView key, QByteArrayView nonce) const;

    // The OpenSSL implementation, shared by every cipher.
    static const AeadCipher& chacha20Poly1305();
};

}  // namespace tessiv
