// Node and route-mode changes on the running core.
#include "ModelHarness.h"

#include <gtest/gtest.h>

using namespace tessiv;
using namespace tessiv::testing;
using namespace Qt::StringLiterals;
using Kind = OperationFeedback::Kind;
using State = ConnectionState::Kind;

// Exercises node switches and route-mode changes on a model whose live connection is already up,
// or is in some other state where the request must behave differently. Each test drives the model
// through a harness of its own: a request returns at once, and settle() then lets the asynchronous
// work run. Results are read from the model's state and message and from the call log that the
// fakes share, which also shows the order of the engine and proxy steps. Closing a gate on the
// fake engine holds a call midway, so that a second event can arrive during it.
TEST(LiveSwitch, ANodeIsVerifiedThroughTheRunningCoreThenChosen) {
    ModelHarness h;
    h.connectLive();
    h.takeCalls();
    h.engine->delayOf = [](const QString&, const QUrl&) { return 55; };
    h.model->select(h.node(u"B"_s), false);
    EXPECT_TRUE(h.model->isUpdating());
    EXPECT_EQ(h.message().toStdString(), "正在切换节点…");
    settle();
    EXPECT_FALSE(h.model->isUpdating());
    EXPECT_EQ(h.message().toStdString(), "已切换至B");
    // One probe address is enough when it answers; the second is not tried. Verification comes
    // before the selection, so the core is not moved to a node that failed its check.
    EXPECT_EQ(h.takeCalls().join(u" | ").toStdString(), "verify B " + kProbe1.toString().toStdString() + " | select B");
    EXPECT_EQ(h.model->selectedServer()->id, u"B"_s);
    // The delay measured during the verification is kept in two places, the selected record and
    // the latency results, and both must agree.
    EXPECT_EQ(h.model->selectedServer()->latency, 55);
    EXPECT_EQ(h.model->latencyResults().value(u"B"_s), NodeLatencyResult::measured(55));
    EXPECT_EQ(h.state(), State::connected);
}

