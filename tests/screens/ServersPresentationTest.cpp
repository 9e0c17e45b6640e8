// What the node picker lists and in what order, its contents, its buttons'
// enabling, and the node badges, free of widgets.
#include "screens/home/ServersPresentation.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

using namespace tessiv;
using namespace Qt::Literals::StringLiterals;
using Content = ServersPresentation::Content;
using Kind = ConnectionState::Kind;

// Both locales are namespace constants because the search test's rows keep references to them, so
// they have to outlive each row.
const QLocale kChinese(u"zh_CN"_s);
const QLocale kEnglish(u"en"_s);
// The key for a node without a usable latency. It sorts behind the measured ones: with 80, 120 and
// two nodes at kLast, the two come third and fourth.
constexpr qint64 kLast = ServersPresentation::kLast;

// An empty city falls back to the id, so a node made from an id alone still has a name to show.
// Region and code stay empty then, and the text test relies on that for a row without a subtitle.
VPNServer node(const QString& id, std::optional<qint64> latency = std::nullopt, QStringList tags = {},
               QString city = {}, QString region = {}, QString code = {}) {
    return {id, city.isEmpty() ? id : city, region, code, latency, std::nullopt, std::move(tags)};
}

// Keeps order and repeats, so a comparison checks the sequence as well as which nodes are there.
QStringList ids(const QList<VPNServer>& servers) {
    QStringList out;
    for (const auto& server : servers) out << server.id;
    return out;
}

// A measured(120), B unreachable, C untested with its own 80, D nothing.
struct Example {
    // The nodes' own latencies disagree with the results on purpose. Sorting by them alone would
    // give B, C, A, D, while the results turn A into 120 and push B back, giving C, A, B, D.
    QList<VPNServer> servers{node(u"A"_s, 500), node(u"B"_s, 10), node(u"C"_s, 80), node(u"D"_s)};
    NodeLatencyResults results{{u"A"_s, NodeLatencyResult::measured(120)}, {u"B"_s, NodeLatencyResult::unreachable()}};
};

