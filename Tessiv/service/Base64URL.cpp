#include "service/Base64URL.h"

#include "service/GatewayCryptoError.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define TESSIV_BASE64_AVX2 1
#endif

namespace tessiv {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr unsigned char kInvalid = 0xff;

constexpr std::array<unsigned char, 256> makeDecodeTable() {
    std::array<unsigned char, 256> table{};
    for (auto& entry : table) entry = kInvalid;
    for (unsigned char i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}

constexpr auto kDecode = makeDecodeTable();

// One table per position in a group of four: the digit's six bits already
// shifted into place in the 24-bit group; a character outside the alphabet
// sets bit 24 and above, so one test after the loop finds it.
constexpr std::uint32_t kBad = 0xff000000u;
constexpr std::array<std::uint32_t, 256> makeShiftedTable(int shift) {
    std::array<std::uint32_t, 256> table{};
    for (int c = 0; c < 256; ++c) table[c] = kDecode[c] == kInvalid ? kBad : std::uint32_t(kDecode[c]) << shift;
    return table;
}
constexpr auto kDecode0 = makeShiftedTable(18);
constexpr auto kDecode1 = makeShiftedTable(12);
constexpr auto kDecode2 = makeShiftedTable(6);
constexpr auto kDecode3 = makeShiftedTable(0);

// Two characters per 12 bits of input.
constexpr std::array<std::uint16_t, 4096> makePairTable() {
    std::array<std::uint16_t, 4096> table{};
    for (int i = 0; i < 4096; ++i) {
        // Stored as the two characters are written, the first at the lower address.
        const unsigned first = static_cast<unsigned char>(kAlphabet[i >> 6]);
        const unsigned second = static_cast<unsigned char>(kAlphabet[i & 63]);
        table[i] = std::uint16_t(std::endian::native == std::endian::little ? first | second << 8 : first << 8 | second);
    }
    return table;
}
constexpr auto kPairs = makePairTable();

#ifdef TESSIV_BASE64_AVX2
bool hasAvx2() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}

// Six-bit digits (one per byte) to the URL-safe alphabet.
__attribute__((target("avx2"))) __m256i digitsToText(__m256i digits) {
    const __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), digits);                  // 0-25
    const __m256i lower = _mm256_andnot_si256(upper, _mm256_cmpgt_epi8(_mm256_set1_epi8(52), digits));  // 26-51
    const __m256i dash = _mm256_cmpeq_epi8(digits, _mm256_set1_epi8(62));
    const __m256i underscore = _mm256_cmpeq_epi8(digits, _mm256_set1_epi8(63));
    // 52-61 are the digits: '0' - 52.
    __m256i offset = _mm256_set1_epi8(-4);
    offset = _mm256_blendv_epi8(offset, _mm256_set1_epi8('A'), upper);
    offset = _mm256_blendv_epi8(offset, _mm256_set1_epi8('a' - 26), lower);
    offset = _mm256_blendv_epi8(offset, _mm256_set1_epi8('-' - 62), dash);
    offset = _mm256_blendv_epi8(offset, _mm256_set1_epi8('_' - 63), underscore);
    return _mm256_add_epi8(digits, offset);
}

// 24 bytes at `in` (28 readable) to 32 characters at `out`.
__attribute__((target("avx2"))) void encodeBlock(const unsigned char* in, char* out) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12));
    __m256i bytes = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    // Each 32-bit word gets the three bytes of one group, in the order the
    // multiplications below pull the four digits out of.
    bytes = _mm256_shuffle_epi8(bytes, _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,
                                                         1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
    const __m256i t0 = _mm256_and_si256(bytes, _mm256_set1_epi32(0x0fc0fc00));
    const __m256i t1 = _mm256_mulhi_epu16(t0, _mm256_set1_epi32(0x04000040));
    const __m256i t2 = _mm256_and_si256(bytes, _mm256_set1_epi32(0x003f03f0));
    const __m256i t3 = _mm256_mullo_epi16(t2, _mm256_set1_epi32(0x01000010));
    const __m256i text = digitsToText(_mm256_or_si256(t1, t3));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), text);
}

// All bits set in each byte from `first` to `last` (ASCII only).
__attribute__((target("avx2"))) __m256i within(__m256i text, char first, char last) {
    return _mm256_and_si256(_mm256_cmpgt_epi8(text, _mm256_set1_epi8(char(first - 1))),
                            _mm256_cmpgt_epi8(_mm256_set1_epi8(char(last + 1)), text));
}

