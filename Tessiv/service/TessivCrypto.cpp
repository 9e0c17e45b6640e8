#include "service/TessivCrypto.h"

#include "service/Base64URL.h"
#include "service/GatewayCryptoError.h"
#include "service/JsonValue.h"
#include "service/XChaCha20Poly1305.h"

#include "TessivDeployment.h"

#include <QStringDecoder>

#include <cstring>

#include <openssl/evp.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <pthread.h>
#include <stdexcept>

namespace tessiv {

namespace {

[[noreturn]] void fail(GatewayCryptoError::Kind kind) {
    throw GatewayCryptoError(kind);
}

// UTF-8 of a text that must be valid UTF-16 (no lone surrogates).
QByteArray strictUtf8(const QString& text) {
    if (!QStringView(text).isValidUtf16()) fail(GatewayCryptoError::Kind::invalidEnvelope);
    return text.toUtf8();
}

QByteArray hmacSha256(QByteArrayView key, QByteArrayView message) {
    unsigned char out[32];
    size_t length = 0;
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), static_cast<size_t>(key.size()),
                   reinterpret_cast<const unsigned char*>(message.data()), static_cast<size_t>(message.size()), out,
                   sizeof out, &length) ||
        length != sizeof out) {
        throw std::runtime_error("HMAC-SHA256 failed");
    }
    return QByteArray(reinterpret_cast<const char*>(out), sizeof out);
}

const JsonObjectView::Member* stringMember(const JsonObjectView& object, std::string_view name) {
    const JsonObjectView::Member* member = object.find(name);
    return member && member->isString() ? member : nullptr;
}

QByteArrayView view(std::string_view text) {
    return QByteArrayView(text.data(), static_cast<qsizetype>(text.size()));
}

// The JSON text of an envelope up to the ciphertext's text: `{"v":1,"alg":…,
// "nonce":"…","aad":…,"ct":"`, and where the nonce's text starts in it. The
// algorithm name and the Base64URL texts are JSON strings as they are:
// nothing in them needs escaping.
struct EnvelopeHead {
    QByteArray text;
    qsizetype nonceAt = 0;
};

EnvelopeHead envelopeHead(QByteArrayView nonceText, QByteArrayView aadUtf8) {
    const std::string aadText = JsonValue::quoted(std::string_view(aadUtf8.data(), size_t(aadUtf8.size())));
    EnvelopeHead head;
    head.text.reserve(64 + nonceText.size() + qsizetype(aadText.size()));
    head.text += "{\"v\":1,\"alg\":\"";
    head.text += TessivCrypto::algorithm;
    head.text += "\",\"nonce\":\"";
    head.nonceAt = head.text.size();
    head.text += nonceText;
    head.text += "\",\"aad\":";
    head.text += QByteArrayView(aadText.data(), qsizetype(aadText.size()));
    head.text += ",\"ct\":\"";
    return head;
}

constexpr QByteArrayView kEnvelopeTail = "\"}";

// The envelope in one buffer: its JSON text is written at the start, the
// sealed bytes are placed and encoded where their text goes, and then the
// whole JSON text is encoded in place. `writeSealed` puts the sealed bytes
// (ciphertext and tag, `sealedSize` of them) at the address it is given.
template <typename WriteSealed>
QByteArray envelopeText(QByteArrayView nonce, QByteArrayView aadUtf8, qsizetype sealedSize, WriteSealed&& writeSealed) {
    const QByteArray head = envelopeHead(Base64URL::encode(nonce), aadUtf8).text;
    const qsizetype sealedText = Base64URL::encodedSize(sealedSize);
    const qsizetype json = head.size() + sealedText + kEnvelopeTail.size();
    QByteArray out(std::max(Base64URL::encodedSize(json), head.size() + sealedSize), Qt::Uninitialized);
    char* o = out.data();
    std::memcpy(o, head.constData(), size_t(head.size()));
    writeSealed(o + head.size());
    Base64URL::encodeInPlace(o + head.size(), sealedSize);
    std::memcpy(o + head.size() + sealedText, kEnvelopeTail.data(), size_t(kEnvelopeTail.size()));
    Base64URL::encodeInPlace(o, json);
    out.resize(Base64URL::encodedSize(json));
    return out;
}

