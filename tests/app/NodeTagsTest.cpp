/*
 * Checks how panel node tags are assigned to servers. The first test pins down the loose key that
 * nodeTagKey makes from a name; the rest exercise nodeTagMap, which compares a server's city with
 * the node names, exactly first and then by that key, and yields pairs of server id and tags.
 * Fixed tables cover single rules, a long list covers volume, and the last test compares the
 * result with a plain nested-loop model on pseudo-random lists. Where whole results are compared,
 * the order of the entries counts too.
 */
#include "app/NodeTags.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessiv {
namespace {

TEST(NodeTagKey, KeepsLettersMarksAndNumbersOfTheLowerCasedName) {
    // Differently written names must meet on one key: the first two rows both give hongkong01. A
    // name of symbols or spaces alone gives an empty key, which the matching must treat as no key.
    const std::vector<std::pair<QString, QString>> cases = {
        {u"🇭🇰 Hong-Kong 01"_s, u"hongkong01"_s},
        {u"hong kong 01"_s, u"hongkong01"_s},
        {u"HK-01 🇭🇰"_s, u"hk01"_s},
        {u"香港 01 [IPLC]"_s, u"香港01iplc"_s},
        {u"東京②"_s, u"東京②"_s},                  // other numbers stay
        {u"Ünïcödé"_s, u"ünïcödé"_s},
        {u"u\u0308ber"_s, u"u\u0308ber"_s},        // a combining mark stays
        {u"ΣΟΦΊΑ"_s, u"σοφία"_s},                 // upper-case Greek lower-cases
        {u"𝐀𝐁 1"_s, u"𝐀𝐁1"_s},                   // letters outside the BMP stay whole
        {u"𐐀 Deseret"_s, u"𐐨deseret"_s},         // and lower-case across the pair
        {u"🔥🔥🔥"_s, QString()},
        {u" - _ . / | "_s, QString()},
        {u"\t\n\u200b"_s, QString()},
        {QString(), QString()},
    };
    for (const auto& [name, key] : cases) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(nodeTagKey(name), key);
        // Never a lone surrogate in the key.
        EXPECT_TRUE(nodeTagKey(name).isValidUtf16());
    }
}

PanelNode node(const QString& name, QStringList tags) { return {u"vmess-"_s + name, name, u"vmess"_s, tags, {}}; }
// The name serves as both id and city, so the expected tables can key their entries by the
// server's name.
VPNServer server(const QString& name) { return {name, name, {}, {}, {}, {}, {}}; }

struct TagCase {
    const char* what;
    QList<PanelNode> nodes;
    QList<VPNServer> servers;
    // Entries follow the order of the servers. A server with no match has no entry, while one
    // matched to an untagged node has an entry with an empty list.
    nodelist::ServerTags expected;
};

TEST(NodeTagMap, MatchesByExactNameThenByKeyAndNeverOnAmbiguity) {
    const std::vector<TagCase> cases = {
        {"exact name", {node(u"HK 01"_s, {u"A"_s, u"B"_s})}, {server(u"HK 01"_s)}, {{u"HK 01"_s, {u"A"_s, u"B"_s}}}},
        {"by key when no exact name",
         {node(u"HK-01 🇭🇰"_s, {u"fast"_s})},
         {server(u"hk 01"_s)},
         {{u"hk 01"_s, {u"fast"_s}}}},
        {"ambiguous key gives nothing, exact name still matches",
         {node(u"HK 01"_s, {u"one"_s}), node(u"hk-01"_s, {u"two"_s})},
         {server(u"hk 01"_s), server(u"HK 01"_s)},
         {{u"HK 01"_s, {u"one"_s}}}},
        {"ambiguous exact name does not fall back to the key",
         {node(u"HK 01"_s, {u"one"_s}), node(u"HK 01"_s, {u"two"_s}), node(u"hk01"_s, {u"three"_s})},
         {server(u"HK 01"_s)},
         {}},
        {"punctuation-only name has no key",
         {node(u"--"_s, {u"x"_s}), node(u"**"_s, {u"y"_s})},
         {server(u"- -"_s), server(u"🔥"_s)},
         {}},
        {"emoji-only exact name still matches by name",
         {node(u"🔥"_s, {u"hot"_s})},
         {server(u"🔥"_s)},
         {{u"🔥"_s, {u"hot"_s}}}},
        {"no panel nodes", {}, {server(u"a"_s)}, {}},
        {"node without tags gives an empty entry",
         {node(u"jp"_s, {})},
         {server(u"JP"_s)},
         {{u"JP"_s, {}}}},
        {"tags keep panel order",
         {node(u"us"_s, {u"z"_s, u"a"_s, u"m"_s})},
         {server(u"US"_s)},
         {{u"US"_s, {u"z"_s, u"a"_s, u"m"_s}}}},
    };
    for (const TagCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(nodeTagMap(c.nodes, c.servers), c.expected);
    }
}

