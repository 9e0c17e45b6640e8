/*
 * Decides which YAML 1.1 type a scalar's text has and converts it to a native value. Small
 * matchers check a text against one grammar each; resolvePlain tries them in a fixed order to name
 * a tag, and integer and floatingPoint use the same matchers as a gate before they parse. A tag is
 * settled by shape alone, so a text can be tagged integer and still have no value, as
 * 99999999999999999999 does because it exceeds 64 bits. Nothing here keeps state between calls,
 * and bad input gives none or false.
 */
#include "engine/YamlResolver.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace tessiv {

namespace {

// The shorthand "!!" expands to this prefix, so "!!int" arrives as "tag:yaml.org,2002:int".
constexpr std::string_view kTagPrefix = "tag:yaml.org,2002:";

// Compares ASCII directly because std::isdigit is undefined for negative char values, which UTF-8
// bytes can be.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isIn(std::string_view text, std::initializer_list<std::string_view> words) {
    for (const auto word : words) {
        if (text == word) return true;
    }
    return false;
}

// A small left-to-right matcher for the fixed YAML 1.1 grammars, so that no
// regular expression engine runs for every scalar of a 2 MiB document.
class Cursor {
public:
    explicit Cursor(std::string_view text) : m_text(text) {}
    bool atEnd() const { return m_pos == m_text.size(); }
    std::size_t position() const { return m_pos; }
    // The cursor never backtracks by itself across several takes; a caller that tries one form and
    // then another saves position() and returns to it here.
    void reset(std::size_t position) { m_pos = position; }
    bool take(char c) {
        if (!atEnd() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }
    // Takes one sign at most, so in "+-1" the minus is left over and the match fails later.
    bool takeSign() { return take('+') || take('-'); }
    template <typename Predicate>
    std::size_t takeWhile(Predicate predicate) {
        // The count may be 0, which is no failure here; callers that need at least one character
        // check it.
        const std::size_t start = m_pos;
        while (!atEnd() && predicate(m_text[m_pos])) ++m_pos;
        return m_pos - start;
    }
    bool takeDigit() {
        if (!atEnd() && isDigit(m_text[m_pos])) {
            ++m_pos;
            return true;
        }
        return false;
    }
    // (:[0-5]?[0-9])+
    bool takeSexagesimalGroups() {
        // The two-digit form is tried first. In ":75" the 7 cannot start a pair, so it is taken as
        // a one-digit group and the 5 is left for the caller's atEnd() check to reject.
        std::size_t groups = 0;
        while (true) {
            const std::size_t start = m_pos;
            if (!take(':')) break;
            if (!atEnd() && m_text[m_pos] >= '0' && m_text[m_pos] <= '5' && m_pos + 1 < m_text.size() &&
                isDigit(m_text[m_pos + 1])) {
                m_pos += 2;
            } else if (!takeDigit()) {
                // A colon without a digit after it belongs to no group, so it is given back.
                m_pos = start;
                break;
            }
            ++groups;
        }
        return groups > 0;
    }

private:
    std::string_view m_text;
    std::size_t m_pos = 0;
};

bool isDigitOrUnderscore(char c) {
    return isDigit(c) || c == '_';
}

// [-+]?[1-9][0-9_]*(:[0-5]?[0-9])+ optionally followed by \.[0-9_]* when
// `fraction` is set; both the integer and the float form of base 60.
bool matchesSexagesimal(std::string_view text, bool fraction) {
    Cursor c(text);
    c.takeSign();
    // The first group cannot start with 0. A clock time such as "08:30" therefore stays a text,
    // while "8:30" is the integer 510.
    if (c.atEnd() || text[c.position()] < '1' || text[c.position()] > '9') return false;
    c.takeWhile(isDigitOrUnderscore);
    if (!c.takeSexagesimalGroups()) return false;
    if (fraction) {
        // The dot is what separates the two forms: "1:30" is an integer and "1:30." a float, so no
        // text matches both.
        if (!c.take('.')) return false;
        c.takeWhile(isDigitOrUnderscore);
    }
    return c.atEnd();
}

// [-+]?0b[0-1_]+ | [-+]?0[0-7_]+ | [-+]?(0|[1-9][0-9_]*) | [-+]?0x[0-9a-fA-F_]+
// The digits (underscores removed) and their base; none when the text is no
// integer of these forms.
std::optional<std::pair<std::string, int>> integerDigits(std::string_view text) {
    Cursor c(text);
    c.takeSign();
    const std::string_view body = text.substr(c.position());
    if (body.empty()) return std::nullopt;
    // Drops underscores and checks every other character. A part made only of underscores passes
    // with an empty result, which integer() has to reject.
    auto digitsOf = [](std::string_view part, auto isValid) -> std::optional<std::string> {
        if (part.empty()) return std::nullopt;
        std::string digits;
        for (const char ch : part) {
            if (ch == '_') continue;
            if (!isValid(ch)) return std::nullopt;
            digits.push_back(ch);
        }
        return digits;
    };
    // The size check keeps a bare "0b" out of this branch; it then fails as octal because of the
    // b.
    if (body.size() > 2 && body[0] == '0' && body[1] == 'b') {
        const auto d = digitsOf(body.substr(2), [](char ch) { return ch == '0' || ch == '1'; });
        return d ? std::optional(std::pair(*d, 2)) : std::nullopt;
    }
    if (body.size() > 2 && body[0] == '0' && body[1] == 'x') {
        const auto d = digitsOf(body.substr(2), [](char ch) {
            return isDigit(ch) || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
        });
        return d ? std::optional(std::pair(*d, 16)) : std::nullopt;
    }
    // Must come before the octal branch, which would see no digits after the 0 and report none.
    if (body == "0") return std::pair(std::string("0"), 10);
    // A leading 0 means octal in YAML 1.1: "010" gives the digits "10" in base 8, the value 8, and
    // "08" is no integer at all.
    if (body[0] == '0') {
        const auto d = digitsOf(body.substr(1), [](char ch) { return ch >= '0' && ch <= '7'; });
        return d ? std::optional(std::pair(*d, 8)) : std::nullopt;
    }
    if (body[0] >= '1' && body[0] <= '9') {
        const auto d = digitsOf(body, isDigit);
        return d ? std::optional(std::pair(*d, 10)) : std::nullopt;
    }
    return std::nullopt;
}

// [-+]?[0-9][0-9_]*\.[0-9_]*([eE][-+][0-9]+)? | [-+]?\.[0-9_]+([eE][-+][0-9]+)?
bool matchesDecimalFloat(std::string_view text) {
    Cursor c(text);
    c.takeSign();
    const std::size_t whole = c.takeWhile(isDigitOrUnderscore);
    // A leading underscore is consumed by the loop above but is not allowed, so the first
    // character of the whole part is checked afterwards.
    if (whole > 0 && text[c.position() - whole] == '_') return false;
    // The dot is required, so "1e5" is no float here.
    if (!c.take('.')) return false;
    const std::size_t fraction = c.takeWhile(isDigitOrUnderscore);
    if (whole == 0 && fraction == 0) return false;
    if (c.take('e') || c.take('E')) {
        // The exponent needs a sign: "1.5e+3" matches, "1.5e3" does not and stays a text.
        if (!c.takeSign()) return false;
        if (c.takeWhile(isDigit) == 0) return false;
    }
    return c.atEnd();
}

bool isInfinity(std::string_view text) {
    // Only this function's copy of the view is shortened. isNaN has no such step, as NaN takes no
    // sign.
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
    return isIn(text, {".inf", ".Inf", ".INF"});
}

bool isNaN(std::string_view text) {
    return isIn(text, {".nan", ".NaN", ".NAN"});
}

// Sum of base-60 groups, the first group of any length.
template <typename Number>
std::optional<Number> sexagesimal(std::string_view text, Number (*parse)(std::string_view, bool&)) {
    // The sign is set aside and applied to the finished total, because the part parsers see bare
    // digits. "-1:30:15" runs 1, 90, 5415 and returns -5415.
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    Number total = 0;
    bool ok = true;
    std::size_t start = 0;
    while (ok) {
        const std::size_t colon = text.find(':', start);
        const std::string_view part = text.substr(start, colon == std::string_view::npos ? colon : colon - start);
        const Number value = parse(part, ok);
        if (!ok) return std::nullopt;
        if constexpr (std::is_integral_v<Number>) {
            // Both steps are checked, since the first group may be of any length and signed
            // overflow would be undefined. A magnitude above the int64 maximum gives none, even
            // with a minus.
            if (__builtin_mul_overflow(total, Number(60), &total) || __builtin_add_overflow(total, value, &total)) {
                return std::nullopt;
            }
        } else {
            // Only the last part can carry a fraction: "1:30.5" is 1 * 60 + 30.5, or 90.5.
            total = total * 60 + value;
        }
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    return negative ? -total : total;
}

// std::from_chars stops at an underscore, so "1_000" has to become "1000" first.
std::string withoutUnderscores(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        if (c != '_') result.push_back(c);
    }
    return result;
}

std::int64_t parseInt64Part(std::string_view part, bool& ok) {
    const std::string digits = withoutUnderscores(part);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Partial parses count as failures: from_chars must consume all digits, and a value beyond 64
    // bits sets an error.
    ok = !digits.empty() && error == std::errc() && end == digits.data() + digits.size();
    return value;
}

double parseDoublePart(std::string_view part, bool& ok) {
    const std::string digits = withoutUnderscores(part);
    double value = 0;
    // from_chars ignores the locale, so the decimal point is always a dot. It reports values out
    // of range, so "1.0e+999" ends as none and not as infinity.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    ok = !digits.empty() && error == std::errc() && end == digits.data() + digits.size();
    return value;
}

// [0-9]{4}-[0-9]{2}-[0-9]{2}, or the long form with a time and zone.
bool matchesTimestamp(std::string_view text) {
    Cursor c(text);
    // Counts the whole run of digits before judging it, so three digits fail a 1 to 2 limit
    // instead of matching in part. On failure the cursor goes back to the start of the run.
    auto digits = [&c](std::size_t min, std::size_t max) {
        const std::size_t start = c.position();
        const std::size_t n = c.takeWhile(isDigit);
        if (n < min || n > max) {
            c.reset(start);
            return false;
        }
        return true;
    };
    if (!digits(4, 4) || !c.take('-')) return false;
    const std::size_t afterYear = c.position();
    // The date alone needs two-digit months and days. Only the shape is checked, so "2001-99-99"
    // matches too.
    if (digits(2, 2) && c.take('-') && digits(2, 2) && c.atEnd()) return true;
    // The attempt above may have consumed part of the text, so the long form, which also allows
    // one-digit months and days, starts again after the year.
    c.reset(afterYear);
    if (!digits(1, 2) || !c.take('-') || !digits(1, 2)) return false;
    if (!c.take('T') && !c.take('t')) {
        if (c.takeWhile([](char ch) { return ch == ' ' || ch == '\t'; }) == 0) return false;
    }
    if (!digits(1, 2) || !c.take(':') || !digits(2, 2) || !c.take(':') || !digits(2, 2)) return false;
    if (c.take('.')) c.takeWhile(isDigit);
    if (c.atEnd()) return true;
    // The zone may follow after blanks, as in "2001-12-14 21:59:43.10 -5".
    c.takeWhile([](char ch) { return ch == ' ' || ch == '\t'; });
    if (c.take('Z')) return c.atEnd();
    if (!c.takeSign() || !digits(1, 2)) return false;
    // Minutes in the zone are optional, but a colon must be followed by exactly two digits: "-5"
    // and "+05:30" match, "+5:3" does not.
    if (c.take(':') && !digits(2, 2)) return false;
    return c.atEnd();
}

}  // namespace

