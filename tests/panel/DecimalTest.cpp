/*
 * Checks decimal arithmetic through tables of literal inputs and expected text: parsing,
 * comparing, exact multiplying, conversion to 64-bit integers and the lenient reading of JSON
 * values. Two helpers turn a result into optional text, so that one comparison covers both the
 * digits and a refusal, which shows as an empty optional. The rows share no state and may run in
 * any order; each loop names its row in the trace, so a failure points at its input.
 */
#include "panel/PanelDecimal.h"
#include "panel/PanelDecimalValue.h"
#include "service/JsonValue.h"

#include <gtest/gtest.h>

#include <limits>

using tessiv::JsonValue;
using tessiv::PanelDecimal;
using tessiv::PanelDecimalValue;

namespace {

// Compares by toString(), so each expected text must be in the form it prints: no trailing
// fraction zeros, leading zeros, plus sign or exponent.
std::optional<QString> parsedText(std::string_view text) {
    const auto decimal = PanelDecimal::parse(text);
    return decimal ? std::optional<QString>(decimal->toString()) : std::nullopt;
}

// The text must be valid JSON in itself; a value that is JSON but no acceptable number comes back
// as an empty `number`, not as an exception.
std::optional<QString> lenient(std::string_view json) {
    const auto number = PanelDecimalValue::fromJson(JsonValue::parse(json)).number;
    return number ? std::optional<QString>(number->toString()) : std::nullopt;
}

}  // namespace

TEST(decimal, ParseTable) {
    struct Row {
        std::string_view text;
        std::optional<QString> expected;
    };
    // With 38 nines and .5, rounding carries through every digit and leaves 1 followed by 38
    // zeros. The exponent has a hard end: 1e127 parses and 1e128 doesn't. A value too small, such
    // as 1e-999, is refused too instead of becoming 0.
    const std::vector<Row> rows = {
        {"12", "12"},
        {"-3.50", "-3.5"},
        {"+7.25", "7.25"},
        {"0.001", "0.001"},
        {"000120", "120"},
        {"-0", "0"},
        {"1e3", "1000"},
        {"1.5E-2", "0.015"},
        {"12345678901234567890123456789012345678", "12345678901234567890123456789012345678"},
        // A 39th significant digit rounds half up into the 38.
        {"123456789012345678901234567890123456785", "123456789012345678901234567890123456790"},
        {"99999999999999999999999999999999999999.5", "100000000000000000000000000000000000000"},
        {"1e127", QString("1") + QString(127, '0')},
        {"1e128", std::nullopt},
        {"1e999", std::nullopt},
        {"1e-999", std::nullopt},
        {"1.", std::nullopt},
        {".5", std::nullopt},
        {"1,5", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {" 1", std::nullopt},
        {"2.5%", std::nullopt},
        {"abc", std::nullopt},
        {"1e", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.text));
        EXPECT_EQ(parsedText(row.text), row.expected);
    }
}

TEST(decimal, ValueEqualityAndOrder) {
    // Trailing zeros and the way of writing must not count: 12.50 equals 12.5, and 1.2e1 equals
    // the integer 12.
    EXPECT_EQ(*PanelDecimal::parse("12.50"), *PanelDecimal::parse("12.5"));
    EXPECT_EQ(*PanelDecimal::parse("1.2e1"), PanelDecimal::fromInteger(12));
    // A default-constructed decimal is zero, and zero has no sign.
    EXPECT_EQ(*PanelDecimal::parse("-0.0"), PanelDecimal());
    EXPECT_LT(*PanelDecimal::parse("-2"), *PanelDecimal::parse("-1.5"));
    // Comparing digits without their scale would fail here: 999 is more than 1, yet 0.0999 is less
    // than 0.1.
    EXPECT_LT(*PanelDecimal::parse("0.0999"), *PanelDecimal::parse("0.1"));
    EXPECT_GT(*PanelDecimal::parse("1000"), *PanelDecimal::parse("999.999"));
    EXPECT_LT(*PanelDecimal::parse("-1000"), PanelDecimal());
}