// The cipher over sealed bytes that `fill` gives a piece at a time, the
// plaintext written to `out`: true when the tag verifies; a failure of the
// cipher itself is an authentication failure.
bool openPieces(const QByteArray& key, QByteArrayView nonce, QByteArrayView aad, char* out, qsizetype sealedSize,
                const AeadCipher::Fill& fill, const AeadCipher& aead) {
    try {
        return XChaCha20Poly1305::openPieces(key, nonce, aad, out, sealedSize, fill, aead);
    } catch (const GatewayCryptoError&) {
        throw;
    } catch (const std::exception&) {
        fail(GatewayCryptoError::Kind::authenticationFailed);
    }
}

// The plaintext once the cipher has run over sealed bytes opened in place:
// all before the tag, when the tag holds and it is within the size limit.
QByteArray takeOpened(QByteArray& opened, qsizetype sealedSize, bool verified) {
    if (!verified) fail(GatewayCryptoError::Kind::authenticationFailed);
    if (sealedSize - 16 > TessivCrypto::kMaxOpenedSize) fail(GatewayCryptoError::Kind::payloadTooLarge);
    opened.resize(sealedSize - 16);
    return std::move(opened);
}

// Whether the text that the JSON bytes [at, at + size) of an envelope hold is
// canonical Base64URL, read through the envelope's characters without
// writing the JSON text out: the envelope's whole groups inside it in one
// vector pass, the bytes it shares with a group outside, and its own last
// group for the bits left over. The text is 22 characters or more (a tag's),
// so it holds whole groups of the envelope.
bool writtenTextIsCanonical(QByteArrayView envelope, qsizetype at, qsizetype size) {
    const qsizetype first = (at + 2) / 3;
    const qsizetype last = (at + size) / 3;
    if (!Base64URL::decodesToAlphabet(envelope.sliced(first * 4, (last - first) * 4))) return false;
    // The JSON bytes [from, to) (at most four) decoded from their groups.
    const auto bytesAt = [&](qsizetype from, qsizetype to, char* out) {
        if (from == to) return true;
        const qsizetype group = from / 3;
        const qsizetype end = std::min((to + 2) / 3 * 4, envelope.size());
        char groups[16];
        const auto bytes = Base64URL::decodeInto(envelope.sliced(group * 4, end - group * 4), groups);
        if (!bytes || *bytes < to - group * 3) return false;
        std::memcpy(out, groups + (from - group * 3), size_t(to - from));
        return true;
    };
    char before[2], after[2], lastGroup[4];
    const qsizetype lastGroupAt = at + (size - 1) / 4 * 4;
    return bytesAt(at, first * 3, before) && bytesAt(last * 3, at + size, after) &&
           bytesAt(lastGroupAt, at + size, lastGroup) && Base64URL::isAlphabet(QByteArrayView(before, first * 3 - at)) &&
           Base64URL::isAlphabet(QByteArrayView(after, at + size - last * 3)) &&
           Base64URL::isCanonical(QByteArrayView(lastGroup, at + size - lastGroupAt));
}

