/*
 * Reads the members of a JSON object under fixed rules of strictness. Integers, timestamps and the
 * integer form of flags go through panelInteger, which accepts whole numbers however written and
 * digit texts. Numbers with a fraction or exponent are first rewritten as plain digits, then
 * range-checked by the same parser as texts. The required readers build on the lenient ones and
 * add the exception, so a change to a lenient rule changes both.
 */
#include "panel/PanelObjectReader.h"

#include <QTimeZone>

#include <cstdint>
#include <limits>

namespace tessiv {

namespace {

constexpr std::uint64_t kInt64Magnitude = std::uint64_t{1} << 63;  // |INT64_MIN|

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Digits with an optional sign, checked against the signed 64-bit range.
std::optional<qint64> parseSignedDigits(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Refuses an empty text and a lone sign.
    if (text.empty()) return std::nullopt;
    std::uint64_t magnitude = 0;
    for (char c : text) {
        if (!isDigit(c)) return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so the magnitude cannot pass 2^63. At 922337203685477580 a
        // next digit of 8 gives exactly 2^63 and is let through, while 9 is refused.
        if (magnitude > (kInt64Magnitude - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    // 2^63 is one more than the largest qint64, so it is valid only as the minimum and cannot be
    // reached by negating a positive value.
    if (negative)
        return magnitude == kInt64Magnitude ? std::numeric_limits<qint64>::min() : -static_cast<qint64>(magnitude);
    if (magnitude == kInt64Magnitude) return std::nullopt;
    return static_cast<qint64>(magnitude);
}

// A JSON number written with a fraction or an exponent ("12.0", "1.2e1")
// whose value is exactly a whole number in range. Worked out on the text, so
// no rounding through a double lets a value slip into or out of range.
std::optional<qint64> wholeFromNumberText(std::string_view text) {
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    // The value is held as digits times ten to the exponent: "12.50" becomes 1250 with exponent
    // -2, and "1.2e1" becomes 12 with exponent -1 + 1 = 0.
    std::string digits;
    qint64 exponent = 0;
    std::size_t i = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) digits.push_back(text[i]);
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && isDigit(text[i]); ++i) {
            digits.push_back(text[i]);
            --exponent;
        }
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
        qint64 written = 0;
        for (; i < text.size() && isDigit(text[i]); ++i) {
            // Far beyond any 64-bit value either way; stop counting.
            if (written < 1'000'000) written = written * 10 + (text[i] - '0');
        }
        exponent += negativeExponent ? -written : written;
    }
    // Leftover characters, or no digits at all, make it no number.
    if (i != text.size() || digits.empty()) return std::nullopt;

    const auto firstNonZero = digits.find_first_not_of('0');
    // Zero leaves here whatever its exponent; the loop below relies on a nonzero digit to stop
    // before the string is empty.
    if (firstNonZero == std::string::npos) return 0;
    digits.erase(0, firstNonZero);
    // Moves trailing zeros into the exponent, so that "12.0", read as 120 with exponent -1,
    // becomes 12 with exponent 0 and counts as whole.
    while (digits.back() == '0') {
        digits.pop_back();
        ++exponent;
    }
    if (exponent < 0) return std::nullopt;  // a fractional part remains
    // 2^63 has 19 digits, so a longer result cannot fit. Checking before the append also keeps
    // "1e999999" from building a huge string of zeros.
    if (static_cast<qint64>(digits.size()) + exponent > 19) return std::nullopt;
    digits.append(static_cast<std::size_t>(exponent), '0');
    // 19 digits can still be too many: 9.3e18 passes the length check and is refused here.
    return parseSignedDigits(negative ? "-" + digits : digits);
}

}  // namespace

PanelDecodingError::PanelDecodingError(std::string key, std::string description)
    : m_key(std::move(key)), m_description(std::move(description)) {
    // Joined once and stored, because what() returns a pointer into this string. Without a key the
    // description stands alone.
    m_what = m_key.empty() ? m_description : m_key + ": " + m_description;
}

std::optional<qint64> panelInteger(const JsonValue& value) {
    if (value.isInteger()) return value.toInt64();
    if (value.isFraction()) {
        const auto text = value.numberText();
        return text ? wholeFromNumberText(*text) : std::nullopt;
    }
    // Texts take the plain digit rule only: "12" and "+12" are read, while "12.0" and " 12" are
    // not.
    if (value.isString()) return parseSignedDigits(*value.stringView());
    return std::nullopt;
}

bool panelBoolean(const JsonValue& value) {
    // Stricter than flag(): 0 and 1 are not accepted in place of a Boolean.
    if (!value.isBool()) throw PanelDecodingError({}, "Expected a Boolean.");
    return *value.toBool();
}

PanelObjectReader::PanelObjectReader(const JsonValue& object) : m_object(object) {
    if (!object.isObject()) throw PanelDecodingError({}, "Expected an object.");
}

bool PanelObjectReader::hasValue(std::string_view key) const {
    const JsonValue* value = member(key);
    return value && !value->isNull();
}

std::optional<qint64> PanelObjectReader::integer(std::string_view key) const {
    const JsonValue* value = member(key);
    return value ? panelInteger(*value) : std::nullopt;
}

qint64 PanelObjectReader::requiredInteger(std::string_view key) const {
    const auto value = integer(key);
    if (!value) throw PanelDecodingError(std::string(key), "Expected an integer.");
    return *value;
}

qint64 PanelObjectReader::requiredNonnegativeInteger(std::string_view key) const {
    // A missing or unreadable member fails in requiredInteger first, so the nonnegative message
    // appears only for a real negative number.
    const qint64 value = requiredInteger(key);
    if (value < 0) throw PanelDecodingError(std::string(key), "Expected a nonnegative integer.");
    return value;
}

std::optional<QDateTime> PanelObjectReader::timestamp(std::string_view key) const {
    const auto seconds = integer(key);
    // Zero and negative seconds count as no time, as does 1.5, which is not whole. 60, as number
    // or text, gives one minute past the epoch in UTC.
    if (!seconds || *seconds < 1) return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(*seconds, Qt::UTC);
}

QString PanelObjectReader::requiredText(std::string_view key) const {
    const JsonValue* value = member(key);
    if (!value || !value->isString()) throw PanelDecodingError(std::string(key), "Expected a text.");
    return *value->toQString();
}

std::optional<QString> PanelObjectReader::optionalText(std::string_view key) const {
    const JsonValue* value = member(key);
    if (!value || value->isNull()) return std::nullopt;
    // Only a wrong type fails here; lenientText treats the same case as absent.
    if (!value->isString()) throw PanelDecodingError(std::string(key), "Expected a text.");
    return value->toQString();
}

std::optional<QString> PanelObjectReader::lenientText(std::string_view key) const {
    const JsonValue* value = member(key);
    return value && value->isString() ? value->toQString() : std::nullopt;
}

std::optional<bool> PanelObjectReader::flag(std::string_view key, PanelFlagVariant variant,
                                            std::string_view failure) const {
    const JsonValue* value = member(key);
    // A Boolean settles the flag before the variant is looked at. For the integer 2 the variants
    // differ: false, true, absent and, for the required one, an exception.
    if (value && value->isBool()) return value->toBool();
    const auto number = value ? panelInteger(*value) : std::nullopt;
    switch (variant) {
        case PanelFlagVariant::oneMeansYes:
            // An empty optional does not equal 1, so a missing member gives false here and this
            // variant is never absent.
            return number == 1;
        case PanelFlagVariant::nonZeroMeansYes:
            if (!number) return std::nullopt;
            return *number != 0;
        case PanelFlagVariant::strictZeroOne:
            if (number == 0 || number == 1) return *number == 1;
            return std::nullopt;
        case PanelFlagVariant::requiredZeroOne:
            if (number == 0 || number == 1) return *number == 1;
            // A missing or null member ends here too, since an empty number equals neither 0 nor
            // 1.
            throw PanelDecodingError(std::string(key), std::string(failure));
    }
    return std::nullopt;
}

QStringList PanelObjectReader::defaultedTextList(std::string_view key) const {
    return defaultedList(key, [](const JsonValue& element) {
        // This exception does not reach the caller: defaultedList catches it and returns an empty
        // list, so ["A", 3] gives no texts at all.
        if (!element.isString()) throw PanelDecodingError({}, "Expected a text.");
        return *element.toQString();
    });
}

}  // namespace tessiv
