/*
 * Checks the sealed envelope and request signature code against published vectors, libsodium, Qt
 * and the openssl command, then against hand-made faults. An envelope is Base64URL text over a
 * JSON object whose nonce and ciphertext are Base64URL again, so many tests peel the two layers,
 * change one byte or character, wrap the result again and hand it to decrypt. The kind of error
 * matters as much as the refusal: encoding, envelope, size and authentication faults have to stay
 * distinguishable. Two counting ciphers stand in front of the real one to show when, and how
 * often, deciphering is reached. The helpers at the top supply repeatable or random bytes and turn
 * a thrown error into a comparable value.
 */
#include "service/Base64URL.h"
#include "service/GatewayCryptoError.h"
#include "service/HChaCha20.h"
#include "service/JsonValue.h"
#include "service/TessivCrypto.h"
#include "service/XChaCha20Poly1305.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>

#include "QtPrinters.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

using namespace tessiv;
using Kind = GatewayCryptoError::Kind;

namespace {

QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// Consecutive byte values for keys and nonces that must be the same on each run: sequence(0x80,
// 32) is 0x80 up to 0x9f. A count of zero gives an empty array.
QByteArray sequence(int first, int count) {
    QByteArray out;
    for (int i = 0; i < count; ++i) out.append(static_cast<char>(first + i));
    return out;
}

// Runs f and gives the kind of GatewayCryptoError it threw. No throw gives nullopt, which compares
// unequal to an expected kind, so a call that wrongly succeeds fails its check. Another exception
// type is not caught here, so a JsonParseError where a kind is expected also fails the test.
template <typename F>
std::optional<Kind> cryptoError(F&& f) {
    try {
        f();
    } catch (const GatewayCryptoError& error) {
        return error.kind();
    }
    return std::nullopt;
}

// Counts how often the real cipher is reached.
class CountingCipher final : public AeadCipher {
public:
    QByteArray seal(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad,
                    QByteArrayView plaintext) const override {
        ++calls;
        return AeadCipher::chacha20Poly1305().seal(key, nonce, aad, plaintext);
    }
    std::optional<QByteArray> open(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad,
                                   QByteArrayView sealed) const override {
        ++calls;
        return AeadCipher::chacha20Poly1305().open(key, nonce, aad, sealed);
    }
    // One count covers sealing and opening. It is mutable because both overrides are const, and
    // the atomic member makes the class uncopyable, so the count read by a test belongs to the
    // very object it handed over.
    mutable std::atomic<int> calls{0};
};

// The envelope text of a hand-written JSON object.
QByteArray envelopeOf(const QByteArray& json) {
    return Base64URL::encode(json);
}

// Fills whole 32-bit words first, then the remainder a byte at a time: for 23 bytes, five words
// cover 20 and the loop adds the last three. The array starts uninitialized, so both steps are
// needed to cover it.
QByteArray randomBytes(int count) {
    QByteArray out(count, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(out.data()), count / 4);
    for (int i = count / 4 * 4; i < count; ++i) out[i] = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return out;
}

// The hand-written envelopes further down spell this text again with JSON escapes. A change here
// has to be repeated there, or those envelopes are refused for their aad instead of for the fault
// under test.
const QString kAad = QStringLiteral("POST\n/newapi/abc\n1700000000\nnonce");

}  // namespace

TEST(HChaCha20, ReproducesTheXChaChaDraftVector) {
    // draft-irtf-cfrg-xchacha section 2.2.1
    const auto key = sequence(0, 32);
    const auto nonce = hex("000000090000004a0000000031415927");
    EXPECT_EQ(HChaCha20::derive(key, nonce).toHex(),
              "82413b4227b27bfed30e42508a877d73a0f9e4d58a74a853c12ec41326d3ecdc");
}

TEST(XChaCha20Poly1305, ReproducesTheXChaChaDraftAeadVector) {
    // draft-irtf-cfrg-xchacha appendix A.3.1
    const QByteArray plaintext =
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would "
        "be it.";
    const auto aad = hex("50515253c0c1c2c3c4c5c6c7");
    const auto key = sequence(0x80, 32);
    const auto nonce = sequence(0x40, 24);
    const auto sealed = XChaCha20Poly1305::seal(key, nonce, aad, plaintext);
    EXPECT_EQ(sealed.toHex(),
              "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6"
              "708c54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff921f9664c9763"
              "7da9768812f615c68b13b52e"
              "c0875924c1c7987947deafd8780acf49");
    // The vector fixes only the sealing direction, so the same bytes are opened again to tie the
    // two directions together.
    EXPECT_EQ(XChaCha20Poly1305::open(key, nonce, aad, sealed), plaintext);
}

// Each round crosses the implementations in both directions. A mistake shared by our seal and open
// would survive a round trip of our own, but not an exchange with another library.
TEST(XChaCha20Poly1305, AgreesWithLibsodiumBothWays) {
    // sodium_init returns 1 when the library is already initialized and a negative value on
    // failure, so zero is not the only good answer.
    ASSERT_GE(sodium_init(), 0);
    for (int round = 0; round < 1000; ++round) {
        SCOPED_TRACE(round);
        const auto key = randomBytes(32);
        const auto nonce = randomBytes(24);
        // The bounds are exclusive: aad runs from 0 to 63 bytes and plaintext from 0 to 2047, so
        // empty inputs can come up too.
        const auto aad = randomBytes(static_cast<int>(QRandomGenerator::global()->bounded(64)));
        const auto plaintext = randomBytes(static_cast<int>(QRandomGenerator::global()->bounded(2048)));
        const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
        const auto* n = reinterpret_cast<const unsigned char*>(nonce.constData());
        const auto* a = reinterpret_cast<const unsigned char*>(aad.constData());

        const QByteArray ours = XChaCha20Poly1305::seal(key, nonce, aad, plaintext);
        QByteArray opened(plaintext.size(), Qt::Uninitialized);
        unsigned long long openedSize = 0;
        // libsodium returns 0 only when the tag verifies, so this accepts our ciphertext, our tag
        // and their order in the buffer in one call.
        ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(
                      reinterpret_cast<unsigned char*>(opened.data()), &openedSize, nullptr,
                      reinterpret_cast<const unsigned char*>(ours.constData()), static_cast<unsigned long long>(ours.size()),
                      a, static_cast<unsigned long long>(aad.size()), n, k),
                  0);
        ASSERT_EQ(opened, plaintext);

        // The sealed form is the ciphertext followed by a 16-byte tag, so the output needs that
        // much more room than the plaintext.
        QByteArray theirs(plaintext.size() + 16, Qt::Uninitialized);
        unsigned long long theirsSize = 0;
        crypto_aead_xchacha20poly1305_ietf_encrypt(
            reinterpret_cast<unsigned char*>(theirs.data()), &theirsSize,
            reinterpret_cast<const unsigned char*>(plaintext.constData()),
            static_cast<unsigned long long>(plaintext.size()), a, static_cast<unsigned long long>(aad.size()), nullptr,
            n, k);
        ASSERT_EQ(XChaCha20Poly1305::open(key, nonce, aad, theirs), plaintext);
    }
}

