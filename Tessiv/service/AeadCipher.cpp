/*
 * Seals and opens messages with ChaCha20-Poly1305 through OpenSSL's EVP interface. Each operation
 * makes its own context in begin(), feeds the additional data, then the text, and finishes with
 * the 16-byte tag that follows the ciphertext. The OpenSSL class wraps these helpers, while the
 * base class builds sealInto and openPieces out of seal and open for implementations that supply
 * just those two. Sealing reports failure by throwing, opening by an empty optional or false.
 */
#include "service/AeadCipher.h"

#include "service/HChaCha20.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace tessiv {

namespace {

constexpr int kTagSize = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytes(QByteArrayView view) {
    // An empty view may carry a null pointer, and a null argument has a meaning of its own in EVP
    // calls, so empty input points at this byte instead.
    static const unsigned char kEmpty = 0;
    return view.isEmpty() ? &kEmpty : reinterpret_cast<const unsigned char*>(view.data());
}

// The algorithm is looked up once: a lookup per call costs more than
// sealing a small message.
const EVP_CIPHER* algorithm() {
    // Never freed, as it serves for the life of the process. If the fetch yields nothing, the
    // built-in algorithm object is used.
    static const EVP_CIPHER* const fetched = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    return fetched ? fetched : EVP_chacha20_poly1305();
}

// OpenSSL gets bare pointers and reads 32 key bytes and 12 nonce bytes whatever the views hold, so
// the lengths are checked first. Any failure gives a null context, which callers must test.
CipherContext begin(QByteArrayView key, QByteArrayView nonce, bool encrypt) {
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx || key.size() != 32 || nonce.size() != 12 ||
        EVP_CipherInit_ex(ctx.get(), algorithm(), nullptr, bytes(key), bytes(nonce), encrypt ? 1 : 0) != 1) {
        return CipherContext(nullptr, &EVP_CIPHER_CTX_free);
    }
    return ctx;
}

// Both directions write where they read: OpenSSL allows the output to be
// the input itself.
bool sealBytes(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad, const char* in, qsizetype size, char* out) {
    auto ctx = begin(key, nonce, true);
    auto* o = reinterpret_cast<unsigned char*>(out);
    int length = 0;
    // The order is fixed: additional data (marked by the null output) before text, and the tag
    // only after the final call. For 10 bytes of text the tag lands at out + 10 and the result
    // takes 26 bytes.
    return ctx && EVP_CipherUpdate(ctx.get(), nullptr, &length, bytes(aad), static_cast<int>(aad.size())) == 1 &&
           EVP_CipherUpdate(ctx.get(), o, &length, size > 0 ? reinterpret_cast<const unsigned char*>(in) : bytes({}),
                            static_cast<int>(size)) == 1 &&
           EVP_CipherFinal_ex(ctx.get(), o + length, &length) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kTagSize, o + size) == 1;
}

bool openBytes(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad, const char* in, qsizetype sealedSize,
               char* out) {
    if (sealedSize < kTagSize) return false;
    const qsizetype textSize = sealedSize - kTagSize;
    auto ctx = begin(key, nonce, false);
    unsigned char tag[kTagSize];
    std::memcpy(tag, in + textSize, kTagSize);
    auto* o = reinterpret_cast<unsigned char*>(out);
    int length = 0;
    // Plaintext reaches `out` before the final call checks the tag, so after a false result the
    // caller must discard what was written there.
    return ctx && EVP_CipherUpdate(ctx.get(), nullptr, &length, bytes(aad), static_cast<int>(aad.size())) == 1 &&
           EVP_CipherUpdate(ctx.get(), o, &length,
                            textSize > 0 ? reinterpret_cast<const unsigned char*>(in) : bytes({}),
                            static_cast<int>(textSize)) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kTagSize, tag) == 1 &&
           EVP_CipherFinal_ex(ctx.get(), o + length, &length) == 1;
}

// Pieces of 24 KiB: well inside the first-level cache with the text they
// were decoded from.
constexpr qsizetype kPieceSize = AeadCipher::kPieceSize;
// 24576 is 384 cipher blocks and 8192 groups of three bytes, so each piece starts on a boundary of
// both.
static_assert(kPieceSize % 64 == 0 && kPieceSize % 3 == 0, "whole ChaCha20 blocks and whole Base64 groups");

