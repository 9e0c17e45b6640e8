/*
 * Reads JSON text in one forward pass into a full tree, a view of the top object's members, or the
 * checked text of one value. The parse functions run a JsonReader over the caller's bytes: its
 * cursor m_p advances while read() builds nodes and skip() checks the same grammar without keeping
 * them. Both rely on members(), elements(), string() and number(), and a syntax error ends the
 * pass by exception. JsonText keeps text that was already checked and starts a fresh reader over
 * it when its content is asked for. Trees keep their content in shared immutable nodes, which
 * serialize() and the comparison walk recursively.
 */
#include "service/JsonValue.h"

#include "service/PlainBlocks.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <unordered_set>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessiv {

// The repeat flag is worked out once, in object(), and stored beside the list, so copies that
// share the node share the answer too.
struct JsonValue::ObjectNode {
    Members members;
    bool duplicates = false;
};

namespace {

// elements() and members() return references, so they need something with static lifetime to refer
// to when the value is of another type. Callers can then loop without testing the type first.
const JsonValue::Array kNoElements;
const JsonValue::Members kNoMembers;

// Decides by spelling, not by value: "100" is an integer, while "1e2" and "100.0" are fractions
// although they denote the same number.
bool isFractionText(std::string_view text) {
    return text.find_first_of(".eE") != std::string_view::npos;
}

// The whole text as a number of that type; nothing when it does not fit.
template <typename Number>
std::optional<Number> wholeNumber(const std::string& text) {
    Number value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops without an error at the first character it cannot use, so "12x" would give
    // 12; comparing the end pointer makes such a text fail. Overflow is reported through the error
    // code.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Where a run of string bytes that need no attention ends (a quotation
// mark, backslash, control character or non-ASCII byte, or the last bytes
// too few for a vector): long Base64URL members are passed 64 or 32 bytes at
// a time.
#if defined(__x86_64__)
__attribute__((target("avx512f,avx512bw"))) const char* plainRunWide(const char* p, const char* end) {
    const __m512i quote = _mm512_set1_epi8('"');
    const __m512i backslash = _mm512_set1_epi8('\\');
    const __m512i space = _mm512_set1_epi8(0x20);
    for (; end - p >= 64; p += 64) {
        const __m512i bytes = _mm512_loadu_si512(p);
        // Signed: bytes of 0x80 and above count as below a space.
        const __mmask64 stop = _mm512_cmplt_epi8_mask(bytes, space) | _mm512_cmpeq_epi8_mask(bytes, quote) |
                               _mm512_cmpeq_epi8_mask(bytes, backslash);
        // The lowest set bit belongs to the earliest byte in memory. With a quotation mark at
        // offset 5 and a backslash at offset 9, bits 5 and 9 are set, and the result is p + 5.
        if (stop) return p + __builtin_ctzll(stop);
    }
    // Fewer than 64 bytes are left here, and loading a full vector would read past the end.
    // string() handles the rest in words and single bytes.
    return p;
}

// The same scan as plainRunWide with 32-byte steps. AVX2 has no signed less-than, so the
// comparison is written the other way round, as space greater than the byte.
__attribute__((target("avx2"))) const char* plainRunAvx2(const char* p, const char* end) {
    const __m256i quote = _mm256_set1_epi8('"');
    const __m256i backslash = _mm256_set1_epi8('\\');
    const __m256i space = _mm256_set1_epi8(0x20);
    for (; end - p >= 32; p += 32) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        // Signed: bytes of 0x80 and above count as below a space.
        const __m256i stop = _mm256_or_si256(_mm256_cmpgt_epi8(space, bytes),
                                             _mm256_or_si256(_mm256_cmpeq_epi8(bytes, quote), _mm256_cmpeq_epi8(bytes, backslash)));
        if (const auto mask = unsigned(_mm256_movemask_epi8(stop))) return p + __builtin_ctz(mask);
    }
    return p;
}

const char* plainRun(const char* p, const char* end) {
    // The processor is asked once, on the first call, since this runs for every string. Returning
    // p unchanged at level 0 is still correct: it only leaves more work to the word loop in
    // string().
    static const int level = __builtin_cpu_supports("avx512bw") ? 2 : __builtin_cpu_supports("avx2") ? 1 : 0;
    if (level == 2) return plainRunWide(p, end);
    if (level == 1) return plainRunAvx2(p, end);
    return p;
}
#else
// Without a vector version no byte is passed here, and the eight-byte loop in string() does the
// skipping.
const char* plainRun(const char* p, const char*) {
    return p;
}
#endif

}  // namespace

