#include "service/JsonValue.h"

#include "QtPrinters.h"

#include <QByteArray>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using tessiv::JsonParseError;
using tessiv::JsonValue;

TEST(JsonValue, TellsIntegersFromFractionsAndKeepsNumberText) {
    const auto value = JsonValue::parse(std::string_view(
        R"({"a":1,"b":1.0,"c":-0,"d":123456789012345678901234567890123.45678,"e":1e3,"f":99999999999999999999,"g":true})"));
    ASSERT_TRUE(value.isObject());
    EXPECT_TRUE(value.find("a")->isInteger());
    EXPECT_EQ(value.find("a")->toInt64(), 1);
    EXPECT_TRUE(value.find("b")->isFraction());
    EXPECT_EQ(value.find("b")->toInt64(), std::nullopt);
    EXPECT_EQ(value.find("b")->numberText(), "1.0");
    EXPECT_EQ(value.find("d")->numberText(), "123456789012345678901234567890123.45678");
    EXPECT_TRUE(value.find("e")->isFraction());
    EXPECT_TRUE(value.find("f")->isInteger());
    EXPECT_EQ(value.find("f")->numberText(), "99999999999999999999");
    EXPECT_EQ(value.find("f")->toInt64(), std::nullopt);
    EXPECT_EQ(value.find("f")->toUInt64(), std::nullopt);
    EXPECT_EQ(value.find("g")->toInt64(), std::nullopt);
    EXPECT_EQ(value.find("g")->toBool(), true);
}

TEST(JsonValue, KeepsRepeatedMembersAndFlagsThem) {
    const auto value = JsonValue::parse(std::string_view(R"({"a":1,"b":{"x":1,"x":2},"c":[{"y":1}]})"));
    EXPECT_FALSE(value.hasDuplicateMembers());
    EXPECT_TRUE(value.containsDuplicateMembers());
    EXPECT_TRUE(value.find("b")->hasDuplicateMembers());
    EXPECT_EQ(value.find("b")->members().size(), 2u);
    EXPECT_EQ(value.find("b")->find("x")->toInt64(), 1);
    EXPECT_FALSE(value.find("c")->containsDuplicateMembers());
}

TEST(JsonValue, RefusesWhatIsNotJson) {
    const std::vector<std::string> rows = {
        "",
        "{",
        "{\"a\":1} x",
        "{\"a\":\"\xff\"}",          // invalid UTF-8
        std::string("{\"a\":\"\0\"}", 9),  // raw NUL in a string
        "[1e999]",                   // out of range
        "{'a':1}",
        "[1,]",
        "NaN",
        std::string(300, '[') + std::string(300, ']'),  // too deep
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.substr(0, 40));
        EXPECT_THROW(JsonValue::parse(std::string_view(row)), JsonParseError);
    }
}

TEST(JsonValue, AcceptsNestingUpToTheLimit) {
    const std::string deep = std::string(256, '[') + std::string(256, ']');
    EXPECT_NO_THROW(JsonValue::parse(std::string_view(deep)));
}

TEST(JsonValue, SerializesWithOriginalNumbersAndEscapes) {
    const std::string text = R"({"n":1.50,"s":"a/\"b\\\n\u0001é","l":[null,false,-0.0e1]})";
    const auto value = JsonValue::parse(std::string_view(text));
    EXPECT_EQ(value.serialized(), R"({"n":1.50,"s":"a/\"b\\\n\u0001é","l":[null,false,-0.0e1]})");
    EXPECT_EQ(JsonValue::parse(std::string_view(value.serialized())), value);
    EXPECT_EQ(value.find("s")->toQString(), QStringLiteral("a/\"b\\\n\x01é"));
}

TEST(JsonValue, StringEscapesNulAsUnicodeEscape) {
    const auto value = JsonValue::parse(std::string_view(R"(["a\u0000b"])"));
    EXPECT_EQ(value.elements().at(0).stringView()->size(), 3u);
    EXPECT_EQ(value.serialized(), R"(["a\u0000b"])");
}

namespace {

// Texts on the edges of what JSON allows: the reader must agree with
// nlohmann's strict parser on every one of them.
std::vector<std::string> edgeTexts() {
    return {
        "0", "-0", "-", "01", "1.", ".5", "1e", "1e+", "1E-2", "-1.5e300", "1e308", "1e309", "-1e400", "1e-400",
        std::string(400, '9'), "18446744073709551615", "18446744073709551616", "-9223372036854775808",
        "-9223372036854775809", "true", "tru", "nul", "null ", " \t\r\n[ ]", "[1 2]", "{\"a\" 1}", "{\"a\":}", "{,}",
        "{\"a\":1,}", "[\"\\u0000\"]", "[\"\\uD83D\\uDE00\"]", "[\"\\uD83D\"]", "[\"\\uDE00\"]", "[\"\\uD83D\\u0041\"]",
        "[\"\\uZZZZ\"]", "[\"\\x\"]", "[\"\\/\\b\\f\\n\\r\\t\"]", "[\"\xc3\xa9\"]", "[\"\xc0\xaf\"]", "[\"\xe0\x80\xaf\"]",
        "[\"\xed\xa0\x80\"]", "[\"\xf4\x90\x80\x80\"]", "[\"\xf0\x9f\x98\x80\"]", "[\"\xe2\x82\"]", "\xef\xbb\xbf[1]",
        "\xef\xbb[1]", "[1]\xef\xbb\xbf", "\"tab\there\"", "\"abcdefghijklmnopqrstuvwxyz0123456789\"",
        "\"abcdefgh\\\"ijklmnop\"", "{\"a\":[{\"b\":{}}],\"c\":\"\xe6\x96\x87\"}", "[1,[2,[3,[4]]]]", "{}x", "",
    };
}

bool treeReaderAccepts(const std::string& text) {
    try {
        JsonValue::parse(std::string_view(text));
        return true;
    } catch (const JsonParseError&) {
        return false;
    }
}

bool viewReaderAccepts(const std::string& text) {
    try {
        tessiv::JsonObjectView::parse(std::string_view(text));
        return true;
    } catch (const JsonParseError&) {
        return false;
    }
}

}  // namespace

