#include "service/JsonValue.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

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