// An envelope exactly as `encrypt` writes it for this aad is opened without
// its JSON text ever standing whole in memory: the head is checked against
// the one this side would write (all but the nonce's characters), and each
// piece of the ciphertext's text is decoded from the envelope text, and then
// to sealed bytes, in buffers that stay in the cache; the cipher writes the
// plaintext out of them, as it would from any sealed bytes. The ciphertext's
// text is found canonical Base64URL before the subkey is derived, so no
// quotation mark or escape can hide in it, and the JSON text is the five
// members as written. Nothing when the envelope has another form or a
// character does not decode: the general reading then finds the error in its
// order, again before any cipher work.
std::optional<QByteArray> openAsWritten(QByteArrayView envelope, QByteArrayView aadUtf8, const QByteArray& key,
                                        const AeadCipher& aead) {
    constexpr qsizetype kNonceText = 32;
    const auto jsonSize = Base64URL::decodedSize(envelope.size());
    if (!jsonSize) return std::nullopt;
    const EnvelopeHead head = envelopeHead(QByteArray(kNonceText, 'A'), aadUtf8);
    const qsizetype ctAt = head.text.size();
    const qsizetype ctSize = *jsonSize - ctAt - kEnvelopeTail.size();
    const auto sealedSize = Base64URL::decodedSize(ctSize);
    if (!sealedSize || *sealedSize < 16) return std::nullopt;

    // The head's groups of three bytes, all of them whole before the tail.
    const qsizetype headGroups = (ctAt + 2) / 3;
    QByteArray json(headGroups * 3, Qt::Uninitialized);
    if (!Base64URL::decodeInto(envelope.first(headGroups * 4), json.data())) return std::nullopt;
    const auto same = [&](qsizetype from, qsizetype to) {
        return QByteArrayView(json).sliced(from, to - from) == QByteArrayView(head.text).sliced(from, to - from);
    };
    if (!same(0, head.nonceAt) || !same(head.nonceAt + kNonceText, ctAt)) return std::nullopt;
    char nonce[kNonceText];
    if (Base64URL::decodeInto(QByteArrayView(json).sliced(head.nonceAt, kNonceText), nonce) != qsizetype(24))
        return std::nullopt;
    const qsizetype tailGroup = (*jsonSize - kEnvelopeTail.size()) / 3;
    char tail[8];
    if (!Base64URL::decodeInto(envelope.sliced(tailGroup * 4), tail) ||
        QByteArrayView(tail + (*jsonSize - kEnvelopeTail.size() - tailGroup * 3), kEnvelopeTail.size()) != kEnvelopeTail)
        return std::nullopt;

    if (!writtenTextIsCanonical(envelope, ctAt, ctSize)) return std::nullopt;

    QByteArray opened(*sealedSize, Qt::Uninitialized);
    // A stretch of the envelope's groups at a time is decoded to `text`, and
    // its characters on to `piece`; a fill larger than `piece` is decoded
    // where its bytes go.
    constexpr qsizetype kStretch = 8 << 10;
    char text[kStretch + 8];
    char piece[AeadCipher::kPieceSize + 32];
    bool failed = false;
    const AeadCipher::Fill fill = [&](qsizetype offset, qsizetype size) -> const char* {
        // The characters of the groups that hold these bytes.
        const qsizetype from = offset / 3 * 4;
        const qsizetype to = std::min((offset + size + 2) / 3 * 4, ctSize);
        char* const out = (to - from) / 4 * 3 + 2 <= qsizetype(sizeof piece) ? piece : opened.data() + offset / 3 * 3;
        qsizetype written = 0;
        for (qsizetype at = from; at < to; at += kStretch) {
            const qsizetype length = std::min(kStretch, to - at);
            const qsizetype first = (ctAt + at) / 3;
            const qsizetype last = std::min((ctAt + at + length + 2) / 3 * 4, envelope.size());
            const auto bytes = Base64URL::decodeInto(envelope.sliced(first * 4, last - first * 4), text)
                                   ? Base64URL::decodeInto(QByteArrayView(text + (ctAt + at - first * 3), length), out + written)
                                   : std::nullopt;
            failed = !bytes;
            if (failed) return nullptr;
            written += *bytes;
        }
        return out + offset % 3;
    };
    const bool verified = openPieces(key, QByteArrayView(nonce, 24), aadUtf8, opened.data(), *sealedSize, fill, aead);
    if (failed) return std::nullopt;
    return takeOpened(opened, *sealedSize, verified);
}

// Envelope nonces come from a pool of each thread, filled from the system
// generator thirty-two at a time: a draw from OpenSSL costs a system call
// (its fork check), more than sealing a small message. A nonce must never
// repeat, so a forked child drops the pool it inherited.
constexpr int kNonceSize = 24;
std::atomic<unsigned> forkCount{0};

void countFork() {
    forkCount.fetch_add(1, std::memory_order_relaxed);
}

QByteArray envelopeNonce() {
    static const bool forkAware = ::pthread_atfork(nullptr, nullptr, countFork) == 0;
    if (!forkAware) return TessivCrypto::randomBytes(kNonceSize);
    struct Pool {
        unsigned char bytes[kNonceSize * 32];
        int used = sizeof bytes;
        unsigned forks = 0;
    };
    thread_local Pool pool;
    const unsigned seen = forkCount.load(std::memory_order_relaxed);
    if (pool.used == int(sizeof pool.bytes) || pool.forks != seen) {
        if (RAND_bytes(pool.bytes, int(sizeof pool.bytes)) != 1) throw std::runtime_error("the system random generator failed");
        pool.used = 0;
        pool.forks = seen;
    }
    QByteArray nonce(reinterpret_cast<const char*>(pool.bytes + pool.used), kNonceSize);
    OPENSSL_cleanse(pool.bytes + pool.used, kNonceSize);
    pool.used += kNonceSize;
    return nonce;
}

}  // namespace

const QByteArray& TessivCrypto::keyContext() {
    static const QByteArray context = QByteArray::fromHex(deployment::kGatewayKeyContextHex);
    return context;
}

TessivCrypto::TessivCrypto(const QString& siteKey, const AeadCipher& aead)
    : m_key(sha256(keyContext() + siteKey.toUtf8())), m_aead(&aead) {}

TessivCrypto TessivCrypto::fromRawKey(QByteArrayView key, const AeadCipher& aead) {
    if (key.size() != 32) fail(GatewayCryptoError::Kind::invalidKey);
    return TessivCrypto(key.toByteArray(), aead);
}

