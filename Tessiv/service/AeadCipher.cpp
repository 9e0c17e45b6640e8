#include "service/AeadCipher.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace tessiv {

namespace {

constexpr int kTagSize = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytes(QByteArrayView view) {
    static const unsigned char kEmpty = 0;
    return view.isEmpty() ? &kEmpty : reinterpret_cast<const unsigned char*>(view.data());
}

CipherContext begin(QByteArrayView key, QByteArrayView nonce, bool encrypt) {
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx || key.size() != 32 || nonce.size() != 12 ||
        EVP_CipherInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, bytes(key), bytes(nonce), encrypt ? 1 : 0) != 1) {
        return CipherContext(nullptr, &EVP_CIPHER_CTX_free);
    }
    return ctx;
}

class OpenSslChaCha20Poly1305 final : public AeadCipher {
public:
    QByteArray seal(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad,
                    QByteArrayView plaintext) const override {
        auto ctx = begin(key, nonce, true);
        QByteArray out(plaintext.size() + kTagSize, Qt::Uninitialized);
        auto* o = reinterpret_cast<unsigned char*>(out.data());
        int length = 0;
        if (!ctx || EVP_CipherUpdate(ctx.get(), nullptr, &length, bytes(aad), static_cast<int>(aad.size())) != 1 ||
            EVP_CipherUpdate(ctx.get(), o, &length, bytes(plaintext), static_cast<int>(plaintext.size())) != 1 ||
            EVP_CipherFinal_ex(ctx.get(), o + length, &length) != 1 ||
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kTagSize, o + plaintext.size()) != 1) {
            throw std::runtime_error("ChaCha20-Poly1305 seal failed");
        }
        return out;
    }

    std::optional<QByteArray> open(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad,
                                   QByteArrayView sealed) const override {
        if (sealed.size() < kTagSize) return std::nullopt;
        const qsizetype textSize = sealed.size() - kTagSize;
        auto ctx = begin(key, nonce, false);
        QByteArray out(textSize, Qt::Uninitialized);
        auto* o = reinterpret_cast<unsigned char*>(out.data());
        QByteArray tag(sealed.data() + textSize, kTagSize);
        int length = 0;
        if (!ctx || EVP_CipherUpdate(ctx.get(), nullptr, &length, bytes(aad), static_cast<int>(aad.size())) != 1 ||
            EVP_CipherUpdate(ctx.get(), o, &length, bytes(sealed), static_cast<int>(textSize)) != 1 ||
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kTagSize, tag.data()) != 1 ||
            EVP_CipherFinal_ex(ctx.get(), o + length, &length) != 1) {
            return std::nullopt;
        }
        return out;
    }
};

}  // namespace

const AeadCipher& AeadCipher::chacha20Poly1305() {
    static const OpenSslChaCha20Poly1305 cipher;
    return cipher;
}

}  // namespace tessiv
