// Latency runs against fake temporary engines: the demo run, summaries,
// concurrency, failures and invalidation.
#include "ModelHarness.h"

#include <gtest/gtest.h>

using namespace tessiv;
using namespace tessiv::testing;
using namespace Qt::StringLiterals;
using Kind = OperationFeedback::Kind;

namespace {

// A profile of `count` nodes named N1, N2, …
MihomoProfile profileOf(int count) {
    // Node i gets the name "Ni" and the server "ni.example". Tests below rely on the digits after
    // the N to work out a delay and on N1 being at index 0.
    QByteArray yaml = "proxies:\n";
    for (int i = 1; i <= count; ++i)
        yaml += QStringLiteral("  - {name: \"N%1\", type: ss, server: n%1.example, port: 443, cipher: aes-128-gcm, "
                               "password: x}\n")
                    .arg(i)
                    .toUtf8();
    return MihomoProfile(yaml, std::nullopt, {}, false);
}

qsizetype countOf(const NodeLatencyResults& results, NodeLatencyResult::Kind kind) {
    return std::count_if(results.cbegin(), results.cend(), [kind](const auto& r) { return r.kind == kind; });
}

}  // namespace

// The run marks all six nodes as testing before the call returns, so the first checks need no
// event loop. The log staying empty shows that the sample figures come without an engine.
TEST(LatencyRun, TheDemoRunReportsTheSampleDelaysAfter450Milliseconds) {
    for (const bool english : {false, true}) {
        SCOPED_TRACE(english ? "English" : "Chinese");
        ModelHarness h;
        if (english) h.english();
        h.model->testLatencies(true, std::nullopt);
        EXPECT_TRUE(h.model->isTestingLatency());
        EXPECT_EQ(h.message().toStdString(), english ? "Testing node latency…" : "正在测试线路延迟…");
        EXPECT_EQ(countOf(h.model->latencyResults(), NodeLatencyResult::Kind::testing), 6);
        h.model->testLatencies(true, std::nullopt);  // refused during a run
        settle();
        // Stopping at 449 and then adding 1 pins the delay from both sides: still testing at 449,
        // finished at 450.
        h.advance(449);
        EXPECT_TRUE(h.model->isTestingLatency());
        h.advance(1);
        EXPECT_FALSE(h.model->isTestingLatency());
        EXPECT_EQ(countOf(h.model->latencyResults(), NodeLatencyResult::Kind::measured), 6);
        EXPECT_EQ(h.model->latencyResults().value(u"jp"_s), NodeLatencyResult::measured(93));
        EXPECT_EQ(h.message().toStdString(), english ? "Tested 6 sample nodes" : "已测试 6 条示例线路");
        EXPECT_TRUE(h.log->isEmpty());
    }
}

// Both cases are turned down inside the call itself, so the warning is checked without settling.
// The second has a full server list, which shows that a live run needs a profile and not just
// nodes.
TEST(LatencyRun, NothingToTest) {
    struct Case {
        const char* name;
        QList<VPNServer> servers;
        bool demo;
        std::optional<MihomoProfile> profile;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"an empty list in demo mode", {}, true, std::nullopt, "当前没有可测速的订阅线路。请刷新节点后重试。"},
        {"live without a profile", VPNServer::all(), false, std::nullopt, "当前没有可测速的订阅线路。请刷新节点后重试。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        h.model->replaceServers(c.servers);
        h.model->testLatencies(c.demo, c.profile);
        EXPECT_FALSE(h.model->isTestingLatency());
        EXPECT_EQ(h.feedbackKind(), Kind::warning);
        EXPECT_EQ(h.message().toStdString(), c.message);
    }
}

// Holding the probes at a gate makes the limit visible: with ten nodes waiting, the count has to
// stand at four.
TEST(LatencyRun, ProbesAtMostFourAtATimeAndSummarises) {
    ModelHarness h;
    const auto profile = profileOf(10);
    h.model->replaceServers(profile.servers());
    h.prepareTemporary = [](FakeEngine& engine) {
        engine.gates.close(u"verify"_s);
        // Dropping the N and multiplying by ten gives N3 a delay of 30. The three names that throw
        // become unreachable, which leaves 7 measured out of 10.
        engine.delayOf = [](const QString& name, const QUrl&) -> qint64 {
            if (name == u"N2"_s || name == u"N5"_s || name == u"N9"_s)
                throw MihomoEngineError(MihomoEngineError::Kind::probeFailed);
            return name.mid(1).toInt() * 10;
        };
    };
    h.model->testLatencies(false, profile);
    settle();
    ASSERT_EQ(h.temporaries.size(), 1u);
    auto& temporary = *h.temporaries.front();
    EXPECT_EQ(temporary.probesInFlight, 4);
    temporary.gates.open(u"verify"_s);
    settle();
    // The peak is read after the gate opens, so it also covers the six probes that start as
    // earlier ones finish.
    EXPECT_EQ(temporary.peakProbesInFlight, 4);
    EXPECT_FALSE(h.model->isTestingLatency());
    EXPECT_EQ(countOf(h.model->latencyResults(), NodeLatencyResult::Kind::measured), 7);
    EXPECT_EQ(countOf(h.model->latencyResults(), NodeLatencyResult::Kind::unreachable), 3);
    EXPECT_EQ(h.message().toStdString(), "7 条在线 · 3 条超时");
    // Index 2 is N3, so 3 * 10 = 30. Index 1 is N2, whose probe failed, so it must carry no delay.
    EXPECT_EQ(h.model->servers().at(2).latency, 30);
    EXPECT_FALSE(h.model->servers().at(1).latency.has_value());
    // The temporary core ran in smart mode on a port of its own and was stopped.
    EXPECT_TRUE(h.log->contains(u"port"_s));
    EXPECT_TRUE(h.log->contains(u"start N1 rule"_s));
    EXPECT_EQ(h.log->last(), u"stop"_s);
    EXPECT_FALSE(temporary.coreAlive);
    // The connection's engine was not touched.
    EXPECT_FALSE(h.engine->coreAlive);
}