// A strict reader of RFC 8259 JSON text in UTF-8: one value with optional
// white space around it and an optional byte order mark in front; strings
// hold well-formed UTF-8 and no control characters, \u escapes pair their
// surrogates, and numbers must be finite as doubles. Nesting deeper than the
// limit is refused. Recursion is bounded by that limit.
class JsonReader {
public:
    // Keeps pointers into the text and copies nothing, so the bytes must outlive the reader and
    // every view it hands out.
    JsonReader(std::string_view text, int maxDepth, const PlainBlocks* plain = nullptr)
        : m_begin(text.data()), m_p(text.data()), m_end(text.data() + text.size()), m_maxDepth(maxDepth),
          m_plain(plain) {}

    // A byte order mark is accepted only at the very start. finish() has to come after the value,
    // or a text such as "1 2" would pass as 1.
    JsonValue document() {
        skipByteOrderMark();
        JsonValue value = read(0);
        finish();
        return value;
    }

    // Fills the view from the top-level object. Each member's value is passed exactly once, by the
    // call that suits its type, so checking and recording its extent happen together. A top-level
    // value of another type is still checked in full, but leaves the view without members.
    void objectView(JsonObjectView& view, bool decodeStrings) {
        skipByteOrderMark();
        skipSpace();
        if (m_p < m_end && *m_p == '{') {
            view.m_isObject = true;
            enter(0);
            ++m_p;
            // Each decoded name or string gets its own heap object. Members hold views into these
            // strings, and a short string stored directly in the vector would move, with its
            // bytes, when the vector grows or the view is moved.
            const auto keep = [&view]() -> std::string* {
                return view.m_decoded.emplace_back(std::make_unique<std::string>()).get();
            };
            view.m_members.reserve(8);
            std::unordered_set<std::string_view> seen;
            members([&](std::string_view name) {
                JsonObjectView::Member member;
                member.name = name;
                skipSpace();
                // Taken after the white space and before the value is read, so the text later
                // given to JsonText starts at the value's first byte and ends at its last.
                const char* start = m_p;
                std::size_t size = 0;
                if (m_p < m_end && *m_p == '"') {
                    member.type = JsonValue::Type::String;
                    if (decodeStrings) {
                        member.text = string(keep);
                    } else {
                        // Without storage the literal is only checked. The returned view is
                        // dropped because it would still contain raw escapes; the member's `text`
                        // stays empty.
                        string([]() -> std::string* { return nullptr; });
                    }
                } else if (m_p < m_end && (*m_p == '-' || (*m_p >= '0' && *m_p <= '9'))) {
                    member.text = number();
                    member.type = isFractionText(member.text) ? JsonValue::Type::Fraction : JsonValue::Type::Integer;
                } else if (m_p < m_end && (*m_p == '{' || *m_p == '[')) {
                    member.type = *m_p == '{' ? JsonValue::Type::Object : JsonValue::Type::Array;
                    // Depth 1 because the top-level object already encloses this value. The result
                    // is the number of direct elements or members, which becomes the JsonText's
                    // size.
                    size = skip(1);
                } else {
                    // What remains is true, false, null or an error, so read() builds no large
                    // tree here. null has no boolean, and the member then keeps false.
                    const JsonValue literal = read(1);
                    member.type = literal.type();
                    member.boolean = literal.toBool().value_or(false);
                }
                // The stored limit is the full one. The value passed the check at depth 1 and is
                // later read again from depth 0, so that second reading cannot run into the
                // nesting limit.
                member.value = JsonText(std::string_view(start, size_t(m_p - start)), member.type, size, m_maxDepth);
                // A few members are compared in turn; a set only for many.
                if (view.m_members.size() < 16) {
                    for (const JsonObjectView::Member& earlier : view.m_members) {
                        if (earlier.name == member.name) view.m_duplicates = true;
                    }
                } else {
                    // True only for the 17th member: the set is then filled with the 16 names
                    // before it, and from there on it is never empty. The views in it stay valid,
                    // as names lie in the document or in m_decoded.
                    if (seen.empty()) {
                        for (const JsonObjectView::Member& earlier : view.m_members) seen.insert(earlier.name);
                    }
                    if (!seen.insert(member.name).second) view.m_duplicates = true;
                }
                view.m_members.push_back(member);
            }, keep);
        } else {
            skip(0);
        }
        finish();
    }

