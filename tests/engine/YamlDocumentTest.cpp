/*
 * Parses small YAML texts and checks what the document hands back through its nodes: tag, scalar
 * text, entries in written order, and the native JSON value. Lookups by key see the entries as
 * written, while the JSON value applies merge keys and is absent when a node has no native form or
 * expands too far. Texts that are malformed, cyclic or too costly to read have to throw YamlError
 * from the parse itself. The remaining tests use size, depth and repetition to show that storage,
 * lookup and nesting stay bounded.
 */
#include "engine/YamlDocument.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

using namespace tessiv;
using nlohmann::json;

namespace {

// Takes a key of the root mapping, "v" by default because the scalar table wraps each of its rows
// as `v: <scalar>`.
YamlNode valueOf(const YamlDocument& document, std::string_view key = "v") {
    const auto root = document.root();
    EXPECT_TRUE(root && root->isMapping());
    const auto value = root->value(key);
    EXPECT_TRUE(value.has_value());
    return *value;
}

}  // namespace

TEST(YamlDocument, ResolvesScalarsByYaml11Rules) {
    struct Row {
        std::string scalar;
        YamlTag tag;
        // Empty where the tag is recognised but no JSON value exists, as for timestamps or
        // infinities. That differs from json(nullptr), which is a value that is present and null.
        std::optional<json> native;
    };
    const auto none = std::nullopt;
    // Worked values: 0443 is octal, 4*64 + 4*8 + 3 = 291; 1:30 is base sixty, 1*60 + 30 = 90;
    // -1:00:05 is -(3600 + 5). 08 has a digit octal lacks and 1e3 has no point, so both stay text.
    // The integers without a native value are just past 64 bits: 18446744073709551617 is 2^64 + 1
    // and would wrap to 1, the long hexadecimal one is 2^64 and would wrap to 0.
    const std::vector<Row> rows{
        {"on", YamlTag::boolean, json(true)},
        {"NO", YamlTag::boolean, json(false)},
        {"Yes", YamlTag::boolean, json(true)},
        {"y", YamlTag::text, json("y")},
        {"N", YamlTag::text, json("N")},
        {"off", YamlTag::boolean, json(false)},
        {"oN", YamlTag::text, json("oN")},
        {"~", YamlTag::null, json(nullptr)},
        {"Null", YamlTag::null, json(nullptr)},
        {"", YamlTag::null, json(nullptr)},
        {"0443", YamlTag::integer, json(291)},
        {"0x1F", YamlTag::integer, json(31)},
        {"-0b101", YamlTag::integer, json(-5)},
        {"1_000", YamlTag::integer, json(1000)},
        {"+12", YamlTag::integer, json(12)},
        {"1:30", YamlTag::integer, json(90)},
        {"-1:00:05", YamlTag::integer, json(-3605)},
        {"9223372036854775807", YamlTag::integer, json(std::numeric_limits<std::int64_t>::max())},
        {"-9223372036854775808", YamlTag::integer, json(std::numeric_limits<std::int64_t>::min())},
        {"9223372036854775808", YamlTag::integer, none},
        {"18446744073709551617", YamlTag::integer, none},
        {"0x1_0000_0000_0000_0000", YamlTag::integer, none},
        {"08", YamlTag::text, json("08")},
        {"1e3", YamlTag::text, json("1e3")},
        {"1.5", YamlTag::floatingPoint, json(1.5)},
        {"1.0e+3", YamlTag::floatingPoint, json(1000.0)},
        {"-.5", YamlTag::floatingPoint, json(-0.5)},
        {"1:30.5", YamlTag::floatingPoint, json(90.5)},
        {"443.0", YamlTag::floatingPoint, json(443.0)},
        {".inf", YamlTag::floatingPoint, none},
        {"-.Inf", YamlTag::floatingPoint, none},
        {".NaN", YamlTag::floatingPoint, none},
        {".", YamlTag::text, json(".")},
        {"1.2.3.4", YamlTag::text, json("1.2.3.4")},
        {"2001-12-14", YamlTag::timestamp, none},
        {"2001-12-14t21:59:43.10-05:00", YamlTag::timestamp, none},
        {"2001-12-14 21:59:43.10 Z", YamlTag::timestamp, none},
        {"2001-12-14 21:59:43.10 -5", YamlTag::timestamp, none},
        {"2001-12-14 21:59", YamlTag::text, json("2001-12-14 21:59")},
        {"2001-12-1", YamlTag::text, json("2001-12-1")},
        {"<<", YamlTag::merge, none},
        {"\"on\"", YamlTag::text, json("on")},
        {"'0443'", YamlTag::text, json("0443")},
        {"!!str 123", YamlTag::text, json("123")},
        {"! 123", YamlTag::text, json("123")},
        {"!!int \"12\"", YamlTag::integer, json(12)},
        {"!!int abc", YamlTag::integer, none},
        {"!!float 3", YamlTag::floatingPoint, json(3.0)},
        {"!!bool yes", YamlTag::boolean, json(true)},
        {"!!binary aGVsbG8=", YamlTag::binary, none},
        {"!custom x", YamlTag::other, none},
        {"|\n  block\n", YamlTag::text, json("block\n")},
        {"\"a\\0b\"", YamlTag::text, json(std::string("a\0b", 3))},
        {"héllo wörld", YamlTag::text, json("héllo wörld")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.scalar);
        const auto document = YamlDocument::parse("v: " + row.scalar + "\n");
        const YamlNode node = valueOf(document);
        ASSERT_TRUE(node.isScalar());
        // Tag and value are checked apart, since an integer out of range keeps its integer tag and
        // loses only its value.
        EXPECT_EQ(node.tag(), row.tag);
        EXPECT_EQ(node.jsonValue(), row.native);
    }
}