bool YamlResolver::isNull(std::string_view text) {
    return isIn(text, {"", "~", "null", "Null", "NULL"});
}

std::optional<bool> YamlResolver::boolean(std::string_view text) {
    // The one-letter forms y and n stay texts, as in common YAML 1.1 readers:
    // node and group names such as "N" are far likelier than such flags.
    if (isIn(text, {"yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"})) return true;
    if (isIn(text, {"no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"})) return false;
    // None means the text is no Boolean, which is different from a held false.
    return std::nullopt;
}

std::optional<std::int64_t> YamlResolver::integer(std::string_view text) {
    // Base 60 goes first because integerDigits knows no colon and would report none.
    if (matchesSexagesimal(text, false)) return sexagesimal<std::int64_t>(text, parseInt64Part);
    const auto digits = integerDigits(text);
    // Digits are empty for texts such as "0_", which have the shape of an integer but no value.
    if (!digits || digits->first.empty()) return std::nullopt;
    // Parse the magnitude unsigned so that the most negative value still fits.
    std::uint64_t magnitude = 0;
    const auto& [number, base] = *digits;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), magnitude, base);
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    // A match implies at least one character, so text[0] exists.
    const bool negative = text[0] == '-';
    constexpr auto maxPositive = std::uint64_t(std::numeric_limits<std::int64_t>::max());
    if (!negative) {
        if (magnitude > maxPositive) return std::nullopt;
        return std::int64_t(magnitude);
    }
    if (magnitude > maxPositive + 1) return std::nullopt;
    // The magnitude 2^63 does not fit a positive int64, so the minimum is returned directly
    // instead of being negated.
    return magnitude == maxPositive + 1 ? std::numeric_limits<std::int64_t>::min() : -std::int64_t(magnitude);
}