TEST(TessivCrypto, DerivesTheKeyFromContextAndUntrimmedSiteKey) {
    // The context's closing zero byte is part of what is hashed. It separates the fixed prefix
    // from the site key, and losing it would change each derived key.
    EXPECT_EQ(TessivCrypto::keyContext().size(), 13);
    EXPECT_EQ(TessivCrypto::keyContext().back(), '\0');
    const TessivCrypto crypto(QStringLiteral("site-key"));
    EXPECT_EQ(crypto.key(), TessivCrypto::sha256(TessivCrypto::keyContext() + "site-key"));
    EXPECT_EQ(crypto, TessivCrypto(QStringLiteral("site-key")));
    // A leading space makes a different key. Trimming in the constructor would make the two equal
    // and break agreement with a peer that hashes the text as given.
    EXPECT_FALSE(crypto == TessivCrypto(QStringLiteral(" site-key")));
    // One byte short and one byte long: a raw key is neither padded nor cut to 32 bytes.
    EXPECT_EQ(cryptoError([] { TessivCrypto::fromRawKey(QByteArray(31, 'k')); }), Kind::invalidKey);
    EXPECT_EQ(cryptoError([] { TessivCrypto::fromRawKey(QByteArray(33, 'k')); }), Kind::invalidKey);
    EXPECT_EQ(TessivCrypto::fromRawKey(crypto.key()), crypto);
}

// With the key and nonce fixed, encrypt has one possible result, so the whole JSON text can be
// compared: member order, absence of spaces and the choice of escapes.
TEST(TessivCrypto, WritesTheEnvelopeByteExactly) {
    const auto crypto = TessivCrypto::fromRawKey(sequence(0x80, 32));
    const auto nonce = sequence(0x40, 24);
    // The aad mixes characters that JSON must escape (line feed, quotation mark, tab) with two
    // that are written as they are, the slash and é.
    const QString aad = QStringLiteral("POST\n/newapi/x\n1\n\"q\"/é\t");
    const auto envelope = crypto.encrypt("hello", aad, nonce);
    const auto json = Base64URL::decode(envelope);
    const auto sealed = XChaCha20Poly1305::seal(crypto.key(), nonce, aad.toUtf8(), "hello");
    // Inside the raw string, \n, \" and \t are the two-character JSON escapes, while é stands as
    // its UTF-8 bytes. The cipher is given the unescaped aad, as the sealed bytes above show.
    EXPECT_EQ(json, QByteArray(R"({"v":1,"alg":"xchacha20poly1305-ietf","nonce":")") + Base64URL::encode(nonce) +
                        R"(","aad":"POST\n/newapi/x\n1\n\"q\"/é\t","ct":")" + Base64URL::encode(sealed) + "\"}");
    // 24 bytes are eight groups of three, hence 32 characters with none left over.
    EXPECT_EQ(Base64URL::encode(nonce).size(), 32);
    EXPECT_EQ(crypto.decrypt(envelope, aad), "hello");
    EXPECT_EQ(crypto.encrypt("hello", aad, nonce), envelope);
}

TEST(TessivCrypto, SealsAndOpensEmptyAndMaximalPlaintexts) {
    const TessivCrypto crypto(QStringLiteral("k"));
    const auto empty = crypto.encrypt({}, kAad);
    const auto json = JsonValue::parse(Base64URL::decode(empty));
    // An empty plaintext still seals to the 16-byte tag. Five groups of three bytes make 20
    // characters and the last byte makes two more, hence 22.
    EXPECT_EQ(json.find("ct")->stringView()->size(), 22u);
    EXPECT_EQ(crypto.decrypt(empty, kAad), QByteArray());

    // The limit itself is accepted and a single byte more is refused, which pins the comparison on
    // both sides.
    const QByteArray maximal(TessivCrypto::kMaxPlaintextSize, 'x');
    EXPECT_EQ(crypto.decrypt(crypto.encrypt(maximal, kAad), kAad), maximal);
    EXPECT_EQ(cryptoError([&] { crypto.encrypt(maximal + 'x', kAad); }), Kind::payloadTooLarge);
    EXPECT_NE(crypto.encrypt("a", kAad), crypto.encrypt("a", kAad));  // fresh nonces
}

// The nonce inside a sealed envelope.
QByteArray envelopeNonceOf(const QByteArray& envelope) {
    // A string_view owns no bytes, so the JSON text and the parsed view are held in locals until
    // the nonce has been decoded.
    const QByteArray json = Base64URL::decode(envelope);
    const auto view = JsonObjectView::parse(json);
    const std::string_view text = view.find("nonce")->text;
    return Base64URL::decode(QByteArrayView(text.data(), qsizetype(text.size())));
}

// Nonces are drawn ahead of use; none repeats within a process, across its
// threads, or between a process and a child forked from it.
TEST(TessivCrypto, NeverRepeatsANonce) {
    const TessivCrypto crypto(QStringLiteral("k"));
    // Holds the nonces drawn before the fork. The later checks against it catch a thread or a
    // process that starts again from an earlier point of the supply, not just one that repeats its
    // neighbour.
    QSet<QByteArray> seen;
    for (int i = 0; i < 200; ++i) {
        const QByteArray nonce = envelopeNonceOf(crypto.encrypt("a", kAad));
        ASSERT_EQ(nonce.size(), 24);
        EXPECT_FALSE(seen.contains(nonce)) << "repeated after " << i;
        seen.insert(nonce);
    }
    QByteArray fromThread;
    // The join comes before fromThread is read, so the two threads do not touch it at the same
    // time.
    std::thread([&] { fromThread = envelopeNonceOf(crypto.encrypt("a", kAad)); }).join();
    EXPECT_FALSE(seen.contains(fromThread));
    seen.insert(fromThread);

    // The array hides the function of the same name in this scope, which is why the call below
    // needs its :: prefix.
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    // After the fork, parent and child hold equal copies of whatever nonces were already drawn.
    // Unless one side discards them, the next encrypt in each process would use the same nonce
    // under the same key.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const QByteArray nonce = envelopeNonceOf(crypto.encrypt("a", kAad));
        // The child reports through its exit code and leaves by _exit, which skips exit handlers
        // and the flushing of stdio buffers copied from the parent. It must not return into the
        // test runner, or the remaining tests would run twice.
        const bool written = ::write(pipe[1], nonce.constData(), size_t(nonce.size())) == nonce.size();
        ::_exit(written ? 0 : 1);
    }
    ::close(pipe[1]);
    // The parent has closed its writing end by now. A child that dies without writing therefore
    // ends the read below with zero bytes instead of leaving it blocked.
    const QByteArray parentNonce = envelopeNonceOf(crypto.encrypt("a", kAad));
    char childNonce[24];
    EXPECT_EQ(::read(pipe[0], childNonce, sizeof childNonce), ssize_t(sizeof childNonce));
    ::close(pipe[0]);
    // Starts at a value that a clean exit cannot give, so a failed waitpid is not mistaken for a
    // child that returned 0.
    int status = -1;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(status, 0);
    EXPECT_NE(QByteArray(childNonce, sizeof childNonce), parentNonce);
    EXPECT_FALSE(seen.contains(QByteArray(childNonce, sizeof childNonce)));
    EXPECT_FALSE(seen.contains(parentNonce));
}

