#pragma once

#include <QByteArray>

#include <optional>

namespace tessiv::platform {

// Ed25519 over OpenSSL: the one signature scheme of our code signing, tree
// manifests and update packages.
class Ed25519 {
public:
    static constexpr qsizetype kPublicKeySize = 32;
    static constexpr qsizetype kSignatureSize = 64;

    // A fresh private key as PEM (PKCS#8).
    static std::optional<QByteArray> generatePrivateKeyPem();
    // The raw 32-byte public half of a PEM private key; nothing when the PEM
    // is not an Ed25519 private key.
    static std::optional<QByteArray> publicKeyOf(const QByteArray& privateKeyPem);
    // Signs a message; nothing when the PEM is not an Ed25519 private key.
    static std::optional<QByteArray> sign(const QByteArray& privateKeyPem, QByteArrayView message);
    static bool verify(const QByteArray& publicKey, QByteArrayView message, QByteArrayView signature);
};

}  // namespace tessiv::platform
