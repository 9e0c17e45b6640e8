// The codec on each instruction set the CPU has, against its scalar path and
// Qt: the same text for every byte string, the same bytes or the same refusal
// for every text, and an envelope whose ciphertext's text is malformed refused
// before any cipher work whichever path checks it.
#include "service/AeadCipher.h"
#include "service/Base64URL.h"
#include "service/GatewayCryptoError.h"
#include "service/TessivCrypto.h"

#include <QRandomGenerator>

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace tessiv {
void PrintTo(Base64URL::Path path, std::ostream* out) {
    *out << Base64URL::pathName(path);
}
}  // namespace tessiv

using namespace tessiv;
using Path = Base64URL::Path;
using Kind = GatewayCryptoError::Kind;

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

Path bestPath() {
    for (const Path path : {Path::avx512vbmi, Path::avx2}) {
        if (Base64URL::supports(path)) return path;
    }
    return Path::scalar;
}

// Everything the codec answers for a text.
struct Reading {
    std::optional<QByteArray> bytes;
    bool alphabet = false;
    bool canonical = false;
    bool nested = false;
    friend bool operator==(const Reading&, const Reading&) = default;
};

std::ostream& operator<<(std::ostream& out, const Reading& reading) {
    return out << (reading.bytes ? reading.bytes->toHex().toStdString() : std::string("refused")) << " alphabet "
               << reading.alphabet << " canonical " << reading.canonical << " nested " << reading.nested;
}

Reading read(const QByteArray& text) {
    Reading reading;
    reading.bytes = Base64URL::decodeIfCanonical(text);
    reading.alphabet = Base64URL::isAlphabet(text);
    reading.canonical = Base64URL::isCanonical(text);
    reading.nested = Base64URL::decodesToAlphabet(text);
    return reading;
}

class Base64URLPath : public testing::TestWithParam<Path> {
protected:
    void SetUp() override {
        if (!Base64URL::supports(GetParam())) GTEST_SKIP() << Base64URL::pathName(GetParam()) << " is not on this CPU";
        m_random.seed(m_seed);
        ASSERT_TRUE(Base64URL::usePath(GetParam()));
    }
    void TearDown() override { Base64URL::usePath(bestPath()); }

    // The same question asked on the scalar path.
    template <typename F>
    static auto scalar(F&& f) {
        Base64URL::usePath(Path::scalar);
        auto answer = f();
        Base64URL::usePath(GetParam());
        return answer;
    }

    QByteArray randomBytes(qsizetype size) {
        QByteArray out(size, Qt::Uninitialized);
        for (char& c : out) c = static_cast<char>(m_random.bounded(256));
        return out;
    }
    QByteArray randomText(qsizetype size) {
        QByteArray out(size, Qt::Uninitialized);
        for (char& c : out) c = kAlphabet[m_random.bounded(64)];
        return out;
    }

    // The path and the scalar one read the text alike, and so does the
    // strict rule written out with Qt's decoder.
    void expectSameReading(const QByteArray& text) {
        const Reading here = read(text);
        EXPECT_EQ(here, scalar([&] { return read(text); })) << "text " << text.toStdString();
        const auto qt = QByteArray::fromBase64Encoding(text, QByteArray::Base64UrlEncoding |
                                                                 QByteArray::OmitTrailingEquals |
                                                                 QByteArray::AbortOnBase64DecodingErrors);
        const bool strict = !text.isEmpty() && !text.contains('=') && qt &&
                            qt.decoded.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) == text;
        EXPECT_EQ(here.bytes, strict ? std::optional(qt.decoded) : std::nullopt) << "text " << text.toStdString();
        EXPECT_EQ(here.canonical, here.bytes.has_value());
    }

    // Sizes from 0 to 100 and around the vector blocks (24 and 48 bytes, 32
    // and 64 characters) and their multiples.
    static std::vector<qsizetype> sizes() {
        std::vector<qsizetype> out;
        for (qsizetype size = 0; size <= 100; ++size) out.push_back(size);
        for (const qsizetype block : {96, 128, 144, 192, 240, 256, 288, 384, 480, 512, 1024, 4096}) {
            for (qsizetype size = block - 5; size <= block + 5; ++size) out.push_back(size);
        }
        return out;
    }

    const quint32 m_seed = QRandomGenerator::global()->generate();
    QRandomGenerator m_random;
};