    // The one value of a whole text, checked, as a view.
    JsonText checkedText() {
        skipByteOrderMark();
        skipSpace();
        const char* start = m_p;
        JsonValue::Type type = JsonValue::Type::Null;
        if (m_p < m_end) {
            switch (*m_p) {
            case '{': type = JsonValue::Type::Object; break;
            case '[': type = JsonValue::Type::Array; break;
            case '"': type = JsonValue::Type::String; break;
            case 't':
            case 'f': type = JsonValue::Type::Bool; break;
            case 'n': break;
            default: type = JsonValue::Type::Integer; break;
            }
        }
        const std::size_t size = skip(0);
        const std::string_view text(start, size_t(m_p - start));
        // An integer and a fraction start alike, so they can be told apart only once the number's
        // whole extent is known.
        if (type == JsonValue::Type::Integer && isFractionText(text)) type = JsonValue::Type::Fraction;
        finish();
        return JsonText(text, type, size, m_maxDepth);
    }

    // The elements of the array the text holds, each built and handed on in turn.
    void eachElement(const std::function<void(const JsonValue&)>& visit) {
        skipSpace();
        if (m_p >= m_end || *m_p != '[') return;
        enter(0);
        ++m_p;
        elements([&] { visit(read(1)); });
        finish();
    }

private:
    // The offset counts from the start of the text, byte order mark included, and points to where
    // the cursor stands. Code that wants a useful position must therefore fail before moving on.
    [[noreturn]] void fail(const char* what) const {
        throw JsonParseError("JSON syntax error at byte " + std::to_string(m_p - m_begin) + ": " + what);
    }

    void skipByteOrderMark() {
        if (m_end - m_p >= 3 && std::memcmp(m_p, "\xEF\xBB\xBF", 3) == 0) m_p += 3;
    }

    void skipSpace() {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t')) ++m_p;
    }

    // Every public entry ends here once a value has been read; it is what turns leftover text into
    // an error.
    void finish() {
        skipSpace();
        if (m_p != m_end) fail("unexpected text after the value");
    }

    void expect(char c, const char* what) {
        skipSpace();
        if (m_p >= m_end || *m_p != c) fail(what);
        ++m_p;
    }

    // Called before a container's opening bracket is passed, with the number of containers around
    // it. With a limit of 1, "[1]" is accepted at depth 0, while the inner array of "[[1]]" is
    // refused at depth 1.
    void enter(int depth) const {
        if (depth >= m_maxDepth) throw JsonParseError("JSON nesting is too deep");
    }

    // The members of an object whose '{' was read: `onMember(name)` with the
    // reader at the member's value, which it must read.
    template <typename OnMember, typename Storage>
    void members(OnMember&& onMember, Storage&& names) {
        skipSpace();
        // An empty object is accepted only here. After a comma the loop demands another name, so
        // {"a":1,} is refused.
        if (m_p < m_end && *m_p == '}') {
            ++m_p;
            return;
        }
        for (;;) {
            skipSpace();
            if (m_p >= m_end || *m_p != '"') fail("expected a member name");
            const std::string_view name = string(names);
            expect(':', "expected ':'");
            onMember(name);
            skipSpace();
            if (m_p < m_end && *m_p == ',') {
                ++m_p;
                continue;
            }
            expect('}', "expected ',' or '}'");
            return;
        }
    }

    template <typename OnElement>
    void elements(OnElement&& onElement) {
        skipSpace();
        if (m_p < m_end && *m_p == ']') {
            ++m_p;
            return;
        }
        for (;;) {
            onElement();
            skipSpace();
            if (m_p < m_end && *m_p == ',') {
                ++m_p;
                continue;
            }
            expect(']', "expected ',' or ']'");
            return;
        }
    }

