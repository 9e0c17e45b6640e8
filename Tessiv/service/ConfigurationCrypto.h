#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace tessiv {

// The two primitives that protect the service configuration: AES-256-GCM
// with a 12-byte nonce and a 16-byte tag (the sealed service keys and the
// remote-configuration envelope), and HKDF-SHA256 (the envelope's content key).
class ConfigurationCrypto {
public:
    static constexpr qsizetype kKeySize = 32;
    static constexpr qsizetype kNonceSize = 12;
    static constexpr qsizetype kTagSize = 16;

    // The plaintext, or nothing when the key, nonce or tag have the wrong size
    // or the box does not authenticate under the key and aad.
    static std::optional<QByteArray> open(QByteArrayView key, QByteArrayView nonce, QByteArrayView ciphertext,
                                          QByteArrayView tag, QByteArrayView aad);
    // The combined form: nonce, ciphertext, tag. Fewer than 28 bytes never open.
    static std::optional<QByteArray> openCombined(QByteArrayView key, QByteArrayView combined, QByteArrayView aad);

    // Ciphertext followed by the tag; nothing when the key or nonce have the
    // wrong size. Used by the tools that seal deployment data.
    static std::optional<QByteArray> seal(QByteArrayView key, QByteArrayView nonce, QByteArrayView plaintext,
                                          QByteArrayView aad);

    // HKDF-SHA256 (RFC 5869); nothing when the library refuses the input.
    static std::optional<QByteArray> deriveKey(QByteArrayView inputKey, QByteArrayView salt, QByteArrayView info,
                                               qsizetype length);
};

}  // namespace tessiv