TEST(YamlDocument, KeepsDocumentOrderAndLetsTheLastKeyWin) {
    const auto document = YamlDocument::parse("b: 1\na: 2\nb: 3\n1: int\n\"1\": text\n");
    const YamlNode root = *document.root();
    // Both entries for b count, and the integer 1 and the text "1" are different keys, which makes
    // five.
    ASSERT_EQ(root.size(), 5u);
    EXPECT_EQ(root.key(0).scalarText(), "b");
    EXPECT_EQ(root.key(1).scalarText(), "a");
    EXPECT_EQ(root.value("b")->scalarText(), "3");
    EXPECT_EQ(root.value("1")->scalarText(), "text");
    EXPECT_FALSE(root.value("c").has_value());
    EXPECT_FALSE(root.scalarText().has_value());
    // A non-text key leaves no native map.
    EXPECT_FALSE(root.jsonValue().has_value());
    // With text keys only, the repeated b collapses to its last value, 3, in the native map.
    const auto textKeys = YamlDocument::parse("b: 1\na: [x, 2]\nb: 3\n");
    EXPECT_EQ(textKeys.root()->jsonValue(), json::parse(R"({"a":["x",2],"b":3})"));
}

TEST(YamlDocument, LooksUpLargeMappingsByIndexWithTheSameResult) {
    std::string text;
    // Forty entries over thirty names: k0 to k9 come twice, so k5 is written at 5 and again at 35
    // and the later one must win, while k29 appears only at 29.
    for (int i = 0; i < 40; ++i) text += "k" + std::to_string(i % 30) + ": " + std::to_string(i) + "\n";
    text += "1: number\n";
    const auto document = YamlDocument::parse(text);
    const YamlNode root = *document.root();
    EXPECT_EQ(root.value("k5")->scalarText(), "35");
    EXPECT_EQ(root.value("k29")->scalarText(), "29");
    // The key written as a plain 1 is an integer, so a lookup by the text "1" must miss it in a
    // large mapping too.
    EXPECT_FALSE(root.value("1").has_value());
    EXPECT_FALSE(root.value("k30").has_value());
}

TEST(YamlDocument, AppliesMergeKeysOnlyInNativeValues) {
    const auto document = YamlDocument::parse(
        "base: &b {a: 1, b: 2}\n"
        "more: &m {c: 5, a: 9}\n"
        "one: {<<: *b, b: 3}\n"
        "list: {d: 4, <<: [*m, *b]}\n"
        "quoted: {\"<<\": *b}\n"
        "bad: {<<: 1}\n");
    const YamlNode root = *document.root();
    // The mapping's own b: 3 beats the merged b: 2, and only a comes from the anchor.
    EXPECT_EQ(root.value("one")->jsonValue(), json::parse(R"({"a":1,"b":3})"));
    // Lookup by key works on the entries as written, where a is not among them.
    EXPECT_FALSE(root.value("one")->value("a").has_value());
    // In a list of merges the earlier mapping wins: a is 9 from *m, not 1 from *b, and b is still
    // filled in from *b.
    EXPECT_EQ(root.value("list")->jsonValue(), json::parse(R"({"a":9,"b":2,"c":5,"d":4})"));
    // Quoting turns << into plain text, so it stays an ordinary key with the mapping as its value.
    EXPECT_EQ(root.value("quoted")->jsonValue(), json::parse(R"({"<<":{"a":1,"b":2}})"));
    EXPECT_FALSE(root.value("bad")->jsonValue().has_value());
}

TEST(YamlDocument, SharesAnchoredNodesAndCountsEveryOccurrence) {
    std::string text = "a0: &a0 [x, y]\n";
    // Each level is a sequence of ten aliases to the level below, so every step multiplies the
    // expanded size by ten while adding only a key and a sequence to the text.
    for (int level = 1; level <= 30; ++level) {
        text += "a" + std::to_string(level) + ": &a" + std::to_string(level) + " [";
        for (int i = 0; i < 10; ++i) text += std::string(i ? ", " : "") + "*a" + std::to_string(level - 1);
        text += "]\n";
    }
    const auto document = YamlDocument::parse(text);
    // 10^30 nodes when expanded; stored once each.
    EXPECT_LT(document.storedNodeCount(), 200u);
    const YamlNode top = *document.root()->value("a30");
    // Two aliases to one anchor give equal nodes, as both lead to the same stored sequence.
    EXPECT_EQ(top.item(0), top.item(9));
    EXPECT_FALSE(top.jsonValue().has_value());
    EXPECT_EQ(document.root()->value("a1")->jsonValue()->size(), 10u);
    // Expanded, a2 has 1 + 10 + 100 + 200 = 311 nodes on four levels: more than the 100 passed
    // here, yet well within the 32. Shared nodes therefore count again at each place they occur.
    EXPECT_FALSE(document.root()->value("a2")->jsonValue(32, 100).has_value());
}