    // One value, built; `depth` containers enclose it.
    JsonValue read(int depth) {
        skipSpace();
        if (m_p >= m_end) fail("expected a value");
        switch (*m_p) {
        case '{': {
            enter(depth);
            ++m_p;
            JsonValue::Members list;
            std::string scratch;
            // The name is copied before the nested read() runs, as a braced list is evaluated from
            // left to right. The view may point into `scratch`, which the next escaped name
            // replaces.
            members([&](std::string_view name) { list.push_back({std::string(name), read(depth + 1)}); },
                    [&scratch]() -> std::string* { return &(scratch = std::string()); });
            return JsonValue::object(std::move(list));
        }
        case '[': {
            enter(depth);
            ++m_p;
            JsonValue::Array list;
            elements([&] { list.push_back(read(depth + 1)); });
            return JsonValue::array(std::move(list));
        }
        case '"': {
            std::string scratch;
            // Tells whether the result lies in `scratch` or in the document. A string without
            // escapes is copied straight from the text, a decoded one is moved.
            bool decoded = false;
            const std::string_view text = string([&]() -> std::string* {
                decoded = true;
                return &scratch;
            });
            return JsonValue::string(decoded ? std::move(scratch) : std::string(text));
        }
        case 't': literal("true"); return JsonValue::boolean(true);
        case 'f': literal("false"); return JsonValue::boolean(false);
        case 'n': literal("null"); return JsonValue();
        default: {
            const std::string_view text = number();
            // An integer is kept as its value's decimal text: "-0" reads as "0".
            return JsonValue::number(text == "-0" ? std::string("0") : std::string(text));
        }
        }
    }

    // One value, checked but not kept; the number of its elements or
    // members, 0 for other types.
    std::size_t skip(int depth) {
        skipSpace();
        if (m_p >= m_end) fail("expected a value");
        std::size_t count = 0;
        const auto nowhere = []() -> std::string* { return nullptr; };
        switch (*m_p) {
        case '{':
            enter(depth);
            ++m_p;
            members(
                [&](std::string_view) {
                    skip(depth + 1);
                    ++count;
                },
                nowhere);
            return count;
        case '[':
            enter(depth);
            ++m_p;
            elements([&] {
                skip(depth + 1);
                ++count;
            });
            return count;
        case '"': string(nowhere); return 0;
        case 't': literal("true"); return 0;
        case 'f': literal("false"); return 0;
        case 'n': literal("null"); return 0;
        default: number(); return 0;
        }
    }

    // Compares the length first, so a text cut short as "tru" is not read beyond its end. Letters
    // that follow, as in "truex", are caught by whoever reads on after the value.
    void literal(std::string_view word) {
        if (size_t(m_end - m_p) < word.size() || std::memcmp(m_p, word.data(), word.size()) != 0) fail("invalid literal");
        m_p += word.size();
    }

