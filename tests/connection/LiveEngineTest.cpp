// The connection model with the real engine and stand-in core, the real
// system-proxy controller over a file store, and loopback probe servers.
#include "LiveBed.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>

using namespace tessiv;
using namespace tessiv::testing;
using namespace Qt::StringLiterals;
using State = ConnectionState::Kind;
using namespace std::chrono_literals;

// Follows one core through connecting, switching and disconnecting, and checks the proxy store and
// the process at the end.
TEST(LiveConnection, ConnectsThroughTheCoreAndRestoresBeforeStopping) {
    LiveBed bed(3);
    bed.model->changeConnection(false, bed.profile, std::nullopt);
    ASSERT_TRUE(bed.settledIn(State::connected)) << bed.model->feedback()->message.toStdString();
    EXPECT_EQ(bed.model->feedback()->message.toStdString(), "已连接到N1");
    const auto port = bed.engine->engine().session()->mixedPort;
    // The system proxy has to point at the port this core session listens on, so both are read
    // from their own source and compared.
    EXPECT_EQ(bed.store.effectiveProxies().value(u"HTTPPort"_s).toInt(), port);
    const qint64 pid = bed.corePid();
    // Without a process corePid gives -1, and kill with -1 addresses a whole group of processes,
    // so the check after disconnecting would say nothing about this core.
    ASSERT_GT(pid, 0);

    bed.model->select(bed.profile->servers().at(1), false);
    ASSERT_TRUE(eventually([&] { return !bed.model->isUpdating(); }));
    EXPECT_EQ(bed.model->feedback()->message.toStdString(), "已切换至N2");
    EXPECT_EQ(bed.model->selectedServer()->id, u"N2"_s);

    bed.model->disconnect();
    ASSERT_TRUE(bed.settledIn(State::disconnected));
    EXPECT_EQ(bed.model->feedback()->message.toStdString(), "已断开连接");
    EXPECT_EQ(bed.store.configuration(u"wifi"_s), userProxies());
    // Signal 0 delivers nothing and just tests whether the process exists. A child that has exited
    // but was not yet waited for would still be found, so a failure here means that it was also
    // reaped.
    EXPECT_NE(::kill(pid_t(pid), 0), 0);
    // A single launch shows that switching to N2 reused the running core.
    EXPECT_EQ(bed.coresLaunched(), 1);
    EXPECT_EQ(bed.coreDirectories(), QStringList());
}

// SIGKILL gives the core no chance to tidy up, so noticing the exit, restoring the store and
// setting the message all fall to this side.
TEST(LiveConnection, ACoreKilledWhileConnectedEndsTheConnectionWithTheEnginesText) {
    LiveBed bed(2);
    bed.model->changeConnection(false, bed.profile, std::nullopt);
    ASSERT_TRUE(bed.settledIn(State::connected));
    ::kill(pid_t(bed.corePid()), SIGKILL);
    ASSERT_TRUE(eventually([&] {
        return bed.model->connection().kind() == State::disconnected && !bed.model->hasLifecycleTask();
    }));
    EXPECT_EQ(bed.model->feedback()->message.toStdString(), "代理服务已停止，请重新连接。");
    EXPECT_EQ(bed.store.configuration(u"wifi"_s), userProxies());
}