// A result of any kind overrides the latency the node carries. That value counts only when the map
// has no entry for this node's id.
TEST(ServersPresentation, SortKeyComesFromTheResultThenTheNode) {
    const Example e;
    struct Row {
        const char* why;
        VPNServer server;
        NodeLatencyResults results;
        qint64 key;
    };
    // Measured zero must give 0 and not kLast, so a zero latency cannot stand for "missing". The
    // last row shows that the lookup goes by id: B's result of 1 leaves A at its own 7.
    const std::vector<Row> rows{
        {"measured ignores the node's own", node(u"A"_s, 500), {{u"A"_s, NodeLatencyResult::measured(120)}}, 120},
        {"measured zero", node(u"A"_s), {{u"A"_s, NodeLatencyResult::measured(0)}}, 0},
        {"unreachable ignores the node's own", node(u"A"_s, 5), {{u"A"_s, NodeLatencyResult::unreachable()}}, kLast},
        {"testing ignores the node's own", node(u"A"_s, 5), {{u"A"_s, NodeLatencyResult::testing()}}, kLast},
        {"no result: the node's own", node(u"A"_s, 80), {}, 80},
        {"nothing at all", node(u"A"_s), {}, kLast},
        {"another node's result", node(u"A"_s, 7), {{u"B"_s, NodeLatencyResult::measured(1)}}, 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        EXPECT_EQ(ServersPresentation::sortLatency(row.server, row.results), row.key);
    }
}

// The keys are A 120, B kLast, C 80 and D kLast. B and D tie and must keep their list order, which
// an unstable sort would not guarantee.
TEST(ServersPresentation, OrdersByLatencyStably) {
    const Example e;
    EXPECT_EQ(ids(ServersPresentation::visibleServers(e.servers, e.results, {}, false, {}, kChinese)),
              (QStringList{u"C"_s, u"A"_s, u"B"_s, u"D"_s}));
}

// Rows must not jump about while results trickle in, so the order taken before the run is passed
// back in on each call until the run ends.
TEST(ServersPresentation, FreezesTheOrderWhileATestRuns) {
    Example e;
    // Taken while the old results still apply. Once the nodes are marked as testing their keys are
    // all kLast, and the order on screen could no longer be worked out.
    const auto frozen = ServersPresentation::frozenOrder(e.servers, e.results);
    EXPECT_EQ(frozen, (ServersPresentation::FrozenOrder{{u"C"_s, 0}, {u"A"_s, 1}, {u"B"_s, 2}, {u"D"_s, 3}}));

    // The run marks everything testing, then results arrive; a node joins.
    NodeLatencyResults during;
    // With all four keys at kLast, a fresh sort would fall back to list order A, B, C, D. The
    // expected C, A, B, D can therefore come only from the frozen map.
    for (const auto& server : e.servers) during.insert(server.id, NodeLatencyResult::testing());
    // E joins after the freeze and has no place in the map. It goes to the end, although its own
    // latency of 1 would put it first in a fresh sort.
    e.servers << node(u"E"_s, 1);
    const QStringList frozenOrder{u"C"_s, u"A"_s, u"B"_s, u"D"_s, u"E"_s};
    EXPECT_EQ(ids(ServersPresentation::visibleServers(e.servers, during, {}, true, frozen, kChinese)), frozenOrder);
    // These two changes would move D forward and C back in a fresh sort, yet the frozen order has
    // to hold.
    during[u"D"_s] = NodeLatencyResult::measured(3);
    during[u"C"_s] = NodeLatencyResult::unreachable();
    EXPECT_EQ(ids(ServersPresentation::visibleServers(e.servers, during, {}, true, frozen, kChinese)), frozenOrder);
    // The run ends: ordered by the new results at once (A and B still
    // testing, C timed out: last in list order); the old map stays unused.
    const QStringList resorted{u"E"_s, u"D"_s, u"A"_s, u"B"_s, u"C"_s};
    // The keys are now E 1 (its own, having no result), D 3, and kLast for A, B and C. The testing
    // flag alone decides whether the map is used, so a leftover map does no harm here.
    EXPECT_EQ(ids(ServersPresentation::visibleServers(e.servers, during, {}, false, frozen, kChinese)), resorted);
    // An empty map while testing falls back to the latency order.
    EXPECT_EQ(ids(ServersPresentation::visibleServers(e.servers, during, {}, true, {}, kChinese)), resorted);
}

// Sorted by latency, the list is X 10, Y 20, X 30 at places 0, 1 and 2. The map holds one place
// for each id, so the second X overwrites 0 with 2.
TEST(ServersPresentation, FrozenOrderKeepsTheLaterPlaceOfARepeatedId) {
    const QList<VPNServer> servers{node(u"X"_s, 10), node(u"Y"_s, 20), node(u"X"_s, 30)};
    const auto frozen = ServersPresentation::frozenOrder(servers, {});
    EXPECT_EQ(frozen.value(u"X"_s), 2);
    EXPECT_EQ(frozen.value(u"Y"_s), 1);
    // Both copies are listed, and an empty list is fine.
    EXPECT_EQ(ServersPresentation::visibleServers(servers, {}, {}, true, frozen, kChinese).size(), 3);
    // Empty input gives empty output, even with a query set.
    EXPECT_TRUE(ServersPresentation::frozenOrder({}, {}).isEmpty());
    EXPECT_TRUE(ServersPresentation::visibleServers({}, {}, u"x"_s, false, {}, kChinese).isEmpty());
}

// Matching covers the shown name, region, code and tags. The id is left out: "Tokyo" finds nothing
// in Chinese although a node has the id "tokyo".
TEST(ServersPresentation, SearchesEveryTermOfANode) {
    const QList<VPNServer> servers{
        node(u"hk1"_s, std::nullopt, {}, u"香港 01"_s, u"中国香港"_s, u"hk"_s),
        node(u"tokyo"_s, std::nullopt, {u"Premium"_s, u"IPLC"_s}, u"东京"_s, u"日本"_s, u"jp"_s),
        node(u"odd"_s, std::nullopt, {}, u"a.*b (x)"_s),
        node(u"plain"_s, std::nullopt, {}, u"Plain 3"_s),
    };
    struct Row {
        const char* why;
        QString query;
        // A reference, so a row may only be given a locale that outlives the table.
        const QLocale& locale;
        QStringList found;
    };
    // Name and region are matched in the language of the locale, so "japan" finds 日本 in English.
    // The rows with dots and brackets prove plain text matching: as a pattern "." would list all
    // four nodes, but only "a.*b (x)" contains a dot.
    const std::vector<Row> rows{
        {"blank lists all", u"   \n"_s, kChinese, {u"hk1"_s, u"tokyo"_s, u"odd"_s, u"plain"_s}},
        {"code in any case", u"HK"_s, kChinese, {u"hk1"_s}},
        {"one tag", u"iplc"_s, kChinese, {u"tokyo"_s}},
        {"trimmed", u"  premium "_s, kChinese, {u"tokyo"_s}},
        {"English name in English", u"tokyo"_s, kEnglish, {u"tokyo"_s}},
        {"English name in Chinese", u"Tokyo"_s, kChinese, {}},
        {"English region", u"japan"_s, kEnglish, {u"tokyo"_s}},
        {"metacharacters are literal", u".*"_s, kChinese, {u"odd"_s}},
        {"brackets are literal", u"(x)"_s, kChinese, {u"odd"_s}},
        {"a regex that would match all", u"."_s, kChinese, {u"odd"_s}},
        {"Chinese text", u"香港"_s, kChinese, {u"hk1"_s}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        // Without results or own latencies the keys are all kLast, so the found nodes come in list
        // order.
        EXPECT_EQ(ids(ServersPresentation::visibleServers(servers, {}, row.query, false, {}, row.locale)), row.found);
    }
}

// The checks have a fixed precedence: signed out (unless in the demo), then missing nodes, then a
// search without matches, then the list.
TEST(ServersPresentation, ShowsTheFirstContentThatApplies) {
    struct Row {
        bool demo, signedIn, loading, hasServers, hasVisible;
        Content content;
    };
    // Loading shows only while there is nothing to list. A reload with nodes present keeps the
    // list, or the no-match text if the search hides them all. The first row shows that being
    // signed out wins even when nodes are visible.
    const std::vector<Row> rows{
        {false, false, true, true, true, Content::signedOut},
        {false, false, false, false, false, Content::signedOut},
        {true, false, false, true, true, Content::list},
        {false, true, true, false, false, Content::loading},
        {false, true, true, true, true, Content::list},
        {false, true, false, false, false, Content::noNodes},
        {true, false, false, true, false, Content::noMatch},
        {false, true, true, true, false, Content::noMatch},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.demo << r.signedIn << r.loading << r.hasServers << r.hasVisible);
        EXPECT_EQ(ServersPresentation::content(r.demo, r.signedIn, r.loading, r.hasServers, r.hasVisible), r.content);
    }
    // Either flag is enough to show the filters.
    EXPECT_FALSE(ServersPresentation::showsFilters(false, false));
    EXPECT_TRUE(ServersPresentation::showsFilters(true, false));
    EXPECT_TRUE(ServersPresentation::showsFilters(false, true));
}

// Refresh needs a disconnected state and no load or test in progress. Testing is also allowed
// while connected, but it needs nodes and permission to change.
TEST(ServersPresentation, EnablesTheButtonsByState) {
    const auto connected = ConnectionState::connected(QDateTime::currentDateTimeUtc());
    struct Row {
        const char* why;
        bool loading, testing, hasServers, canChange;
        ConnectionState state;
        bool refresh, test;
    };
    // "No nodes" keeps refresh enabled, since that is how nodes can arrive. "Connecting in demo"
    // has canChange true and still disables both, so the connection state is checked for itself
    // and not inferred from that flag.
    const std::vector<Row> rows{
        {"idle", false, false, true, true, ConnectionState::disconnected(), true, true},
        {"loading", true, false, true, true, ConnectionState::disconnected(), false, false},
        {"testing", false, true, true, true, ConnectionState::disconnected(), false, false},
        {"no nodes", false, false, false, true, ConnectionState::disconnected(), true, false},
        {"connected", false, false, true, true, connected, false, true},
        {"updating", false, false, true, false, connected, false, false},
        {"connecting in demo", false, false, true, true, ConnectionState::connecting(), false, false},
        {"disconnecting", false, false, true, false, ConnectionState::disconnecting(), false, false},
        {"restoration", false, false, true, false, ConnectionState::restorationRequired(), false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        EXPECT_EQ(ServersPresentation::refreshEnabled(r.loading, r.testing, r.state), r.refresh);
        EXPECT_EQ(ServersPresentation::testEnabled(r.loading, r.testing, r.hasServers, r.canChange, r.state), r.test);
    }
}

// The number is written without digit grouping, so 100000 does not become 100,000 in English. The
// Chinese text uses full-width brackets.
TEST(ServersPresentation, CountsInBothLanguages) {
    EXPECT_EQ(ServersPresentation::countText(12, kChinese), u"节点（12）"_s);
    EXPECT_EQ(ServersPresentation::countText(12, kEnglish), u"Nodes (12)"_s);
    EXPECT_EQ(ServersPresentation::countText(100000, kEnglish), u"Nodes (100000)"_s);
}

TEST(ServersPresentation, BadgesFollowTheResult) {
    using S = ServersPresentation::Status;
    // Colours are pointers to palette members and not colour values, so a status names a role and
    // stays the same whichever palette is applied.
    const S online{u"在线"_s, &ThemePalette::accent, &ThemePalette::mint, 1.0};
    const S timeout{u"超时"_s, &ThemePalette::warning, &ThemePalette::warning, 0.1};
    const S untested{u"未测试"_s, &ThemePalette::muted, &ThemePalette::raised, 1.0};
    // Zero is a real measurement and still counts as online.
    EXPECT_EQ(ServersPresentation::rowStatus(NodeLatencyResult::measured(0)), online);
    EXPECT_EQ(ServersPresentation::rowStatus(NodeLatencyResult::unreachable()), timeout);
    EXPECT_EQ(ServersPresentation::rowStatus(NodeLatencyResult::testing()), untested);
    EXPECT_EQ(ServersPresentation::rowStatus(std::nullopt), untested);
    // The home card shows nothing while testing or untested.
    EXPECT_EQ(ServersPresentation::currentNodeStatus(NodeLatencyResult::measured(9)), online);
    EXPECT_EQ(ServersPresentation::currentNodeStatus(NodeLatencyResult::unreachable()), timeout);
    // An absent status is different from the untested badge a list row gets for the same result.
    EXPECT_EQ(ServersPresentation::currentNodeStatus(NodeLatencyResult::testing()), std::nullopt);
    EXPECT_EQ(ServersPresentation::currentNodeStatus(std::nullopt), std::nullopt);
}

TEST(ServersPresentation, CurrentNodeAndRowTexts) {
    // City and region differ in both languages here, so the row has a subtitle.
    const VPNServer hongKong = node(u"hk"_s, std::nullopt, {}, u"香港"_s, u"中国香港"_s, u"HK"_s);
    // The region repeats the city, so the subtitle is left empty instead of showing the same word
    // twice.
    const VPNServer same = node(u"s"_s, std::nullopt, {}, u"香港"_s, u"香港"_s);
    // Has only an id, which becomes its name. A name without a translation is shown unchanged in
    // either language.
    const VPNServer profile = node(u"Node 7"_s);
    EXPECT_EQ(ServersPresentation::currentNodeName(std::nullopt, kChinese), u"暂无节点"_s);
    EXPECT_EQ(ServersPresentation::currentNodeName(std::nullopt, kEnglish), u"No node selected"_s);
    EXPECT_EQ(ServersPresentation::currentNodeSubtitle(std::nullopt, kChinese), u"查看节点线路"_s);
    EXPECT_EQ(ServersPresentation::currentNodeSubtitle(std::nullopt, kEnglish), u"View nodes"_s);
    EXPECT_EQ(ServersPresentation::currentNodeName(hongKong, kEnglish), u"Hong Kong"_s);
    EXPECT_EQ(ServersPresentation::currentNodeName(profile, kEnglish), u"Node 7"_s);
    EXPECT_EQ(ServersPresentation::currentNodeSubtitle(hongKong, kChinese), u"当前代理线路"_s);
    EXPECT_EQ(ServersPresentation::currentNodeSubtitle(hongKong, kEnglish), u"Current proxy node"_s);
    EXPECT_EQ(ServersPresentation::currentNodeHint(kEnglish), u"Open node list"_s);
    EXPECT_EQ(ServersPresentation::noQuickNodesText(kChinese), u"暂无可快速切换的线路。"_s);
    EXPECT_EQ(ServersPresentation::rowSubtitle(hongKong, kEnglish), u"Hong Kong SAR"_s);
    EXPECT_EQ(ServersPresentation::rowSubtitle(same, kChinese), QString());
    EXPECT_EQ(ServersPresentation::rowSubtitle(profile, kChinese), QString());
}

}  // namespace
