// The live attempt's steps, cancellation points and failures, the demo
// connection, start-up recovery and shutdown.
#include "ModelHarness.h"

#include "ui/Localization.h"

#include <gtest/gtest.h>

using namespace tessiv;
using namespace tessiv::testing;
using namespace Qt::StringLiterals;
using Kind = OperationFeedback::Kind;
using State = ConnectionState::Kind;

namespace {

// One string for the whole list makes a failed comparison show the full order of calls.
std::string joined(const QStringList& calls) { return calls.join(u" | ").toStdString(); }

MihomoEngineError probeFailed() { return MihomoEngineError(MihomoEngineError::Kind::probeFailed); }

}  // namespace

TEST(ConnectionModel, AFreshModelShowsTheSampleNodesDisconnected) {
    ModelHarness h;
    EXPECT_EQ(h.state(), State::disconnected);
    EXPECT_EQ(h.model->servers(), VPNServer::all());
    ASSERT_TRUE(h.model->selectedServer().has_value());
    EXPECT_EQ(h.model->selectedServer()->id, u"hk"_s);
    EXPECT_EQ(h.model->routeMode(), RouteMode::smart);
    EXPECT_FALSE(h.model->feedback().has_value());
    EXPECT_FALSE(h.model->isUpdating());
    EXPECT_FALSE(h.model->isTestingLatency());
    EXPECT_TRUE(h.model->latencyResults().isEmpty());
    EXPECT_FALSE(h.model->isRevokingProxyAuthorization());
    EXPECT_FALSE(h.model->liveProfile().has_value());
}

TEST(ConnectionModel, EveryAssignmentNotifiesEvenWithAnEqualValue) {
    ModelHarness h;
    int notified = 0;
    // The model is already disconnected and stays so, yet each disconnect() emits the signal. Two
    // calls give 2, so an equal value is not filtered out.
    QObject::connect(h.model.get(), &ConnectionModel::connectionChanged, [&] { ++notified; });
    h.model->disconnect();
    h.model->disconnect();
    EXPECT_EQ(notified, 2);
    EXPECT_FALSE(h.model->feedback().has_value());
}