TEST(LiveSwitch, TheRunningCoreTakesTheNodeOnlyOnceItsProbesPass) {
    // One failing node out of three is the last: 3 > 3 - 1, so N3 gets the dead port while N1 and
    // N2 work.
    LiveBed bed(3, 1);
    bed.model->changeConnection(false, bed.profile, std::nullopt);
    ASSERT_TRUE(bed.settledIn(State::connected));
    const qint64 pid = bed.corePid();
    std::vector<std::string> messages;
    // Connected after the connection is up, so the list holds the messages of the switch alone and
    // can be compared as a whole.
    QObject::connect(bed.model.get(), &ConnectionModel::feedbackChanged, [&] {
        if (bed.model->feedback()) messages.push_back(bed.model->feedback()->message.toStdString());
    });

    bed.model->select(bed.profile->servers().at(1), false);
    ASSERT_TRUE(eventually([&] { return !bed.model->isUpdating(); }));
    EXPECT_EQ(messages, (std::vector<std::string>{"正在切换节点…", "已切换至N2"}));
    // The core is asked directly, because the model's selection alone would not prove that the
    // running core took the node.
    EXPECT_EQ(bed.ask(u"/proxies/GLOBAL"_s, u"now"_s), u"N2"_s);

    // N3 points at a port nobody listens on.
    bed.model->select(bed.profile->servers().at(2), false);
    ASSERT_TRUE(eventually([&] { return !bed.model->isUpdating(); }));
    EXPECT_EQ(bed.model->feedback()->message.toStdString(), "当前节点未通过连通性检测。");
    // The failed probe must leave core and model agreeing on N2, with the same process and the
    // connection still up.
    EXPECT_EQ(bed.ask(u"/proxies/GLOBAL"_s, u"now"_s), u"N2"_s);
    EXPECT_EQ(bed.model->selectedServer()->id, u"N2"_s);
    EXPECT_EQ(bed.corePid(), pid);
    EXPECT_EQ(bed.model->connection().kind(), State::connected);
}

TEST(LiveSwitch, AStalledControllerEndsTheConnectionAndRestoresTheStore) {
    // The hook delays PUT replies by 5000 ms while requests give up after 500 ms, so the switch
    // runs into the timeout long before an answer could come.
    LiveBed bed(2, 0, {u"put-delay-ms=5000"_s});
    // The current timing is copied and one field changed, so the other limits keep their values.
    // It is set before connecting.
    bed.engine->engine().setTiming([&] {
        auto timing = bed.engine->engine().timing();
        timing.requestTimeout = 500ms;
        return timing;
    }());
    bed.model->changeConnection(false, bed.profile, std::nullopt);
    ASSERT_TRUE(bed.settledIn(State::connected)) << bed.model->feedback()->message.toStdString();
    std::vector<std::string> messages;
    QObject::connect(bed.model.get(), &ConnectionModel::feedbackChanged, [&] {
        if (bed.model->feedback()) messages.push_back(bed.model->feedback()->message.toStdString());
    });
    bed.model->select(bed.profile->servers().at(1), false);
    ASSERT_TRUE(bed.settledIn(State::disconnected));
    // The message is looked for in the whole list, so the check holds even if closing the
    // connection shows further feedback after it.
    EXPECT_NE(std::find(messages.begin(), messages.end(), "代理服务暂时无响应，请稍后重试。"), messages.end());
    EXPECT_EQ(bed.store.configuration(u"wifi"_s), userProxies());
}

// Without a connection the mode is stored silently and handed to the core at its next start; with
// one it is sent at once and confirmed by a message. The core's name for smart mode is "rule".
TEST(LiveSwitch, RouteModeGoesToTheRunningCoreOrWaitsForTheNextStart) {
    LiveBed bed(2);
    bed.model->changeMode(RouteMode::global);
    EXPECT_EQ(bed.model->routeMode(), RouteMode::global);
    EXPECT_FALSE(bed.model->feedback().has_value());
    bed.model->changeConnection(false, bed.profile, std::nullopt);
    ASSERT_TRUE(bed.settledIn(State::connected));
    EXPECT_EQ(bed.ask(u"/configs"_s, u"mode"_s), u"global"_s);

    bed.model->changeMode(RouteMode::smart);
    ASSERT_TRUE(eventually([&] { return !bed.model->isUpdating(); }));
    EXPECT_EQ(bed.model->feedback()->message.toStdString(), "已切换连接模式");
    EXPECT_EQ(bed.ask(u"/configs"_s, u"mode"_s), u"rule"_s);
}