// A failed probe is a result for its node and does not abort the run. Even when all five fail, the
// run completes and ends in a warning, not an error.
TEST(LatencyRun, NoValidResponseWhenEveryProbeFails) {
    ModelHarness h;
    const auto profile = profileOf(5);
    h.model->replaceServers(profile.servers());
    h.prepareTemporary = [](FakeEngine& engine) {
        engine.delayOf = [](const QString&, const QUrl&) -> qint64 {
            throw MihomoEngineError(MihomoEngineError::Kind::probeFailed);
        };
    };
    h.model->testLatencies(false, profile);
    settle();
    EXPECT_EQ(countOf(h.model->latencyResults(), NodeLatencyResult::Kind::unreachable), 5);
    EXPECT_EQ(h.feedbackKind(), Kind::warning);
    EXPECT_EQ(h.message().toStdString(), "5 条线路未收到测速地址的有效响应。");
}

TEST(LatencyRun, AFailureEndsTheRunAndBringsThePreviousResultsBack) {
    struct Case {
        const char* name;
        std::function<void(FakeEngine&)> prepare;
        MihomoEngineError::Kind error;
    };
    // Unlike probeFailed, these two errors concern the core itself, so they end the whole run. One
    // strikes before any probe, the other in the middle of probing.
    const std::vector<Case> cases = {
        {"the temporary core does not start",
         [](FakeEngine& e) { e.startFailure = MihomoEngineError::Kind::launchFailed; },
         MihomoEngineError::Kind::launchFailed},
        {"a controller that does not answer",
         [](FakeEngine& e) {
             // The other nodes answer 10, so some measurements may already exist when N3 throws;
             // the check of the results below proves that they are discarded.
             e.delayOf = [](const QString& name, const QUrl&) -> qint64 {
                 if (name == u"N3"_s) throw MihomoEngineError(MihomoEngineError::Kind::controllerUnavailable);
                 return 10;
             };
         },
         MihomoEngineError::Kind::controllerUnavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        const auto profile = profileOf(6);
        auto servers = profile.servers();
        // The delay is set before the list is handed over, so N1 starts with a previous result of
        // 99 for the run to bring back.
        servers[0].latency = 99;
        h.model->replaceServers(servers);
        // The hook must be in place before the run starts, since it is applied to the engine that
        // the run creates.
        h.prepareTemporary = c.prepare;
        h.model->testLatencies(false, profile);
        settle();
        EXPECT_FALSE(h.model->isTestingLatency());
        EXPECT_EQ(h.feedbackKind(), Kind::error);
        EXPECT_EQ(h.message(), u"无法完成测速。"_s + MihomoEngineError(c.error).text());
        // N1 is back at 99 and the other five have no entry, so neither a fresh 10 nor a leftover
        // testing mark survives.
        EXPECT_EQ(h.model->latencyResults(), (NodeLatencyResults{{u"N1"_s, NodeLatencyResult::measured(99)}}));
        // The stop is logged even where the core failed to start, so the clean-up does not depend
        // on a successful launch.
        EXPECT_EQ(h.log->last(), u"stop"_s);
        EXPECT_FALSE(h.temporaries.front()->coreAlive);
        EXPECT_EQ(h.temporaries.front()->probesInFlight, 0);
    }
}

TEST(LatencyRun, AReplacedListEmptiesTheResultsAtOnceAndShowsNothing) {
    ModelHarness h;
    const auto profile = profileOf(6);
    h.model->replaceServers(profile.servers());
    // The gate is never opened, so the run is still in its probes when the list is replaced and
    // can end only by being cancelled.
    h.prepareTemporary = [](FakeEngine& engine) { engine.gates.close(u"verify"_s); };
    h.model->testLatencies(false, profile);
    settle();
    const auto progress = h.model->feedback();
    // The same nodes are passed again: replacing the list ends a run even when its content is
    // equal. Results and testing flag must clear before the call returns, while stopping the core
    // may take until the next settle.
    h.model->replaceServers(profile.servers());
    EXPECT_TRUE(h.model->latencyResults().isEmpty());
    EXPECT_FALSE(h.model->isTestingLatency());
    settle();
    EXPECT_FALSE(h.temporaries.front()->coreAlive);
    EXPECT_EQ(h.log->last(), u"stop"_s);
    EXPECT_TRUE(h.model->latencyResults().isEmpty());
    // The feedback is still the progress message from before, so the cancelled run added neither a
    // summary nor an error.
    EXPECT_EQ(h.model->feedback(), progress);
}

// The delay measured on connecting goes to the selected server, which shows 61, while the running
// test keeps its own entry for that node. The two values may differ until the test is done.
TEST(LatencyRun, AConnectedNodesDelayWhileTestingKeepsItsTestingEntry) {
    ModelHarness h;
    h.useProfileNodes();
    h.model->testLatencies(true, std::nullopt);
    h.engine->delayOf = [](const QString&, const QUrl&) { return 61; };
    h.powerLive();
    EXPECT_EQ(h.model->latencyResults().value(u"A"_s), NodeLatencyResult::testing());
    EXPECT_EQ(h.model->selectedServer()->latency, 61);
}
