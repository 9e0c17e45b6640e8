#include "service/Base64URL.h"

#include "service/GatewayCryptoError.h"

#include <array>
#include <atomic>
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

using Path = Base64URL::Path;

Path bestPath() {
#ifdef TESSIV_BASE64_AVX2
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi"))
        return Path::avx512vbmi;
    if (__builtin_cpu_supports("avx2")) return Path::avx2;
#endif
    return Path::scalar;
}

std::atomic<Path>& selectedPath() {
    static std::atomic<Path> path{bestPath()};
    return path;
}

#ifdef TESSIV_BASE64_AVX2
bool hasAvx2() {
    return selectedPath().load(std::memory_order_relaxed) >= Path::avx2;
}

bool hasVbmi() {
    return selectedPath().load(std::memory_order_relaxed) == Path::avx512vbmi;
}

// The AVX2 codec looks characters up by their two nibbles (sixteen-entry
// byte shuffles) instead of comparing them with ranges.
//
// A character is in the alphabet when its low nibble's entry and its high
// nibble's entry share no bit. Each high nibble that holds characters of the
// alphabet has a class bit; the low nibble's entry holds the classes in which
// that low nibble is not a character of the alphabet, and 0x20, the class of
// the high nibbles that hold none (non-ASCII bytes among them).
constexpr char kLowNibbleFaults[16] = {0x25, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21,
                                       0x21, 0x21, 0x23, 0x3b, 0x3b, 0x3a, 0x3b, 0x33};
constexpr char kHighNibbleClass[16] = {0x20, 0x20, 0x01, 0x02, 0x04, 0x08, 0x04, 0x10,
                                       0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20};
// What turns a character into its digit, by its high nibble ('-', digits,
// upper and lower case letters); '_', the one character that differs from its
// row, takes entry 13.
constexpr char kDigitOffsets[16] = {0, 0, 62 - '-', 52 - '0', -'A', -'A', 26 - 'a', 26 - 'a',
                                    0, 0, 0, 0, 0, 63 - '_', 0, 0};
// What turns a digit into its character, by the digit's row: 0 for 26-51,
// 1-10 for 52-61, 11 and 12 for 62 and 63, 13 for 0-25.
constexpr char kCharOffsets[16] = {'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                   '0' - 52, '0' - 52, '0' - 52, '-' - 62, '_' - 63, 'A', 0, 0};

__attribute__((target("avx2"))) __m256i table(const char (&entries)[16]) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(entries)));
}

// The bits that are set in a byte of the result where the text's character is
// outside the alphabet.
__attribute__((target("avx2"))) __m256i faults(__m256i text, __m256i high) {
    const __m256i low = _mm256_and_si256(text, _mm256_set1_epi8(0x0f));
    return _mm256_and_si256(_mm256_shuffle_epi8(table(kLowNibbleFaults), low),
                            _mm256_shuffle_epi8(table(kHighNibbleClass), high));
}

__attribute__((target("avx2"))) __m256i highNibbles(__m256i text) {
    return _mm256_and_si256(_mm256_srli_epi32(text, 4), _mm256_set1_epi8(0x0f));
}

// The digit of each character (meaningless where it is outside the alphabet).
__attribute__((target("avx2"))) __m256i digitsOf(__m256i text, __m256i high) {
    const __m256i underscore = _mm256_and_si256(_mm256_cmpeq_epi8(text, _mm256_set1_epi8('_')), _mm256_set1_epi8(8));
    return _mm256_add_epi8(text, _mm256_shuffle_epi8(table(kDigitOffsets), _mm256_or_si256(high, underscore)));
}

// Four six-bit digits to the 24 bits of their group in each 32-bit word, the
// first byte highest and the word's top byte zero.
__attribute__((target("avx2"))) __m256i groupsOf(__m256i digits) {
    const __m256i pairs = _mm256_maddubs_epi16(digits, _mm256_set1_epi32(0x01400140));
    return _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
}