TEST(decimal, MultiplyIsExactOrNothing) {
    struct Row {
        std::string_view a, b;
        std::optional<QString> expected;
    };
    // Parsing rounds a 39th digit, but a product that needs more than 38 is refused. Nineteen
    // nines squared take exactly 38 digits and pass; twenty nines squared take 40 and give
    // nothing.
    const std::vector<Row> rows = {
        {"3", "1.5", "4.5"},
        {"-2", "0.25", "-0.5"},
        {"18446744073709551614", "1", "18446744073709551614"},
        {"99999999999999999999", "99999999999999999999", std::nullopt},  // 40 digits
        {"9999999999999999999", "9999999999999999999", "99999999999999999980000000000000000001"},
        {"0", "123456789", "0"},
        {"1e100", "1e100", std::nullopt},   // exponent out of range
        {"1e-100", "1e-100", std::nullopt},
        {"0.3333333333333333333333333333333333333", "3", "0.9999999999999999999999999999999999999"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.a) + " x " + std::string(row.b));
        // Both factors are dereferenced unchecked, so each must parse by itself; only the product
        // may be empty.
        const auto product = PanelDecimal::multiply(*PanelDecimal::parse(row.a), *PanelDecimal::parse(row.b));
        EXPECT_EQ(product ? std::optional<QString>(product->toString()) : std::nullopt, row.expected);
    }
}

TEST(decimal, FloorAndWholeNumbers) {
    struct Row {
        std::string_view text;
        std::optional<qint64> floor;
        std::optional<qint64> whole;
    };
    // Floor goes towards minus infinity, so -4.5 gives -5, while the whole-number conversion
    // refuses any fraction. The range is judged after flooring: 9223372036854775807.9 still floors
    // to the maximum, but -9223372036854775808.5 would floor to one below the minimum and gives
    // nothing.
    const std::vector<Row> rows = {
        {"4.5", 4, std::nullopt},
        {"-4.5", -5, std::nullopt},
        {"-4", -4, -4},
        {"0.999", 0, std::nullopt},
        {"-0.001", -1, std::nullopt},
        {"9223372036854775807", std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max()},
        {"9223372036854775807.9", std::numeric_limits<qint64>::max(), std::nullopt},
        {"9223372036854775808", std::nullopt, std::nullopt},
        {"-9223372036854775808", std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::min()},
        {"-9223372036854775808.5", std::nullopt, std::nullopt},
        {"1e-50", 0, std::nullopt},
        {"3e5", 300000, 300000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.text));
        const auto decimal = *PanelDecimal::parse(row.text);
        EXPECT_EQ(decimal.floorToInt64(), row.floor);
        EXPECT_EQ(decimal.toInt64(), row.whole);
    }
}

TEST(decimal, LenientDecimalValueTable) {
    struct Row {
        std::string_view json;
        std::optional<QString> expected;
    };
    // A string follows stricter rules than a bare number: -3e2 is read, "1e3" in quotes is not,
    // and "+1" is refused although PanelDecimal::parse takes a plus sign. White space around the
    // digits is dropped; the \n in a raw literal is a JSON escape that becomes a line break only
    // once parsed.
    const std::vector<Row> rows = {
        {"12", "12"},
        {"12.5", "12.5"},
        {"1.0000000000000000000000000000001", "1.0000000000000000000000000000001"},  // lexeme kept
        {"-3e2", "-300"},
        {R"("12.50")", "12.5"},
        {R"(" -3.50 ")", "-3.5"},
        {R"(" 7.25\n")", "7.25"},
        {R"("-0.5")", "-0.5"},
        {R"("+1")", std::nullopt},
        {R"("1.")", std::nullopt},
        {R"(".5")", std::nullopt},
        {R"("1e3")", std::nullopt},
        {R"("1,5")", std::nullopt},
        {R"("1.2.3")", std::nullopt},
        {R"("")", std::nullopt},
        {R"("--1")", std::nullopt},
        {"null", std::nullopt},
        {"true", std::nullopt},
        {"[1]", std::nullopt},
        {"{}", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.json));
        EXPECT_EQ(lenient(row.json), row.expected);
    }
}