TEST(TessivCrypto, RefusesNoncesOfOtherLengths) {
    const TessivCrypto crypto(QStringLiteral("k"));
    // The empty nonce counts as a given nonce of the wrong length. It is not treated like the
    // omitted argument, for which encrypt draws a fresh one.
    for (const int size : {0, 23, 25}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(cryptoError([&] { crypto.encrypt("a", kAad, QByteArray(size, 'n')); }), Kind::invalidEnvelope);
    }
}

TEST(TessivCrypto, RefusesTextsThatAreNotUnicode) {
    const TessivCrypto crypto(QStringLiteral("k"));
    // Half of a surrogate pair has no UTF-8 form. Replacing it silently would let different texts
    // turn into the same aad or plaintext.
    const QString loneSurrogate(QChar(0xd800));
    EXPECT_EQ(cryptoError([&] { crypto.encrypt("a", loneSurrogate); }), Kind::invalidEnvelope);
    EXPECT_EQ(cryptoError([&] { crypto.encryptString(loneSurrogate, kAad); }), Kind::invalidEnvelope);
    // The envelope here is sound; only the aad passed by the caller is not Unicode.
    EXPECT_EQ(cryptoError([&] { crypto.decrypt(crypto.encrypt("a", kAad), loneSurrogate); }), Kind::invalidEnvelope);
    // encrypt takes raw bytes, so it seals these two without complaint. They authenticate on the
    // way back, and it is decryptString that refuses them because they are not UTF-8.
    EXPECT_EQ(cryptoError([&] { crypto.decryptString(crypto.encrypt("\xff\xfe", kAad), kAad); }), Kind::invalidEnvelope);
    EXPECT_EQ(crypto.decryptString(crypto.encryptString(QStringLiteral("文本"), kAad), kAad), QStringLiteral("文本"));
}

TEST(TessivCrypto, RefusesMalformedEnvelopesBeforeAnyCipherWork) {
    // Declared before crypto so that it outlives it: the cipher's count is read after crypto has
    // called it, and locals are destroyed in reverse order.
    const CountingCipher counter;
    const auto crypto = TessivCrypto::fromRawKey(QByteArray(32, 'k'), counter);
    const QByteArray nonce = Base64URL::encode(QByteArray(24, 'n'));
    // 20 bytes are enough to hold a 16-byte tag, so the unmodified envelope is well formed and can
    // fail only once the cipher runs.
    const QByteArray ct = Base64URL::encode(QByteArray(20, 'c'));
    const auto object = [&](const QByteArray& members) { return envelopeOf("{" + members + "}"); };
    // The five expected members without their braces. Each row edits one place in a copy of this
    // text, so its fault stands alone.
    const QByteArray good = R"("v":1,"alg":"xchacha20poly1305-ietf","nonce":")" + nonce +
                            R"(","aad":"POST\n/newapi/abc\n1700000000\nnonce","ct":")" + ct + "\"";
    struct Row {
        const char* name;
        QByteArray envelope;
        Kind expected;
    };
    // Some edits keep the member count at five so that the count cannot be what refuses them:
    // "repeated member" swaps the version for a second ct, and "missing member" renames v to w.
    // Version 1.0 equals 1 as a number yet is refused. A ct of 15 bytes is one short of a tag.
    // "AB" carries 12 bits for one byte, and its last four bits are 0001 instead of zero. An empty
    // ct is an encoding error because empty text does not decode.
    const std::vector<Row> rows = {
        {"sixth member", object(good + R"(,"x":1)"), Kind::invalidEnvelope},
        {"repeated member", object(QByteArray(good).replace(R"("v":1)", R"("ct":"AA")")), Kind::invalidEnvelope},
        {"version 2", object(QByteArray(good).replace(R"("v":1)", R"("v":2)")), Kind::invalidEnvelope},
        {"version 1.0", object(QByteArray(good).replace(R"("v":1)", R"("v":1.0)")), Kind::invalidEnvelope},
        {"version true", object(QByteArray(good).replace(R"("v":1)", R"("v":true)")), Kind::invalidEnvelope},
        {"version text", object(QByteArray(good).replace(R"("v":1)", R"("v":"1")")), Kind::invalidEnvelope},
        {"other algorithm", object(QByteArray(good).replace("xchacha20poly1305-ietf", "chacha20poly1305")),
         Kind::invalidEnvelope},
        {"missing member", object(QByteArray(good).replace(R"("v":1,)", R"("w":1,)")), Kind::invalidEnvelope},
        {"nonce a number", object(QByteArray(good).replace(R"("nonce":")" + nonce + "\"", R"("nonce":5)")),
         Kind::invalidEnvelope},
        {"other aad", object(QByteArray(good).replace("1700000000", "1700000001")), Kind::invalidEnvelope},
        {"not an object", envelopeOf("[1,2,3,4,5]"), Kind::invalidEnvelope},
        {"nonce of 23 bytes",
         object(QByteArray(good).replace(nonce, Base64URL::encode(QByteArray(23, 'n')))), Kind::invalidEnvelope},
        {"ct of 15 bytes", object(QByteArray(good).replace(ct, Base64URL::encode(QByteArray(15, 'c')))),
         Kind::invalidEnvelope},
        {"nonce padded", object(QByteArray(good).replace(nonce, nonce + "==")), Kind::invalidEncoding},
        {"ct with leftover bits", object(QByteArray(good).replace(ct, "AB")), Kind::invalidEncoding},
        {"ct empty", object(QByteArray(good).replace(ct, "")), Kind::invalidEncoding},
        {"envelope empty", "", Kind::invalidEncoding},
        {"envelope padded", envelopeOf("{}") + "=", Kind::invalidEncoding},
        {"envelope length 1 mod 4", "AAAAA", Kind::invalidEncoding},
        {"envelope with +", "ab+c", Kind::invalidEncoding},
        {"envelope too large", QByteArray(TessivCrypto::kMaxEnvelopeSize + 1, 'A'), Kind::payloadTooLarge},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(cryptoError([&] { crypto.decrypt(row.envelope, kAad); }), row.expected);
    }
    // Checked after all rows: neither seal nor open was called for a malformed envelope.
    EXPECT_EQ(counter.calls.load(), 0);

    // The control case. The unedited envelope gets as far as the cipher exactly once, so the zero
    // above comes from early refusal and not from a counter that is never reached.
    EXPECT_EQ(cryptoError([&] { crypto.decrypt(object(good), kAad); }), Kind::authenticationFailed);
    EXPECT_EQ(counter.calls.load(), 1);
}