    // The number's text; it must be finite as a double.
    std::string_view number() {
        const char* start = m_p;
        if (m_p < m_end && *m_p == '-') ++m_p;
        if (m_p >= m_end || *m_p < '0' || *m_p > '9') fail("invalid number");
        // A leading zero stands alone. In "012" the number ends after the 0, and the digits that
        // follow are then refused as unexpected text.
        if (*m_p == '0') {
            ++m_p;
        } else {
            while (m_p < m_end && *m_p >= '0' && *m_p <= '9') ++m_p;
        }
        bool integral = true;
        if (m_p < m_end && *m_p == '.') {
            integral = false;
            ++m_p;
            if (m_p >= m_end || *m_p < '0' || *m_p > '9') fail("invalid number");
            while (m_p < m_end && *m_p >= '0' && *m_p <= '9') ++m_p;
        }
        if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
            integral = false;
            ++m_p;
            if (m_p < m_end && (*m_p == '+' || *m_p == '-')) ++m_p;
            if (m_p >= m_end || *m_p < '0' || *m_p > '9') fail("invalid number");
            while (m_p < m_end && *m_p >= '0' && *m_p <= '9') ++m_p;
        }
        const std::string_view text(start, size_t(m_p - start));
        if (integral) {
            // Whole numbers that fit 64 bits are exact; larger ones are read as doubles.
            std::int64_t signedValue = 0;
            std::uint64_t unsignedValue = 0;
            const char* last = text.data() + text.size();
            // A minus sign needs the signed type, otherwise the unsigned one gives the wider
            // range: 18446744073709551615 is accepted here, while 18446744073709551616 goes on to
            // the check as a double.
            if (text.front() == '-' ? std::from_chars(text.data(), last, signedValue).ec == std::errc()
                                    : std::from_chars(text.data(), last, unsignedValue).ec == std::errc()) {
                return text;
            }
        }
        // A fixed "C" locale keeps '.' as the decimal point whatever locale the process has set.
        // It is created once and kept for the life of the process.
        static const locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
        // strtod_l needs a terminating zero, which a view into the document does not have. The
        // conversion serves only to refuse infinities: "1e400" fails, while "1e-400" becomes a
        // tiny or zero value and passes.
        const std::string copy(text);
        if (!std::isfinite(::strtod_l(copy.c_str(), nullptr, c))) fail("number out of range");
        return text;
    }

    static int hexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Reads exactly four hexadecimal digits, highest first, so "20AC" gives 0x20AC. The cursor
    // moves only after all four are good. The result may be half of a surrogate pair; string()
    // sorts that out.
    unsigned escapedUnit() {
        if (m_end - m_p < 4) fail("invalid \\u escape");
        unsigned unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexDigit(m_p[i]);
            if (digit < 0) fail("invalid \\u escape");
            unit = unit << 4 | unsigned(digit);
        }
        m_p += 4;
        return unit;
    }

    // Expects a code point up to 0x10FFFF that is not a surrogate, which string() ensures before
    // calling. As an example, 0x20AC falls in the third range and becomes E2 82 AC.
    static void appendUtf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out.push_back(char(code));
        } else if (code < 0x800) {
            out.push_back(char(0xC0 | code >> 6));
            out.push_back(char(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(char(0xE0 | code >> 12));
            out.push_back(char(0x80 | (code >> 6 & 0x3F)));
            out.push_back(char(0x80 | (code & 0x3F)));
        } else {
            out.push_back(char(0xF0 | code >> 18));
            out.push_back(char(0x80 | (code >> 12 & 0x3F)));
            out.push_back(char(0x80 | (code >> 6 & 0x3F)));
            out.push_back(char(0x80 | (code & 0x3F)));
        }
    }

    // Bytes of one well-formed UTF-8 sequence starting at m_p (a lead byte of 0x80 or more).
    void multiByte() {
        // Beyond the end it yields 0, which lies outside every range tested below, so a sequence
        // cut off by the end of the text fails without a separate length check.
        const auto byte = [this](ptrdiff_t i) { return m_p + i < m_end ? static_cast<unsigned char>(m_p[i]) : 0u; };
        const unsigned lead = byte(0);
        unsigned low = 0x80, high = 0xBF;
        int length = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            // The second byte's range is narrowed for four lead bytes: E0 and F0 would otherwise
            // allow overlong forms, ED the surrogates U+D800 to U+DFFF, and F4 values above
            // U+10FFFF. C0, C1 and F5 onwards are refused as leads altogether.
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            fail("invalid UTF-8");
        }
        const unsigned second = byte(1);
        if (second < low || second > high) fail("invalid UTF-8");
        for (int i = 2; i < length; ++i) {
            const unsigned next = byte(i);
            if (next < 0x80 || next > 0xBF) fail("invalid UTF-8");
        }
        // Moved only once the whole sequence is good, so an error names the offset of its lead
        // byte.
        m_p += length;
    }

    // Eight bytes that need no attention inside a string: no quotation
    // mark, backslash, control character or non-ASCII byte.
    static bool plainWord(const char* at) {
        std::uint64_t word;
        std::memcpy(&word, at, 8);
        constexpr std::uint64_t ones = 0x0101010101010101ULL;
        constexpr std::uint64_t highs = 0x8080808080808080ULL;
        // Subtracting 1 from a zero byte borrows and sets its high bit. A borrow can mark a
        // neighbouring byte as well, but only when a real zero lies below it, so zero or non-zero
        // is still the right answer.
        const auto hasZero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
        // The same trick with 0x20: a byte of 0x1F becomes 0xFF and is marked, 0x20 becomes 0 and
        // is not. XOR with a repeated character turns the search for that character into a search
        // for zero.
        const std::uint64_t control = (word - ones * 0x20) & ~word & highs;
        return !(control | hasZero(word ^ (ones * '"')) | hasZero(word ^ (ones * '\\')) | (word & highs));
    }

    // A string literal at m_p ('"'): a view into the text, or, when it holds
    // escapes, its bytes decoded into the empty string `storage()` points to.
    // Storage that gives no string only checks the literal: the view is then
    // of no use when it held escapes.
    template <typename Storage>
    std::string_view string(Storage&& storage) {
        ++m_p;
        const char* start = m_p;
        std::string* out = nullptr;
        bool escaped = false;
        std::string nothing;
        const char* copiedUpTo = start;
        for (;;) {
            const char* limit = m_end;
            if (m_plain) {
                // Over the blocks that need no attention; a marked one is read
                // to its end (or one wide step, which ends most short strings)
                // before the next are looked up.
                const qsizetype at = m_plain->plainUntil(m_p - m_begin, m_plainCursor);
                m_p = m_begin + at;
                if (at < m_plain->covered) {
                    const qsizetype blockEnd = (at / PlainBlocks::kBlockSize + 1) * PlainBlocks::kBlockSize;
                    // Scanning stops at the end of the marked block, or 64 bytes on if that is
                    // later, and never beyond the text. The next turn can then jump over plain
                    // blocks again. Past the covered part, the limit remains the end of the text.
                    limit = m_begin + std::min<qsizetype>(m_end - m_begin, std::max(blockEnd, at + 64));
                }
            }
            m_p = plainRun(m_p, limit);
            while (limit - m_p >= 8 && plainWord(m_p)) m_p += 8;
            // The fast scans may also stop for lack of bytes, so a stop does not mean that a
            // special byte was found. The byte at m_p is therefore classified singly below, and a
            // plain one is just passed.
            if (m_p >= m_end) fail("unterminated string");
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') break;
            if (c < 0x20) fail("control character in a string");
            if (c >= 0x80) {
                multiByte();
                continue;
            }
            if (c != '\\') {
                ++m_p;
                continue;
            }
            // Storage is asked for once, at the first escape. Asking again would, with the storage
            // objectView() uses, start a new string and lose what was decoded so far.
            if (!escaped) {
                escaped = true;
                out = storage();
            }
            // Checking only: the decoded bytes go to a short scratch emptied each time.
            if (!out) {
                nothing.clear();
            } else {
                out->append(copiedUpTo, m_p);
            }
            std::string& sink = out ? *out : nothing;
            ++m_p;
            if (m_p >= m_end) fail("unterminated string");
            const char e = *m_p++;
            switch (e) {
            case '"': sink.push_back('"'); break;
            case '\\': sink.push_back('\\'); break;
            case '/': sink.push_back('/'); break;
            case 'b': sink.push_back('\b'); break;
            case 'f': sink.push_back('\f'); break;
            case 'n': sink.push_back('\n'); break;
            case 'r': sink.push_back('\r'); break;
            case 't': sink.push_back('\t'); break;
            case 'u': {
                unsigned code = escapedUnit();
                // A low surrogate on its own has no meaning, and one that belongs to a pair is
                // consumed together with its high half below, so meeting it here is an error.
                if (code >= 0xDC00 && code <= 0xDFFF) fail("a low surrogate must follow a high one");
                if (code >= 0xD800 && code <= 0xDBFF) {
                    if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u') fail("a high surrogate must be followed by a low one");
                    m_p += 2;
                    const unsigned low = escapedUnit();
                    if (low < 0xDC00 || low > 0xDFFF) fail("a high surrogate must be followed by a low one");
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUtf8(sink, code);
                break;
            }
            default: fail("invalid escape");
            }
            // The next plain stretch starts after the escape; the escape's own characters must not
            // be copied.
            copiedUpTo = m_p;
        }
        const char* stop = m_p;
        ++m_p;  // the closing quotation mark
        // Reached without escapes, or when only checking. In the second case the view may hold raw
        // escapes and callers ignore it.
        if (!out) return std::string_view(start, size_t(stop - start));
        out->append(copiedUpTo, stop);
        return *out;
    }

    const char* m_begin;
    const char* m_p;
    const char* m_end;
    int m_maxDepth;
    const PlainBlocks* m_plain = nullptr;
    qsizetype m_plainCursor = 0;
};