QByteArray TessivCrypto::encrypt(QByteArrayView plaintext, const QString& aad,
                                 std::optional<QByteArrayView> nonce) const {
    return seal(plaintext, aad, nonce);
}

QByteArray TessivCrypto::encryptString(const QString& plaintext, const QString& aad,
                                       std::optional<QByteArrayView> nonce) const {
    return seal(strictUtf8(plaintext), aad, nonce);
}

QByteArray TessivCrypto::seal(QByteArrayView plaintext, const QString& aad,
                              std::optional<QByteArrayView> givenNonce) const {
    if (plaintext.size() > kMaxPlaintextSize) fail(GatewayCryptoError::Kind::payloadTooLarge);
    const QByteArray nonce = givenNonce ? givenNonce->toByteArray() : envelopeNonce();
    if (nonce.size() != kNonceSize) fail(GatewayCryptoError::Kind::invalidEnvelope);
    const QByteArray aadBytes = strictUtf8(aad);  // refuses a text that is not Unicode before any cipher work
    return envelopeText(nonce, aadBytes, plaintext.size() + 16, [&](char* sealed) {
        XChaCha20Poly1305::sealInto(m_key, nonce, aadBytes, plaintext, sealed, *m_aead);
    });
}

QByteArray TessivCrypto::assembleEnvelope(QByteArrayView nonce, const QString& aad, QByteArrayView sealed) {
    return envelopeText(nonce, strictUtf8(aad), sealed.size(), [&](char* out) {
        if (!sealed.isEmpty()) std::memcpy(out, sealed.data(), size_t(sealed.size()));
    });
}

QByteArray TessivCrypto::decrypt(QByteArrayView envelope, const QString& aad) const {
    using Kind = GatewayCryptoError::Kind;
    if (envelope.size() > kMaxEnvelopeSize) fail(Kind::payloadTooLarge);
    if (QStringView(aad).isValidUtf16()) {
        if (auto opened = openAsWritten(envelope, aad.toUtf8(), m_key, *m_aead)) return *std::move(opened);
    }
    // One buffer: the JSON text, then the sealed bytes decoded over it, then
    // the plaintext opened where they lie.
    PlainBlocks plain;
    QByteArray buffer = Base64URL::decode(envelope, &plain);
    const JsonObjectView root = JsonObjectView::parse(buffer, JsonValue::kDefaultMaxDepth, &plain);

    if (!root.isObject() || root.members().size() != 5 || root.hasDuplicateMembers()) fail(Kind::invalidEnvelope);
    const JsonObjectView::Member* v = root.find("v");
    if (!v || v->toInt64() != std::optional<std::int64_t>(version)) fail(Kind::invalidEnvelope);
    const JsonObjectView::Member* alg = stringMember(root, "alg");
    if (!alg || alg->text != std::string_view(algorithm)) fail(Kind::invalidEnvelope);
    const JsonObjectView::Member* nonceText = stringMember(root, "nonce");
    const JsonObjectView::Member* aadText = stringMember(root, "aad");
    const JsonObjectView::Member* ctText = stringMember(root, "ct");
    if (!nonceText || !aadText || !ctText) fail(Kind::invalidEnvelope);
    const QByteArray expectedAad = strictUtf8(aad);
    if (view(aadText->text) != QByteArrayView(expectedAad)) fail(Kind::invalidEnvelope);

    const QByteArray nonce = Base64URL::decode(view(nonceText->text));
    // The decoded bytes are fewer than their text, which lies after the
    // start of the buffer (or elsewhere when it held escapes), so they are
    // written from the start of the buffer without overtaking what is still
    // to be read.
    const bool inBuffer = ctText->text.data() >= buffer.constData() &&
                          ctText->text.data() < buffer.constData() + buffer.size();
    const QByteArray escaped = inBuffer ? QByteArray() : view(ctText->text).toByteArray();
    const QByteArrayView ct = inBuffer ? view(ctText->text) : QByteArrayView(escaped);
    if (!Base64URL::isCanonical(ct)) fail(Kind::invalidEncoding);
    const qsizetype sealedSize = *Base64URL::decodedSize(ct.size());
    if (nonce.size() != 24 || sealedSize < 16) fail(Kind::invalidEnvelope);

    // The text is decoded over the start of the buffer a piece ahead of the
    // cipher, which deciphers each piece where it lies while it is still in
    // the cache.
    char* const out = buffer.data();
    qsizetype decoded = 0;  // bytes so far, whole groups of three until the last
    bool failed = false;
    const AeadCipher::Fill fill = [&](qsizetype offset, qsizetype size) -> const char* {
        const qsizetype wanted = offset + size - decoded;
        if (wanted > 0) {
            const qsizetype from = decoded / 3 * 4;
            const qsizetype length = std::min((wanted + 2) / 3 * 4, ct.size() - from);
            const auto bytes = Base64URL::decodeInto(ct.sliced(from, length), out + decoded);
            failed = !bytes;
            if (failed) return nullptr;
            decoded += *bytes;
        }
        return out + offset;
    };
    const bool opened = openPieces(m_key, nonce, expectedAad, out, sealedSize, fill, *m_aead);
    if (failed) fail(Kind::invalidEncoding);
    return takeOpened(buffer, sealedSize, opened);
}

