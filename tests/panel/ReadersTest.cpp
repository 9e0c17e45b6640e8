/*
 * Pins down how PanelObjectReader turns loosely typed JSON members into integers, times, flags,
 * texts and lists, and which inputs it refuses. Most tests walk a table: objectWith() wraps a JSON
 * fragment as the member "v", a reader method is called on it, and failureOf() turns a decoding
 * error into its description, so that success and failure compare as strings. Lenient methods
 * answer bad input with an empty result, while required ones throw. An empty fragment stands for
 * an absent member, which is tested apart from JSON null.
 */
#include "panel/PanelObjectReader.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>

using tessiv::JsonValue;
using tessiv::PanelDecodingError;
using tessiv::PanelFlagVariant;
using tessiv::PanelObjectReader;

namespace {

JsonValue parsed(std::string_view json) {
    return JsonValue::parse(json);
}

// An object {"v": <json>} read through the keyed reader; an empty text means
// a missing member.
PanelObjectReader objectWith(const std::string& json) {
    // The fragment goes in as it stands, so a row of 42 makes a number and a row of "42" with its
    // quotes makes a string.
    return PanelObjectReader(parsed(json.empty() ? std::string("{}") : "{\"v\":" + json + "}"));
}

// The description of the decoding failure, or "" when the read succeeded.
template <typename Read>
std::string failureOf(Read read) {
    // Another type of exception passes through and fails the test, so it cannot be mistaken for a
    // refused value.
    try {
        read();
    } catch (const PanelDecodingError& error) {
        return error.description();
    }
    return {};
}

}  // namespace

TEST(readers, LenientIntegerTable) {
    const qint64 max = std::numeric_limits<qint64>::max();
    const qint64 min = std::numeric_limits<qint64>::min();
    // A JSON number counts by its value, so 42.0, 1.2e1 and 120e-1 are whole and accepted while
    // 42.5 is not. A string may hold only an optional sign and ASCII digits, which is why "42.0"
    // and "1e3" fail in quotes. The range is exact: 9.223372036854775807e18 is the largest qint64
    // and 9.223372036854775808e18 is refused, though a double rounds both to the same number.
    const std::vector<std::pair<std::string, std::optional<qint64>>> rows = {
        {"42", 42},
        {"\"42\"", 42},
        {"\"+42\"", 42},
        {"\"-7\"", -7},
        {"42.0", 42},
        {"12", 12},
        {"12.0", 12},
        {"1.2e1", 12},
        {"1e2", 100},
        {"120e-1", 12},
        {"-0.0", 0},
        {"\"007\"", 7},
        {"\"-0\"", 0},
        {"\"9223372036854775807\"", max},
        {"\"-9223372036854775808\"", min},
        {"9223372036854775807", max},
        {"-9223372036854775808", min},
        {"9.223372036854775807e18", max},
        {"42.5", std::nullopt},
        {"1e-1", std::nullopt},
        {"9223372036854775808", std::nullopt},
        {"9.223372036854775808e18", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"\"9223372036854775808\"", std::nullopt},
        {"\"-9223372036854775809\"", std::nullopt},
        {"\"42.0\"", std::nullopt},
        {"\"5.0\"", std::nullopt},
        {"\"4 2\"", std::nullopt},
        {"\" 5\"", std::nullopt},
        {"\"5 \"", std::nullopt},
        {"\"\"", std::nullopt},
        {"\"+\"", std::nullopt},
        {"\"-\"", std::nullopt},
        {"\"1e3\"", std::nullopt},
        {"\"\xd9\xa1\"", std::nullopt},  // ARABIC-INDIC DIGIT ONE
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"[]", std::nullopt},
        {"{}", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [json, expected] : rows) {
        SCOPED_TRACE(json.empty() ? "missing" : json);
        EXPECT_EQ(objectWith(json).integer("v"), expected);
    }
}

TEST(readers, RequiredNonnegativeIntegerTable) {
    // Each row gives the JSON, the value and the failure text, empty for success. Being an integer
    // is checked before the sign: "-5" in quotes parses and is then refused as negative, while
    // "abc", null, 1.5 and a missing member fail as no integer.
    const std::vector<std::tuple<std::string, qint64, std::string>> rows = {
        {"\"0\"", 0, ""},
        {"0", 0, ""},
        {"\"1024\"", 1024, ""},
        {"-1", 0, "Expected a nonnegative integer."},
        {"\"-5\"", 0, "Expected a nonnegative integer."},
        {"\"abc\"", 0, "Expected an integer."},
        {"null", 0, "Expected an integer."},
        {"1.5", 0, "Expected an integer."},
        {"", 0, "Expected an integer."},
    };
    for (const auto& [json, expected, failure] : rows) {
        SCOPED_TRACE(json.empty() ? "missing" : json);
        const auto reader = objectWith(json);
        // failureOf() drops the value, so a successful row is read a second time below. In failing
        // rows the expected 0 is not used.
        EXPECT_EQ(failureOf([&] { reader.requiredNonnegativeInteger("v"); }), failure);
        if (failure.empty()) {
            EXPECT_EQ(reader.requiredNonnegativeInteger("v"), expected);
        }
    }
    // Written out by hand because failureOf() keeps only the description, and here the error must
    // also name the member it came from.
    try {
        objectWith("null").requiredInteger("v");
        FAIL() << "null read as an integer";
    } catch (const PanelDecodingError& error) {
        EXPECT_EQ(error.key(), "v");
    }
}