// Six-bit digits (one per byte) to the URL-safe alphabet.
__attribute__((target("avx2"))) __m256i digitsToText(__m256i digits) {
    __m256i row = _mm256_subs_epu8(digits, _mm256_set1_epi8(51));
    const __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), digits);
    row = _mm256_or_si256(row, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
    return _mm256_add_epi8(digits, _mm256_shuffle_epi8(table(kCharOffsets), row));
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

// `blocks` groups of 24 bytes at `in` (28 readable each) to 32 characters
// each at `out`, last block first (so that `out` may be `in`).
__attribute__((target("avx2"))) void encodeBlocks(const unsigned char* in, char* out, qsizetype blocks) {
    while (blocks > 0) {
        --blocks;
        encodeBlock(in + blocks * 24, out + blocks * 32);
    }
}

__attribute__((target("avx2"))) __m256i load(const unsigned char* in) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
}

// The whole blocks of 32 characters of `n` at `in`: the characters that
// passed, or -1 when one is outside the alphabet.
__attribute__((target("avx2"))) qsizetype alphabetBlocks(const unsigned char* in, qsizetype n) {
    qsizetype i = 0;
    for (; i + 64 <= n; i += 64) {
        const __m256i a = load(in + i), b = load(in + i + 32);
        const __m256i fault = _mm256_or_si256(faults(a, highNibbles(a)), faults(b, highNibbles(b)));
        if (!_mm256_testz_si256(fault, fault)) return -1;
    }
    for (; i + 32 <= n; i += 32) {
        const __m256i a = load(in + i);
        const __m256i fault = faults(a, highNibbles(a));
        if (!_mm256_testz_si256(fault, fault)) return -1;
    }
    return i;
}

// 32 characters at `in` to 24 bytes at `out` (32 writable); false when a
// character is outside the alphabet.
__attribute__((target("avx2"))) bool decodeBlock(const unsigned char* in, unsigned char* out) {
    const __m256i text = load(in);
    const __m256i high = highNibbles(text);
    const __m256i fault = faults(text, high);
    // The three bytes of each word in order, 12 per lane, 24 in all.
    __m256i words = _mm256_shuffle_epi8(groupsOf(digitsOf(text, high)),
                                        _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                                                         2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
    words = _mm256_permutevar8x32_epi32(words, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), words);
    return _mm256_testz_si256(fault, fault);
}

// Blocks of 32 characters at `in` to 24 bytes each at `out`, while the
// decoded size of `n` leaves room for the 32 bytes a block writes: the
// characters decoded, or -1 when one is outside the alphabet.
__attribute__((target("avx2"))) qsizetype decodeBlocks(const unsigned char* in, qsizetype n, unsigned char* out) {
    qsizetype i = 0;
    for (; i + 80 <= n; i += 64, out += 48) {
        // Two blocks before one test: a bad character costs at most one more block.
        const bool first = decodeBlock(in + i, out);
        const bool second = decodeBlock(in + i + 32, out + 24);
        if (!(first & second)) return -1;
    }
    for (; i + 48 <= n; i += 32, out += 24) {
        if (!decodeBlock(in + i, out)) return -1;
    }
    return i;
}

// Whole groups of the text, in blocks of 32 characters: the characters whose
// decoded bytes were all of the alphabet, or -1 at a fault in either text.
__attribute__((target("avx2"))) qsizetype nestedAlphabetBlocks(const unsigned char* in, qsizetype n) {
    qsizetype i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i text = load(in + i);
        const __m256i high = highNibbles(text);
        // Each word's top byte, which holds no decoded byte, becomes 'A'.
        const __m256i inner = _mm256_or_si256(groupsOf(digitsOf(text, high)), _mm256_set1_epi32(0x41000000));
        const __m256i fault = _mm256_or_si256(faults(text, high), faults(inner, highNibbles(inner)));
        if (!_mm256_testz_si256(fault, fault)) return -1;
    }
    return i;
}

// The same with 64-byte vectors and byte permutes (AVX-512 VBMI): one table
// lookup translates and checks 64 characters, one permute packs the bytes.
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