bool openPiecesBytes(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad, char* data, qsizetype sealedSize,
                     const AeadCipher::Fill& fill) {
    if (sealedSize < kTagSize) return false;
    const qsizetype textSize = sealedSize - kTagSize;
    auto ctx = begin(key, nonce, false);
    auto* o = reinterpret_cast<unsigned char*>(data);
    int length = 0;
    if (!ctx || EVP_CipherUpdate(ctx.get(), nullptr, &length, bytes(aad), static_cast<int>(aad.size())) != 1) return false;
    // The last piece comes with the tag.
    unsigned char tag[kTagSize];
    // With 30000 bytes of text the fills are (0, 24576) and (24576, 5440), the second including
    // the tag. The `offset == 0` test gives empty text one round too, a fill of (0, 16) that
    // fetches just the tag.
    for (qsizetype offset = 0; offset < textSize || offset == 0; offset += kPieceSize) {
        const qsizetype size = std::min(kPieceSize, textSize - offset);
        const bool last = offset + size == textSize;
        const auto* in = reinterpret_cast<const unsigned char*>(fill(offset, last ? size + kTagSize : size));
        if (!in) return false;
        // Each piece is deciphered before the next fill, which may invalidate `in`. As the tag is
        // checked only at the end, `data` holds unverified text until this function returns true.
        if (size > 0 && EVP_CipherUpdate(ctx.get(), o + offset, &length, in, static_cast<int>(size)) != 1) return false;
        if (last) std::memcpy(tag, in + size, kTagSize);
    }
    return EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kTagSize, tag) == 1 &&
           EVP_CipherFinal_ex(ctx.get(), o + textSize, &length) == 1;
}

class OpenSslChaCha20Poly1305 final : public AeadCipher {
public:
    QByteArray seal(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad,
                    QByteArrayView plaintext) const override {
        QByteArray out(plaintext.size() + kTagSize, Qt::Uninitialized);
        if (!sealBytes(key, nonce, aad, plaintext.data(), plaintext.size(), out.data())) {
            throw std::runtime_error("ChaCha20-Poly1305 seal failed");
        }
        return out;
    }

    std::optional<QByteArray> open(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad,
                                   QByteArrayView sealed) const override {
        // Checked ahead of openBytes because the buffer size on the next line would otherwise be
        // negative.
        if (sealed.size() < kTagSize) return std::nullopt;
        QByteArray out(sealed.size() - kTagSize, Qt::Uninitialized);
        if (!openBytes(key, nonce, aad, sealed.data(), sealed.size(), out.data())) return std::nullopt;
        return out;
    }

    void sealInto(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad, QByteArrayView plaintext,
                  char* out) const override {
        if (!sealBytes(key, nonce, aad, plaintext.data(), plaintext.size(), out))
            throw std::runtime_error("ChaCha20-Poly1305 seal failed");
    }

    bool openPieces(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad, char* data, qsizetype sealedSize,
                    const Fill& fill) const override {
        return openPiecesBytes(key, nonce, aad, data, sealedSize, fill);
    }
};

}  // namespace

void AeadCipher::sealInto(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad, QByteArrayView plaintext,
                          char* out) const {
    // Sealing into a temporary costs a copy, but `out` is written only once the plaintext has been
    // read in full. The size copied includes the tag.
    const QByteArray sealed = seal(key, nonce, aad, plaintext);
    std::memcpy(out, sealed.constData(), size_t(sealed.size()));
}

bool AeadCipher::openPieces(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad, char* data,
                            qsizetype sealedSize, const Fill& fill) const {
    // Asks for everything in one fill, so a Fill must not assume that requests stay near
    // kPieceSize.
    const char* sealed = fill(0, sealedSize);
    if (!sealed) return false;
    const auto opened = open(key, nonce, aad, QByteArrayView(sealed, sealedSize));
    if (!opened) return false;
    if (!opened->isEmpty()) std::memmove(data, opened->constData(), size_t(opened->size()));
    return true;
}

QByteArray AeadCipher::deriveSubkey(QByteArrayView key, QByteArrayView nonce) const {
    return HChaCha20::derive(key, nonce);
}

const AeadCipher& AeadCipher::chacha20Poly1305() {
    // One instance can be shared because it has no members; the cipher state lives in each call's
    // own context.
    static const OpenSslChaCha20Poly1305 cipher;
    return cipher;
}

}  // namespace tessiv
