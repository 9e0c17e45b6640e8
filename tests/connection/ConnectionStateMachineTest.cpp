// The connection state machine as one table: a start state brought about
// through the model's own operations, one event, and then the state, the
// feedback and the engine and system-proxy calls in the order they happened.
#include "ModelHarness.h"

#include <gtest/gtest.h>

using namespace tessiv;
using namespace tessiv::testing;
using namespace Qt::StringLiterals;
using Kind = OperationFeedback::Kind;
using State = ConnectionState::Kind;

namespace {

// Taken from the same error that the rows put into restoreFailure, so a change of its wording does
// not break the table.
const QString kConfigFailureText = SystemProxyError::configFailure(SystemProxyError::kLockOperation, 1).text();

struct Expected {
    State state;
    // None: the feedback from before the event is still shown.
    std::optional<std::pair<Kind, QString>> feedback;
    // An empty list means that the event must cause no call at all.
    QStringList calls;
};

// arrange has to leave the model at rest in the start state, since the feedback and the log are
// sampled right after it.
struct Row {
    const char* name;
    std::function<void(ModelHarness&)> arrange;
    std::function<void(ModelHarness&)> event;
    Expected expected;
};

void disconnectedWithNodes(ModelHarness& h) { h.useProfileNodes(); }
void connectingLive(ModelHarness& h) {
    h.useProfileNodes();
    // Closed before power, so the attempt is held inside start(): the port has been requested, but
    // no node has been checked and no core is alive yet.
    h.engine->gates.close(QStringLiteral("start"));
    h.powerLive();
}
void connectedLive(ModelHarness& h) { h.connectLive(); }
// The core is still alive behind the failed restore. The next restore() works again unless the row
// sets a new failure.
void restorationRequired(ModelHarness& h) { h.failedRestoreAfterConnection(); }
void disconnecting(ModelHarness& h) {
    h.connectLive();
    // Closed after connecting but before disconnect(), so the model is held between the restore
    // request and its end. The core is alive and has not been told to stop.
    h.proxy->gates.close(QStringLiteral("restore"));
    h.model->disconnect();
    settle();
}
// None of the 750 ms that a demo connection takes has passed yet.
void connectingDemo(ModelHarness& h) { h.powerDemo(); }
void connectedDemo(ModelHarness& h) {
    h.powerDemo();
    h.advance(750);
}

void power(ModelHarness& h) { h.powerLive(); }
void powerDemo(ModelHarness& h) { h.powerDemo(); }
void disconnect(ModelHarness& h) {
    h.model->disconnect();
    settle();
}
// The effect depends on the state. When connected it leads to a restore and a stop; while
// connecting, disconnecting or waiting for a restore, the table expects the state and feedback to
// stay and no call to be made.
void coreExits(ModelHarness& h) {
    h.engine->coreExits();
    settle();
}
// The fake passes a probe by default, so the first endpoint decides for node A and a plain
// connection makes just this one verify call.
const QString kCall1 = QStringLiteral("verify A ") + kProbe1.toString();

const std::vector<Row>& rows() {
    // Built at the first call, which comes from inside the test, when the string constants above
    // are already set.
    static const std::vector<Row> table = {
        {"disconnected, demo power", disconnectedWithNodes, powerDemo,
         {State::connecting, {{Kind::progress, u"正在准备连接…"_s}}, {}}},
        {"disconnected, live power connects end to end", disconnectedWithNodes, power,
         {State::connected,
          {{Kind::success, u"已连接到A"_s}},
          {u"port"_s, u"start A rule"_s, kCall1, u"select A"_s, u"enable 17890"_s}}},
        {"disconnected, live power for a node the profile lacks", [](ModelHarness&) {}, power,
         {State::disconnected, std::nullopt, {}}},
        {"disconnected, live power without a profile", disconnectedWithNodes,
         [](ModelHarness& h) {
             // The nodes are loaded, but the request carries no profile, so it is dropped without
             // a message or a call.
             h.model->changeConnection(false, std::nullopt, std::nullopt);
             settle();
         },
         {State::disconnected, std::nullopt, {}}},
        {"disconnected, disconnect", disconnectedWithNodes, disconnect, {State::disconnected, std::nullopt, {}}},
        {"disconnected, start-up recovery fails", disconnectedWithNodes,
         [](ModelHarness& h) {
             // The failure ends the recovery at its first call. Orphaned cores are stopped only
             // after a recovery that succeeds, as the next row shows.
             h.proxy->recoverFailure = SystemProxyError(SystemProxyError::Kind::journalUnavailable);
             tessiv::testing::run(h.model->recoverSystemProxy());
         },
         {State::restorationRequired,
          {{Kind::error, SystemProxyError(SystemProxyError::Kind::journalUnavailable).text()}},
          {u"recover"_s}}},
        {"disconnected, start-up recovery with nothing to restore", disconnectedWithNodes,
         [](ModelHarness& h) { tessiv::testing::run(h.model->recoverSystemProxy()); },
         {State::disconnected, std::nullopt, {u"recover"_s, u"stop orphans"_s}}},
        {"connecting live, the attempt succeeds", connectingLive,
         [](ModelHarness& h) {
             // The port and start calls belong to the start state, so the expected list begins
             // with the node check.
             h.engine->gates.open(QStringLiteral("start"));
             settle();
         },
         {State::connected, {{Kind::success, u"已连接到A"_s}}, {kCall1, u"select A"_s, u"enable 17890"_s}}},
        {"connecting live, the core does not start", connectingLive,
         [](ModelHarness& h) {
             // Set while the call is held, which works because start() reads its failure after the
             // gate.
             h.engine->startFailure = MihomoEngineError::Kind::launchFailed;
             h.engine->gates.open(QStringLiteral("start"));
             settle();
         },
         {State::disconnected,
          {{Kind::error, MihomoEngineError(MihomoEngineError::Kind::launchFailed).text()}},
          {u"restore quiet"_s, u"stop"_s}}},
        {"connecting live, the attempt fails and the restore too", connectingLive,
         [](ModelHarness& h) {
             // Both steps fail and the later error is the one shown: the text is that of the
             // restore, not of the launch. No stop follows, because a stop has to wait for a
             // successful restore.
             h.engine->startFailure = MihomoEngineError::Kind::launchFailed;
             h.proxy->restoreFailure = SystemProxyError::configFailure(SystemProxyError::kLockOperation, 1);
             h.engine->gates.open(QStringLiteral("start"));
             settle();
         },
         {State::restorationRequired, {{Kind::error, kConfigFailureText}}, {u"restore quiet"_s}}},
        {"connecting live, disconnect cancels", connectingLive,
         [](ModelHarness& h) {
             // The cancelled start() must pass its gate before the attempt can unwind. It then
             // throws Cancelled, so no node is checked and only the clean-up is logged.
             h.model->disconnect();
             h.engine->gates.open(QStringLiteral("start"));
             settle();
         },
         {State::disconnected, {{Kind::success, u"已取消连接"_s}}, {u"restore quiet"_s, u"stop"_s}}},
        {"connecting live, power cancels", connectingLive,
         [](ModelHarness& h) {
             // Power acts as a switch: during an attempt it cancels, with the same text and calls
             // as disconnect().
             h.powerLive();
             h.engine->gates.open(QStringLiteral("start"));
             settle();
         },
         {State::disconnected, {{Kind::success, u"已取消连接"_s}}, {u"restore quiet"_s, u"stop"_s}}},
        {"connecting live, the engine reports a failure", connectingLive, coreExits,
         {State::connecting, std::nullopt, {}}},
        {"connecting demo, 0.75 s pass", connectingDemo, [](ModelHarness& h) { h.advance(750); },
         {State::connected, {{Kind::success, u"已连接示例节点"_s}}, {}}},
        {"connecting demo, 0.7 s pass", connectingDemo, [](ModelHarness& h) { h.advance(700); },
         {State::connecting, std::nullopt, {}}},
        {"connecting demo, power", connectingDemo, powerDemo,
         {State::disconnected, {{Kind::success, u"已取消连接"_s}}, {}}},
        {"connected demo, disconnect", connectedDemo, disconnect,
         {State::disconnected, {{Kind::success, u"已断开连接"_s}}, {}}},
        {"connected demo, power", connectedDemo, powerDemo,
         {State::disconnected, {{Kind::success, u"已断开连接"_s}}, {}}},
        {"connected live, disconnect", connectedLive, disconnect,
         {State::disconnected, {{Kind::success, u"已断开连接"_s}}, {u"restore quiet"_s, u"stop"_s}}},
        {"connected live, power", connectedLive, power,
         {State::disconnected, {{Kind::success, u"已断开连接"_s}}, {u"restore quiet"_s, u"stop"_s}}},
        {"connected live, the core dies", connectedLive, coreExits,
         {State::disconnected, {{Kind::error, u"代理服务已停止，请重新连接。"_s}}, {u"restore quiet"_s, u"stop"_s}}},
        {"connected live, the system proxy was changed", connectedLive,
         [](ModelHarness& h) {
             h.proxy->applied = false;
             // The first check, after 3 s, finds the proxy not applied. A second one 1 s later has
             // to agree before the connection is given up, hence two applied? entries ahead of the
             // restore and the stop.
             h.advance(3000);
             h.advance(1000);
         },
         {State::disconnected,
          {{Kind::error, u"当前系统代理已被更改，请重新连接。"_s}},
          {u"applied?"_s, u"applied?"_s, u"restore quiet"_s, u"stop"_s}}},
        {"connected live, a change reverted within a second", connectedLive,
         [](ModelHarness& h) {
             h.proxy->applied = false;
             h.advance(3000);
             // Put back between the checks at 3 s and 4 s. The second check passes, so a single
             // bad answer neither ends the connection nor shows a message.
             h.proxy->applied = true;
             h.advance(1000);
         },
         {State::connected, std::nullopt, {u"applied?"_s, u"applied?"_s}}},
        {"connected live, the restore fails", connectedLive,
         [](ModelHarness& h) {
             // The system proxy may still point at the core after this failure, so the expected
             // calls end with the restore and the core is kept.
             h.proxy->restoreFailure = SystemProxyError::configFailure(SystemProxyError::kLockOperation, 1);
             disconnect(h);
         },
         {State::restorationRequired, {{Kind::error, kConfigFailureText}}, {u"restore quiet"_s}}},
        {"restoration required, power retries with the settings hint", restorationRequired, power,
         {State::disconnected, {{Kind::success, u"已恢复系统代理"_s}}, {u"restore open"_s, u"stop"_s}}},
        {"restoration required, disconnect retries quietly", restorationRequired, disconnect,
         {State::disconnected, {{Kind::success, u"已恢复系统代理"_s}}, {u"restore quiet"_s, u"stop"_s}}},
        {"restoration required, the retry fails again", restorationRequired,
         [](ModelHarness& h) {
             // The failure has to be set again for the retry to fail. The model then falls back to
             // the same state, from which another retry is possible.
             h.proxy->restoreFailure = SystemProxyError::configFailure(SystemProxyError::kLockOperation, 1);
             h.powerLive();
         },
         {State::restorationRequired, {{Kind::error, kConfigFailureText}}, {u"restore open"_s}}},
        {"restoration required, the engine reports a failure", restorationRequired, coreExits,
         {State::restorationRequired, std::nullopt, {}}},
        {"disconnecting, power", disconnecting, power, {State::disconnecting, std::nullopt, {}}},
        {"disconnecting, disconnect", disconnecting, disconnect, {State::disconnecting, std::nullopt, {}}},
        {"disconnecting, the engine reports a failure", disconnecting, coreExits,
         {State::disconnecting, std::nullopt, {}}},
    };
    return table;
}

std::string describe(const QStringList& calls) { return calls.join(u" | ").toStdString(); }

}  // namespace