// The nested check of the AVX2 code above with 64-byte vectors.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) qsizetype nestedAlphabetWideBlocks(const unsigned char* in,
                                                                                        qsizetype n) {
    const __m512i lowDigits = _mm512_loadu_si512(kAsciiDigits.data());
    const __m512i highDigits = _mm512_loadu_si512(kAsciiDigits.data() + 64);
    qsizetype i = 0;
    for (; i + 64 <= n; i += 64) {
        const __m512i text = _mm512_loadu_si512(in + i);
        const __m512i digits = _mm512_permutex2var_epi8(lowDigits, text, highDigits);
        const __m512i pairs = _mm512_maddubs_epi16(digits, _mm512_set1_epi32(0x01400140));
        const __m512i inner = _mm512_or_si512(_mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00011000)),
                                              _mm512_set1_epi32(0x41000000));
        const __m512i innerDigits = _mm512_permutex2var_epi8(lowDigits, inner, highDigits);
        const __m512i fault = _mm512_or_si512(_mm512_or_si512(text, digits), _mm512_or_si512(inner, innerDigits));
        if (_mm512_movepi8_mask(fault) != 0) return -1;
    }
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
    if (blocks > 0) encodeBlocks(blockIn, blockOut, blocks);
    if (wide > 0) encodeWideBlocks(in, out, wide);
#else
    (void)blockIn;
    (void)blockOut;
#endif
}

}  // namespace

Base64URL::Path Base64URL::path() {
    return selectedPath().load(std::memory_order_relaxed);
}

bool Base64URL::supports(Path path) {
    return path <= bestPath();
}

bool Base64URL::usePath(Path path) {
    if (!supports(path)) return false;
    selectedPath().store(path, std::memory_order_relaxed);
    return true;
}

const char* Base64URL::pathName(Path path) {
    switch (path) {
    case Path::scalar: return "scalar";
    case Path::avx2: return "avx2";
    case Path::avx512vbmi: return "avx512vbmi";
    }
    return "?";
}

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
        i = alphabetBlocks(in, n);
        if (i < 0) return false;
    }
#endif
    // A character outside the alphabet maps to 0xff, above the six bits of a digit.
    unsigned digits = 0;
    for (; i < n; ++i) digits |= kDecode[in[i]];
    return (digits & 0xc0) == 0;
}

bool Base64URL::isCanonical(QByteArrayView text) {
    const qsizetype n = text.size();
    if (n == 0 || n % 4 == 1 || !isAlphabet(text)) return false;
    // The bits of the last character that no byte holds.
    const unsigned last = kDecode[static_cast<unsigned char>(text[n - 1])];
    return n % 4 == 0 || (last & (n % 4 == 2 ? 0x0f : 0x03)) == 0;
}

bool Base64URL::decodesToAlphabet(QByteArrayView text) {
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const qsizetype n = text.size();
    if (n % 4 != 0) return false;
    qsizetype i = 0;
#ifdef TESSIV_BASE64_AVX2
    if (hasVbmi()) i = nestedAlphabetWideBlocks(in, n);
    if (hasAvx2() && i >= 0) {
        const qsizetype checked = nestedAlphabetBlocks(in + i, n - i);
        i = checked < 0 ? -1 : i + checked;
    }
    if (i < 0) return false;
#endif
    std::uint32_t bad = 0;
    unsigned innerDigits = 0;
    for (; i < n; i += 4) {
        const std::uint32_t v = kDecode0[in[i]] | kDecode1[in[i + 1]] | kDecode2[in[i + 2]] | kDecode3[in[i + 3]];
        bad |= v;
        innerDigits |= kDecode[(v >> 16) & 0xff] | kDecode[(v >> 8) & 0xff] | kDecode[v & 0xff];
    }
    return (bad & kBad) == 0 && (innerDigits & 0xc0) == 0;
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
        const qsizetype decoded = decodeBlocks(in + i, n - i, o);
        if (decoded < 0) return std::nullopt;
        i += decoded;
        o += decoded / 32 * 24;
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