__attribute__((target("avx2"))) bool isAlphabetBlock(const unsigned char* in) {
    const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i valid = _mm256_or_si256(
        _mm256_or_si256(within(text, 'A', 'Z'), within(text, 'a', 'z')),
        _mm256_or_si256(within(text, '0', '9'), _mm256_or_si256(_mm256_cmpeq_epi8(text, _mm256_set1_epi8('-')),
                                                                 _mm256_cmpeq_epi8(text, _mm256_set1_epi8('_')))));
    return _mm256_movemask_epi8(valid) == -1;
}

// 32 characters at `in` to 24 bytes at `out` (32 writable); false when a
// character is outside the alphabet.
__attribute__((target("avx2"))) bool decodeBlock(const unsigned char* in, unsigned char* out) {
    const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i upper = within(text, 'A', 'Z');
    const __m256i lower = within(text, 'a', 'z');
    const __m256i digit = within(text, '0', '9');
    const __m256i dash = _mm256_cmpeq_epi8(text, _mm256_set1_epi8('-'));
    const __m256i underscore = _mm256_cmpeq_epi8(text, _mm256_set1_epi8('_'));
    const __m256i valid = _mm256_or_si256(_mm256_or_si256(upper, lower), _mm256_or_si256(digit, _mm256_or_si256(dash, underscore)));
    if (_mm256_movemask_epi8(valid) != -1) return false;
    __m256i shift = _mm256_and_si256(upper, _mm256_set1_epi8(char(-'A')));
    shift = _mm256_or_si256(shift, _mm256_and_si256(lower, _mm256_set1_epi8(char(26 - 'a'))));
    shift = _mm256_or_si256(shift, _mm256_and_si256(digit, _mm256_set1_epi8(char(52 - '0'))));
    shift = _mm256_or_si256(shift, _mm256_and_si256(dash, _mm256_set1_epi8(char(62 - '-'))));
    shift = _mm256_or_si256(shift, _mm256_and_si256(underscore, _mm256_set1_epi8(char(63 - '_'))));
    const __m256i digits = _mm256_add_epi8(text, shift);
    // Four six-bit digits to 24 bits per word, then the three bytes of each
    // word in order, 12 per lane, 24 in all.
    const __m256i pairs = _mm256_maddubs_epi16(digits, _mm256_set1_epi32(0x01400140));
    __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    words = _mm256_shuffle_epi8(words, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                                                         2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
    words = _mm256_permutevar8x32_epi32(words, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), words);
    return true;
}

// The same with 64-byte vectors and byte permutes (AVX-512 VBMI): one table
// lookup translates and checks 64 characters, one permute packs the bytes.
bool hasVbmi() {
    static const bool available = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                  __builtin_cpu_supports("avx512vbmi");
    return available;
}

// The digit of each ASCII character, 0x80 for one outside the alphabet.
constexpr std::array<unsigned char, 128> makeAsciiTable() {
    std::array<unsigned char, 128> table{};
    for (int c = 0; c < 128; ++c) table[c] = kDecode[c] == kInvalid ? 0x80 : kDecode[c];
    return table;
}
constexpr auto kAsciiDigits = makeAsciiTable();

// A byte permutation over sixteen groups: output byte `put * w + k` takes
// input byte `step * w + from[k]`; the bytes past them take byte 0.
template <size_t N>
constexpr std::array<unsigned char, 64> makeOrder(int put, int step, const int (&from)[N]) {
    std::array<unsigned char, 64> order{};
    for (int w = 0; w < 16; ++w) {
        for (int k = 0; k < int(N); ++k) order[size_t(put * w + k)] = static_cast<unsigned char>(step * w + from[k]);
    }
    return order;
}
// The three bytes of each 32-bit word, high byte first.
constexpr int kWordBytes[] = {2, 1, 0};
constexpr auto kPackOrder = makeOrder(3, 4, kWordBytes);
// For each output word, the input bytes 1, 0, 2, 1 of its group of three,
// the order the multishift below pulls the four digits out of.
constexpr int kGroupBytes[] = {1, 0, 2, 1};
constexpr auto kSpreadOrder = makeOrder(4, 3, kGroupBytes);

// The zero-masked forms with every lane on: the plain ones start from an
// undefined vector, which GCC 12 warns about.
constexpr __mmask64 kAllLanes = ~__mmask64(0);