namespace {

// Copies bytes of 0x80 and above unchanged, so UTF-8 passes through as it is. The test for
// controls uses the unsigned byte because a signed char would make those bytes negative and count
// them as below 0x20.
void appendQuoted(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out.push_back(kHex[byte >> 4]);
                out.push_back(kHex[byte & 0xf]);
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
}

// Each optional is dereferenced without a test because the case label has already fixed the type
// that fills it. Members are written in stored order, repeats included.
void serialize(const JsonValue& value, std::string& out) {
    switch (value.type()) {
    case JsonValue::Type::Null: out += "null"; break;
    case JsonValue::Type::Bool: out += *value.toBool() ? "true" : "false"; break;
    case JsonValue::Type::Integer:
    case JsonValue::Type::Fraction: out += *value.numberText(); break;
    case JsonValue::Type::String: appendQuoted(out, *value.stringView()); break;
    case JsonValue::Type::Array: {
        out.push_back('[');
        bool first = true;
        for (const auto& element : value.elements()) {
            if (!first) out.push_back(',');
            first = false;
            serialize(element, out);
        }
        out.push_back(']');
        break;
    }
    case JsonValue::Type::Object: {
        out.push_back('{');
        bool first = true;
        for (const auto& member : value.members()) {
            if (!first) out.push_back(',');
            first = false;
            appendQuoted(out, member.name);
            out.push_back(':');
            serialize(member.value, out);
        }
        out.push_back('}');
        break;
    }
    }
}

}  // namespace