// Text that decodes but is not JSON, or holds a byte that is not UTF-8, surfaces as
// JsonParseError. A caller that catches only GatewayCryptoError will miss it.
TEST(TessivCrypto, LetsTheJsonReadersErrorThrough) {
    const TessivCrypto crypto(QStringLiteral("k"));
    EXPECT_THROW(crypto.decrypt(Base64URL::encode("not json"), kAad), JsonParseError);
    EXPECT_THROW(crypto.decrypt(Base64URL::encode("{\"v\":\"\xff\"}"), kAad), JsonParseError);
}

TEST(TessivCrypto, RefusesTamperedOrForeignEnvelopes) {
    const TessivCrypto crypto(QStringLiteral("k"));
    const auto envelope = crypto.encrypt("secret payload", kAad);
    // A wrong key is reported with the same kind as altered bytes, so the error does not tell the
    // two apart.
    EXPECT_EQ(cryptoError([&] { TessivCrypto(QStringLiteral("other")).decrypt(envelope, kAad); }),
              Kind::authenticationFailed);

    const auto json = JsonValue::parse(Base64URL::decode(envelope));
    const QByteArray ct(json.find("ct")->stringView()->data(), json.find("ct")->stringView()->size());
    auto sealed = Base64URL::decode(ct);
    // 14 plaintext bytes seal to 30, so steps of seven hit bytes 0 and 7 of the ciphertext and 14,
    // 21 and 28 of the tag.
    for (qsizetype byte = 0; byte < sealed.size(); byte += 7) {
        SCOPED_TRACE(byte);
        auto flipped = sealed;
        flipped[byte] = static_cast<char>(flipped[byte] ^ 0x01);
        // Flipping a bit keeps the length, and re-encoding both layers keeps them canonical, so
        // the change can be noticed only by authentication.
        const QByteArray tampered = Base64URL::encode(Base64URL::decode(envelope).replace(ct, Base64URL::encode(flipped)));
        EXPECT_EQ(cryptoError([&] { crypto.decrypt(tampered, kAad); }), Kind::authenticationFailed);
    }
}

TEST(TessivCrypto, RefusesAnOpenedPlaintextAboveItsLimit) {
    // Only a hand-sealed envelope can carry more than the sealing limit.
    const TessivCrypto crypto(QStringLiteral("k"));
    const QByteArray nonce(24, 'n');
    const QByteArray plaintext(TessivCrypto::kMaxOpenedSize + 1, 'p');
    // assembleEnvelope takes bytes that are already sealed, which avoids the size check in
    // encrypt. Key, nonce and aad all match, so size is the only fault left to report.
    const auto envelope = TessivCrypto::assembleEnvelope(
        nonce, kAad, XChaCha20Poly1305::seal(crypto.key(), nonce, kAad.toUtf8(), plaintext));
    EXPECT_EQ(cryptoError([&] { crypto.decrypt(envelope, kAad); }), Kind::payloadTooLarge);
}

TEST(TessivCrypto, SignsAndVerifies) {
    const TessivCrypto crypto(QStringLiteral("k"));
    const QByteArray body = R"({"v":1})";
    const auto signature = crypto.signature("post", "/newapi/x", "1700000000", "nonce", body);
    EXPECT_EQ(signature.size(), 64);
    EXPECT_EQ(signature, signature.toLower());
    // The method is upper-cased before it is signed, so "post" and "POST" give one signature.
    EXPECT_EQ(signature, crypto.signature("POST", "/newapi/x", "1700000000", "nonce", body));
    const auto verify = [&](const QString& presented) {
        return crypto.verifySignature(presented, "POST", "/newapi/x", "1700000000", "nonce", body);
    };
    EXPECT_TRUE(verify(signature));
    // A presented signature may use upper-case hex digits although signature itself writes
    // lower-case ones.
    EXPECT_TRUE(verify(signature.toUpper()));
    // The length has to be exactly 64: neither a prefix nor a signature with something appended
    // passes. The third case keeps the length but ends in a letter that is not a hex digit.
    EXPECT_FALSE(verify(signature.left(63)));
    EXPECT_FALSE(verify(signature + "0"));
    EXPECT_FALSE(verify(signature.left(63) + "g"));
    QString changed = signature;
    // Picks a digit that is certain to differ: a 0 becomes 1 and anything else becomes 0.
    changed[10] = changed[10] == u'0' ? u'1' : u'0';
    EXPECT_FALSE(verify(changed));
    EXPECT_FALSE(crypto.verifySignature(signature, "POST", "/newapi/y", "1700000000", "nonce", body));
}

TEST(TessivCrypto, SignatureEqualsOpensslDgst) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto key = QByteArray::fromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    const auto crypto = TessivCrypto::fromRawKey(key);
    const QByteArray body = "{\"payload\":\"abc\"}\n";
    for (const QString& method : {QStringLiteral("post"), QStringLiteral("GET")}) {
        SCOPED_TRACE(method.toStdString());
        // The signed text is five lines joined by line feeds with none at the end: upper-cased
        // method, path, timestamp, nonce and the hex SHA-256 of the body. Building it by hand here
        // pins that layout independently of the code under test.
        const QByteArray message = method.toUpper().toUtf8() + "\n/newapi/id\n1700000000\nnonce22\n" +
                                   TessivCrypto::sha256(body).toHex();
        QProcess openssl;
        // Needs an openssl program on the search path. With -r the digest comes first on the
        // output line, so its first 64 characters are the HMAC and the rest is cut off below.
        openssl.start("openssl", {"dgst", "-sha256", "-mac", "HMAC", "-macopt", "hexkey:" + key.toHex(), "-r"});
        ASSERT_TRUE(openssl.waitForStarted());
        openssl.write(message);
        // openssl reads its input to the end before it prints, so without closing the channel the
        // wait below would time out.
        openssl.closeWriteChannel();
        ASSERT_TRUE(openssl.waitForFinished());
        const QByteArray output = openssl.readAllStandardOutput().left(64);
        EXPECT_EQ(crypto.signature(method, "/newapi/id", "1700000000", "nonce22", body), QString::fromLatin1(output));
    }
}

