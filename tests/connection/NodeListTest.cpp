// Node list and selection: replacing the list, merging tags, selecting,
// when the selection may change, the quick-switch nodes and the summaries.
#include "ModelHarness.h"

#include "connection/NodeList.h"

#include <gtest/gtest.h>

using namespace tessiv;
using namespace tessiv::testing;
using namespace Qt::StringLiterals;
using State = ConnectionState::Kind;

namespace {

// Covers the node list from two sides: the free functions that merge tags and pick quick-switch
// nodes, and the model that holds the list and its selection. Most tests run a table of cases,
// each on a fresh harness where a model is needed, first arranging a connection state and then
// making one change. Replacing the list, selecting a node and adding tags all affect the selected
// record, so the checks compare the record and the connection state as well as the ids. Gates left
// closed by a case are opened by the harness when it is destroyed.
VPNServer server(const QString& id, std::optional<qint64> latency = std::nullopt, QStringList tags = {}) {
    // The values are positional and must follow the field order of the node type.
    return {id, id + u" city"_s, {}, {}, latency, std::nullopt, std::move(tags)};
}

// Order is part of the result: b before a gives "b,a", and an empty list gives an empty string.
std::string ids(const QList<VPNServer>& servers) {
    QStringList names;
    for (const auto& s : servers) names.append(s.id);
    return names.join(u',').toStdString();
}

}  // namespace

