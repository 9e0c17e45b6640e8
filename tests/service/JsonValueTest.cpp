/*
 * Checks the three JSON readers against fixed expectations, against each other and against
 * nlohmann's strict parser. JsonValue builds a full tree, JsonObjectView lists the top-level
 * members as views into the text, and JsonText checks a text and builds values from it on demand.
 * They must accept the same texts, stop at the same nesting depth and give equal values, so many
 * rows pass through more than one of them. The helpers ending in ReaderAccepts reduce a reader to
 * yes or no for these comparisons.
 */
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
    // The spelling decides, not the value: 1.0 and 1e3 are whole numbers but are written as
    // fractions, so toInt64 gives nothing for 1.0.
    EXPECT_TRUE(value.find("b")->isFraction());
    EXPECT_EQ(value.find("b")->toInt64(), std::nullopt);
    EXPECT_EQ(value.find("b")->numberText(), "1.0");
    EXPECT_EQ(value.find("d")->numberText(), "123456789012345678901234567890123.45678");
    EXPECT_TRUE(value.find("e")->isFraction());
    EXPECT_TRUE(value.find("f")->isInteger());
    EXPECT_EQ(value.find("f")->numberText(), "99999999999999999999");
    // Twenty nines exceed 18,446,744,073,709,551,615, the largest unsigned 64-bit value. The
    // conversions give nothing instead of a wrapped number, and the text stays available.
    EXPECT_EQ(value.find("f")->toInt64(), std::nullopt);
    EXPECT_EQ(value.find("f")->toUInt64(), std::nullopt);
    EXPECT_EQ(value.find("g")->toInt64(), std::nullopt);
    EXPECT_EQ(value.find("g")->toBool(), true);
}

TEST(JsonValue, KeepsRepeatedMembersAndFlagsThem) {
    const auto value = JsonValue::parse(std::string_view(R"({"a":1,"b":{"x":1,"x":2},"c":[{"y":1}]})"));
    // hasDuplicateMembers looks at the object's own names, containsDuplicateMembers at nested
    // values as well. The repeated x inside b therefore shows up in the second check alone.
    EXPECT_FALSE(value.hasDuplicateMembers());
    EXPECT_TRUE(value.containsDuplicateMembers());
    EXPECT_TRUE(value.find("b")->hasDuplicateMembers());
    EXPECT_EQ(value.find("b")->members().size(), 2u);
    // Both members are kept, and find returns the first of them.
    EXPECT_EQ(value.find("b")->find("x")->toInt64(), 1);
    EXPECT_FALSE(value.find("c")->containsDuplicateMembers());
}

TEST(JsonValue, RefusesWhatIsNotJson) {
    // The NUL row passes its length of 9 explicitly, because a string built from the bare literal
    // would end at the NUL.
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
    // 256 levels are the most that is accepted; the rows with 257 elsewhere mark the other side.
    const std::string deep = std::string(256, '[') + std::string(256, ']');
    EXPECT_NO_THROW(JsonValue::parse(std::string_view(deep)));
}

TEST(JsonValue, SerializesWithOriginalNumbersAndEscapes) {
    // In the raw literal the backslashes are part of the JSON. The number spellings 1.50 and
    // -0.0e1 must come out unchanged, the slash and the é stay unescaped, and the control
    // character is written as an escape again.
    const std::string text = R"({"n":1.50,"s":"a/\"b\\\n\u0001é","l":[null,false,-0.0e1]})";
    const auto value = JsonValue::parse(std::string_view(text));
    EXPECT_EQ(value.serialized(), R"({"n":1.50,"s":"a/\"b\\\n\u0001é","l":[null,false,-0.0e1]})");
    EXPECT_EQ(JsonValue::parse(std::string_view(value.serialized())), value);
    EXPECT_EQ(value.find("s")->toQString(), QStringLiteral("a/\"b\\\n\x01é"));
}

TEST(JsonValue, StringEscapesNulAsUnicodeEscape) {
    const auto value = JsonValue::parse(std::string_view(R"(["a\u0000b"])"));
    // Three characters with the NUL in the middle, so the length must not be found by looking for
    // a terminator.
    EXPECT_EQ(value.elements().at(0).stringView()->size(), 3u);
    EXPECT_EQ(value.serialized(), R"(["a\u0000b"])");
}