std::string JsonValue::quoted(std::string_view utf8) {
    std::string out;
    // Room for the two quotation marks; the string grows further only if something has to be
    // escaped.
    out.reserve(utf8.size() + 2);
    appendQuoted(out, utf8);
    return out;
}

JsonValue JsonValue::parse(std::string_view utf8, int maxDepth) {
    return JsonReader(utf8, maxDepth).document();
}

JsonObjectView JsonObjectView::parse(std::string_view utf8, int maxDepth, const PlainBlocks* plain) {
    JsonObjectView view;
    JsonReader(utf8, maxDepth, plain).objectView(view, true);
    return view;
}

JsonObjectView JsonObjectView::outline(std::string_view utf8, int maxDepth) {
    JsonObjectView view;
    JsonReader(utf8, maxDepth).objectView(view, false);
    return view;
}

JsonText JsonText::parse(std::string_view utf8, int maxDepth) {
    return JsonReader(utf8, maxDepth).checkedText();
}

// Parses the text anew on each call and caches nothing, so a caller that needs the tree more than
// once should keep it.
JsonValue JsonText::value() const {
    return JsonValue::parse(m_text, m_maxDepth);
}

void JsonText::forEachElement(const std::function<void(const JsonValue& element)>& visit) const {
    if (m_type == JsonValue::Type::Array) JsonReader(m_text, m_maxDepth).eachElement(visit);
}

// Searches in document order, so with repeated names the first one wins; hasDuplicateMembers()
// tells whether there were more. The pointer refers to the view's own list and is valid only as
// long as that list is.
const JsonObjectView::Member* JsonObjectView::find(std::string_view name) const {
    for (const Member& member : m_members) {
        if (member.name == name) return &member;
    }
    return nullptr;
}

// The text is a view without a terminating zero, so it is read by its bounds. "1.0" and "1e3" give
// nothing, being fractions by spelling.
std::optional<std::int64_t> JsonObjectView::Member::toInt64() const {
    if (type != JsonValue::Type::Integer) return std::nullopt;
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return number;
}

JsonValue JsonValue::boolean(bool value) {
    JsonValue v;
    v.m_type = Type::Bool;
    v.m_bool = value;
    return v;
}

// Stores the text without checking it, and serialized() writes it out as it is, so the caller must
// pass a valid JSON number.
JsonValue JsonValue::number(std::string text) {
    JsonValue v;
    v.m_type = isFractionText(text) ? Type::Fraction : Type::Integer;
    v.m_text = std::make_shared<const std::string>(std::move(text));
    return v;
}

JsonValue JsonValue::string(std::string utf8) {
    JsonValue v;
    v.m_type = Type::String;
    v.m_text = std::make_shared<const std::string>(std::move(utf8));
    return v;
}