QString TessivCrypto::decryptString(QByteArrayView envelope, const QString& aad) const {
    const QByteArray bytes = decrypt(envelope, aad);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError()) fail(GatewayCryptoError::Kind::invalidEnvelope);
    return text;
}

QString TessivCrypto::signature(const QString& method, const QString& path, const QString& timestamp,
                                const QString& requestNonce, QByteArrayView body) const {
    return signatureOfDigest(method, path, timestamp, requestNonce, sha256(body));
}

QString TessivCrypto::signatureOfDigest(const QString& method, const QString& path, const QString& timestamp,
                                        const QString& requestNonce, QByteArrayView bodyDigest) const {
    const QByteArray message = method.toUpper().toUtf8() + '\n' + path.toUtf8() + '\n' + timestamp.toUtf8() + '\n' +
                               requestNonce.toUtf8() + '\n' + bodyDigest.toByteArray().toHex();
    return QString::fromLatin1(hmacSha256(m_key, message).toHex());
}

bool TessivCrypto::verifySignature(const QString& presented, const QString& method, const QString& path,
                                   const QString& timestamp, const QString& requestNonce, QByteArrayView body) const {
    if (presented.size() != 64) return false;
    QByteArray digest;
    try {
        digest = sha256(body);
    } catch (const std::exception&) {
        return false;
    }
    return verifyDigestSignature(presented, method, path, timestamp, requestNonce, digest);
}

bool TessivCrypto::verifyDigestSignature(const QString& presented, const QString& method, const QString& path,
                                         const QString& timestamp, const QString& requestNonce,
                                         QByteArrayView bodyDigest) const {
    if (presented.size() != 64) return false;
    QByteArray lowered(64, Qt::Uninitialized);
    for (int i = 0; i < 64; ++i) {
        const char16_t c = presented.at(i).unicode();
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!hex) return false;
        lowered[i] = static_cast<char>(c >= u'A' && c <= u'F' ? c + (u'a' - u'A') : c);
    }
    QByteArray expected;
    try {
        expected = signatureOfDigest(method, path, timestamp, requestNonce, bodyDigest).toLatin1();
    } catch (const std::exception&) {
        return false;
    }
    unsigned char difference = 0;
    for (int i = 0; i < 64; ++i) difference |= static_cast<unsigned char>(lowered[i] ^ expected[i]);
    return difference == 0;
}

QByteArray TessivCrypto::encodeJSONString(const QString& text) {
    const QByteArray utf8 = strictUtf8(text);
    const std::string quoted = JsonValue::quoted(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
    return QByteArray(quoted.data(), static_cast<qsizetype>(quoted.size()));
}

QByteArray TessivCrypto::randomBytes(int count) {
    QByteArray out(count, Qt::Uninitialized);
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), count) != 1) {
        throw std::runtime_error("the system random generator failed");
    }
    return out;
}

QByteArray TessivCrypto::sha256(std::initializer_list<QByteArrayView> pieces) {
    using Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
    Context context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char out[32];
    unsigned int length = 0;
    bool ok = context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1;
    for (const QByteArrayView piece : pieces) {
        ok = ok && EVP_DigestUpdate(context.get(), piece.data(), static_cast<size_t>(piece.size())) == 1;
    }
    if (!ok || EVP_DigestFinal_ex(context.get(), out, &length) != 1) throw std::runtime_error("SHA-256 failed");
    return QByteArray(reinterpret_cast<const char*>(out), static_cast<qsizetype>(length));
}

QByteArray TessivCrypto::sha256(QByteArrayView bytes) {
    unsigned char out[32];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), static_cast<size_t>(bytes.size()), out, &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    return QByteArray(reinterpret_cast<const char*>(out), static_cast<qsizetype>(length));
}

}  // namespace tessiv