namespace {

// Texts on the edges of what JSON allows: the reader must agree with
// nlohmann's strict parser on every one of them.
std::vector<std::string> edgeTexts() {
    // Numbers at the limits of the grammar, of 64-bit integers and of doubles come first. Then
    // come broken structure, surrogate pairs whole and halved, malformed UTF-8, and byte order
    // marks before and after the value. No verdict is written beside them, since the test asks
    // nlohmann for it.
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

// Whether `read` takes the text without a parse error.
template <typename Read>
bool acceptedBy(Read read, const std::string& text) {
    // A parse error alone counts as a refusal. Any other exception passes through and fails the
    // test that called.
    try {
        read(std::string_view(text));
        return true;
    } catch (const JsonParseError&) {
        return false;
    }
}

bool treeReaderAccepts(const std::string& text) {
    return acceptedBy([](std::string_view t) { JsonValue::parse(t); }, text);
}

bool viewReaderAccepts(const std::string& text) {
    return acceptedBy([](std::string_view t) { tessiv::JsonObjectView::parse(t); }, text);
}

// An outline does not decode strings, yet it must still refuse bad escapes and bad UTF-8 inside
// them.
bool outlineReaderAccepts(const std::string& text) {
    return acceptedBy([](std::string_view t) { tessiv::JsonObjectView::outline(t); }, text);
}

bool textReaderAccepts(const std::string& text) {
    return acceptedBy([](std::string_view t) { tessiv::JsonText::parse(t); }, text);
}

}  // namespace

TEST(JsonValue, AcceptsExactlyWhatAStrictParserAccepts) {
    for (const std::string& text : edgeTexts()) {
        SCOPED_TRACE(text.substr(0, 40));
        const bool accepted = nlohmann::json::accept(text);
        const bool parsed = treeReaderAccepts(text);
        EXPECT_EQ(parsed, accepted);
        EXPECT_EQ(viewReaderAccepts(text), accepted);
        EXPECT_EQ(outlineReaderAccepts(text), accepted);
        EXPECT_EQ(textReaderAccepts(text), accepted);
        // Both verdicts are needed, because either parse below would throw on a text its parser
        // refuses. A disagreement has already been reported above, and the loop can go on to the
        // next text.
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
    // They differ in effect. The quote ends the string early, and the lone backslash escapes
    // whatever follows, which at position 199 is the closing quote. 0x7f is allowed unescaped
    // while 0x01 and 0x1f are not, and e2 82 is a three-byte character without its last byte.
    const std::vector<std::string> specials = {"\"", "\\n", "\\u00e9", "\xc3\xa9", "\x01", "\x1f", "\x7f",
                                               "\xff", "\\", "\xe2\x82", " "};
    for (size_t at = 0; at < 200; ++at) {
        for (const std::string& special : specials) {
            std::string value(200, 'A');
            // One A gives way to the special bytes, so the other 199 still form plain runs before
            // and after them.
            value.replace(at, 1, special);
            const std::string text = "{\"ct\":\"" + value + "\",\"v\":1}";
            // Shown in hex, as some of these bytes cannot be printed.
            SCOPED_TRACE(testing::Message() << "byte " << at << ": " << QByteArray::fromStdString(special).toHex().toStdString());
            const bool accepted = nlohmann::json::accept(text);
            try {
                const auto view = tessiv::JsonObjectView::parse(std::string_view(text));
                // Fatal, because the nlohmann parse below would throw on a text that a strict
                // parser refuses.
                ASSERT_TRUE(accepted);
                ASSERT_NE(view.find("ct"), nullptr);
                EXPECT_EQ(view.find("ct")->text, nlohmann::json::parse(text)["ct"].get<std::string>());
            } catch (const JsonParseError&) {
                EXPECT_FALSE(accepted);
            }
            EXPECT_EQ(treeReaderAccepts(text), accepted);
            // Checking without decoding stops at the same bytes.
            EXPECT_EQ(outlineReaderAccepts(text), accepted);
            EXPECT_EQ(textReaderAccepts(text), accepted);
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
    // The name s occurs twice. find gives the first one, and the repeated one is the last entry of
    // members.
    const auto* s = view.find("s");
    ASSERT_TRUE(s && s->isString());
    EXPECT_EQ(s->text, "plain text");
    // Unescaped text is not copied.
    EXPECT_GE(s->text.data(), text.data());
    EXPECT_LT(s->text.data(), text.data() + text.size());
    // The escapes decode to other bytes than the source holds, so this text cannot be a plain
    // slice of it.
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

    // A top-level array is valid JSON and does not throw. It shows up as a view that is not an
    // object and has no members, so callers have to ask isObject.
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
    // The object itself is one level and the 255 arrays bring it to the limit of 256.
    const std::string deepest = "{\"a\":" + std::string(255, '[') + std::string(255, ']') + "}";
    EXPECT_NO_THROW(tessiv::JsonObjectView::parse(std::string_view(deepest)));
    EXPECT_NO_THROW(JsonValue::parse(std::string_view(deepest)));
}

// A value's text read on demand: the same value as the tree reader's, its
// type and count known without a tree, white space and a byte order mark
// left out of its text.
TEST(JsonText, ReadsTheSameValueAsTheTree) {
    struct Row {
        std::string text;
        JsonValue::Type type;
        // The direct elements of an array or members of an object, and 0 for the other types,
        // strings included.
        std::size_t size;
        std::string trimmed;
    };
    // The array row counts 3, as what lies inside its nested array and object does not add to it.
    // The object row also counts 3, since the repeated a is counted twice.
    const std::vector<Row> rows = {
        {"null", JsonValue::Type::Null, 0, "null"},
        {" true ", JsonValue::Type::Bool, 0, "true"},
        {"-0", JsonValue::Type::Integer, 0, "-0"},
        {"-9223372036854775808", JsonValue::Type::Integer, 0, "-9223372036854775808"},
        {"18446744073709551616", JsonValue::Type::Integer, 0, "18446744073709551616"},
        {"1e308", JsonValue::Type::Fraction, 0, "1e308"},
        {"-1.5E-300", JsonValue::Type::Fraction, 0, "-1.5E-300"},
        {R"("a\"b\u00e9\uD83D\uDE00")", JsonValue::Type::String, 0, R"("a\"b\u00e9\uD83D\uDE00")"},
        {"\xef\xbb\xbf\r\n[1, [2, 3], {\"a\": []}]\t", JsonValue::Type::Array, 3, "[1, [2, 3], {\"a\": []}]"},
        {"[]", JsonValue::Type::Array, 0, "[]"},
        {R"({"a":1,"a":[2],"b\n":{}})", JsonValue::Type::Object, 3, R"({"a":1,"a":[2],"b\n":{}})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const auto text = tessiv::JsonText::parse(std::string_view(row.text));
        EXPECT_EQ(text.type(), row.type);
        EXPECT_EQ(text.size(), row.size);
        EXPECT_EQ(text.text(), row.trimmed);
        EXPECT_EQ(text.value(), JsonValue::parse(std::string_view(row.text)));
    }
    // A text that was never parsed reads as null, the same as a default JsonValue.
    const tessiv::JsonText none;
    EXPECT_TRUE(none.isNull());
    EXPECT_EQ(none.value(), JsonValue());
}

TEST(JsonText, HandsOnEachElementAsItsOwnTree) {
    // The last row has 255 arrays inside the outer one. Each element is read as a tree of its own,
    // and this one must not be refused for its depth.
    const std::vector<std::string> arrays = {
        "[]",
        " [ 1 , \"x\\u0041\" , null ] ",
        R"([{"id":1,"n":[1,2,{"d":{"e":[]}}]},{"id":2,"id":3},[],-0.0e1])",
        "[" + std::string(255, '[') + std::string(255, ']') + "]",  // deepest a whole document allows
    };
    for (const std::string& array : arrays) {
        SCOPED_TRACE(array.substr(0, 40));
        const auto text = tessiv::JsonText::parse(std::string_view(array));
        const JsonValue tree = JsonValue::parse(std::string_view(array));
        std::vector<JsonValue> seen;
        // The visitor gets a reference, so the element is copied to be compared after the walk.
        text.forEachElement([&](const JsonValue& element) { seen.push_back(element); });
        EXPECT_EQ(seen, tree.elements());
        EXPECT_EQ(text.size(), tree.elements().size());
    }
    // Other types have no elements, objects included.
    for (const std::string other : {R"({"a":[1]})", "\"[1]\"", "1", "null"}) {
        SCOPED_TRACE(other);
        // The string row contains brackets, which must not be taken for an array.
        int calls = 0;
        tessiv::JsonText::parse(std::string_view(other)).forEachElement([&](const JsonValue&) { ++calls; });
        EXPECT_EQ(calls, 0);
    }
    // What the visitor throws stops the walk there.
    int visited = 0;
    const auto list = tessiv::JsonText::parse(std::string_view("[1,2,3,4]"));
    EXPECT_THROW(list.forEachElement([&](const JsonValue& element) {
        // Counted before the throw, so the elements 1 and 2 give 2, while 3 and 4 are not handed
        // on.
        ++visited;
        if (element.toInt64() == 2) throw std::runtime_error("stop");
    }),
                 std::runtime_error);
    EXPECT_EQ(visited, 2);
}

TEST(JsonText, RefusesWhatTheTreeRefuses) {
    // The last row is one level over the limit. The others cover empty input, trailing commas, a
    // second value, bad UTF-8, a lone surrogate and malformed or oversized numbers.
    const std::vector<std::string> rows = {
        "", " ", "[1,]", "[1] [2]", "{\"a\":1,}", "\"\xff\"", "[\"\\uDE00\"]", "[1e999]", "-", "01",
        std::string(257, '[') + std::string(257, ']'),
    };
    for (const std::string& row : rows) {
        SCOPED_TRACE(row.substr(0, 40));
        EXPECT_THROW(tessiv::JsonText::parse(std::string_view(row)), JsonParseError);
        // The tree reader gets the same rows, so the two cannot drift apart unnoticed.
        EXPECT_THROW(JsonValue::parse(std::string_view(row)), JsonParseError);
    }
}

// Each top-level member keeps its value's exact text; an outline leaves
// strings undecoded there, so nothing is copied to look at them.
TEST(JsonObjectView, KeepsEachValuesTextAndOutlinesWithoutDecoding) {
    const std::string text = R"({"s":"a\n\u00e9", "n": -1.50 ,"o":{"x":[1,{"y":2}],"z":3},"a":[[],[1],2],"t":false,"z":null})";
    struct Row {
        std::string name;
        // The exact spelling without the blanks around it: the source has spaces on both sides of
        // -1.50, and they are not part of the value.
        std::string value;
        std::size_t size;
    };
    const std::vector<Row> rows = {
        {"s", R"("a\n\u00e9")", 0}, {"n", "-1.50", 0}, {"o", R"({"x":[1,{"y":2}],"z":3})", 2},
        {"a", "[[],[1],2]", 3},   {"t", "false", 0},  {"z", "null", 0},
    };
    // Both ways of reading must give the same members, types, sizes and values. The decoded text
    // of a string is the one difference, checked after the loop over the rows.
    for (const bool outline : {false, true}) {
        const auto view = outline ? tessiv::JsonObjectView::outline(std::string_view(text))
                                  : tessiv::JsonObjectView::parse(std::string_view(text));
        // Fatal, so that a member missing or added is reported as a count before the single
        // lookups.
        ASSERT_EQ(view.members().size(), rows.size());
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << (outline ? "outline " : "parse ") << row.name);
            const auto* member = view.find(row.name);
            ASSERT_NE(member, nullptr);
            EXPECT_EQ(member->value.text(), row.value);
            EXPECT_EQ(member->value.type(), member->type);
            EXPECT_EQ(member->value.size(), row.size);
            // Parsing the member's text by itself gives an equal tree, so a caller can pick one
            // member and build just that one.
            EXPECT_EQ(member->value.value(), JsonValue::parse(std::string_view(row.value)));
        }
        // The outline leaves this empty, and the string has to be read through the member's value.
        // Numbers have their text in both modes, as the next check shows.
        EXPECT_EQ(view.find("s")->text, outline ? "" : "a\n\xc3\xa9");
        EXPECT_EQ(view.find("n")->text, "-1.50");
        EXPECT_FALSE(view.find("t")->boolean);
    }
}