TEST(LiveTraffic, RatesFromTheCoreUntilItDiesThenBlankAfterTheCleanUp) {
    LiveBed bed(2);
    bed.model->changeConnection(false, bed.profile, std::nullopt);
    ASSERT_TRUE(bed.settledIn(State::connected));
    auto returned = std::make_shared<bool>(false);
    // The lambda captures nothing and takes parameters, because a coroutine copies its parameters
    // into its own frame, while captures would vanish with this temporary lambda at the first
    // suspension. The shared flag stays valid for as long as the coroutine needs it.
    [](ConnectionModel& model, QDateTime since, std::shared_ptr<bool> done) -> QCoro::Task<void> {
        co_await model.monitorNetworkRates(since, {});
        *done = true;
    }(*bed.model, bed.model->connection().since(), returned);
    // Rates must have arrived once before the core is killed; otherwise finding them blank at the
    // end would prove nothing.
    ASSERT_TRUE(eventually([&] { return bed.model->networkRates().has_value(); }));
    ::kill(pid_t(bed.corePid()), SIGKILL);
    ASSERT_TRUE(bed.settledIn(State::disconnected));
    // The monitor has to return by itself when the connection ends, as nothing here cancels it.
    EXPECT_TRUE(eventually([&] { return *returned; }));
    EXPECT_FALSE(bed.model->networkRates().has_value());
    EXPECT_EQ(bed.store.configuration(u"wifi"_s), userProxies());
}

TEST(LiveLatencyRun, TenNodesThreeFailingWithAtMostFourProbesAtOnce) {
    // With ten nodes and three failing, N8 to N10 get dead ports, which gives the 7 and 3 checked
    // below.
    LiveBed bed(10, 3);
    bed.model->testLatencies(false, bed.profile);
    ASSERT_TRUE(eventually([&] { return !bed.model->isTestingLatency(); }));
    EXPECT_EQ(bed.model->feedback()->message.toStdString(), "7 条在线 · 3 条超时");
    int measured = 0;
    int unreachable = 0;
    for (const auto& result : bed.model->latencyResults()) {
        if (result.kind == NodeLatencyResult::Kind::measured) ++measured;
        if (result.kind == NodeLatencyResult::Kind::unreachable) ++unreachable;
    }
    EXPECT_EQ(measured, 7);
    EXPECT_EQ(unreachable, 3);
    // The lower bound shows that probes really overlap, the upper one that the limit of four holds
    // against a real server.
    EXPECT_GE(bed.probe.peakInFlight(), 2);
    EXPECT_LE(bed.probe.peakInFlight(), 4);
    EXPECT_EQ(bed.coresLaunched(), 1);
    // The directory may go a little after the run reports its end, so its removal is waited for.
    EXPECT_TRUE(eventually([&] { return bed.coreDirectories().isEmpty(); }));
}

TEST(LiveLatencyRun, ARunBesideAConnectionLeavesItsCoreAndTheStoreAlone) {
    LiveBed bed(4);
    bed.model->changeConnection(false, bed.profile, std::nullopt);
    ASSERT_TRUE(bed.settledIn(State::connected));
    // Process and proxies are noted before the run; finding both unchanged afterwards shows that
    // the run used a core of its own and did not write to the store.
    const auto pid = bed.corePid();
    const auto proxies = bed.store.effectiveProxies();
    bed.model->testLatencies(false, bed.profile);
    ASSERT_TRUE(eventually([&] { return !bed.model->isTestingLatency(); }));
    EXPECT_EQ(bed.model->feedback()->message.toStdString(), "4 条在线 · 0 条超时");
    EXPECT_EQ(bed.corePid(), pid);
    EXPECT_EQ(bed.model->connection().kind(), State::connected);
    EXPECT_EQ(bed.store.effectiveProxies(), proxies);
    bed.model->disconnect();
    EXPECT_TRUE(bed.settledIn(State::disconnected));
}

// How long the stop may take is the engine's stop grace, tested there; here
// the replaced list must end the run and its core.
TEST(LiveLatencyRun, AReplacedListStopsTheTemporaryCore) {
    LiveBed bed(8);
    bed.model->testLatencies(false, bed.profile);
    // The list is replaced only once a work directory exists. Without this wait the final check
    // for no directories could pass before a core had started.
    ASSERT_TRUE(eventually([&] { return !bed.coreDirectories().isEmpty(); }));
    bed.model->replaceServers(bed.profile->servers());
    EXPECT_TRUE(bed.model->latencyResults().isEmpty());
    EXPECT_TRUE(eventually([&] { return bed.coreDirectories().isEmpty(); }));
}