TEST(Base64URL, DecodesOnlyCanonicalText) {
    struct Row {
        QByteArray text;
        std::optional<QByteArray> bytes;
    };
    // Leftover bits must be zero. "AA" holds 12 bits for one byte and "AAA" 18 bits for two, so
    // the forms ending in B, whose value is 1, are refused; otherwise several texts would stand
    // for the same bytes. Lengths of 1, 5 and 9 leave one character over, which is too few bits
    // for a byte. "_-8" has the values 63, 62 and 60, which spell ff ef and two zero bits.
    const std::vector<Row> rows = {
        {"AA", QByteArray(1, '\0')},
        {"AB", std::nullopt},
        {"AAA", QByteArray(2, '\0')},
        {"AAB", std::nullopt},
        {"_-8", QByteArray::fromHex("ffefbc").left(2)},
        {"", std::nullopt},
        {"A", std::nullopt},
        {"AAAAA", std::nullopt},
        {"AAAAAAAAA", std::nullopt},
        {"AA==", std::nullopt},
        {"a+b/", std::nullopt},
        {"ab c", std::nullopt},
        {"aGVsbG8", "hello"},
        {"AAAA", QByteArray(3, '\0')},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        EXPECT_EQ(Base64URL::decodeIfCanonical(row.text), row.bytes);
    }
    EXPECT_EQ(Base64URL::decodeIfCanonical("_-8").value().toHex(), QByteArray("ffef"));
}

