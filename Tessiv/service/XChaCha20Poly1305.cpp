/*
 * Extends a cipher with a 12-byte nonce to 24-byte nonces. Every operation first derives a subkey
 * and an inner nonce, then passes these with its remaining arguments unchanged to the matching
 * AeadCipher call. The same cipher object serves both steps.
 */
#include "service/XChaCha20Poly1305.h"

#include "service/GatewayCryptoError.h"

namespace tessiv {

XChaCha20Poly1305::Derived XChaCha20Poly1305::deriveSubkeyAndNonce(QByteArrayView key, QByteArrayView nonce,
                                                                   const AeadCipher& aead) {
    // Checked before any slicing, so sealing and opening alike throw on a wrong length.
    if (nonce.size() != 24) throw GatewayCryptoError(GatewayCryptoError::Kind::invalidEnvelope);
    Derived derived;
    derived.subkey = aead.deriveSubkey(key, nonce.first(16));
    // Four zero bytes plus the last 8 of the 24 make 12. The other 16 bytes act through the
    // subkey, so both results are needed to cover the whole nonce.
    derived.innerNonce = QByteArray(4, '\0') + nonce.sliced(16).toByteArray();
    return derived;
}

QByteArray XChaCha20Poly1305::seal(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad,
                                   QByteArrayView plaintext, const AeadCipher& aead) {
    const auto derived = deriveSubkeyAndNonce(key, nonce, aead);
    return aead.seal(derived.subkey, derived.innerNonce, aad, plaintext);
}

// Two kinds of failure reach the caller: a nonce of the wrong length throws, a tag that does not
// verify gives nothing.
std::optional<QByteArray> XChaCha20Poly1305::open(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad,
                                                  QByteArrayView ciphertextAndTag, const AeadCipher& aead) {
    const auto derived = deriveSubkeyAndNonce(key, nonce, aead);
    return aead.open(derived.subkey, derived.innerNonce, aad, ciphertextAndTag);
}

void XChaCha20Poly1305::sealInto(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad, QByteArrayView plaintext,
                                 char* out, const AeadCipher& aead) {
    const auto derived = deriveSubkeyAndNonce(key, nonce, aead);
    aead.sealInto(derived.subkey, derived.innerNonce, aad, plaintext, out);
}

bool XChaCha20Poly1305::openPieces(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad, char* data,
                                   qsizetype sealedSize, const AeadCipher::Fill& fill, const AeadCipher& aead) {
    const auto derived = deriveSubkeyAndNonce(key, nonce, aead);
    return aead.openPieces(derived.subkey, derived.innerNonce, aad, data, sealedSize, fill);
}

}  // namespace tessiv
