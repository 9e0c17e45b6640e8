/*
 * Pins down the plain values the engine shares: the built-in server list, the two route modes and
 * the connection states. The tests compare them by value and build everything in memory, so they
 * need neither a socket nor a running engine. They fix what other code may rely on: the order of
 * the list, the exact raw strings and what counts as equal.
 */
#include "engine/ConnectionState.h"
#include "engine/RouteMode.h"
#include "engine/VPNServer.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace tessiv;

TEST(ConnectionRecords, SampleNodesAreSixInFixedOrder) {
    const auto& all = VPNServer::all();
    // Stops the test on another size, since the loop below indexes both expectation lists by
    // position.
    ASSERT_EQ(all.size(), 6);
    const QStringList ids{"hk", "tw", "jp", "sg", "us", "de"};
    const QList<qint64> latencies{54, 74, 93, 112, 168, 238};
    for (int i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(ids[i].toStdString());
        EXPECT_EQ(all[i].id, ids[i]);
        EXPECT_EQ(all[i].code, ids[i].toUpper());
        EXPECT_EQ(all[i].latency, latencies[i]);
        // An unset flag means that nothing is known yet, which is different from false, offline.
        EXPECT_FALSE(all[i].isOnline.has_value());
        EXPECT_TRUE(all[i].tags.isEmpty());
    }
    EXPECT_EQ(all.first().city, QStringLiteral("香港"));
    EXPECT_EQ(all.first().region, QStringLiteral("中国香港"));
    EXPECT_EQ(all.last().city, QStringLiteral("法兰克福"));
    // The same address on a second call: the list is one shared object, so references to it stay
    // usable.
    EXPECT_EQ(&VPNServer::all(), &all);
}

TEST(ConnectionRecords, ServerEqualityComparesEveryField) {
    const VPNServer base = VPNServer::all().first();
    // Works on a copy, so the base stays intact and each row differs from it by one change.
    auto changed = [&base](auto change) {
        VPNServer copy = base;
        change(copy);
        return copy;
    };
    EXPECT_EQ(base, changed([](VPNServer&) {}));
    // Absent latency differs from 54, a known offline state from an unknown one, and a single
    // empty tag from no tags. "hk" against "HK" shows that case counts.
    const std::vector<std::pair<const char*, VPNServer>> rows{
        {"latency absent", changed([](VPNServer& s) { s.latency.reset(); })},
        {"online flag", changed([](VPNServer& s) { s.isOnline = false; })},
        {"tag added", changed([](VPNServer& s) { s.tags << QString(); })},
        {"city", changed([](VPNServer& s) { s.city = "x"; })},
        {"region", changed([](VPNServer& s) { s.region.clear(); })},
        {"code", changed([](VPNServer& s) { s.code = "hk"; })},
    };
    for (const auto& [name, other] : rows) {
        SCOPED_TRACE(name);
        EXPECT_NE(base, other);
        // The id is left the same, so the inequality above must come from the changed field.
        EXPECT_EQ(base.id, other.id);
    }
}

TEST(ConnectionRecords, RouteModeAcceptsOnlyTheDisplayNames) {
    EXPECT_EQ(routeModeFromRawValue(QStringLiteral("智能分流")), RouteMode::smart);
    EXPECT_EQ(routeModeFromRawValue(QStringLiteral("全局模式")), RouteMode::global);
    // The core's own names are refused although coreModeName() returns them: the two sets of
    // strings are not interchangeable. The last entry ends in a space, which is not trimmed away.
    for (const char* text : {"rule", "global", "Smart routing", "", "智能分流 "}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(routeModeFromRawValue(QString::fromUtf8(text)).has_value());
    }
    EXPECT_EQ(coreModeName(RouteMode::smart), QStringLiteral("rule"));
    EXPECT_EQ(coreModeName(RouteMode::global), QStringLiteral("global"));
    ASSERT_EQ(allRouteModes.size(), 2u);
    EXPECT_EQ(allRouteModes[0], RouteMode::smart);
    EXPECT_EQ(allRouteModes[1], RouteMode::global);
    // The hash is that of the display name under the same seed, so both give the same value.
    EXPECT_EQ(qHash(RouteMode::global, 7), qHash(QStringLiteral("全局模式"), 7));
    const QSet<RouteMode> modes{RouteMode::smart, RouteMode::global, RouteMode::smart};
    EXPECT_EQ(modes.size(), 2);
}

TEST(ConnectionRecords, ConnectedStatesDifferByTheirStartTime) {
    const QDateTime first = QDateTime::fromSecsSinceEpoch(1765000000, Qt::UTC);
    EXPECT_EQ(ConnectionState::connected(first), ConnectionState::connected(first));
    // One second apart is enough, so a reconnect counts as a change of state.
    EXPECT_NE(ConnectionState::connected(first), ConnectionState::connected(first.addSecs(1)));
    EXPECT_EQ(ConnectionState::disconnected(), ConnectionState::disconnected());
    EXPECT_EQ(ConnectionState(), ConnectionState::disconnected());
    EXPECT_NE(ConnectionState::connecting(), ConnectionState::disconnecting());
    EXPECT_NE(ConnectionState::restorationRequired(), ConnectionState::disconnected());
    EXPECT_EQ(ConnectionState::connected(first).since(), first);
    EXPECT_TRUE(ConnectionState::connected(first).isConnected());
    EXPECT_FALSE(ConnectionState::connecting().isConnected());
}