TEST(Base64URL, RoundTripsEveryLengthAgainstQt) {
    for (int size = 0; size < 70; ++size) {
        SCOPED_TRACE(size);
        const auto bytes = randomBytes(size);
        const auto text = Base64URL::encode(bytes);
        EXPECT_EQ(text, bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        // Encoding nothing gives empty text, but decoding refuses empty text, so size zero has no
        // way back.
        if (size > 0) {
            EXPECT_EQ(Base64URL::decode(text), bytes);
        }
    }
    // The overload for QString has to refuse a non-ASCII character as an encoding error, not
    // narrow it to some byte first.
    EXPECT_EQ(cryptoError([] { Base64URL::decode(QStringLiteral("ÄA")); }), Kind::invalidEncoding);
}

// Every byte outside the alphabet at every position of a text long enough
// for each width of vector block and the bytes after them: non-ASCII bytes
// whose low seven bits spell a letter of the alphabet included.
TEST(Base64URL, RefusesEveryByteOutsideTheAlphabetAnywhere) {
    // 150 bytes fill 200 characters exactly. With no leftover bits in the last character, a
    // refusal at any position can come only from the alphabet check.
    const QByteArray good = Base64URL::encode(randomBytes(150));
    ASSERT_EQ(good.size(), 200);
    std::vector<char> outside;
    for (int c = 0; c < 256; ++c) {
        // Asks isAlphabet because a single character is never decodable: its length alone would
        // get it refused.
        if (!Base64URL::isAlphabet(QByteArray(1, char(c)))) outside.push_back(char(c));
    }
    ASSERT_EQ(outside.size(), 256u - 64u);
    for (qsizetype at = 0; at < good.size(); ++at) {
        SCOPED_TRACE(at);
        QByteArray bad = good;
        for (const char c : outside) {
            bad[at] = c;
            // Both routes must refuse the byte. 0xc1 is an example of the hard case: its low seven
            // bits are 0x41, the letter A, so code that drops the top bit would let it through.
            if (Base64URL::decodeIfCanonical(bad) || Base64URL::isAlphabet(bad)) {
                ADD_FAILURE() << "byte " << int(static_cast<unsigned char>(c)) << " accepted";
            }
        }
    }
}

TEST(TessivCrypto, OpensEnvelopesWrittenWithSpacesOtherOrderAndEscapes) {
    const auto crypto = TessivCrypto::fromRawKey(sequence(0x80, 32));
    const QByteArray nonce = sequence(0x40, 24);
    const QByteArray plaintext = "a reply of some length, " + QByteArray(300, 'r');
    const QByteArray ct = Base64URL::encode(XChaCha20Poly1305::seal(crypto.key(), nonce, kAad.toUtf8(), plaintext));
    // The slashes are escaped, which JSON permits but encrypt does not do. The comparison with the
    // caller's aad, and the cipher, must therefore work on the unescaped text.
    const QByteArray aad = R"("POST\n\/newapi\/abc\n1700000000\nnonce")";
    struct Row {
        const char* name;
        QByteArray json;
    };
    const std::vector<Row> rows = {
        {"spaced and reordered", " {\n \"ct\" : \"" + ct + "\" , \"aad\":" + aad + ", \"nonce\":\"" +
                                     Base64URL::encode(nonce) + "\",\"alg\":\"xchacha20poly1305-ietf\",\"v\":1 } "},
        // The ciphertext's text read through escapes: it cannot be opened where it lies.
        {"escaped ct", R"({"v":1,"alg":"xchacha20poly1305-ietf","nonce":")" + Base64URL::encode(nonce) +
                           R"(","aad":)" + aad + R"(,"ct":"\u00)" + QByteArray::number(ct.at(0), 16) + ct.mid(1, 40) +
                           "\\u00" + QByteArray::number(ct.at(41), 16) + ct.mid(42) + "\"}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(crypto.decrypt(Base64URL::encode(row.json), kAad), plaintext);
    }
}

TEST(Base64URL, EncodesAndDecodesInPlace) {
    // Long enough for the vector blocks and every way their ends can fall.
    for (int size = 0; size < 300; ++size) {
        SCOPED_TRACE(size);
        const auto bytes = randomBytes(size);
        const QByteArray text = Base64URL::encode(bytes);
        ASSERT_EQ(text, bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        EXPECT_EQ(Base64URL::decodeIfCanonical(text), bytes.isEmpty() ? std::nullopt : std::optional(bytes));
        QByteArray buffer = bytes;
        // The text is longer than the bytes, so the buffer is grown before encoding: 5 bytes need
        // 7 characters. The input stays at the front and is overwritten by its own encoding.
        buffer.resize(Base64URL::encodedSize(size));
        Base64URL::encodeInPlace(buffer.data(), size);
        EXPECT_EQ(buffer, text);
        if (size == 0) continue;
        // Decoded over the text itself, and from a text that lies further on in the buffer.
        EXPECT_EQ(Base64URL::decodeInto(buffer, buffer.data()), size);
        EXPECT_EQ(buffer.left(size), bytes);
        // The text starts seven characters in, after the prefix, while the output starts at the
        // front, so the two overlap without sharing a start.
        QByteArray shifted = "prefix:" + text;
        EXPECT_EQ(Base64URL::decodeInto(QByteArrayView(shifted).sliced(7), shifted.data()), size);
        EXPECT_EQ(shifted.left(size), bytes);
    }
    // A character outside the alphabet anywhere in a long text.
    const QByteArray good = Base64URL::encode(randomBytes(150));
    EXPECT_TRUE(Base64URL::isAlphabet(good));
    for (qsizetype at = 0; at < good.size(); at += 13) {
        SCOPED_TRACE(at);
        // Covers the two characters of the standard alphabet that the URL form replaces, the
        // padding sign, a byte with its top bit set and the zero byte, which must not end the text
        // early.
        for (const char c : {'*', '+', '/', '=', '\x80', '\0'}) {
            QByteArray bad = good;
            bad[at] = c;
            EXPECT_EQ(Base64URL::decodeIfCanonical(bad), std::nullopt);
            EXPECT_FALSE(Base64URL::isAlphabet(bad));
        }
    }
}

namespace {

// The blocks of decoded bytes holding one a JSON string reader must look at, found one byte at a time.
std::vector<qsizetype> blocksToLookAt(const QByteArray& bytes, qsizetype covered) {
    std::vector<qsizetype> blocks;
    for (qsizetype at = 0; at < covered; ++at) {
        const auto c = static_cast<unsigned char>(bytes[at]);
        const qsizetype block = at / PlainBlocks::kBlockSize;
        if ((c < 0x20 || c >= 0x80 || c == '"' || c == '\\') && (blocks.empty() || blocks.back() != block))
            blocks.push_back(block);
    }
    return blocks;
}

}  // namespace

// A long JSON string with a byte that needs attention at each position around
// the decoder's blocks: the blocks it notes are exactly those holding one, and
// the reader that steps over the others reads what the plain reader reads.
TEST(Base64URL, NotesTheBlocksAJsonReaderMustReadAndTheReaderAgrees) {
    // Beyond the bytes that need attention, the list holds 0x7f and a space, which must not be
    // marked, and texts that break the JSON, such as a lone quotation mark or backslash, where
    // both readers have to fail alike.
    const std::vector<std::string> specials = {"\"", "\\n", "\\u00e9", "\xc3\xa9", "\x01", "\x7f", "\xff", "\\", " "};
    std::vector<size_t> positions;
    for (size_t at = 0; at < 200; ++at) positions.push_back(at);
    for (const size_t at : {1000u, 1007u, 1008u, 1009u, 1055u, 1056u, 1999u}) positions.push_back(at);
    for (const size_t at : positions) {
        for (const std::string& special : specials) {
            std::string value(2000, 'A');
            // One letter is replaced, so the text grows when the special is longer. The value
            // starts 13 bytes into the JSON, which puts position 1000 at decoded byte 1013.
            value.replace(at, 1, special);
            const std::string text = "{\"v\":1,\"ct\":\"" + value + "\",\"aad\":\"x\"}";
            SCOPED_TRACE(testing::Message() << "byte " << at << ": " << QByteArray::fromStdString(special).toHex().toStdString());
            PlainBlocks plain;
            const QByteArray decoded = Base64URL::decode(Base64URL::encode(QByteArray::fromStdString(text)), &plain);
            ASSERT_EQ(decoded.toStdString(), text);
            // Must stop the test on failure, because the reference function below indexes the
            // bytes up to covered.
            ASSERT_LE(plain.covered, decoded.size());
            EXPECT_EQ(std::vector<qsizetype>(plain.marked.begin(), plain.marked.end()), blocksToLookAt(decoded, plain.covered));

            // Folds the outcome into one value so the two runs can be compared: the ct text, or
            // nullopt when parsing fails or finds no ct. A null pointer makes the reader go
            // without the block notes.
            const auto read = [&](const PlainBlocks* blocks) -> std::optional<std::string> {
                try {
                    const auto view = JsonObjectView::parse(decoded, JsonValue::kDefaultMaxDepth, blocks);
                    return view.find("ct") ? std::optional(std::string(view.find("ct")->text)) : std::nullopt;
                } catch (const JsonParseError&) {
                    return std::nullopt;
                }
            };
            EXPECT_EQ(read(&plain), read(nullptr));
        }
    }
}

// The ciphertext is decoded a piece ahead of the cipher: envelopes whose
// sealed bytes end on either side of a piece's edge open, a character outside
// the alphabet anywhere is an encoding error however far the cipher has got,
// and a changed tag or last ciphertext byte fails authentication.
TEST(TessivCrypto, OpensPieceByPieceAndTellsEncodingFromAuthentication) {
    const TessivCrypto crypto(QStringLiteral("k"));
    // 24576 sealed bytes are a multiple of three, so a piece is exactly 32768 characters. With the
    // 16-byte tag added, a plaintext of piece - 16 fills one piece and piece - 17 falls one byte
    // short.
    constexpr qsizetype piece = 24 << 10;
    for (const qsizetype size : {qsizetype(0), qsizetype(1), piece - 17, piece - 16, piece - 1, piece, piece + 1,
                                 3 * piece + 5, qsizetype(100'000)}) {
        SCOPED_TRACE(size);
        const QByteArray plaintext = randomBytes(int(size));
        const QByteArray envelope = crypto.encrypt(plaintext, kAad);
        EXPECT_EQ(crypto.decrypt(envelope, kAad), plaintext);

        const QByteArray json = Base64URL::decode(envelope);
        const auto member = JsonObjectView::parse(json).find("ct")->text;
        const QByteArray ct(member.data(), qsizetype(member.size()));
        const auto withCt = [&](const QByteArray& text) { return Base64URL::encode(QByteArray(json).replace(ct, text)); };
        // The middle pair is the last character of the first piece and the first of the second,
        // 32767 and 32768. Short texts skip the places they do not have.
        for (const qsizetype at : {qsizetype(0), ct.size() / 2, piece / 3 * 4 - 1, piece / 3 * 4, ct.size() - 1}) {
            if (at >= ct.size()) continue;
            SCOPED_TRACE(at);
            QByteArray bad = ct;
            bad[at] = '*';
            EXPECT_EQ(cryptoError([&] { crypto.decrypt(withCt(bad), kAad); }), Kind::invalidEncoding);
        }
        QByteArray sealed = Base64URL::decode(ct);
        // The last byte of the tag and the last byte of the ciphertext before it. An empty
        // plaintext has no ciphertext, so its second index is -1 and is skipped.
        for (const qsizetype at : {sealed.size() - 1, sealed.size() - 17}) {
            if (at < 0) continue;
            SCOPED_TRACE(at);
            QByteArray flipped = sealed;
            flipped[at] = static_cast<char>(flipped[at] ^ 0x40);
            EXPECT_EQ(cryptoError([&] { crypto.decrypt(withCt(Base64URL::encode(flipped)), kAad); }),
                      Kind::authenticationFailed);
        }
    }
}

namespace {

// An envelope as `encrypt` writes it, taken apart: its JSON text, where the
// ciphertext's text starts in it, and that text.
struct WrittenEnvelope {
    QByteArray text;
    QByteArray json;
    qsizetype ctAt = 0;
    QByteArray ct;

    // The JSON is decoded from the member, not the parameter, which has been moved from by then.
    // That relies on text being declared before json, since members are initialized in declaration
    // order. The rest relies on encrypt writing ct last and without spaces: 6 is the length of the
    // opening "ct":" and 2 that of the closing quotation mark and brace.
    explicit WrittenEnvelope(QByteArray envelope) : text(std::move(envelope)), json(Base64URL::decode(text)) {
        ctAt = json.indexOf("\"ct\":\"") + 6;
        ct = json.sliced(ctAt, json.size() - 2 - ctAt);
    }
    // The envelope character that carries the JSON byte at `at`.
    static qsizetype charOf(qsizetype at) { return at / 3 * 4 + at % 3; }
    // Damages the outer layer directly, without re-encoding, so the envelope text itself may stop
    // being Base64URL. withCtChar below changes the inner text and encodes it again, which leaves
    // the outer layer intact.
    QByteArray withChar(qsizetype at, char c) const {
        QByteArray changed = text;
        changed[at] = c;
        return changed;
    }
    QByteArray withJson(const QByteArray& changed) const { return Base64URL::encode(changed); }
    QByteArray withCtChar(qsizetype at, char c) const {
        QByteArray changed = json;
        changed[ctAt + at] = c;
        return withJson(changed);
    }
};

// Counts how often the real cipher is run over sealed bytes that arrive a
// piece at a time; `whole` asks for them all at once instead.
class PieceCountingCipher final : public AeadCipher {
public:
    explicit PieceCountingCipher(bool whole = false) : m_whole(whole) {}
    QByteArray seal(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad,
                    QByteArrayView plaintext) const override {
        return real().seal(key, nonce, aad, plaintext);
    }
    std::optional<QByteArray> open(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad,
                                   QByteArrayView sealed) const override {
        return real().open(key, nonce, aad, sealed);
    }
    // Only this entry point is counted, so sealing an envelope for a test does not move the
    // number. The qualified call runs the base class version on this object; an unqualified one
    // would come straight back to this override.
    bool openPieces(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad, char* data, qsizetype sealedSize,
                    const Fill& fill) const override {
        ++runs;
        return m_whole ? AeadCipher::openPieces(key, nonce, aad, data, sealedSize, fill)
                       : real().openPieces(key, nonce, aad, data, sealedSize, fill);
    }
    mutable int runs = 0;

private:
    bool m_whole;
    static const AeadCipher& real() { return AeadCipher::chacha20Poly1305(); }
};

}  // namespace

// Envelopes as this side writes them are opened straight from the envelope
// text, a stretch of the ciphertext's text at a time: sizes on both sides of
// those stretches and of the cipher's pieces open, with the ciphertext's text
// starting at each place in a group of the envelope's characters (aad texts
// of three lengths), and every fault is found as the general reading finds
// it: a character outside the alphabet anywhere in the envelope or in the
// ciphertext's text, padding, a length of 1 mod 4 or leftover bits are
// encoding errors, a changed byte fails authentication. An envelope that
// opens is deciphered once, not read again the general way.
TEST(TessivCrypto, OpensWrittenEnvelopesStretchByStretchAndFindsEveryEncodingFault) {
    const PieceCountingCipher counter;
    const auto crypto = TessivCrypto::fromRawKey(sequence(0x10, 32), counter);
    const PieceCountingCipher wholeCounter(true);
    const auto wholeCrypto = TessivCrypto::fromRawKey(sequence(0x10, 32), wholeCounter);
    // 6144 sealed bytes are 8192 characters of text. Adding the 16-byte tag, the sizes stretch -
    // 17, - 16 and - 15 give 6143, 6144 and 6145 sealed bytes, and the sizes 0, 1 and 2 leave one,
    // two and no bytes after the last group of three.
    constexpr qsizetype stretch = 6 << 10;  // sealed bytes of one stretch of text
    constexpr qsizetype piece = 24 << 10;
    const std::vector<qsizetype> sizes = {0, 1, 2, stretch - 17, stretch - 16, stretch - 15, 2 * stretch - 16,
                                          piece - 17, piece + 1, 2 * piece - 14, 70'001};
    // Each added letter moves the ciphertext's text by one byte, from 132 to 133 and 134 in the
    // JSON, so its start falls on all three remainders of a division by three.
    const QString aads[] = {kAad, kAad + QStringLiteral("x"), kAad + QStringLiteral("xy")};
    for (const QString& aad : aads) {
        for (const qsizetype size : sizes) {
            SCOPED_TRACE(testing::Message() << "aad " << aad.size() << ", " << size << " bytes");
            const QByteArray plaintext = randomBytes(int(size));
            const WrittenEnvelope envelope(crypto.encrypt(plaintext, aad));
            // The counter is shared by the whole loop, including the failing cases, so the number
            // is taken just before and compared as a difference. A second reading by another route
            // would show up as two.
            const int runs = counter.runs;
            ASSERT_EQ(crypto.decrypt(envelope.text, aad), plaintext);
            EXPECT_EQ(counter.runs, runs + 1);
            // A cipher that asks for all the sealed bytes at once gets them too.
            const int wholeRuns = wholeCounter.runs;
            EXPECT_EQ(wholeCrypto.decrypt(envelope.text, aad), plaintext);
            EXPECT_EQ(wholeCounter.runs, wholeRuns + 1);

            const auto errorOf = [&](const QByteArray& text) { return cryptoError([&] { crypto.decrypt(text, aad); }); };
            // Characters of the ciphertext's text at the edges of stretches and pieces.
            const qsizetype last = envelope.ct.size() - 1;
            // 8191 to 8193 surround the edge of the first stretch and 32767 and 32768 that of the
            // first piece. Places beyond a short text are dropped on the next line.
            std::vector<qsizetype> ctPlaces = {0, 8191, 8192, 8193, 32767, 32768, last / 2, last};
            std::erase_if(ctPlaces, [&](qsizetype at) { return at > last; });
            for (const qsizetype at : ctPlaces) {
                SCOPED_TRACE(testing::Message() << "ciphertext character " << at);
                // Three JSON bytes become four characters, and charOf names the first of the two
                // that share a byte's bits: JSON byte 4 is the second of group one, so it begins
                // in character 5.
                const qsizetype outer = WrittenEnvelope::charOf(envelope.ctAt + at);
                for (const char c : {'*', '=', '\x80'}) EXPECT_EQ(errorOf(envelope.withChar(outer, c)), Kind::invalidEncoding);
                // Here the outer text is canonical, and the bad character shows only when the
                // ciphertext's own text is decoded.
                EXPECT_EQ(errorOf(envelope.withCtChar(at, '*')), Kind::invalidEncoding);
                EXPECT_EQ(errorOf(envelope.withCtChar(at, '.')), Kind::invalidEncoding);
            }
            // The head, the nonce, the closing characters and the envelope's last one.
            for (const qsizetype at : {qsizetype(0), qsizetype(5), WrittenEnvelope::charOf(envelope.json.indexOf("nonce") + 10),
                                       envelope.text.size() - 3, envelope.text.size() - 1}) {
                SCOPED_TRACE(testing::Message() << "envelope character " << at);
                EXPECT_EQ(errorOf(envelope.withChar(at, '/')), Kind::invalidEncoding);
            }
            EXPECT_EQ(errorOf(envelope.text + "="), Kind::invalidEncoding);
            // Appends as many letters as it takes to make the length 1 mod 4: one after a multiple
            // of four, three after a remainder of 2, two after a remainder of 3. Only the length
            // is wrong, since A is a valid character.
            EXPECT_EQ(errorOf(envelope.text + QByteArray(envelope.text.size() % 4 == 0 ? 1 : 5 - envelope.text.size() % 4, 'A')),
                      Kind::invalidEncoding);
            // Leftover bits in the last character, where it has any.
            if (envelope.text.size() % 4 != 0) {
                EXPECT_EQ(errorOf(envelope.withChar(envelope.text.size() - 1, 'B')), Kind::invalidEncoding);
            }
            // The same fault one layer down, in the ciphertext's own text inside a canonical
            // envelope.
            if (envelope.ct.size() % 4 != 0) {
                QByteArray leftover = envelope.json;
                leftover[envelope.ctAt + last] = 'B';
                EXPECT_EQ(errorOf(envelope.withJson(leftover)), Kind::invalidEncoding);
            }

            QByteArray sealed = Base64URL::decode(envelope.ct);
            // The last byte of the first stretch, the first of the second, the first of the second
            // piece and the end of the tag. The texts stay canonical at both layers, so
            // authentication has to find the change.
            for (const qsizetype at : {stretch - 1, stretch, piece, sealed.size() - 1}) {
                if (at >= sealed.size()) continue;
                SCOPED_TRACE(testing::Message() << "sealed byte " << at);
                QByteArray flipped = sealed;
                flipped[at] = static_cast<char>(flipped[at] ^ 0x10);
                EXPECT_EQ(errorOf(envelope.withJson(QByteArray(envelope.json).replace(envelope.ct, Base64URL::encode(flipped)))),
                          Kind::authenticationFailed);
            }
        }
    }
}

// What JSON allows around an envelope as written still opens, and what
// breaks its JSON inside the ciphertext's text is the JSON reader's error.
TEST(TessivCrypto, ReadsEnvelopesThatDifferFromTheWrittenFormAsJson) {
    const TessivCrypto crypto(QStringLiteral("k"));
    const QByteArray plaintext = randomBytes(20'000);
    const WrittenEnvelope envelope(crypto.encrypt(plaintext, kAad));
    const QByteArray json = envelope.json;
    struct Row {
        const char* name;
        QByteArray json;
    };
    // None of these has the exact form encrypt writes, yet each means the same members. The last
    // row inserts the escape behind the first character and then removes that character, so the
    // text reads back unchanged.
    const std::vector<Row> opening = {
        {"space before the end", json.chopped(1) + " }"},
        {"line feed after the end", json + "\n"},
        {"slash escaped in the aad", QByteArray(json).replace("/newapi/", "\\/newapi\\/")},
        {"first character escaped", QByteArray(json).insert(envelope.ctAt + 1, "\\u00" + QByteArray::number(json.at(envelope.ctAt), 16)).remove(envelope.ctAt, 1)},
    };
    for (const Row& row : opening) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(crypto.decrypt(Base64URL::encode(row.json), kAad), plaintext);
    }
    for (const qsizetype at : {qsizetype(0), qsizetype(8192), envelope.ct.size() - 1}) {
        // A quotation mark ends the string where neither a comma nor a brace follows, and a raw
        // control character is not allowed in a JSON string. Both come before any question of the
        // Base64URL alphabet, hence the reader's error instead of invalidEncoding.
        for (const char c : {'"', '\x01'}) {
            SCOPED_TRACE(testing::Message() << "ciphertext character " << at << " " << int(c));
            EXPECT_THROW(crypto.decrypt(envelope.withCtChar(at, c), kAad), JsonParseError);
        }
    }
    // A quotation mark that closes the text early leaves two members more.
    QByteArray split = json;
    // The result is valid JSON: ct keeps its first 8192 characters, which decode, and the rest
    // becomes the value of x. The refusal therefore has to come from the check of the members, not
    // from the parser or the decoder.
    split.replace(envelope.ctAt + 8192, 1, "\",\"x\":\"");
    EXPECT_EQ(cryptoError([&] { crypto.decrypt(Base64URL::encode(split), kAad); }), Kind::invalidEnvelope);
    // Another aad than the one written is refused before the cipher.
    EXPECT_EQ(cryptoError([&] { crypto.decrypt(envelope.text, QString(kAad + u'x')); }), Kind::invalidEnvelope);
}