TEST(LiveSwitch, FailuresKeepTheSelectionAndTheCoreFailureEndsTheConnection) {
    struct Case {
        const char* name;
        std::function<void(ModelHarness&)> arrange;
        std::string message;
        State state;
        // True when the failure must end the connection, seen as a log that finishes with the
        // quiet restore followed by the stop.
        bool restoredAndStopped;
    };
    const std::vector<Case> cases = {
        {"the node fails its probes",
         [](ModelHarness& h) {
             // Throws for whatever node and address is asked, so no probe address can rescue the
             // switch.
             h.engine->delayOf = [](const QString&, const QUrl&) -> qint64 {
                 throw MihomoEngineError(MihomoEngineError::Kind::probeFailed);
             };
         },
         "当前节点未通过连通性检测。", State::connected, false},
        {"the controller stalls",
         [](ModelHarness& h) { h.engine->selectFailure = MihomoEngineError::Kind::controllerUnavailable; },
         "代理服务暂时无响应，请稍后重试。", State::disconnected, true},
        {"the node is not listed by the core",
         [](ModelHarness& h) { h.engine->selectFailure = MihomoEngineError::Kind::proxyUnavailable; },
         MihomoEngineError(MihomoEngineError::Kind::proxyUnavailable).text().toStdString(), State::connected, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        h.connectLive();
        h.takeCalls();
        c.arrange(h);
        std::vector<std::string> messages;
        // Connected only after the connection is up, so the list holds just the texts of the
        // switch. Every text is collected because the failure message need not be the last one
        // shown.
        QObject::connect(h.model.get(), &ConnectionModel::feedbackChanged,
                         [&] { messages.push_back(h.message().toStdString()); });
        h.model->select(h.node(u"B"_s), false);
        settle();
        EXPECT_NE(std::find(messages.begin(), messages.end(), c.message), messages.end());
        EXPECT_EQ(h.state(), c.state);
        EXPECT_EQ(h.model->selectedServer()->id, u"A"_s);
        // The model's selection and the core's own choice are checked separately; after a failed
        // switch both must still be A.
        EXPECT_EQ(h.engine->chosen, u"A"_s);
        const auto calls = h.takeCalls();
        // Compares two booleans: the log must end with this pair when the case expects it, and
        // must not end with it otherwise.
        EXPECT_EQ(calls.mid(calls.size() - 2) == (QStringList{u"restore quiet"_s, u"stop"_s}), c.restoredAndStopped);
        if (c.restoredAndStopped) {
            EXPECT_EQ(h.message().toStdString(), c.message);
        }
    }
}

TEST(LiveSwitch, ADisconnectCancelsTheSwitchWithoutAMessageAndWaitsForIt) {
    ModelHarness h;
    h.connectLive();
    // Verification may pass, but the switch then hangs in its select call, which is where the
    // disconnect finds it.
    h.engine->gates.close(u"select"_s);
    h.model->select(h.node(u"B"_s), false);
    settle();
    h.model->disconnect();
    settle();
    // The clean-up restores only after the switch has unwound.
    EXPECT_EQ(h.state(), State::disconnecting);
    EXPECT_FALSE(h.log->contains(u"restore quiet"_s));
    h.engine->gates.open(u"select"_s);
    settle();
    EXPECT_EQ(h.state(), State::disconnected);
    EXPECT_EQ(h.message().toStdString(), "已断开连接");
    // Cuts off the entries of connecting and verifying. What remains shows that the clean-up began
    // after the select, and that the core was not moved back to A in between.
    EXPECT_EQ(h.log->mid(h.log->indexOf(u"select B"_s)).join(u" | ").toStdString(), "select B | restore quiet | stop");
    EXPECT_FALSE(h.model->isUpdating());
}

TEST(LiveSwitch, ASecondTapWhileSwitchingIsIgnored) {
    ModelHarness h;
    h.connectLive();
    // Keeps the first switch unfinished, so that the request for C meets a model that is still
    // updating.
    h.engine->gates.close(u"verify"_s);
    h.model->select(h.node(u"B"_s), false);
    h.model->select(h.node(u"C"_s), false);
    h.engine->gates.open(u"verify"_s);
    settle();
    EXPECT_EQ(h.model->selectedServer()->id, u"B"_s);
    // The request for C must be dropped, not queued: it may not reach the core even after the
    // first switch is done.
    EXPECT_FALSE(h.log->contains(u"select C"_s));
}

// Once the core uses the new node the selection names it, even when the list
// was replaced by one without it in the meantime.
TEST(LiveSwitch, TheSelectionFollowsTheCoreForANodeThatLeftTheList) {
    ModelHarness h;
    h.connectLive();
    // Opens a window between the request and the core's change of node, in which the list can be
    // replaced.
    h.engine->gates.close(u"verify"_s);
    h.model->select(h.node(u"B"_s), false);
    settle();
    h.model->replaceServers({h.node(u"A"_s), h.node(u"C"_s)});  // same selected id: stays connected
    h.engine->gates.open(u"verify"_s);
    settle();
    EXPECT_EQ(h.state(), State::connected);
    EXPECT_EQ(h.engine->chosen, u"B"_s);
    ASSERT_TRUE(h.model->selectedServer().has_value());
    EXPECT_EQ(h.model->selectedServer()->id, u"B"_s);
}

TEST(LiveSwitch, RouteMode) {
    struct Case {
        const char* name;
        std::function<void(ModelHarness&)> arrange;
        RouteMode wanted;
        RouteMode result;
        // Without a value, the feedback must stay exactly as it was before the request.
        std::optional<std::string> message;
        QStringList calls;
    };
    const std::vector<Case> cases = {
        {"connected", [](ModelHarness& h) { h.connectLive(); }, RouteMode::global, RouteMode::global,
         "已切换连接模式", {u"mode global"_s}},
        {"connected, the same mode", [](ModelHarness& h) { h.connectLive(); }, RouteMode::smart, RouteMode::smart,
         std::nullopt, {}},
        {"disconnected", [](ModelHarness&) {}, RouteMode::global, RouteMode::global, std::nullopt, {}},
        {"demo connected", [](ModelHarness& h) { h.powerDemo(); h.advance(750); }, RouteMode::global,
         RouteMode::global, std::nullopt, {}},
        {"live connecting",
         [](ModelHarness& h) {
             h.useProfileNodes();
             // The start never completes, so the model stays in connecting. A mode change is
             // refused there: the mode remains smart and the core gets no call.
             h.engine->gates.close(u"start"_s);
             h.powerLive();
         },
         RouteMode::global, RouteMode::smart, std::nullopt, {}},
        {"the core refuses", [](ModelHarness& h) {
             h.connectLive();
             // The call is still made and logged, but the model keeps the smart mode because the
             // new one is adopted only when the core accepts it.
             h.engine->modeFailure = MihomoEngineError::Kind::notRunning;
         }, RouteMode::global, RouteMode::smart,
         MihomoEngineError(MihomoEngineError::Kind::notRunning).text().toStdString(), {u"mode global"_s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        c.arrange(h);
        // Taken after the arrangement, since connecting can leave feedback of its own that the
        // mode change must not touch.
        const auto before = h.model->feedback();
        // Drops the calls of the arrangement, leaving only those that the mode change causes.
        h.takeCalls();
        h.model->changeMode(c.wanted);
        settle();
        EXPECT_EQ(h.model->routeMode(), c.result);
        if (c.message) EXPECT_EQ(h.message().toStdString(), *c.message);
        else EXPECT_EQ(h.model->feedback(), before);
        EXPECT_EQ(h.takeCalls(), c.calls);
    }
}

TEST(LiveSwitch, TextsFollowTheInterfaceLanguage) {
    ModelHarness h;
    h.english();
    h.connectLive();
    h.model->select(h.node(u"B"_s), false);
    // Read before settle(), while the switch is still in progress; afterwards this text has been
    // replaced by the result.
    EXPECT_EQ(h.message().toStdString(), "Switching nodes…");
    settle();
    EXPECT_EQ(h.message().toStdString(), "Switched to B");
    h.model->changeMode(RouteMode::global);
    EXPECT_EQ(h.message().toStdString(), "Switching connection mode…");
    settle();
    EXPECT_EQ(h.message().toStdString(), "Connection mode switched");
}