std::optional<double> YamlResolver::floatingPoint(std::string_view text) {
    if (isNaN(text)) return std::numeric_limits<double>::quiet_NaN();
    if (isInfinity(text)) {
        return text[0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (matchesSexagesimal(text, true)) return sexagesimal<double>(text, parseDoublePart);
    if (matchesDecimalFloat(text)) {
        bool ok = false;
        std::string_view body = text;
        const bool negative = !body.empty() && body[0] == '-';
        // from_chars accepts no plus sign, so the sign is removed here and applied below; negating
        // also keeps the sign of "-0.0".
        if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
        const double value = parseDoublePart(body, ok);
        if (!ok) return std::nullopt;
        return negative ? -value : value;
    }
    // An explicit !!float may also hold an integer notation.
    if (const auto whole = integer(text)) return double(*whole);
    return std::nullopt;
}

bool YamlResolver::isTimestamp(std::string_view text) {
    return matchesTimestamp(text);
}

YamlTag YamlResolver::resolvePlain(std::string_view text) {
    // An empty plain scalar, as after "key:", is null. The check also guards text[0] below.
    if (text.empty()) return YamlTag::null;
    // Most scalars are words: settle them by their first character.
    const char first = text[0];
    // Only leads to quick answers: a word such as "no" leaves the switch and is still tested as a
    // Boolean.
    switch (first) {
        case '~':
        case 'n':
        case 'N':
            if (isNull(text)) return YamlTag::null;
            break;
        case '<':
            if (text == "<<") return YamlTag::merge;
            return YamlTag::text;
        default:
            break;
    }
    // Tests whether a value is present, not whether it is true, so "no" is tagged Boolean as well.
    if (boolean(text)) return YamlTag::boolean;
    // Every remaining form starts with a digit, a sign or a dot, so ordinary words skip the
    // matchers below.
    if (!(isDigit(first) || first == '+' || first == '-' || first == '.')) return YamlTag::text;
    if (integerDigits(text) || matchesSexagesimal(text, false)) return YamlTag::integer;
    if (matchesDecimalFloat(text) || matchesSexagesimal(text, true) || isInfinity(text) || isNaN(text)) {
        return YamlTag::floatingPoint;
    }
    if (matchesTimestamp(text)) return YamlTag::timestamp;
    return YamlTag::text;
}

// Looks at the tag name only, not at the scalar's text. "!!int abc" is tagged integer, and
// integer() then finds no value.
YamlTag YamlResolver::explicitScalarTag(std::string_view tagName) {
    if (tagName == "!") return YamlTag::text;
    if (!tagName.starts_with(kTagPrefix)) return YamlTag::other;
    const std::string_view name = tagName.substr(kTagPrefix.size());
    // The size must equal the number of entries: a larger one would add blank pairs that match an
    // empty name as null.
    static constexpr std::array<std::pair<std::string_view, YamlTag>, 8> known{{
        {"str", YamlTag::text},
        {"null", YamlTag::null},
        {"bool", YamlTag::boolean},
        {"int", YamlTag::integer},
        {"float", YamlTag::floatingPoint},
        {"timestamp", YamlTag::timestamp},
        {"binary", YamlTag::binary},
        {"merge", YamlTag::merge},
    }};
    for (const auto& [known_name, tag] : known) {
        if (name == known_name) return tag;
    }
    return YamlTag::other;
}

YamlTag YamlResolver::explicitCollectionTag(std::string_view tagName, YamlTag kindTag) {
    if (tagName == "!") return kindTag;
    // The tag must fit the node's kind: a mapping tagged as seq becomes other, as does any
    // collection tag besides these two.
    if (kindTag == YamlTag::mapping && tagName == "tag:yaml.org,2002:map") return kindTag;
    if (kindTag == YamlTag::sequence && tagName == "tag:yaml.org,2002:seq") return kindTag;
    return YamlTag::other;
}

}  // namespace tessiv