TEST(YamlDocument, RefusesWhatIsNotOneWellFormedDocument) {
    // The UTF-16 row gives its length, 10 bytes, because a string built from the bare literal
    // would end at the first zero byte. The literal is split so that an escape such as \xFE does
    // not take the following a as another hex digit.
    const std::vector<std::pair<const char*, std::string>> rows{
        {"two documents", "a: 1\n---\nb: 2\n"},
        {"undefined alias", "a: *missing\n"},
        {"alias inside its own sequence", "a: &x [1, *x]\n"},
        {"alias inside its own mapping", "a: &x {b: *x}\n"},
        {"nested alias to an open anchor", "a: &x [&y [*x]]\n"},
        {"unclosed flow", "a: [1, 2\n"},
        {"unterminated quote", "a: \"open\n"},
        {"bad indentation", "a:\n  b: 1\n c: 2\n"},
        {"UTF-16 with a byte order mark", std::string("\xFF\xFE"
                                                      "a\0:\0 \0"
                                                      "1\0",
                                                      10)},
        {"raw control character", std::string("a: b\x01\n")},
    };
    for (const auto& [name, text] : rows) {
        SCOPED_TRACE(name);
        EXPECT_THROW(YamlDocument::parse(text), YamlError);
    }
}

TEST(YamlDocument, AcceptsRedefinedAnchorsAndEmptyStreams) {
    // An alias means the latest anchor of that name before it: b gets 1, and d gets [2] after x is
    // set anew.
    const auto redefined = YamlDocument::parse("a: &x 1\nb: *x\nc: &x [2]\nd: *x\n");
    EXPECT_EQ(redefined.root()->value("b")->jsonValue(), json(1));
    EXPECT_EQ(redefined.root()->value("d")->jsonValue(), json::parse("[2]"));
    // A stream without a document has no root at all, whereas a bare `---` opens a document whose
    // root is null.
    EXPECT_FALSE(YamlDocument::parse("").root().has_value());
    EXPECT_FALSE(YamlDocument::parse("# only a comment\n").root().has_value());
    const auto bare = YamlDocument::parse("---\n");
    ASSERT_TRUE(bare.root().has_value());
    EXPECT_EQ(bare.root()->tag(), YamlTag::null);
}

TEST(YamlDocument, ParsesDeepBlockNestingWithoutRecursion) {
    // Deep enough that a parser using one stack frame per level would be expected to run out of
    // stack.
    constexpr int depth = 1000000;
    std::string text = "deep:\n  ";
    for (int i = 0; i < depth; ++i) text += "- ";
    text += "x\nafter: 1\n";
    const auto document = YamlDocument::parse(text);
    EXPECT_EQ(document.root()->value("after")->scalarText(), "1");
    YamlNode node = *document.root()->value("deep");
    EXPECT_FALSE(node.jsonValue().has_value());
    // The value of "deep" is already the first level, so depth - 1 steps reach the innermost
    // sequence, which holds x.
    for (int i = 1; i < depth; ++i) node = node.item(0);
    ASSERT_TRUE(node.isSequence());
    EXPECT_EQ(node.item(0).scalarText(), "x");
}

TEST(YamlDocument, RefusesFlowNestingBeyondAThousandLevels) {
    auto nested = [](int depth) {
        return "deep: " + std::string(std::size_t(depth), '[') + std::string(std::size_t(depth), ']') + "\n";
    };
    // The limit is inclusive, and the block mapping around the brackets does not count towards it.
    EXPECT_TRUE(YamlDocument::parse(nested(1000)).root().has_value());
    EXPECT_THROW(YamlDocument::parse(nested(1001)), YamlError);
    EXPECT_THROW(YamlDocument::parse(nested(1000000)), YamlError);
    EXPECT_THROW(YamlDocument::parse("deep: " + std::string(1001, '{') + "\n"), YamlError);
}

// Scanning flow nesting costs its depth at every event: thirty collections
// a thousand deep are still read, forty are refused.
TEST(YamlDocument, RefusesDeepFlowNestingRepeatedTooOften) {
    auto nests = [](int count) {
        std::string text = "deep: [";
        // With the outer bracket each nest reaches exactly 1000 levels, which is allowed on its
        // own. Adding up the depth at every bracket gives about a million per nest, so the limit
        // lies between some 30 and 40 million.
        for (int i = 0; i < count; ++i) text += (i ? "," : "") + std::string(999, '[') + std::string(999, ']');
        return text + "]\n";
    };
    const auto read = YamlDocument::parse(nests(30));
    ASSERT_TRUE(read.root().has_value());
    EXPECT_EQ(read.root()->value("deep")->size(), 30u);
    EXPECT_THROW(YamlDocument::parse(nests(40)), YamlError);
}