TEST_P(Base64URLPath, EncodesEveryLengthAsTheScalarPathAndQtDo) {
    SCOPED_TRACE(testing::Message() << "seed " << m_seed);
    for (const qsizetype size : sizes()) {
        SCOPED_TRACE(size);
        const QByteArray bytes = randomBytes(size);
        const QByteArray text = Base64URL::encode(bytes);
        EXPECT_EQ(text, scalar([&] { return Base64URL::encode(bytes); }));
        EXPECT_EQ(text, bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        QByteArray inPlace = bytes;
        inPlace.resize(Base64URL::encodedSize(size));
        Base64URL::encodeInPlace(inPlace.data(), size);
        EXPECT_EQ(inPlace, text);
        if (size > 0) {
            QByteArray decoded(size + 2, Qt::Uninitialized);
            EXPECT_EQ(Base64URL::decodeInto(text, decoded.data()), size);
            EXPECT_EQ(decoded.first(size), bytes);
        }
    }
}

// Texts of every length, not only the ones an encoder writes: the last
// group's leftover bits and lengths of 1 mod 4 included.
TEST_P(Base64URLPath, ReadsRandomTextsOfEveryLengthAsTheScalarPathDoes) {
    SCOPED_TRACE(testing::Message() << "seed " << m_seed);
    for (const qsizetype size : sizes()) {
        SCOPED_TRACE(size);
        for (int round = 0; round < 4; ++round) expectSameReading(randomText(size));
        // Each character in the last place, for the bits it leaves over.
        QByteArray text = randomText(size);
        for (qsizetype c = 0; size > 0 && c < 64; ++c) {
            text[size - 1] = kAlphabet[c];
            expectSameReading(text);
        }
    }
}

// Every byte outside the alphabet, at places before, inside and after each
// vector block, in texts whose last group is whole, of two or of three
// characters; refused by the decoder, the checks and the nested check alike.
TEST_P(Base64URLPath, RefusesEveryByteOutsideTheAlphabetWhereverItStands) {
    SCOPED_TRACE(testing::Message() << "seed " << m_seed);
    std::vector<char> outside;
    for (int c = 0; c < 256; ++c) {
        if (!QByteArrayView(kAlphabet).contains(char(c))) outside.push_back(char(c));
    }
    ASSERT_EQ(outside.size(), 192u);
    for (const qsizetype size : {qsizetype(7), qsizetype(64), qsizetype(130), qsizetype(259), qsizetype(516)}) {
        // Base64URL of Base64URL, so that the nested check has something to pass.
        const QByteArray text = Base64URL::encode(randomText(size / 4 * 3));
        std::vector<qsizetype> places = {0, 1, 2, 3, 31, 32, 33, 47, 48, 63, 64, 65, 95, 96, 127, 128, 255, 256, 511};
        for (qsizetype back = 1; back <= 5; ++back) places.push_back(text.size() - back);
        std::erase_if(places, [&](qsizetype at) { return at < 0 || at >= text.size(); });
        for (const qsizetype at : places) {
            SCOPED_TRACE(testing::Message() << text.size() << " characters, place " << at);
            for (const char c : outside) {
                QByteArray bad = text;
                bad[at] = c;
                const Reading reading = read(bad);
                if (reading.bytes || reading.alphabet || reading.canonical || reading.nested)
                    ADD_FAILURE() << "byte " << int(static_cast<unsigned char>(c)) << " passed: " << reading;
            }
        }
    }
}

// The nested check: Base64URL of alphabet texts passes; one byte outside the
// alphabet in the inner text, at any place, fails it as on the scalar path.
TEST_P(Base64URLPath, ChecksTheInnerTextOfNestedTextsAsTheScalarPathDoes) {
    SCOPED_TRACE(testing::Message() << "seed " << m_seed);
    for (const qsizetype groups : {0, 1, 7, 8, 15, 16, 17, 23, 24, 25, 31, 32, 33, 47, 48, 49, 100}) {
        SCOPED_TRACE(testing::Message() << groups << " groups");
        const QByteArray inner = randomText(groups * 3);
        const QByteArray outer = Base64URL::encode(inner);
        EXPECT_TRUE(Base64URL::decodesToAlphabet(outer));
        // Not whole groups.
        if (groups > 0) {
            EXPECT_FALSE(Base64URL::decodesToAlphabet(outer.chopped(1)));
        }
        for (qsizetype at = 0; at < inner.size(); ++at) {
            for (const char c : {'=', '+', '/', '"', '\\', '\0', '\x80', '\xff'}) {
                QByteArray bad = inner;
                bad[at] = c;
                const QByteArray badOuter = Base64URL::encode(bad);
                EXPECT_FALSE(Base64URL::decodesToAlphabet(badOuter)) << "inner place " << at << " byte " << int(c);
                EXPECT_FALSE(scalar([&] { return Base64URL::decodesToAlphabet(badOuter); }));
            }
        }
        // Random outer texts: whatever they decode to, both paths agree.
        for (int round = 0; round < 8; ++round) expectSameReading(randomText(groups * 4));
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, Base64URLPath, testing::Values(Path::scalar, Path::avx2, Path::avx512vbmi),
                         [](const testing::TestParamInfo<Path>& path) { return Base64URL::pathName(path.param); });

// Counts the subkey derivations and the cipher runs it takes part in.
class CountingCipher final : public AeadCipher {
public:
    QByteArray seal(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad,
                    QByteArrayView plaintext) const override {
        ++cipherRuns;
        return real().seal(key, nonce, aad, plaintext);
    }
    std::optional<QByteArray> open(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad,
                                   QByteArrayView sealed) const override {
        ++cipherRuns;
        return real().open(key, nonce, aad, sealed);
    }
    void sealInto(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad, QByteArrayView plaintext,
                  char* out) const override {
        ++cipherRuns;
        real().sealInto(key, nonce, aad, plaintext, out);
    }
    bool openPieces(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad, char* data, qsizetype sealedSize,
                    const Fill& fill) const override {
        ++cipherRuns;
        return real().openPieces(key, nonce, aad, data, sealedSize, fill);
    }
    QByteArray deriveSubkey(QByteArrayView key, QByteArrayView nonce) const override {
        ++derivations;
        return real().deriveSubkey(key, nonce);
    }
    mutable std::atomic<int> cipherRuns{0};
    mutable std::atomic<int> derivations{0};

private:
    static const AeadCipher& real() { return AeadCipher::chacha20Poly1305(); }
};

const QString kAad = QStringLiteral("POST\n/newapi/abc\n1700000000\nnonce");

// A fault at the end of the ciphertext's text (its last character outside the
// alphabet, padding, leftover bits, a length of 1 mod 4) is an encoding error
// found before the subkey is derived: in an envelope as this side writes it,
// and in one that must be read as JSON. Texts whose last group has two, three
// and four characters, long enough for every vector block.
TEST_P(Base64URLPath, RefusesAMalformedCiphertextTextBeforeAnyCipherWork) {
    const CountingCipher counter;
    const auto crypto = TessivCrypto::fromRawKey(QByteArray(32, 'k'), counter);
    const auto sealer = TessivCrypto::fromRawKey(QByteArray(32, 'k'));
    const auto errorOf = [&](const QByteArray& text) -> std::optional<Kind> {
        try {
            crypto.decrypt(text, kAad);
        } catch (const GatewayCryptoError& e) {
            return e.kind();
        }
        return std::nullopt;
    };
    for (const qsizetype size : {qsizetype(1024), qsizetype(65'535), qsizetype(100'001)}) {
        const QByteArray envelope = sealer.encrypt(randomBytes(size), kAad);
        const QByteArray json = Base64URL::decode(envelope);
        const qsizetype ctAt = json.indexOf("\"ct\":\"") + 6;
        const QByteArray ct = json.sliced(ctAt, json.size() - 2 - ctAt);
        const qsizetype last = ct.size() - 1;
        const auto withCt = [&](const QByteArray& text) { return QByteArray(json).replace(ctAt, ct.size(), text); };
        const auto withLast = [&](char c) { return withCt(QByteArray(ct).replace(last, 1, QByteArray(1, c))); };
        struct Row {
            const char* name;
            QByteArray json;
        };
        std::vector<Row> rows = {
            {"last character *", withLast('*')},
            {"last character +", withLast('+')},
            {"last character /", withLast('/')},
            {"last character =", withLast('=')},
            {"last character space", withLast(' ')},
            {"padding", withCt(ct + QByteArray(4 - ct.size() % 4, '='))},
            {"length 1 mod 4", withCt(ct + QByteArray((5 - ct.size() % 4) % 4, 'A'))},
        };
        if (ct.size() % 4 != 0) {
            // The last digit with the lowest bit set, which no byte holds.
            const char digit = kAlphabet[(QByteArrayView(kAlphabet).indexOf(ct[last]) | 1)];
            rows.push_back({"leftover bits", withLast(digit)});
        }
        SCOPED_TRACE(testing::Message() << size << " bytes, ciphertext text of " << ct.size());
        for (const Row& row : rows) {
            for (const bool written : {true, false}) {
                SCOPED_TRACE(testing::Message() << row.name << (written ? ", as written" : ", read as JSON"));
                // A space before the end is a form only the JSON reading takes.
                EXPECT_EQ(errorOf(Base64URL::encode(written ? row.json : row.json.chopped(1) + " }")),
                          Kind::invalidEncoding);
                EXPECT_EQ(counter.derivations.load(), 0);
                EXPECT_EQ(counter.cipherRuns.load(), 0);
            }
        }
        // A bad character of the envelope itself where it carries the last one.
        QByteArray outer = envelope;
        outer[(ctAt + last) / 3 * 4 + (ctAt + last) % 3] = '*';
        EXPECT_EQ(errorOf(outer), Kind::invalidEncoding);
        EXPECT_EQ(counter.derivations.load(), 0);
        EXPECT_EQ(counter.cipherRuns.load(), 0);
    }
    // The counts see a sound envelope open.
    const QByteArray plaintext = randomBytes(1000);
    EXPECT_EQ(crypto.decrypt(sealer.encrypt(plaintext, kAad), kAad), plaintext);
    EXPECT_EQ(counter.derivations.load(), 1);
    EXPECT_EQ(counter.cipherRuns.load(), 1);
}

}  // namespace
