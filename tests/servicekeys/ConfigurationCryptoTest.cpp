/*
 * Checks AES-256-GCM sealing and opening and HKDF key derivation against published vectors, then
 * checks that altered or wrongly sized input is refused. Sealing returns the ciphertext followed
 * by the tag; opening takes the parts singly or as one block of nonce, ciphertext and tag. A
 * refusal is a result that tests false, which callers must keep apart from a successful but empty
 * plaintext.
 */
#include "service/ConfigurationCrypto.h"

#include <gtest/gtest.h>

namespace tessiv {
namespace {

QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// The AES-256 cases of the GCM reference test vectors (McGrew and Viega).
struct GcmVector {
    const char* name;
    // The tag is kept apart from the ciphertext so that the tests can build both input layouts
    // from one vector.
    QByteArray key, nonce, plaintext, aad, ciphertext, tag;
};

std::vector<GcmVector> gcmVectors() {
    // A 16-byte pattern written twice, which gives the 32 bytes AES-256 needs.
    const QByteArray key16 = hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
    // The order matters: other tests take front() as the vector with neither plaintext nor aad,
    // and back() as the one with both.
    return {
        {"case 13: empty", QByteArray(32, '\0'), QByteArray(12, '\0'), {}, {}, {},
         hex("530f8afbc74536b9a963b4f1c4cb738b")},
        {"case 14: one block", QByteArray(32, '\0'), QByteArray(12, '\0'), QByteArray(16, '\0'), {},
         hex("cea7403d4d606b6e074ec5d3baf39d18"), hex("d0d1c8a799996bf0265b98b5d48ab919")},
        {"case 16: with aad", key16, hex("cafebabefacedbaddecaf888"),
         hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5"
             "aa0de657ba637b39"),
         hex("feedfacedeadbeeffeedfacedeadbeefabaddad2"),
         hex("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e63"
             "93ba7a0abcc9f662"),
         hex("76fc6ece0f4e1768cddf8853bb2d551b")},
    };
}

TEST(ConfigurationCryptoTest, SealsAndOpensReferenceVectors) {
    for (const auto& v : gcmVectors()) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(ConfigurationCrypto::seal(v.key, v.nonce, v.plaintext, v.aad), v.ciphertext + v.tag);
        EXPECT_EQ(ConfigurationCrypto::open(v.key, v.nonce, v.ciphertext, v.tag, v.aad), v.plaintext);
        EXPECT_EQ(ConfigurationCrypto::openCombined(v.key, v.nonce + v.ciphertext + v.tag, v.aad), v.plaintext);
    }
}

// Flips one bit in each of the 88 bytes in turn: 0 to 11 are the nonce, 12 to 71 the ciphertext
// and 72 to 87 the tag. The aad and the key are not part of that block, so they are altered
// separately afterwards.
TEST(ConfigurationCryptoTest, RefusesEveryAlteredInput) {
    const auto v = gcmVectors().back();
    const QByteArray combined = v.nonce + v.ciphertext + v.tag;
    for (qsizetype i = 0; i < combined.size(); ++i) {
        QByteArray altered = combined;
        altered[i] = static_cast<char>(altered[i] ^ 0x01);
        EXPECT_FALSE(ConfigurationCrypto::openCombined(v.key, altered, v.aad)) << "byte " << i;
    }
    QByteArray otherAad = v.aad;
    otherAad[0] = static_cast<char>(otherAad[0] ^ 0x80);
    EXPECT_FALSE(ConfigurationCrypto::openCombined(v.key, combined, otherAad));
    QByteArray otherKey = v.key;
    // Changes the last byte, so a key cut short on its way to the cipher would be noticed.
    otherKey[31] = static_cast<char>(otherKey[31] ^ 0x01);
    EXPECT_FALSE(ConfigurationCrypto::openCombined(otherKey, combined, v.aad));
}

// Each call spoils one size and leaves the other parts matching: a 31-byte key, a 13-byte nonce, a
// 15-byte tag.
TEST(ConfigurationCryptoTest, RefusesWrongSizes) {
    const auto v = gcmVectors().back();
    EXPECT_FALSE(ConfigurationCrypto::open(v.key.left(31), v.nonce, v.ciphertext, v.tag, v.aad));
    EXPECT_FALSE(ConfigurationCrypto::open(v.key, v.nonce + "x", v.ciphertext, v.tag, v.aad));
    EXPECT_FALSE(ConfigurationCrypto::open(v.key, v.nonce, v.ciphertext, v.tag.left(15), v.aad));
    // 27 bytes cannot hold a nonce and a tag; 28 is an empty ciphertext.
    EXPECT_FALSE(ConfigurationCrypto::openCombined(v.key, QByteArray(27, '\0'), {}));
    // 12 bytes of nonce and 16 of tag make the shortest block that can open, and its result is an
    // empty plaintext rather than a refusal.
    const auto empty = gcmVectors().front();
    EXPECT_EQ(ConfigurationCrypto::openCombined(empty.key, empty.nonce + empty.tag, {}), QByteArray());
    // 16 bytes would be a valid AES-128 key, yet it is refused here.
    EXPECT_FALSE(ConfigurationCrypto::seal(v.key.left(16), v.nonce, v.plaintext, v.aad));
}

// RFC 5869, appendix A, test cases 1 to 3 (SHA-256).
TEST(ConfigurationCryptoTest, DerivesRfc5869Vectors) {
    // The lengths exercise the expansion in 32-byte blocks: 42 takes a second block cut to 10
    // bytes, and 82 a third cut to 18.
    struct Row {
        const char* name;
        QByteArray ikm, salt, info;
        qsizetype length;
        QByteArray okm;
    };
    // The inputs of case 2 are runs of 80 bytes: 0x00 to 0x4f, 0x60 to 0xaf and 0xb0 to 0xff.
    QByteArray ikm2, salt2, info2;
    for (int i = 0; i < 80; ++i) {
        ikm2.append(static_cast<char>(i));
        salt2.append(static_cast<char>(0x60 + i));
        info2.append(static_cast<char>(0xb0 + i));
    }
    const std::vector<Row> rows = {
        {"case 1", QByteArray(22, '\x0b'), hex("000102030405060708090a0b0c"), hex("f0f1f2f3f4f5f6f7f8f9"), 42,
         hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865")},
        {"case 2", ikm2, salt2, info2, 82,
         hex("b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c"
             "2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87")},
        {"case 3", QByteArray(22, '\x0b'), {}, {}, 42,
         hex("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ConfigurationCrypto::deriveKey(row.ikm, row.salt, row.info, row.length), row.okm);
    }
    // A length of zero is refused instead of giving an empty key.
    EXPECT_FALSE(ConfigurationCrypto::deriveKey(QByteArray(32, 'k'), {}, {}, 0));
}

}  // namespace
}  // namespace tessiv