TEST(ConnectionStateMachine, EveryStateAndEvent) {
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.name);
        // A new harness for each row keeps the gates, failures and clock of one row out of the
        // next.
        ModelHarness h;
        row.arrange(h);
        // A fatal assertion inside a helper leaves only that helper, and the row would go on from
        // a wrong start state. The return ends the whole test, not just this row.
        if (::testing::Test::HasFatalFailure()) return;
        // Rows without an expected feedback are compared with this sample, which may itself be
        // empty.
        const auto before = h.model->feedback();
        // Throws away the calls that arrange caused, so the last check sees only those of the
        // event.
        h.takeCalls();
        row.event(h);
        EXPECT_EQ(h.state(), row.expected.state) << h.message().toStdString();
        if (row.expected.feedback) {
            // Must be a fatal check, because the next lines dereference the feedback.
            ASSERT_TRUE(h.model->feedback().has_value());
            EXPECT_EQ(h.model->feedback()->kind, row.expected.feedback->first);
            EXPECT_EQ(h.model->feedback()->message.toStdString(), row.expected.feedback->second.toStdString());
        } else {
            EXPECT_EQ(h.model->feedback(), before) << h.message().toStdString();
        }
        EXPECT_EQ(describe(h.takeCalls()), describe(row.expected.calls));
    }
}

// A failed restore keeps the core: it is stopped only by the retry that
// restores, and never before the restore.
TEST(ConnectionStateMachine, FailedRestoreKeepsTheCoreUntilARetrySucceeds) {
    ModelHarness h;
    h.failedRestoreAfterConnection();
    EXPECT_TRUE(h.engine->coreAlive);
    EXPECT_TRUE(h.model->managesLiveConnection());
    EXPECT_TRUE(h.model->liveProfile().has_value());
    // No profile is passed, which would be refused when disconnected. With a restore pending the
    // same request is taken as a retry.
    h.model->changeConnection(false, std::nullopt, std::nullopt);
    // Read before the event loop runs, while the retry is still on its way and shows its own
    // progress text.
    EXPECT_EQ(h.state(), State::disconnecting);
    EXPECT_EQ(h.message().toStdString(), "正在恢复系统代理…");
    settle();
    // The core, the live connection and its profile are all given up once the restore has gone
    // through.
    EXPECT_FALSE(h.engine->coreAlive);
    EXPECT_FALSE(h.model->managesLiveConnection());
    EXPECT_FALSE(h.model->liveProfile().has_value());
}
