/*
 * Seals and opens byte strings with AES-256-GCM and derives keys with HKDF-SHA256, all through
 * OpenSSL's EVP interface. Sealing returns ciphertext then tag, without the nonce, so a caller
 * must put the nonce in front before the combined opener can read it. That opener only cuts its
 * input into views and hands them to the plain one. Calls share no state: each makes its own
 * context, freed on every return path. Bad sizes, OpenSSL errors and failed authentication all
 * come back as the same empty optional.
 */
#include "service/ConfigurationCrypto.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>

namespace tessiv {
namespace {

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// The pointer borrows from the view, so the viewed bytes must outlive its use. For an empty view
// it points to one shared byte, to be passed only with length 0.
const unsigned char* bytes(QByteArrayView view) {
    // OpenSSL wants a valid pointer even for empty input.
    static const unsigned char empty = 0;
    return view.isEmpty() ? &empty : reinterpret_cast<const unsigned char*>(view.data());
}

// The cast keeps the value only after fitsInt or an exact size check has passed, so callers test
// first.
int length(QByteArrayView view) { return static_cast<int>(view.size()); }

// Inputs above 2 GiB never reach these functions (every caller limits its
// sizes far below); refuse them rather than truncate the length.
bool fitsInt(QByteArrayView view) { return view.size() <= 0x7fff0000; }

}  // namespace

std::optional<QByteArray> ConfigurationCrypto::open(QByteArrayView key, QByteArrayView nonce, QByteArrayView ciphertext,
                                                    QByteArrayView tag, QByteArrayView aad) {
    // OpenSSL is never told the key's length and simply reads 32 bytes, so a shorter key must be
    // stopped here.
    if (key.size() != kKeySize || nonce.size() != kNonceSize || tag.size() != kTagSize) return std::nullopt;
    if (!fitsInt(ciphertext) || !fitsInt(aad)) return std::nullopt;
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context) return std::nullopt;
    QByteArray plaintext(ciphertext.size(), Qt::Uninitialized);
    int written = 0;
    int finalWritten = 0;
    auto* out = reinterpret_cast<unsigned char*>(plaintext.data());
    // The cipher is chosen first, then the nonce length, and only then are key and nonce loaded,
    // because the length must be known when the nonce is read.
    if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, length(nonce), nullptr) != 1 ||
        EVP_DecryptInit_ex(context.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1) {
        return std::nullopt;
    }
    // A null output marks the input as aad, which GCM must take in before any ciphertext.
    if (!aad.isEmpty() && EVP_DecryptUpdate(context.get(), nullptr, &written, bytes(aad), length(aad)) != 1) {
        return std::nullopt;
    }
    // The aad call stored its own length here; left in place, it would count as plaintext when the
    // ciphertext is empty.
    written = 0;
    if (!ciphertext.isEmpty() &&
        EVP_DecryptUpdate(context.get(), out, &written, bytes(ciphertext), length(ciphertext)) != 1) {
        return std::nullopt;
    }
    // The control call takes a non-const pointer, hence the copy.
    QByteArray tagCopy = tag.toByteArray();
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, length(tag), tagCopy.data()) != 1) return std::nullopt;
    // The tag is compared only here; until this succeeds, the decrypted bytes are unauthenticated.
    if (EVP_DecryptFinal_ex(context.get(), out + written, &finalWritten) != 1) {
        // Nothing of an unauthentic box leaves this function.
        plaintext.fill('\0');
        return std::nullopt;
    }
    plaintext.truncate(written + finalWritten);
    return plaintext;
}

std::optional<QByteArray> ConfigurationCrypto::openCombined(QByteArrayView key, QByteArrayView combined,
                                                            QByteArrayView aad) {
    if (combined.size() < kNonceSize + kTagSize) return std::nullopt;
    // For 40 bytes: nonce 0 to 11, ciphertext 12 to 23, tag 24 to 39. Exactly 28 bytes give an
    // empty ciphertext.
    return open(key, combined.first(kNonceSize), combined.sliced(kNonceSize, combined.size() - kNonceSize - kTagSize),
                combined.last(kTagSize), aad);
}

// The caller must never use a nonce twice under one key, as that breaks GCM; nothing here checks
// it.
std::optional<QByteArray> ConfigurationCrypto::seal(QByteArrayView key, QByteArrayView nonce, QByteArrayView plaintext,
                                                    QByteArrayView aad) {
    if (key.size() != kKeySize || nonce.size() != kNonceSize) return std::nullopt;
    if (!fitsInt(plaintext) || !fitsInt(aad)) return std::nullopt;
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context) return std::nullopt;
    QByteArray sealed(plaintext.size() + kTagSize, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    int written = 0;
    int finalWritten = 0;
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, length(nonce), nullptr) != 1 ||
        EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1) {
        return std::nullopt;
    }
    if (!aad.isEmpty() && EVP_EncryptUpdate(context.get(), nullptr, &written, bytes(aad), length(aad)) != 1) {
        return std::nullopt;
    }
    // With an empty plaintext and 20 bytes of aad, a stale count would put the tag at offset 20 of
    // a 16-byte buffer.
    written = 0;
    if (!plaintext.isEmpty() && EVP_EncryptUpdate(context.get(), out, &written, bytes(plaintext), length(plaintext)) != 1) {
        return std::nullopt;
    }
    if (EVP_EncryptFinal_ex(context.get(), out + written, &finalWritten) != 1) return std::nullopt;
    // The tag exists only after the final step, and goes right behind the ciphertext.
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                            out + written + finalWritten) != 1) {
        return std::nullopt;
    }
    sealed.truncate(written + finalWritten + kTagSize);
    return sealed;
}

std::optional<QByteArray> ConfigurationCrypto::deriveKey(QByteArrayView inputKey, QByteArrayView salt,
                                                         QByteArrayView info, qsizetype outputLength) {
    // HKDF yields at most 255 blocks of the 32-byte hash, so 8160 bytes.
    if (outputLength < 1 || outputLength > 255 * 32) return std::nullopt;
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr), &EVP_KDF_free);
    if (!kdf) return std::nullopt;
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> context(EVP_KDF_CTX_new(kdf.get()), &EVP_KDF_CTX_free);
    if (!context) return std::nullopt;
    char digest[] = "SHA256";
    // The parameter array takes non-const pointers; OpenSSL only reads them.
    auto* key = const_cast<unsigned char*>(bytes(inputKey));
    auto* saltBytes = const_cast<unsigned char*>(bytes(salt));
    auto* infoBytes = const_cast<unsigned char*>(bytes(info));
    // The array holds pointers, not copies, so the digest name and the three inputs must stay
    // alive until the derive call. Length 0 for the digest makes OpenSSL measure the string
    // itself.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, key, static_cast<size_t>(inputKey.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, saltBytes, static_cast<size_t>(salt.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, infoBytes, static_cast<size_t>(info.size())),
        OSSL_PARAM_construct_end(),
    };
    QByteArray output(outputLength, Qt::Uninitialized);
    if (EVP_KDF_derive(context.get(), reinterpret_cast<unsigned char*>(output.data()),
                       static_cast<size_t>(outputLength), params) != 1) {
        return std::nullopt;
    }
    return output;
}

}  // namespace tessiv