// `blocks` groups of 48 bytes at `in` (64 readable each) to 64 characters
// each at `out`, last block first (so that `out` may be `in`).
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void encodeWideBlocks(const unsigned char* in, char* out,
                                                                           qsizetype blocks) {
    const __m512i spreadOrder = _mm512_loadu_si512(kSpreadOrder.data());
    const __m512i alphabet = _mm512_loadu_si512(kAlphabet);
    // Bit offsets 10, 4, 22, 16 of each word: its four digits (the permute
    // below reads only their low six bits).
    const __m512i offsets = _mm512_set1_epi64(0x3036242a1016040a);
    while (blocks > 0) {
        --blocks;
        const __m512i bytes = _mm512_loadu_si512(in + blocks * 48);
        const __m512i spread = _mm512_maskz_permutexvar_epi8(kAllLanes, spreadOrder, bytes);
        const __m512i digits = _mm512_maskz_multishift_epi64_epi8(kAllLanes, offsets, spread);
        _mm512_storeu_si512(out + blocks * 64, _mm512_maskz_permutexvar_epi8(kAllLanes, digits, alphabet));
    }
}

// 64-character blocks at `in` to 48 bytes each at `out` (64 writable each),
// while `n` leaves room: the characters decoded, or -1 when one is outside
// the alphabet.
// With `plain`, each block of 48 bytes holding one a JSON string reader
// must look at is noted while it is in a register.
template <bool kNote>
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) qsizetype decodeWideBlocks(const unsigned char* in, qsizetype n,
                                                                                unsigned char* out, PlainBlocks* plain) {
    const __m512i lowDigits = _mm512_loadu_si512(kAsciiDigits.data());
    const __m512i highDigits = _mm512_loadu_si512(kAsciiDigits.data() + 64);
    const __m512i packOrder = _mm512_loadu_si512(kPackOrder.data());
    qsizetype i = 0;
    for (; i + 96 <= n; i += 64, out += 48) {
        const __m512i text = _mm512_loadu_si512(in + i);
        // The permute reads the low seven bits: a non-ASCII byte shows by its own high bit.
        const __m512i digits = _mm512_permutex2var_epi8(lowDigits, text, highDigits);
        if (_mm512_movepi8_mask(_mm512_or_si512(text, digits)) != 0) return -1;
        const __m512i pairs = _mm512_maddubs_epi16(digits, _mm512_set1_epi32(0x01400140));
        const __m512i words = _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00011000));
        const __m512i bytes = _mm512_maskz_permutexvar_epi8(kAllLanes, packOrder, words);
        _mm512_storeu_si512(out, bytes);
        if constexpr (kNote) {
            // Signed: bytes above 0x7f count as below a space.
            const __mmask64 look = _mm512_cmplt_epi8_mask(bytes, _mm512_set1_epi8(0x20)) |
                                   _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('"')) |
                                   _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('\\'));
            if (look & 0xffffffffffffULL) plain->marked.push_back(i / 64);
        }
    }
    if constexpr (kNote) plain->covered = i / 64 * 48;
    return i;
}
#endif

// Encodes n bytes from `in` to `out`, last group first, so that `out` may be
// `in` itself: each group's three bytes are read before its four characters
// are written, and no group writes below its own input.
void encodeBackward(const unsigned char* in, qsizetype n, char* out) {
    qsizetype groups = n / 3;
    const qsizetype rest = n - groups * 3;
    char* o = out + groups * 4;
    if (rest == 1) {
        const unsigned v = unsigned(in[groups * 3]) << 16;
        o[0] = kAlphabet[(v >> 18) & 63];
        o[1] = kAlphabet[(v >> 12) & 63];
    } else if (rest == 2) {
        const unsigned v = (unsigned(in[groups * 3]) << 16) | (unsigned(in[groups * 3 + 1]) << 8);
        o[0] = kAlphabet[(v >> 18) & 63];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = kAlphabet[(v >> 6) & 63];
    }
    // Blocks at the front go through the vector unit: wide ones of sixteen
    // groups, then ones of eight (each reads past its bytes, so only where
    // the input has them).
    qsizetype wide = 0;
    qsizetype blocks = 0;
#ifdef TESSIV_BASE64_AVX2
    if (hasVbmi() && n >= 64) wide = (n - 64) / 48 + 1;
    if (hasAvx2() && n - wide * 48 >= 28) blocks = (n - wide * 48 - 28) / 24 + 1;
#endif
    const unsigned char* blockIn = in + wide * 48;
    char* blockOut = out + wide * 64;
    while (groups > wide * 16 + blocks * 8) {
        --groups;
        const unsigned char* i = in + groups * 3;
        const unsigned v = (unsigned(i[0]) << 16) | (unsigned(i[1]) << 8) | i[2];
        const std::uint16_t high = kPairs[v >> 12];
        const std::uint16_t low = kPairs[v & 0xfff];
        char* g = out + groups * 4;
        std::memcpy(g, &high, 2);
        std::memcpy(g + 2, &low, 2);
    }
#ifdef TESSIV_BASE64_AVX2
    while (blocks > 0) {
        --blocks;
        encodeBlock(blockIn + blocks * 24, blockOut + blocks * 32);
    }
    if (wide > 0) encodeWideBlocks(in, out, wide);
#else
    (void)blockIn;
    (void)blockOut;
#endif
}

}  // namespace

