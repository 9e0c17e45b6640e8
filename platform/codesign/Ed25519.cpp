/*
 * Wraps OpenSSL's EVP interface for Ed25519: generating keys, deriving the public half, signing
 * and verifying. Private keys travel as PEM text and are parsed by privateKey() on each use, while
 * public keys and signatures are raw bytes. OpenSSL objects sit in unique_ptrs with matching
 * deleters, so early returns release them.
 */
#include "codesign/Ed25519.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace tessiv::platform {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct KeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

Key privateKey(const QByteArray& pem) {
    // The BIO reads pem's memory without copying it, so pem must outlive it.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    if (!bio) return nullptr;
    Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    // PEM text can hold other key types; an RSA key, say, parses but is turned away here.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) return nullptr;
    return key;
}

const unsigned char* bytes(QByteArrayView view) { return reinterpret_cast<const unsigned char*>(view.data()); }

}  // namespace

std::optional<QByteArray> Ed25519::generatePrivateKeyPem() {
    std::unique_ptr<EVP_PKEY_CTX, KeyContextFree> context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY* raw = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &raw) != 1) {
        return std::nullopt;
    }
    // Takes ownership at once, so a failure while writing the PEM still frees the key.
    const Key key(raw);
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    // A null cipher writes the key unencrypted.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return std::nullopt;
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // data points into the BIO, which is freed on return; QByteArray copies the bytes first.
    return QByteArray(data, size);
}

std::optional<QByteArray> Ed25519::publicKeyOf(const QByteArray& privateKeyPem) {
    const auto key = privateKey(privateKeyPem);
    QByteArray result(kPublicKeySize, '\0');
    size_t length = size_t(kPublicKeySize);
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(result.data()), &length) != 1) {
        return std::nullopt;
    }
    return result;
}

std::optional<QByteArray> Ed25519::sign(const QByteArray& privateKeyPem, QByteArrayView message) {
    const auto key = privateKey(privateKeyPem);
    std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    QByteArray signature(kSignatureSize, '\0');
    size_t length = size_t(kSignatureSize);
    // The digest argument is null because Ed25519 does its own hashing, and EVP_DigestSign takes
    // the whole message in one call.
    if (!key || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, bytes(message),
                       size_t(message.size())) != 1) {
        return std::nullopt;
    }
    return signature;
}

bool Ed25519::verify(const QByteArray& publicKey, QByteArrayView message, QByteArrayView signature) {
    // The calls below pass the fixed sizes, so without this check a shorter array would be read
    // past its end.
    if (publicKey.size() != kPublicKeySize || signature.size() != kSignatureSize) return false;
    const Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(publicKey), size_t(kPublicKeySize)));
    std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // A result of 1 means valid; 0 is a mismatch and other values are errors, and both give false.
    return EVP_DigestVerify(context.get(), bytes(signature), size_t(kSignatureSize), bytes(message),
                            size_t(message.size())) == 1;
}

}  // namespace tessiv::platform