TEST(readers, TimestampTable) {
    // Only positive seconds make a time: 1 is accepted, while 0 and negative numbers mean no date,
    // the same as null or unreadable text.
    const std::vector<std::pair<std::string, std::optional<qint64>>> rows = {
        {"1", 1},
        {"\"1700000000\"", 1'700'000'000},
        {"1700000000", 1'700'000'000},
        {"0", std::nullopt},
        {"-1", std::nullopt},
        {"-5", std::nullopt},
        {"null", std::nullopt},
        {"\"\"", std::nullopt},
        {"\"abc\"", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [json, seconds] : rows) {
        SCOPED_TRACE(json.empty() ? "missing" : json);
        const auto time = objectWith(json).timestamp("v");
        // An assertion that stops the test, because the lines below dereference both values on the
        // strength of it.
        ASSERT_EQ(time.has_value(), seconds.has_value());
        if (seconds) {
            EXPECT_EQ(time->toSecsSinceEpoch(), *seconds);
            // Equal seconds would not reveal a value in local time, so the time specification is
            // checked as well.
            EXPECT_EQ(time->timeSpec(), Qt::UTC);
        }
    }
}

TEST(readers, FlagVariantTable) {
    using V = PanelFlagVariant;
    // The letters follow the order of the four flag() variants called in the loop. The last
    // variant throws where others give nothing, so it needs its own failure column.
    struct Row {
        std::string json;
        std::optional<bool> a, b, c;
        bool dFails;
        std::optional<bool> d;
    };
    // The variants part ways on numbers other than 0 and 1. For 3, oneMeansYes says false,
    // nonZeroMeansYes says true, strictZeroOne gives nothing and requiredZeroOne throws. For null,
    // text or a fraction, oneMeansYes still says false, while the two optional ones give nothing.
    const std::vector<Row> rows = {
        {"true", true, true, true, false, true},
        {"false", false, false, false, false, false},
        {"1", true, true, true, false, true},
        {"\"1\"", true, true, true, false, true},
        {"0", false, false, false, false, false},
        {"\"0\"", false, false, false, false, false},
        {"\"2\"", false, true, std::nullopt, true, std::nullopt},
        {"3", false, true, std::nullopt, true, std::nullopt},
        {"-1", false, true, std::nullopt, true, std::nullopt},
        {"null", false, std::nullopt, std::nullopt, true, std::nullopt},
        {"\"yes\"", false, std::nullopt, std::nullopt, true, std::nullopt},
        {"1.5", false, std::nullopt, std::nullopt, true, std::nullopt},
        {"", false, std::nullopt, std::nullopt, true, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json.empty() ? "missing" : row.json);
        const auto reader = objectWith(row.json);
        EXPECT_EQ(reader.flag("v", V::oneMeansYes), row.a);
        EXPECT_EQ(reader.flag("v", V::nonZeroMeansYes), row.b);
        EXPECT_EQ(reader.flag("v", V::strictZeroOne), row.c);
        // The caller's message has to come back unchanged as the description of the error.
        const auto failure =
            failureOf([&] { reader.flag("v", V::requiredZeroOne, "Expected the message author flag."); });
        EXPECT_EQ(failure, row.dFails ? "Expected the message author flag." : "");
        if (!row.dFails) {
            EXPECT_EQ(reader.flag("v", V::requiredZeroOne), row.d);
        }
    }
}

TEST(readers, TextRules) {
    struct Row {
        std::string json;
        std::optional<QString> required;  // nothing: fails
        bool optionalFails;
        std::optional<QString> optional;
        std::optional<QString> lenient;
    };
    const QString padded = QStringLiteral(" a b ");
    // Text is returned with its spaces, and an empty string is a value, not an absence. Null and a
    // missing member are fine for the optional reader but fail the required one. A wrong type such
    // as 5 fails both, and only the lenient reader turns it into nothing.
    const std::vector<Row> rows = {
        {"\" a b \"", padded, false, padded, padded},
        {"\"\"", QString(), false, QString(), QString()},
        {"null", std::nullopt, false, std::nullopt, std::nullopt},
        {"", std::nullopt, false, std::nullopt, std::nullopt},
        {"5", std::nullopt, true, std::nullopt, std::nullopt},
        {"[\"a\"]", std::nullopt, true, std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json.empty() ? "missing" : row.json);
        const auto reader = objectWith(row.json);
        EXPECT_EQ(failureOf([&] { reader.requiredText("v"); }).empty(), row.required.has_value());
        if (row.required) {
            EXPECT_EQ(reader.requiredText("v"), *row.required);
        }
        EXPECT_EQ(failureOf([&] { reader.optionalText("v"); }).empty(), !row.optionalFails);
        if (!row.optionalFails) {
            EXPECT_EQ(reader.optionalText("v"), row.optional);
        }
        EXPECT_EQ(reader.lenientText("v"), row.lenient);
    }
}

TEST(readers, ListRules) {
    // Throws on a bad element, which leaves it to the list method whether the caller sees an error
    // or an empty list.
    const auto asInteger = [](const JsonValue& element) {
        const auto value = tessiv::panelInteger(element);
        if (!value) throw PanelDecodingError({}, "Expected an integer.");
        return *value;
    };
    EXPECT_EQ(objectWith("[1,\"2\",3.0]").requiredList("v", asInteger), (QList<qint64>{1, 2, 3}));
    EXPECT_EQ(objectWith("[]").requiredList("v", asInteger), QList<qint64>{});
    // One bad element spoils the whole list: [1,"x",3] gives an error or an empty list, never 1
    // and 3. A lone string is not taken as a list of one.
    for (const std::string json : {"[1,\"x\",3]", "null", "", "{}", "\"1\""}) {
        SCOPED_TRACE(json.empty() ? "missing" : json);
        EXPECT_FALSE(failureOf([&] { objectWith(json).requiredList("v", asInteger); }).empty());
        EXPECT_TRUE(objectWith(json).defaultedList("v", asInteger).isEmpty());
    }
    EXPECT_EQ(objectWith("[\"a\",\"b\"]").defaultedTextList("v"), (QStringList{"a", "b"}));
    EXPECT_TRUE(objectWith("[\"a\",5]").defaultedTextList("v").isEmpty());
}

// A list read from its text, one element tree at a time, decodes and fails
// exactly as the same list read from the whole tree.
TEST(readers, ListFromTextMatchesListFromTree) {
    const auto asInteger = [](const JsonValue& element) {
        const auto value = tessiv::panelInteger(element);
        if (!value) throw PanelDecodingError({}, "Expected an integer.");
        return *value;
    };
    // Pairs the values with the failure text so one comparison covers both. `values` is assigned
    // only when decodeList() returns, so after a failure it is empty and holds no partial result.
    const auto decoded = [&](const auto& data) -> std::pair<QList<qint64>, std::string> {
        QList<qint64> values;
        const std::string failure = failureOf([&] { values = PanelObjectReader::decodeList(data, asInteger); });
        return {values, failure};
    };
    struct Row {
        std::string json;
        QList<qint64> values;
        std::string failure;
    };
    const std::vector<Row> rows = {
        {"[1,\"2\",3.0,1.2e1,-9223372036854775808]", {1, 2, 3, 12, std::numeric_limits<qint64>::min()}, ""},
        {"[]", {}, ""},
        {" [ \"-7\" ] ", {-7}, ""},
        {"[1,\"x\",3]", {}, "Expected an integer."},
        {"[9223372036854775808]", {}, "Expected an integer."},
        {"[[1]]", {}, "Expected an integer."},
        {"null", {}, "Expected a list."},
        {"{\"0\":1}", {}, "Expected a list."},
        {"\"[1]\"", {}, "Expected a list."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.json);
        // Comparing the two routes alone would miss a mistake they share, so the text route is
        // also held against the fixed expectations.
        const auto fromText = decoded(tessiv::JsonText::parse(std::string_view(row.json)));
        EXPECT_EQ(fromText, decoded(parsed(row.json)));
        EXPECT_EQ(fromText.first, row.values);
        EXPECT_EQ(fromText.second, row.failure);
    }
}

TEST(readers, NonObjectFails) {
    // The constructor itself refuses these, including a string whose content looks like an object.
    for (const std::string json : {"[]", "null", "\"{}\"", "1"}) {
        SCOPED_TRACE(json);
        EXPECT_FALSE(failureOf([&] { PanelObjectReader reader(parsed(json)); }).empty());
    }
}
