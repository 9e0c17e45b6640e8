#pragma once

#include "service/AeadCipher.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace tessiv {

// XChaCha20-Poly1305 of the IETF XChaCha construction: HChaCha20 turns the
// key and nonce bytes 0-15 into a subkey, and ChaCha20-Poly1305 runs under it
// with the inner nonce of four zero bytes and nonce bytes 16-23.
class XChaCha20Poly1305 {
public:
    struct Derived {
        QByteArray subkey;      // 32 bytes
        QByteArray innerNonce;  // 12 bytes
    };
    // nonce must be 24 bytes (else GatewayCryptoError::invalidEnvelope).
    static Derived deriveSubkeyAndNonce(QByteArrayView key, QByteArrayView nonce,
                                        const AeadCipher& aead = AeadCipher::chacha20Poly1305());

    // Ciphertext followed by the 16-byte tag.
    static QByteArray seal(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad, QByteArrayView plaintext,
                           const AeadCipher& aead = AeadCipher::chacha20Poly1305());
    // Nothing when the tag does not verify.
    static std::optional<QByteArray> open(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad,
                                          QByteArrayView ciphertextAndTag,
                                          const AeadCipher& aead = AeadCipher::chacha20Poly1305());
    // See AeadCipher::sealInto and openPieces.
    static void sealInto(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad, QByteArrayView plaintext,
                         char* out, const AeadCipher& aead = AeadCipher::chacha20Poly1305());
    static bool openPieces(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad, char* data,
                           qsizetype sealedSize, const AeadCipher::Fill& fill,
                           const AeadCipher& aead = AeadCipher::chacha20Poly1305());
};

}  // namespace tessiv