JsonValue JsonValue::array(Array elements) {
    JsonValue v;
    v.m_type = Type::Array;
    v.m_array = std::make_shared<const Array>(std::move(elements));
    return v;
}

JsonValue JsonValue::object(Members members) {
    auto node = std::make_shared<ObjectNode>();
    std::unordered_set<std::string_view> seen;
    seen.reserve(members.size());
    for (const auto& member : members) {
        // The set holds views of the names, which saves copying them. This has to run before the
        // list is moved into the node, as `members` is empty afterwards.
        if (!seen.insert(member.name).second) node->duplicates = true;
    }
    node->members = std::move(members);
    JsonValue v;
    v.m_type = Type::Object;
    v.m_object = std::move(node);
    return v;
}

std::optional<bool> JsonValue::toBool() const {
    if (m_type != Type::Bool) return std::nullopt;
    return m_bool;
}

// A whole number outside the range, such as 9223372036854775808, gives nothing here, though
// toUInt64() can return it.
std::optional<std::int64_t> JsonValue::toInt64() const {
    if (m_type != Type::Integer) return std::nullopt;
    return wholeNumber<std::int64_t>(*m_text);
}

std::optional<std::uint64_t> JsonValue::toUInt64() const {
    if (m_type != Type::Integer || m_text->starts_with('-')) return std::nullopt;
    return wholeNumber<std::uint64_t>(*m_text);
}

std::optional<double> JsonValue::toDouble() const {
    if (!isNumber()) return std::nullopt;
    return std::strtod(m_text->c_str(), nullptr);
}

// The view points into the shared text, so it lasts as long as this value or a copy of it does.
// The same holds for stringView().
std::optional<std::string_view> JsonValue::numberText() const {
    if (!isNumber()) return std::nullopt;
    return std::string_view(*m_text);
}

std::optional<std::string_view> JsonValue::stringView() const {
    if (m_type != Type::String) return std::nullopt;
    return std::string_view(*m_text);
}

std::optional<QString> JsonValue::toQString() const {
    if (m_type != Type::String) return std::nullopt;
    return QString::fromUtf8(m_text->data(), static_cast<qsizetype>(m_text->size()));
}

const JsonValue::Array& JsonValue::elements() const {
    return m_array ? *m_array : kNoElements;
}

const JsonValue::Members& JsonValue::members() const {
    return m_object ? m_object->members : kNoMembers;
}

const JsonValue* JsonValue::find(std::string_view name) const {
    for (const auto& member : members()) {
        if (member.name == name) return &member.value;
    }
    return nullptr;
}

bool JsonValue::hasDuplicateMembers() const {
    return m_object && m_object->duplicates;
}

// Looks at this object first, then goes down depth-first and stops at the first repeat. Both loops
// can run for every type, since the lists of other types are empty.
bool JsonValue::containsDuplicateMembers() const {
    if (hasDuplicateMembers()) return true;
    for (const auto& element : elements()) {
        if (element.containsDuplicateMembers()) return true;
    }
    for (const auto& member : members()) {
        if (member.value.containsDuplicateMembers()) return true;
    }
    return false;
}

std::string JsonValue::serialized() const {
    std::string out;
    serialize(*this, out);
    return out;
}

// Compares as written, not by meaning: 1 and 1.0 differ in type, 1.0 and 1.00 in text. Objects are
// equal only if their members have the same names and values in the same order.
bool operator==(const JsonValue& a, const JsonValue& b) {
    if (a.m_type != b.m_type) return false;
    switch (a.m_type) {
    case JsonValue::Type::Null: return true;
    case JsonValue::Type::Bool: return a.m_bool == b.m_bool;
    case JsonValue::Type::Integer:
    case JsonValue::Type::Fraction:
    case JsonValue::Type::String: return *a.m_text == *b.m_text;
    case JsonValue::Type::Array: return a.elements() == b.elements();
    case JsonValue::Type::Object: {
        const auto& left = a.members();
        const auto& right = b.members();
        if (left.size() != right.size()) return false;
        for (size_t i = 0; i < left.size(); ++i) {
            if (left[i].name != right[i].name || !(left[i].value == right[i].value)) return false;
        }
        return true;
    }
    }
    return false;
}

}  // namespace tessiv
