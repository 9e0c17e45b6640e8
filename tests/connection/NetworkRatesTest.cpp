// Live traffic rates while a live connection is current.
#include "ModelHarness.h"

#include <gtest/gtest.h>

using namespace tessiv;
using namespace tessiv::testing;
using namespace Qt::StringLiterals;

namespace {

// Checks how traffic rates are published while a monitor runs against a live connection, including
// when its stream fails or ends, or another monitor takes over. A test starts the model's
// monitoring coroutine through a helper, pushes items into the fake engine's stream and settles
// before it looks at the published rates. The record here is shared with that coroutine: the test
// asks it to stop through the stop source and learns from the flag that it has returned. The
// manual clock decides when a closed stream is opened again.
struct Monitor {
    std::stop_source stop;
    bool returned = false;
};

// Starts monitoring without waiting for its end. The lambda captures nothing and takes parameters,
// since the closure is gone after this statement while the coroutine may still be suspended. The
// model and the record are held by reference and must outlive the run.
void monitor(ModelHarness& h, const QDateTime& since, Monitor& m) {
    [](ConnectionModel& model, QDateTime at, Monitor& state) -> QCoro::Task<void> {
        co_await model.monitorNetworkRates(at, state.stop.get_token());
        state.returned = true;
    }(*h.model, since, m);
    settle();
}

NetworkRates rates(qint64 up, qint64 down) { return {up, down}; }

}  // namespace

TEST(NetworkRates, EqualRatesArePublishedOnce) {
    ModelHarness h;
    h.connectLive();
    Monitor m;
    monitor(h, h.model->connection().since(), m);
    int published = 0;
    QObject::connect(h.model.get(), &ConnectionModel::networkRatesChanged, [&] { ++published; });
    // Four items but two distinct values in a row: (1, 2) is published once, its two repeats are
    // swallowed, and (3, 4) makes the second signal.
    for (const auto& r : {rates(1, 2), rates(1, 2), rates(1, 2), rates(3, 4)}) h.engine->stream->push({r});
    settle();
    EXPECT_EQ(published, 2);
    EXPECT_EQ(h.model->networkRates(), rates(3, 4));
    m.stop.request_stop();
    settle();
    EXPECT_TRUE(m.returned);
    EXPECT_FALSE(h.model->networkRates().has_value());
}

TEST(NetworkRates, AFailedStreamBlanksTheRatesAndReopensEverySecondUntilTheCleanUp) {
    ModelHarness h;
    h.connectLive();
    Monitor m;
    monitor(h, h.model->connection().since(), m);
    h.engine->stream->push({rates(5, 6)});
    settle();
    ASSERT_TRUE(h.model->networkRates().has_value());
    // The core is gone: the stream fails first, every reopening fails too.
    h.engine->coreAlive = false;
    // The second field marks a failure; without it an empty item means that the stream simply
    // ended.
    h.engine->stream->push({std::nullopt, true});
    settle();
    EXPECT_FALSE(h.model->networkRates().has_value());
    EXPECT_EQ(h.engine->streamsOpened, 1);
    h.advance(1000);
    // Failed attempts are counted too, so the count shows the retry rhythm of one attempt for each
    // second.
    EXPECT_EQ(h.engine->streamsOpened, 2);
    h.advance(1000);
    EXPECT_EQ(h.engine->streamsOpened, 3);
    EXPECT_FALSE(m.returned);
    // Then the engine reports it and the clean-up ends the connection.
    h.engine->publish(ConnectionEngine::State::failed(u"代理服务已停止，请重新连接。"_s));
    settle();
    // A whole retry interval passes once more, to show that the ended monitor opens nothing
    // further.
    h.advance(1000);
    EXPECT_TRUE(m.returned);
    EXPECT_EQ(h.engine->streamsOpened, 3);
    EXPECT_FALSE(h.model->networkRates().has_value());
    EXPECT_EQ(h.state(), ConnectionState::Kind::disconnected);
}

TEST(NetworkRates, ReopensWhileTheConnectionStaysCurrent) {
    ModelHarness h;
    h.connectLive();
    Monitor m;
    monitor(h, h.model->connection().since(), m);
    h.engine->stream->push({std::nullopt, false});  // ended by the core
    settle();
    EXPECT_EQ(h.engine->streamsOpened, 1);
    // One millisecond short of the pause: nothing may open yet, and the next millisecond completes
    // the 1000.
    h.advance(999);
    EXPECT_EQ(h.engine->streamsOpened, 1);
    h.advance(1);
    EXPECT_EQ(h.engine->streamsOpened, 2);
    h.engine->stream->push({rates(7, 8)});
    settle();
    EXPECT_EQ(h.model->networkRates(), rates(7, 8));
    m.stop.request_stop();
    settle();
    EXPECT_TRUE(m.returned);
}

TEST(NetworkRates, ReturnsAtOnceForAnotherConnectionOrADemo) {
    struct Case {
        const char* name;
        std::function<void(ModelHarness&)> arrange;
        bool earlierDate;
    };
    const std::vector<Case> cases = {
        {"an earlier connection", [](ModelHarness& h) { h.connectLive(); }, true},
        {"a demo connection", [](ModelHarness& h) { h.powerDemo(); h.advance(750); }, false},
        {"disconnected", [](ModelHarness&) {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        c.arrange(h);
        auto since = h.model->connection().since();
        // A disconnected model has no valid start time, so a past one is supplied. A valid demo
        // time is passed unchanged, so that case is not turned away merely for a differing date.
        if (c.earlierDate || !since.isValid()) since = QDateTime::currentDateTime().addSecs(-60);
        Monitor m;
        monitor(h, since, m);
        EXPECT_TRUE(m.returned);
        EXPECT_EQ(h.engine->streamsOpened, 0);
    }
}

TEST(NetworkRates, ASecondMonitorTakesOverWithoutTheFirstClearingItsRates) {
    ModelHarness h;
    h.connectLive();
    const auto since = h.model->connection().since();
    Monitor first;
    monitor(h, since, first);
    // Kept because the engine's stream pointer moves on to the new stream when the second monitor
    // opens one.
    auto firstStream = h.engine->stream;
    Monitor second;
    monitor(h, since, second);
    h.engine->stream->push({rates(9, 9)});
    settle();
    // Gives the displaced monitor an item to wake on. It may neither publish (1, 1) nor blank the
    // (9, 9) of its successor as it leaves.
    firstStream->push({rates(1, 1)});
    settle();
    EXPECT_TRUE(first.returned);
    EXPECT_FALSE(second.returned);
    EXPECT_EQ(h.model->networkRates(), rates(9, 9));
    second.stop.request_stop();
    settle();
}