TEST(NodeTagMap, ServerMatchesByCityAndIsKeyedById) {
    // Id and city differ here, so the entry shows which is used for what: the city's key tokyo3
    // finds the node, and id-7 appears only in the result.
    VPNServer s{u"id-7"_s, u"Tokyo 3"_s, {}, {}, {}, {}, {}};
    EXPECT_EQ(nodeTagMap({node(u"tokyo3"_s, {u"t"_s})}, {s}), (nodelist::ServerTags{{u"id-7"_s, {u"t"_s}}}));
}

TEST(NodeTagMap, TenThousandNodesEachFindTheirOwnTags) {
    QList<PanelNode> nodes;
    QList<VPNServer> servers;
    for (int i = 0; i < 10'000; ++i) {
        // No name matches exactly, so each pair must meet by key: for 12, both "Node-12 🇯🇵" and
        // "node 12" give node12.
        nodes.append(node(u"Node-%1 🇯🇵"_s.arg(i), {u"tag%1"_s.arg(i)}));
        servers.append(server(u"node %1"_s.arg(i)));
    }
    const auto map = nodeTagMap(nodes, servers);
    // Fatal on purpose: the loop below indexes the map by server position.
    ASSERT_EQ(map.size(), 10'000);
    for (int i = 0; i < 10'000; i += 997)
        EXPECT_EQ(map[i], std::pair(u"node %1"_s.arg(i), QStringList{u"tag%1"_s.arg(i)}));
}

// Every server against every node, straight from the rule: its exact name
// when one node has it, none when several do, else its key likewise.
nodelist::ServerTags matchedOneByOne(const QList<PanelNode>& nodes, const QList<VPNServer>& servers) {
    nodelist::ServerTags map;
    for (const VPNServer& s : servers) {
        QList<const PanelNode*> named, keyed;
        for (const PanelNode& n : nodes) {
            if (n.name == s.city) named.append(&n);
            // Without the empty-key check, a server named only with symbols would match every node
            // named only with symbols.
            if (!nodeTagKey(s.city).isEmpty() && nodeTagKey(n.name) == nodeTagKey(s.city)) keyed.append(&n);
        }
        // The key counts only when no node has the exact name. Two exact matches stay the chosen
        // group and then fail the size test below, so the server gets no entry.
        const QList<const PanelNode*>& group = named.isEmpty() ? keyed : named;
        if (group.size() == 1) map.emplaceBack(s.id, group.first()->tags);
    }
    return map;
}

// Lists of every size around the lookahead of the matcher (a few names) and
// its table sizes, with names drawn from a small set so that exact names,
// keys and ambiguities meet often, near each other and far apart.
TEST(NodeTagMap, AgreesWithMatchingOneByOneAtEverySize) {
    const QStringList spellings = {u"HK %1"_s, u"hk-%1"_s, u"Hk %1 🇭🇰"_s, u"JP %1"_s, u"jp%1"_s, u"🔥"_s, u"US %1"_s};
    // A fixed seed gives the same lists on every run, so a failure can be repeated.
    quint32 state = 7;
    const auto next = [&state](quint32 bound) {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so they are dropped before
        // the remainder is taken.
        return (state >> 8) % bound;
    };
    const auto name = [&](quint32 spread) {
        return spellings[qsizetype(next(quint32(spellings.size())))].arg(next(spread));
    };
    for (const int nodeCount : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 33, 200}) {
        for (const int serverCount : {1, 4, 8, 9, 40}) {
            // About half as many numbers as nodes makes repeats common: 200 nodes draw from 0 to
            // 99. The minimum of 2 keeps some variety in the shortest lists.
            const auto spread = quint32(std::max(2, nodeCount / 2));
            QList<PanelNode> nodes;
            for (int i = 0; i < nodeCount; ++i) nodes.append(node(name(spread), {u"t%1"_s.arg(i)}));
            QList<VPNServer> servers;
            for (int i = 0; i < serverCount; ++i) {
                VPNServer s = server(name(spread));
                // Drawn names can repeat, so a separate id tells equal-named servers apart in the
                // result.
                s.id = u"id%1"_s.arg(i);
                servers.append(s);
            }
            SCOPED_TRACE(::testing::Message() << nodeCount << " nodes, " << serverCount << " servers");
            EXPECT_EQ(nodeTagMap(nodes, servers), matchedOneByOne(nodes, servers));
        }
    }
}

}  // namespace
}  // namespace tessiv