QByteArray Base64URL::encode(QByteArrayView bytes) {
    QByteArray out(encodedSize(bytes.size()), Qt::Uninitialized);
    encodeBackward(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data());
    return out;
}

void Base64URL::encodeInPlace(char* data, qsizetype bytes) {
    encodeBackward(reinterpret_cast<const unsigned char*>(data), bytes, data);
}

bool Base64URL::isAlphabet(QByteArrayView text) {
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const qsizetype n = text.size();
    qsizetype i = 0;
#ifdef TESSIV_BASE64_AVX2
    if (hasAvx2()) {
        for (; i + 32 <= n; i += 32) {
            if (!isAlphabetBlock(in + i)) return false;
        }
    }
#endif
    // A character outside the alphabet maps to 0xff, above the six bits of a digit.
    unsigned digits = 0;
    for (; i < n; ++i) digits |= kDecode[in[i]];
    return (digits & 0xc0) == 0;
}

std::optional<qsizetype> Base64URL::decodeInto(QByteArrayView text, char* out, PlainBlocks* plain) {
    static_assert(PlainBlocks::kBlockSize == 48, "one wide block of the decoder");
    if (plain) *plain = {};
    const qsizetype n = text.size();
    if (n == 0 || n % 4 == 1) return std::nullopt;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    auto* o = reinterpret_cast<unsigned char*>(out);
    // Forward, four characters read before three bytes are written: the
    // output never overtakes the input when it starts at or before it.
    std::uint32_t bad = 0;
    qsizetype i = 0;
#ifdef TESSIV_BASE64_AVX2
    // A block writes 64 bytes for its 48 (32 for 24): only while the decoded
    // size leaves room for them.
    if (hasVbmi()) {
        i = plain ? decodeWideBlocks<true>(in, n, o, plain) : decodeWideBlocks<false>(in, n, o, nullptr);
        if (i < 0) return std::nullopt;
        o += i / 64 * 48;
    }
    if (hasAvx2()) {
        for (; i + 48 <= n; i += 32, o += 24) {
            if (!decodeBlock(in + i, o)) return std::nullopt;
        }
    }
#endif
    for (; i + 4 <= n; i += 4) {
        const std::uint32_t v = kDecode0[in[i]] | kDecode1[in[i + 1]] | kDecode2[in[i + 2]] | kDecode3[in[i + 3]];
        bad |= v;
        o[0] = static_cast<unsigned char>(v >> 16);
        o[1] = static_cast<unsigned char>(v >> 8);
        o[2] = static_cast<unsigned char>(v);
        o += 3;
    }
    if (bad & kBad) return std::nullopt;
    const qsizetype rest = n - i;
    if (rest == 2) {
        const unsigned a = kDecode[in[i]], b = kDecode[in[i + 1]];
        // A non-canonical text leaves set bits that no byte holds.
        if (((a | b) & 0xc0) || (b & 0x0f)) return std::nullopt;
        *o++ = static_cast<unsigned char>((a << 2) | (b >> 4));
    } else if (rest == 3) {
        const unsigned a = kDecode[in[i]], b = kDecode[in[i + 1]], c = kDecode[in[i + 2]];
        if (((a | b | c) & 0xc0) || (c & 0x03)) return std::nullopt;
        const unsigned v = (a << 12) | (b << 6) | c;
        *o++ = static_cast<unsigned char>(v >> 10);
        *o++ = static_cast<unsigned char>(v >> 2);
    }
    return qsizetype(o - reinterpret_cast<unsigned char*>(out));
}

std::optional<QByteArray> Base64URL::decodeIfCanonical(QByteArrayView text) {
    try {
        return decode(text);
    } catch (const GatewayCryptoError&) {
        return std::nullopt;
    }
}

QByteArray Base64URL::decode(QByteArrayView text, PlainBlocks* plain) {
    QByteArray out(text.size() / 4 * 3 + 2, Qt::Uninitialized);
    const auto size = decodeInto(text, out.data(), plain);
    if (!size) throw GatewayCryptoError(GatewayCryptoError::Kind::invalidEncoding);
    out.resize(*size);
    return out;
}

QByteArray Base64URL::decode(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() > 0x7f) throw GatewayCryptoError(GatewayCryptoError::Kind::invalidEncoding);
    }
    return decode(QByteArrayView(text.toLatin1()));
}

}  // namespace tessiv