TEST(JsonValue, AcceptsExactlyWhatAStrictParserAccepts) {
    for (const std::string& text : edgeTexts()) {
        SCOPED_TRACE(text.substr(0, 40));
        const bool accepted = nlohmann::json::accept(text);
        const bool parsed = treeReaderAccepts(text);
        EXPECT_EQ(parsed, accepted);
        EXPECT_EQ(viewReaderAccepts(text), accepted);
        if (accepted && parsed) {
            // The same values: compared through nlohmann's reading of our text.
            EXPECT_EQ(nlohmann::json::parse(JsonValue::parse(std::string_view(text)).serialized()),
                      nlohmann::json::parse(text));
        }
    }
}

// A long string with one byte that needs attention at each position in turn
// (the reader passes plain runs many bytes at a time): both readers stop at
// it exactly as a strict parser does.
TEST(JsonObjectView, SeesEverySpecialByteOfALongString) {
    const std::vector<std::string> specials = {"\"", "\\n", "\\u00e9", "\xc3\xa9", "\x01", "\x1f", "\x7f",
                                               "\xff", "\\", "\xe2\x82", " "};
    for (size_t at = 0; at < 200; ++at) {
        for (const std::string& special : specials) {
            std::string value(200, 'A');
            value.replace(at, 1, special);
            const std::string text = "{\"ct\":\"" + value + "\",\"v\":1}";
            SCOPED_TRACE(testing::Message() << "byte " << at << ": " << QByteArray::fromStdString(special).toHex().toStdString());
            const bool accepted = nlohmann::json::accept(text);
            try {
                const auto view = tessiv::JsonObjectView::parse(std::string_view(text));
                ASSERT_TRUE(accepted);
                ASSERT_NE(view.find("ct"), nullptr);
                EXPECT_EQ(view.find("ct")->text, nlohmann::json::parse(text)["ct"].get<std::string>());
            } catch (const JsonParseError&) {
                EXPECT_FALSE(accepted);
            }
            EXPECT_EQ(treeReaderAccepts(text), accepted);
        }
    }
}

TEST(JsonObjectView, ReadsTopLevelMembersAsViewsIntoTheText) {
    const std::string text = R"( {"s":"plain text","e":"a\n\u00e9","n":-12,"f":1.5,"o":{"x":[1,{"y":2}]},"a":[],)"
                             R"("t":true,"z":null,"s":"again"} )";
    const auto view = tessiv::JsonObjectView::parse(std::string_view(text));
    ASSERT_TRUE(view.isObject());
    EXPECT_TRUE(view.hasDuplicateMembers());
    ASSERT_EQ(view.members().size(), 9u);
    const auto* s = view.find("s");
    ASSERT_TRUE(s && s->isString());
    EXPECT_EQ(s->text, "plain text");
    // Unescaped text is not copied.
    EXPECT_GE(s->text.data(), text.data());
    EXPECT_LT(s->text.data(), text.data() + text.size());
    EXPECT_EQ(view.find("e")->text, "a\n\xc3\xa9");
    EXPECT_EQ(view.find("n")->toInt64(), -12);
    EXPECT_EQ(view.find("f")->type, JsonValue::Type::Fraction);
    EXPECT_EQ(view.find("f")->toInt64(), std::nullopt);
    EXPECT_EQ(view.find("o")->type, JsonValue::Type::Object);
    EXPECT_EQ(view.find("a")->type, JsonValue::Type::Array);
    EXPECT_EQ(view.find("t")->type, JsonValue::Type::Bool);
    EXPECT_TRUE(view.find("t")->boolean);
    EXPECT_EQ(view.find("z")->type, JsonValue::Type::Null);
    EXPECT_EQ(view.members().back().text, "again");
    EXPECT_EQ(view.find("missing"), nullptr);

    const auto array = tessiv::JsonObjectView::parse(std::string_view("[1,2]"));
    EXPECT_FALSE(array.isObject());
    EXPECT_TRUE(array.members().empty());
}

TEST(JsonObjectView, ChecksNestedValuesAndDepthLikeTheTreeReader) {
    const std::vector<std::string> rows = {
        R"({"a":{"b":[1,]}})",
        "{\"a\":[\"\xff\"]}",
        "{\"a\":" + std::string(256, '[') + std::string(256, ']') + "}",  // 257 levels
        R"({"a":1e999})",
        R"({"a":1} {})",
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.substr(0, 40));
        EXPECT_THROW(tessiv::JsonObjectView::parse(std::string_view(row)), JsonParseError);
        EXPECT_THROW(JsonValue::parse(std::string_view(row)), JsonParseError);
    }
    const std::string deepest = "{\"a\":" + std::string(255, '[') + std::string(255, ']') + "}";
    EXPECT_NO_THROW(tessiv::JsonObjectView::parse(std::string_view(deepest)));
    EXPECT_NO_THROW(JsonValue::parse(std::string_view(deepest)));
}