TEST(NodeList, ReplaceKeepsTheSelectedIdElseTakesTheFirstAndDisconnectsOnAChange) {
    struct Case {
        const char* name;
        std::function<void(ModelHarness&)> arrange;
        QList<VPNServer> next;
        std::optional<QString> selected;
        State state;
    };
    // Returns an arrangement that chooses the node before powering on, so the connection starts on
    // it and no live switch is involved. The id is captured by value because the returned function
    // outlives this call.
    const auto connectedTo = [](const QString& id) {
        return [id](ModelHarness& h) {
            h.useProfileNodes();
            h.model->select(h.node(id), false);
            h.powerLive();
        };
    };
    const std::vector<Case> cases = {
        {"disconnected, the id stays", [](ModelHarness& h) { h.model->select(VPNServer::all().at(2), false); },
         {server(u"hk"_s), server(u"jp"_s, 5)}, u"jp"_s, State::disconnected},
        {"disconnected, the id is gone", {}, {server(u"x"_s), server(u"y"_s)}, u"x"_s, State::disconnected},
        {"an empty list", {}, {}, std::nullopt, State::disconnected},
        {"connected, the id stays", connectedTo(u"B"_s), {server(u"C"_s), server(u"B"_s)}, u"B"_s, State::connected},
        {"connected, the id is gone", connectedTo(u"B"_s), {server(u"C"_s)}, u"C"_s, State::disconnected},
        {"connected, an empty list", connectedTo(u"A"_s), {}, std::nullopt, State::disconnected},
        {"demo connected, the id is gone", [](ModelHarness& h) { h.powerDemo(); h.advance(750); },
         {server(u"x"_s)}, u"x"_s, State::disconnected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        // An empty function means that the model is used just as the harness built it.
        if (c.arrange) c.arrange(h);
        h.model->replaceServers(c.next);
        // A replacement that drops the connected node ends the connection asynchronously, so the
        // state is final only after this.
        settle();
        EXPECT_EQ(ids(h.model->servers()), ids(c.next));
        // An empty list leaves no selection at all, which is compared as an absent value and not
        // as an empty id.
        EXPECT_EQ(h.model->selectedServer() ? std::optional(h.model->selectedServer()->id) : std::nullopt, c.selected);
        if (c.selected) {
            // The new record, not the old one.
            EXPECT_EQ(*h.model->selectedServer(), c.next.at(*nodelist::indexOf(c.next, *c.selected)));
        }
        EXPECT_EQ(h.state(), c.state);
    }
}

TEST(NodeList, ReplaceAlwaysEmptiesTheLatencyResults) {
    ModelHarness h;
    h.model->testLatencies(true, std::nullopt);
    h.advance(450);
    // Without results at this point, the check after the replacement would pass without proving
    // anything.
    ASSERT_FALSE(h.model->latencyResults().isEmpty());
    h.model->replaceServers(VPNServer::all());
    EXPECT_TRUE(h.model->latencyResults().isEmpty());
}

TEST(NodeList, TagsFromThePanelComeFirstFollowedByTheNodesOwn) {
    struct Case {
        const char* name;
        nodelist::ServerTags tags;
        QStringList expected;
    };
    // The node's own tags are y and z. With x and y from the panel the result is x, y, z: an own
    // tag that the panel already gave is not repeated. Repeats within the panel's list survive, so
    // x, x gives x, x, y, z.
    const std::vector<Case> cases = {
        {"merged", {{u"a"_s, {u"x"_s, u"y"_s}}}, {u"x"_s, u"y"_s, u"z"_s}},
        {"duplicates kept", {{u"a"_s, {u"x"_s, u"x"_s}}}, {u"x"_s, u"x"_s, u"y"_s, u"z"_s}},
        {"an empty list", {{u"a"_s, {}}}, {u"y"_s, u"z"_s}},
        {"an unknown id", {{u"nobody"_s, {u"x"_s}}}, {u"y"_s, u"z"_s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tagged = nodelist::withTags({server(u"a"_s, std::nullopt, {u"y"_s, u"z"_s})}, c.tags);
        EXPECT_EQ(tagged.first().tags, c.expected);
    }
}

// Tags come in the list's order when they were found for it; in any other
// order, or with ids the list lacks, each still reaches its node by id.
TEST(NodeList, TagsReachTheirNodesWhateverTheirOrder) {
    const QList<VPNServer> servers = {server(u"a"_s, std::nullopt, {u"y"_s}), server(u"b"_s),
                                      server(u"c"_s, std::nullopt, {u"z"_s})};
    // The middle node is in none of the tag lists and must come out with no tags, which shows that
    // tags are not handed on by position.
    const QList<QStringList> expected = {{u"x"_s, u"y"_s}, {}, {u"w"_s, u"z"_s}};
    struct Case {
        const char* name;
        nodelist::ServerTags tags;
    };
    // All three lists hold the same tags for a and c, so one expected result serves them all. An
    // unknown id must be skipped without shifting the tags after it.
    const std::vector<Case> cases = {
        {"the list's order", {{u"a"_s, {u"x"_s}}, {u"c"_s, {u"w"_s}}}},
        {"another order", {{u"c"_s, {u"w"_s}}, {u"a"_s, {u"x"_s}}}},
        {"an unknown id between", {{u"a"_s, {u"x"_s}}, {u"nobody"_s, {u"q"_s}}, {u"c"_s, {u"w"_s}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QList<QStringList> tagged;
        for (const VPNServer& s : nodelist::withTags(servers, c.tags)) tagged.append(s.tags);
        EXPECT_EQ(tagged, expected);
    }
}

TEST(NodeList, TagsArePublishedOnlyOnAChangeAndRefreshTheSelection) {
    ModelHarness h;
    // Neither node has the id selected before, so the first one, a, becomes the selection. The
    // counters are connected afterwards and do not see this change.
    h.model->replaceServers({server(u"a"_s, std::nullopt, {u"y"_s}), server(u"b"_s)});
    int published = 0;
    int selections = 0;
    QObject::connect(h.model.get(), &ConnectionModel::serversChanged, [&] { ++published; });
    QObject::connect(h.model.get(), &ConnectionModel::selectedServerChanged, [&] { ++selections; });
    // The node already has y, so the merged tags equal the present ones and neither signal may
    // fire.
    h.model->addNodeTags({{u"a"_s, {u"y"_s}}});
    EXPECT_EQ(published, 0);
    EXPECT_EQ(selections, 0);
    h.model->addNodeTags({{u"a"_s, {u"x"_s}}});
    EXPECT_EQ(published, 1);
    EXPECT_EQ(selections, 1);
    // The selection holds tags of its own to compare, so it must be refreshed along with the list:
    // x from the panel, then the node's y.
    EXPECT_EQ(h.model->selectedServer()->tags, (QStringList{u"x"_s, u"y"_s}));
}

TEST(NodeList, CanChangeSelection) {
    struct Case {
        const char* name;
        std::function<void(ModelHarness&)> arrange;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"disconnected", [](ModelHarness&) {}, true},
        {"demo connecting", [](ModelHarness& h) { h.powerDemo(); }, true},
        {"demo connected", [](ModelHarness& h) { h.powerDemo(); h.advance(750); }, true},
        {"live connecting",
         [](ModelHarness& h) {
             h.useProfileNodes();
             // Holds the live attempt in connecting. Unlike a demo that is connecting, it does not
             // let the selection change.
             h.engine->gates.close(u"start"_s);
             h.powerLive();
         },
         false},
        {"live connected", [](ModelHarness& h) { h.connectLive(); }, true},
        {"updating",
         [](ModelHarness& h) {
             h.connectLive();
             // Leaves the mode change unfinished. The connection stays up, but the model counts as
             // updating, and that alone forbids a new selection.
             h.engine->gates.close(u"mode"_s);
             h.model->changeMode(RouteMode::global);
             settle();
         },
         false},
        {"disconnecting",
         [](ModelHarness& h) {
             h.connectLive();
             // Holds the proxy restoration, so the model is still disconnecting when the check is
             // made.
             h.proxy->gates.close(u"restore"_s);
             h.model->disconnect();
         },
         false},
        {"restoration required", [](ModelHarness& h) { h.failedRestoreAfterConnection(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        c.arrange(h);
        EXPECT_EQ(h.model->canChangeSelection(), c.expected);
    }
}

TEST(NodeList, Select) {
    struct Case {
        const char* name;
        std::function<void(ModelHarness&)> arrange;
        VPNServer pick;
        bool simulate;
        QString selected;
        State state;
    };
    auto other = VPNServer::all().at(0);
    // Same id as the first listed node but another city, to show which of the two records the
    // selection takes.
    other.city = u"elsewhere"_s;
    const std::vector<Case> cases = {
        {"disconnected", {}, VPNServer::all().at(3), false, u"sg"_s, State::disconnected},
        {"a node outside the list", {}, server(u"zz"_s), false, u"zz"_s, State::disconnected},
        {"the same id with other fields", {}, other, false, u"hk"_s, State::disconnected},
        {"demo, disconnected", {}, VPNServer::all().at(3), true, u"sg"_s, State::disconnected},
        {"demo, connected: the simulation restarts", [](ModelHarness& h) { h.powerDemo(); h.advance(750); },
         VPNServer::all().at(3), true, u"sg"_s, State::connecting},
        {"while updating", [](ModelHarness& h) {
             h.connectLive();
             // The unfinished mode change makes the model ignore the pick, so A remains selected
             // and the connection stays up.
             h.engine->gates.close(u"mode"_s);
             h.model->changeMode(RouteMode::global);
             settle();
         }, server(u"B"_s), false, u"A"_s, State::connected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        if (c.arrange) c.arrange(h);
        h.model->select(c.pick, c.simulate);
        EXPECT_EQ(h.model->selectedServer()->id, c.selected);
        // Read without settling or advancing the clock, which is why the restarted simulation is
        // still seen as connecting.
        EXPECT_EQ(h.state(), c.state);
        // When the id is in the list, the list's record is selected and the caller's altered copy
        // is ignored. A node outside the list, such as zz, is selected all the same.
        if (c.selected == u"hk"_s) {
            EXPECT_EQ(h.model->selectedServer()->city, VPNServer::all().at(0).city);
        }
    }
}

TEST(NodeList, QuickSwitch) {
    struct Case {
        const char* name;
        QList<VPNServer> servers;
        NodeLatencyResults results;
        std::string expected;
    };
    // Measured nodes come first by rising latency, then the unmeasured ones, with ties in list
    // order and at most three in total. So 80, 40, 40 for a, b, c gives b, c, a. An unreachable
    // result removes a node even if its record still holds a latency: a with 10 is left out. A
    // node under test stays in and ranks here as unmeasured.
    const std::vector<Case> cases = {
        {"nothing measured", {server(u"a"_s), server(u"b"_s), server(u"c"_s), server(u"d"_s)}, {}, "a,b,c"},
        {"80, 40, 40", {server(u"a"_s, 80), server(u"b"_s, 40), server(u"c"_s, 40)}, {}, "b,c,a"},
        {"one measured and five not",
         {server(u"a"_s), server(u"b"_s), server(u"c"_s, 90), server(u"d"_s), server(u"e"_s), server(u"f"_s)}, {},
         "c,a,b"},
        {"unreachable left out",
         {server(u"a"_s, 10), server(u"b"_s), server(u"c"_s), server(u"d"_s)},
         {{u"a"_s, NodeLatencyResult::unreachable()}, {u"b"_s, NodeLatencyResult::testing()}},
         "b,c,d"},
        {"four measured", {server(u"a"_s, 4), server(u"b"_s, 3), server(u"c"_s, 2), server(u"d"_s, 1)}, {}, "d,c,b"},
        {"fewer than three", {server(u"a"_s)}, {}, "a"},
        {"none", {}, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ids(nodelist::quickSwitch(c.servers, c.results)), c.expected);
    }
}

TEST(NodeList, LatencySummariesInBothLanguages) {
    // One summary is rendered in both languages, so the wording depends on the locale given and
    // not on the moment of creation.
    struct Case {
        NodeLatencySummary summary;
        std::string chinese;
        std::string english;
    };
    // The reason of a failed run is passed in as Chinese text, yet the English rendering must
    // translate it along with the sentence around it. For sample nodes, English tells one from
    // several, as in 1 sample node and 6 sample nodes.
    const std::vector<Case> cases = {
        {NodeLatencySummary::nothingToTest(true), "当前没有可测速的订阅线路。请刷新节点后重试。",
         "No nodes to test. Refresh the subscription and try again."},
        {NodeLatencySummary::nothingToTest(false), "当前没有可测速的订阅线路。", "No nodes to test."},
        {NodeLatencySummary::sampleNodes(6), "已测试 6 条示例线路", "Tested 6 sample nodes"},
        {NodeLatencySummary::sampleNodes(1), "已测试 1 条示例线路", "Tested 1 sample node"},
        {NodeLatencySummary::runFailed(u"代理服务已停止，请重新连接。"_s), "无法完成测速。代理服务已停止，请重新连接。",
         "Couldn't complete the latency test. The proxy service stopped. Reconnect to continue."},
        {NodeLatencySummary::noValidResponse(1), "1 条线路未收到测速地址的有效响应。",
         "No valid probe response for 1 nodes."},
        {NodeLatencySummary::tested(7, 3), "7 条在线 · 3 条超时", "7 online · 3 timed out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.english);
        EXPECT_EQ(c.summary.localized(QLocale(QLocale::Chinese)).toStdString(), c.chinese);
        EXPECT_EQ(c.summary.localized(QLocale(QLocale::English)).toStdString(), c.english);
    }
}