TEST(ConnectionAttempt, CandidatesAndEndpointsAreTriedInOrderAndOnlyProbeFailuresMoveOn) {
    struct Case {
        const char* name;
        // Receives ORIGINAL where the engine was given the profile's real original name. A
        // returned value passes the probe, a thrown error fails it.
        std::function<qint64(const QString&, const QUrl&)> delayOf;
        State state;
        std::string message;
        QStringList verifies;
    };
    // Each profile names the original definition afresh; the cases call it ORIGINAL.
    const QString original = u"ORIGINAL"_s;
    const auto verify = [](const QString& name, const QUrl& url) { return u"verify %1 %2"_s.arg(name, url.toString()); };
    const std::vector<Case> cases = {
        {"the core name passes on the first endpoint", [](const QString&, const QUrl&) { return 30; }, State::connected,
         "已连接到R", {verify(u"R"_s, kProbe1)}},
        {"the original name passes on the second endpoint",
         [original](const QString& name, const QUrl& url) -> qint64 {
             // Both endpoints are used up for one name before the next name is tried: R on
             // kProbe1, R on kProbe2, ORIGINAL on kProbe1, and then this fourth probe, which
             // passes with 77.
             if (name == original && url == kProbe2) return 77;
             throw probeFailed();
         },
         State::connected, "已连接到R",
         {verify(u"R"_s, kProbe1), verify(u"R"_s, kProbe2), verify(original, kProbe1), verify(original, kProbe2)}},
        {"nothing passes", [](const QString&, const QUrl&) -> qint64 { throw probeFailed(); }, State::disconnected,
         "当前节点未通过连通性检测。",
         {verify(u"R"_s, kProbe1), verify(u"R"_s, kProbe2), verify(original, kProbe1), verify(original, kProbe2)}},
        {"another engine error ends the search at once",
         [](const QString&, const QUrl&) -> qint64 { throw MihomoEngineError(MihomoEngineError::Kind::childExited); },
         State::disconnected, MihomoEngineError(MihomoEngineError::Kind::childExited).text().toStdString(),
         {verify(u"R"_s, kProbe1)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        h.useProfileNodes();
        h.model->select(h.node(u"R"_s), false);
        const QString realOriginal = h.profile.originalNodes().value(u"R"_s);
        ASSERT_FALSE(realOriginal.isEmpty());
        // The engine is asked with the real name, which belongs to this harness's profile, so it
        // is mapped to ORIGINAL before the case decides.
        h.engine->delayOf = [&](const QString& name, const QUrl& url) {
            return c.delayOf(name == realOriginal ? original : name, url);
        };
        h.powerLive();
        EXPECT_EQ(h.state(), c.state);
        EXPECT_EQ(h.message().toStdString(), c.message);
        QStringList verifies;
        // replace() changes a string in place, so it works on a copy and the log keeps the real
        // names for the checks below.
        for (const auto& call : std::as_const(*h.log))
            if (call.startsWith(u"verify")) verifies.append(QString(call).replace(realOriginal, original));
        EXPECT_EQ(joined(verifies), joined(c.verifies));
        if (c.state == State::connected) {
            // Field 1 of the last probe is the name that passed, here R or ORIGINAL. ORIGINAL is
            // then turned back into the real name, which is what the engine was told to select.
            // The placeholder has no spaces, so splitting at spaces works whatever the real name
            // looks like.
            EXPECT_TRUE(h.log->contains(u"select %1"_s.arg(c.verifies.last().section(u' ', 1, 1)).replace(original, realOriginal)));
            // The delay of the probe that passed becomes the node's latency: 30 in the first case,
            // 77 in the second.
            EXPECT_EQ(h.model->selectedServer()->latency, c.delayOf(c.verifies.last().section(u' ', 1, 1),
                                                                   QUrl(c.verifies.last().section(u' ', 2))));
        } else {
            // The system proxy is put back before the core stops; the other way round it could
            // point at a port that nobody serves any more.
            EXPECT_LT(h.log->indexOf(u"restore quiet"_s), h.log->indexOf(u"stop"_s));
        }
    }
}

TEST(ConnectionAttempt, FailuresBeforeAndAfterTheCoreStartsShowTheirTexts) {
    struct Case {
        const char* name;
        // Empty when the case asks for no particular port; the fake then serves on its default,
        // 17890.
        std::optional<int> port;
        std::function<void(ModelHarness&)> arrange;
        std::string message;
        // True when the attempt got as far as the engine's start(), even if a later step failed.
        bool coreStarted;
    };
    const std::vector<Case> cases = {
        {"port 0", 0, {}, SystemProxyError(SystemProxyError::Kind::invalidPort).text().toStdString(), false},
        {"port 65536", 65536, {}, SystemProxyError(SystemProxyError::Kind::invalidPort).text().toStdString(), false},
        {"a taken port", 7890,
         [](ModelHarness& h) { h.engine->portFailure = MihomoEngineError::Kind::noLocalPort; }, "无法启动本地代理端口。",
         false},
        {"the system proxy refuses", std::nullopt,
         [](ModelHarness& h) { h.proxy->enableFailure = SystemProxyError(SystemProxyError::Kind::noActiveService); },
         SystemProxyError(SystemProxyError::Kind::noActiveService).text().toStdString(), true},
        {"the core dies before the final check", std::nullopt,
         [](ModelHarness& h) { h.proxy->gates.close(u"enable"_s); }, "代理服务已停止，请重新连接。", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        h.useProfileNodes();
        if (c.arrange) c.arrange(h);
        h.powerLive(c.port);
        // A closed gate means the attempt is held inside enable(), with the core started and the
        // node selected. The core dies there and enable() then succeeds, so the attempt can fail
        // only by looking at the engine once more afterwards.
        if (h.proxy->gates.isClosed(u"enable"_s)) {
            h.engine->coreExits();
            h.proxy->gates.open(u"enable"_s);
            settle();
        }
        EXPECT_EQ(h.state(), State::disconnected);
        EXPECT_EQ(h.feedbackKind(), Kind::error);
        EXPECT_EQ(h.message().toStdString(), c.message);
        EXPECT_EQ(h.log->contains(u"start A rule"_s), c.coreStarted) << joined(*h.log);
        // The clean-up is the same however far the attempt got: even with port 0, where no core
        // was started, the log ends with a restore and a stop.
        EXPECT_EQ(h.log->mid(h.log->size() - 2), (QStringList{u"restore quiet"_s, u"stop"_s}));
        EXPECT_FALSE(h.model->managesLiveConnection());
    }
}

TEST(ConnectionAttempt, ThePreferredPortAndTheRouteModeReachTheCore) {
    ModelHarness h;
    h.useProfileNodes();
    // Changed while disconnected, when there is no core to switch, so the mode has to reach the
    // core through start() and its configuration.
    h.model->changeMode(RouteMode::global);
    h.powerLive(18080);
    EXPECT_EQ(h.state(), State::connected);
    EXPECT_EQ(h.log->first(), u"port 18080"_s);
    EXPECT_TRUE(h.log->contains(u"start A global"_s));
    // The fake serves on the preferred port, so the system proxy is pointed at 18080 and not at
    // the default 17890.
    EXPECT_TRUE(h.log->contains(u"enable 18080"_s));
    EXPECT_TRUE(h.engine->lastConfiguration.contains(R"("mode":"global")"));
    EXPECT_TRUE(h.engine->lastConfiguration.contains("18080"));
}

TEST(ConnectionAttempt, ACancelDuringTheNodeCheckNeverSwitchesTheSystemProxy) {
    ModelHarness h;
    h.useProfileNodes();
    h.engine->gates.close(u"verify"_s);
    h.powerLive();
    h.model->disconnect();
    // The held probe is woken by the stop, but it resumes only from the event loop. Until settle()
    // runs, the model is therefore still disconnecting.
    EXPECT_EQ(h.state(), State::disconnecting);
    EXPECT_EQ(h.message().toStdString(), "正在取消连接…");
    h.engine->gates.open(u"verify"_s);
    settle();
    EXPECT_EQ(h.state(), State::disconnected);
    EXPECT_EQ(h.message().toStdString(), "已取消连接");
    // The probe ends as cancelled, so the attempt reaches neither the node choice nor the system
    // proxy.
    EXPECT_FALSE(h.log->contains(u"select A"_s));
    EXPECT_FALSE(h.log->contains(u"enable 17890"_s));
    EXPECT_EQ(h.log->mid(h.log->size() - 2), (QStringList{u"restore quiet"_s, u"stop"_s}));
}

TEST(ConnectionAttempt, ACancelDuringTheNodeChoiceStillSwitchesThenRestoresAtOnce) {
    ModelHarness h;
    h.useProfileNodes();
    h.engine->gates.close(u"select"_s);
    h.powerLive();
    h.model->disconnect();
    // The fake's selectProxy() ignores the stop token, so it stays held after disconnect() and
    // completes normally once the gate opens. The attempt then still goes through enable() before
    // it acts on the cancellation.
    h.engine->gates.open(u"select"_s);
    settle();
    // The log is cut at the node choice, which leaves out the port, start and verify calls. What
    // remains shows enable undone directly by the restore, with the stop last.
    EXPECT_EQ(joined(h.log->mid(h.log->indexOf(u"select A"_s))), "select A | enable 17890 | restore quiet | stop");
    EXPECT_EQ(h.state(), State::disconnected);
    EXPECT_EQ(h.message().toStdString(), "已取消连接");
}

TEST(ConnectionAttempt, TheHelperIsPreparedFirstWhenThereIsOne) {
    ModelHarness h;
    h.proxy->helper = true;
    h.connectLive();
    // Without a helper the port request is the first call; with one, the preparation comes ahead
    // of it.
    EXPECT_EQ(h.log->first(), u"prepare"_s);
}

TEST(ConnectionAttempt, TheSuccessTextFollowsTheInterfaceLanguage) {
    ModelHarness h;
    h.english();
    h.useProfileNodes();
    // Called directly and without running the event loop, so the progress text can be read before
    // the attempt moves on.
    h.model->changeConnection(false, h.profile, std::nullopt);
    EXPECT_EQ(h.message().toStdString(), "Preparing connection…");
    settle();
    EXPECT_EQ(h.message().toStdString(), "Connected to A");
    h.model->disconnect();
    EXPECT_EQ(h.message().toStdString(), "Disconnecting…");
    settle();
    EXPECT_EQ(h.message().toStdString(), "Disconnected");
}

TEST(DemoConnection, TouchesNeitherTheEngineNorTheSystemProxy) {
    ModelHarness h;
    h.powerDemo();
    h.advance(750);
    EXPECT_EQ(h.state(), State::connected);
    // Choosing another node while connected starts the demo delay anew. After 749 ms the model is
    // still connecting, and 1 ms more completes the 750.
    h.model->select(VPNServer::all().at(1), true);
    settle();
    EXPECT_EQ(h.state(), State::connecting);
    h.advance(749);
    EXPECT_EQ(h.state(), State::connecting);
    h.advance(1);
    EXPECT_EQ(h.state(), State::connected);
    h.model->disconnect();
    settle();
    EXPECT_EQ(h.state(), State::disconnected);
    // Both fakes share this log, so one empty list covers the engine and the system proxy.
    EXPECT_TRUE(h.log->isEmpty()) << joined(*h.log);
    EXPECT_FALSE(h.model->managesLiveConnection());
}

TEST(StartupRecovery, ReturnsAtOnceWhileALifecycleTaskRunsAndBlocksPower) {
    ModelHarness h;
    h.useProfileNodes();
    // Holds the first recovery inside recoverIfNeeded(), which keeps the lifecycle task alive for
    // the checks that follow.
    h.proxy->gates.close(u"recover"_s);
    bool recovered = false;
    [](ConnectionModel& model, bool& done) -> QCoro::Task<void> {
        co_await model.recoverSystemProxy();
        done = true;
    }(*h.model, recovered);
    settle();
    EXPECT_TRUE(h.model->hasLifecycleTask());
    // The gate is still closed, so this call could not finish if it waited for the first recovery.
    tessiv::testing::run(h.model->recoverSystemProxy());  // returns at once
    h.powerLive();                                       // refused while the recovery runs
    EXPECT_EQ(h.state(), State::disconnected);
    // One entry shows that neither the second recovery nor the power request reached the fakes.
    EXPECT_EQ(joined(*h.log), "recover");
    h.proxy->gates.open(u"recover"_s);
    settle();
    EXPECT_TRUE(recovered);
    EXPECT_FALSE(h.model->hasLifecycleTask());
    // A recovery that succeeds leaves no message behind.
    EXPECT_FALSE(h.model->feedback().has_value());
}

TEST(StartupRecovery, AFailedRecoveryIsRetriedWithoutACoreToStop) {
    ModelHarness h;
    h.proxy->recoverFailure = SystemProxyError(SystemProxyError::Kind::journalUnavailable);
    tessiv::testing::run(h.model->recoverSystemProxy());
    EXPECT_EQ(h.state(), State::restorationRequired);
    // A pending restore counts as a live connection to manage, although no core was ever started
    // here.
    EXPECT_TRUE(h.model->managesLiveConnection());
    h.takeCalls();
    // recoverFailure is still set, but the retry goes through restore(), for which no failure is
    // scripted, and so it succeeds.
    h.powerLive();
    EXPECT_EQ(h.state(), State::disconnected);
    EXPECT_EQ(h.message().toStdString(), "已恢复系统代理");
    // stop() follows the restore even though no core is running.
    EXPECT_EQ(joined(h.takeCalls()), "restore open | stop");
}

namespace {

struct ShutdownOutcome {
    // Empty until shutdown() has returned.
    std::optional<bool> result;
    // How many times shutdown() put its question.
    int asked = 0;
};

// The caller does not await this task, so outcome has to live until a later settle() has let the
// shutdown finish.
QCoro::Task<void> shutDown(ConnectionModel& model, ShutdownOutcome& outcome, bool answer) {
    outcome.result = co_await model.shutdown([&outcome, answer]() -> QCoro::Task<bool> {
        ++outcome.asked;
        co_return answer;
    });
}

}  // namespace

TEST(Shutdown, AsksOnlyWhileACoreStillRunsBehindAPendingRestore) {
    struct Case {
        const char* name;
        std::function<void(ModelHarness&)> arrange;
        bool answer;
        bool result;
        int asked;
        bool coreAliveAfter;
    };
    const auto pendingRestore = [](ModelHarness& h) {
        h.failedRestoreAfterConnection();
        // The harness leaves restore() working again after the first failure. Without a new
        // failure the retry made by shutdown() would succeed, and there would be nothing to ask.
        h.proxy->restoreFailure = SystemProxyError::configFailure(SystemProxyError::kLockOperation, 1);
    };
    const std::vector<Case> cases = {
        {"disconnected", [](ModelHarness&) {}, true, true, 0, false},
        {"connected, the restore succeeds", [](ModelHarness& h) { h.connectLive(); }, true, true, 0, false},
        {"demo connected", [](ModelHarness& h) { h.powerDemo(); h.advance(750); }, true, true, 0, false},
        {"pending restore, the user returns", pendingRestore, false, false, 1, true},
        {"pending restore, the user quits anyway", pendingRestore, true, true, 1, false},
        {"pending restore after a failed live switch", [pendingRestore](ModelHarness& h) {
             pendingRestore(h);
             // The published state is failed while coreAlive stays true. The question is still
             // asked, so a failed state alone does not count as a dead core.
             h.engine->publish(ConnectionEngine::State::failed(u"代理服务暂时无响应，请稍后重试。"_s));
         }, true, true, 1, false},
        {"pending restore, the core already died", [pendingRestore](ModelHarness& h) {
             pendingRestore(h);
             // With the core gone the shutdown succeeds unasked, even though the answer would have
             // been false.
             h.engine->coreExits();
         }, false, true, 0, false},
        {"failed start-up recovery", [](ModelHarness& h) {
             h.proxy->recoverFailure = SystemProxyError(SystemProxyError::Kind::journalUnavailable);
             h.proxy->restoreFailure = SystemProxyError(SystemProxyError::Kind::journalUnavailable);
             // No core was ever started in this case, so a pending restore by itself does not
             // bring up the question.
             tessiv::testing::run(h.model->recoverSystemProxy());
         }, false, true, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        c.arrange(h);
        settle();
        ShutdownOutcome outcome;
        shutDown(*h.model, outcome, c.answer);
        settle();
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.asked, c.asked);
        EXPECT_EQ(h.engine->coreAlive, c.coreAliveAfter);
    }
}

TEST(Shutdown, TheUpdateRoadRefusesWhileTheCoreRunsAndKeepsIt) {
    ModelHarness h;
    h.failedRestoreAfterConnection();
    h.proxy->restoreFailure = SystemProxyError::configFailure(SystemProxyError::kLockOperation, 1);
    std::optional<bool> result;
    [](ConnectionModel& model, std::optional<bool>& out) -> QCoro::Task<void> {
        // The answer is fixed to false. With a live core behind a restore that fails again,
        // shutdown() then gives false and leaves the core for a later retry.
        out = co_await model.shutdown([]() -> QCoro::Task<bool> { co_return false; });
    }(*h.model, result);
    settle();
    EXPECT_EQ(result, false);
    EXPECT_TRUE(h.engine->coreAlive);
    EXPECT_EQ(h.state(), State::restorationRequired);
    // Stopping here would take the core away while the system proxy may still point at it.
    EXPECT_FALSE(h.log->contains(u"stop"_s));
}

TEST(Shutdown, WaitsForTheLatencyRunAndTheCancelledAttempt) {
    ModelHarness h;
    h.useProfileNodes();
    h.engine->gates.close(u"start"_s);
    h.powerLive();
    h.model->testLatencies(true, std::nullopt);
    ShutdownOutcome outcome;
    shutDown(*h.model, outcome, true);
    settle();
    // A held start() does not react to the stop token, so the cancelled attempt cannot unwind yet
    // and shutdown() has to wait for it. The latency run is already over and has left no results.
    EXPECT_FALSE(outcome.result.has_value());
    EXPECT_FALSE(h.model->isTestingLatency());
    EXPECT_TRUE(h.model->latencyResults().isEmpty());
    // Once released, start() finds the token stopped and throws before a core comes alive. No core
    // is left behind a pending restore, so asked stays 0.
    h.engine->gates.open(u"start"_s);
    settle();
    EXPECT_EQ(outcome.result, true);
    EXPECT_EQ(h.state(), State::disconnected);
    EXPECT_EQ(outcome.asked, 0);
}

// Failure texts from the engine and the system proxy are kept in Chinese and
// looked up only when shown.
TEST(ConnectionAttempt, FailureTextsAreStoredInTheSourceLanguage) {
    ModelHarness h;
    h.english();
    h.connectLive();
    h.engine->coreExits();
    settle();
    EXPECT_EQ(h.message().toStdString(), "代理服务已停止，请重新连接。");
    // message() stays Chinese under the English interface, and L() finds the translation. The
    // model's own texts, such as "Connected to A", are stored already translated, so the two kinds
    // must not be mixed up.
    EXPECT_EQ(L(h.message()).toStdString(), "The proxy service stopped. Reconnect to continue.");
}
