/*
 * Drives the proxy controller through enabling, restoring, console switches, disconnects, failed
 * restores and shutdown. Each Bed joins a controller to its own test store, a console user that
 * the test can change and a timer that moves only by hand. A lease stands for one client, and the
 * one whose enable succeeded owns the settings until they are restored or another client replaces
 * it. Replies are nullopt on success or the exact message for the user, and the port is read from
 * the store to see what really took effect.
 */
#include "SystemProxyTestSupport.h"

#include "ProxyController.h"

#include <QFile>

#include <gtest/gtest.h>

using tessiv::helper::ClientLease;
using tessiv::helper::ProxyController;
using tessiv::helper::RetryScheduler;
using tessiv::testing::ProxyStore;
using tessiv::testing::run;

namespace {

// The retry timer as a hand-driven clock.
class FakeScheduler final : public RetryScheduler {
public:
    // Only one callback is held, so a later call replaces an earlier one. The delay is recorded in
    // either case.
    void schedule(std::chrono::milliseconds delay, std::function<void()> callback) override {
        delays.push_back(delay);
        m_callback = std::move(callback);
    }
    void cancel() override { m_callback = nullptr; }
    bool isScheduled() const override { return bool(m_callback); }
    // Lets the scheduled time pass.
    void elapse() {
        // The callback is taken out and the slot cleared before it runs, because it may schedule
        // the next retry; clearing afterwards would wipe that out.
        auto callback = std::move(m_callback);
        m_callback = nullptr;
        if (callback) callback();
    }
    // Neither cancel nor elapse clears this, so its size counts how often a retry was scheduled.
    std::vector<std::chrono::milliseconds> delays;

private:
    std::function<void()> m_callback;
};

// The order of the members matters: the controller refers to the proxy, the console user and the
// scheduler, so they must be built before it and destroyed after it.
struct Bed {
    ProxyStore store;
    std::unique_ptr<tessiv::SystemProxy> proxy = store.makeProxy();
    // Read through the controller's callback, so a test can switch users midway by assigning to
    // it; nullopt means that nobody is at the console.
    std::optional<uid_t> console = 1000;
    FakeScheduler scheduler;
    ProxyController controller{*proxy, [this] { return console; }, scheduler, QStringLiteral("Fenwold")};
    std::vector<std::shared_ptr<ClientLease>> stale;

    Bed() {
        QObject::connect(&controller, &ProxyController::leaseStale,
                         [this](const std::shared_ptr<ClientLease>& lease) { stale.push_back(lease); });
    }
    // Each call makes a new client, even for the same user. A test that acts again as the owner
    // must keep the pointer.
    std::shared_ptr<ClientLease> lease(uid_t uid = 1000) { return std::make_shared<ClientLease>(uid); }
    ProxyController::Reply enable(const std::shared_ptr<ClientLease>& lease, qint64 port = 7890) {
        return run(controller.enable(port, lease));
    }
    ProxyController::Reply restore(const std::shared_ptr<ClientLease>& lease) { return run(controller.restore(lease)); }
    int port() { return store.configuration("wifi")->value("HTTPPort").toInt(); }
    // Waits until every operation submitted so far has ended: the chain runs
    // a harmless query after them.
    void settle() { run(controller.isApplied(lease(4242))); }
};

const QString kComeBack = QStringLiteral("请回到当前使用的 Linux 账户，再重试。");
const QString kChanged = QStringLiteral("当前系统代理已被更改，请重新连接。");
const QString kOther = QStringLiteral("另一个 Fenwold 正在使用系统代理。请先在其中断开连接并退出，再重试。");
const QString kInvalidPort = QStringLiteral("代理端口无效。请在设置中填写 1–65535 之间的整数后重试。");

}  // namespace

// The numbers in the labels group the rows by rule. Each row gets its own Bed, and both the reply
// and the port left in the store are checked, since a refusal must also leave the settings as they
// were.
TEST(ProxyController, EnableRules) {
    struct Row {
        const char* label;
        std::function<ProxyController::Reply(Bed&)> act;
        ProxyController::Reply reply;
        int port;  // the store's HTTP port afterwards
    };
    const std::vector<Row> rows{
        {"1: port out of range", [](Bed& b) { return b.enable(b.lease(), 0); }, kInvalidPort, 3128},
        {"2: closed lease",
         [](Bed& b) {
             auto l = b.lease();
             l->close();
             return b.enable(l);
         },
         kComeBack, 3128},
        {"2: user not at the console", [](Bed& b) { return b.enable(b.lease(1001)); }, kComeBack, 3128},
        {"2: nobody at the console",
         [](Bed& b) {
             b.console.reset();
             return b.enable(b.lease());
         },
         kComeBack, 3128},
        {"3: owner again, same port, still applied",
         [](Bed& b) {
             auto l = b.lease();
             b.enable(l);
             return b.enable(l);
         },
         std::nullopt, 7890},
        {"3: owner again after a change by hand",
         [](Bed& b) {
             auto l = b.lease();
             b.enable(l);
             // Copies the service's settings, changes only the port and writes them back, as an
             // edit from outside would. The controller must report the change and leave 9999 in
             // place.
             auto changed = *b.store.configuration("wifi");
             changed["HTTPPort"] = 9999;
             b.store.writeServices({ProxyStore::service("wifi", changed)});
             return b.enable(l);
         },
         kChanged, 9999},
        {"3: owner with another port",
         [](Bed& b) {
             auto l = b.lease();
             b.enable(l);
             // Being the owner does not allow a change of port: the request is refused like
             // another client's, and 7890 stays.
             return b.enable(l, 7891);
         },
         kOther, 7890},
        {"3: another live lease",
         [](Bed& b) {
             // The test drops its pointer to the first lease right away, yet that lease still
             // blocks the second. Ownership ends by closing, not by the caller letting go.
             b.enable(b.lease());
             return b.enable(b.lease());
         },
         kOther, 7890},
        {"4-9: stale owner is replaced",
         [](Bed& b) {
             auto first = b.lease();
             b.enable(first);
             // Closing alone leaves the settings on; the next enable finds the owner stale and
             // takes over with its own port.
             first->close();
             return b.enable(b.lease(), 7891);
         },
         std::nullopt, 7891},
        {"7: enable failure is rolled back and reported",
         [](Bed& b) {
             b.store.config->failStep("commit");
             return b.enable(b.lease());
         },
         QStringLiteral("无法更改 Linux 的代理设置。请关闭正在编辑网络设置的窗口后重试。"), 3128},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        Bed bed;
        EXPECT_EQ(row.act(bed), row.reply);
        EXPECT_EQ(bed.port(), row.port);
    }
}

TEST(ProxyController, LeftJournalIsRestoredBeforeTheFirstEnable) {
    Bed bed;
    {
        // The earlier proxy is destroyed at the end of this block without restoring, so port 7000
        // and its journal remain for the controller to find.
        auto earlier = bed.store.makeProxy();
        // The pointer is passed as an argument and not captured, because a coroutine keeps its
        // parameters in its frame while captures stay in the lambda object.
        run([](tessiv::SystemProxy* p) -> QCoro::Task<void> { co_await p->enable(7000, true); }(earlier.get()));
    }
    const auto lease = bed.lease();
    EXPECT_EQ(bed.enable(lease), std::nullopt);
    EXPECT_EQ(bed.port(), 7890);
    EXPECT_EQ(bed.restore(lease), std::nullopt);
    // Had the enable saved the settings it found, this restore would bring back port 7000 instead
    // of the user's own values.
    EXPECT_EQ(*bed.store.configuration("wifi"), tessiv::testing::userProxies());
}

TEST(ProxyController, RestoreRules) {
    Bed bed;
    const auto owner = bed.lease();
    const auto other = bed.lease();
    ASSERT_EQ(bed.enable(owner), std::nullopt);
    // This lease is neither the console user's nor the owner, and the reply shows that the console
    // check comes first.
    EXPECT_EQ(bed.restore(bed.lease(1001)), kComeBack);
    EXPECT_EQ(bed.restore(other), kOther);
    EXPECT_EQ(bed.port(), 7890);
    // A stale owner does not block another client's restore.
    owner->close();
    EXPECT_EQ(bed.restore(other), std::nullopt);
    EXPECT_EQ(bed.port(), 3128);
    EXPECT_FALSE(bed.controller.owner());
}

TEST(ProxyController, IsAppliedAsksOnlyForTheOwner) {
    Bed bed;
    const auto owner = bed.lease();
    const auto other = bed.lease();
    ASSERT_EQ(bed.enable(owner), std::nullopt);
    // Empties the log of what enable did, so that the next check sees only calls caused by
    // isApplied.
    bed.store.config->takeLog();
    EXPECT_FALSE(run(bed.controller.isApplied(other)));
    EXPECT_TRUE(bed.store.config->takeLog().isEmpty());
    EXPECT_TRUE(run(bed.controller.isApplied(owner)));
    // The settings are still applied, but the owner is no longer the console user, so the answer
    // turns to false.
    bed.console = 1001;
    EXPECT_FALSE(run(bed.controller.isApplied(owner)));
}

TEST(ProxyController, ConsoleSwitchClosesTheOwnersLeaseAndRestores) {
    Bed bed;
    const auto owner = bed.lease();
    ASSERT_EQ(bed.enable(owner), std::nullopt);
    bed.console = 1001;
    // Assigning to console notifies nobody, so the controller learns of the switch only when it is
    // told to reconcile.
    run(bed.controller.reconcile());
    EXPECT_EQ(bed.port(), 3128);
    EXPECT_FALSE(owner->isOpen());
    ASSERT_EQ(bed.stale.size(), 1u);
    EXPECT_EQ(bed.stale.front(), owner);
    bed.console = 1000;
    // The stale connection is closed; a new lease of the same user works.
    EXPECT_EQ(bed.restore(owner), kComeBack);
    EXPECT_EQ(bed.enable(bed.lease()), std::nullopt);
}

TEST(ProxyController, OwnersDisconnectRestoresOthersDoNot) {
    Bed bed;
    const auto owner = bed.lease();
    ASSERT_EQ(bed.enable(owner), std::nullopt);
    // This lease never owned the settings, so its disconnect must leave them on.
    run(bed.controller.disconnected(bed.lease()));
    EXPECT_EQ(bed.port(), 7890);
    run(bed.controller.disconnected(owner));
    EXPECT_EQ(bed.port(), 3128);
}

TEST(ProxyController, FailedRestoreIsRetriedEveryFiveSecondsUntilItSucceeds) {
    Bed bed;
    const auto owner = bed.lease();
    ASSERT_EQ(bed.enable(owner), std::nullopt);
    // With -1 the step keeps failing until clearFaults(), so the first retry fails as well.
    bed.store.config->failStep("apply", -1);
    EXPECT_EQ(bed.restore(owner), QStringLiteral("无法更改 Linux 的代理设置。请关闭正在编辑网络设置的窗口后重试。"));
    EXPECT_TRUE(bed.controller.needsRecovery());
    ASSERT_TRUE(bed.scheduler.isScheduled());
    EXPECT_EQ(bed.scheduler.delays.back(), std::chrono::milliseconds(5000));

    // elapse() only starts the retry; settle() then waits for it to end before the results are
    // checked.
    bed.scheduler.elapse();
    bed.settle();
    EXPECT_TRUE(bed.scheduler.isScheduled());  // failed again, scheduled again
    EXPECT_EQ(bed.scheduler.delays.size(), 2u);

    bed.store.config->clearFaults();
    bed.scheduler.elapse();
    bed.settle();
    EXPECT_FALSE(bed.scheduler.isScheduled());
    EXPECT_FALSE(bed.controller.needsRecovery());
    // The journal may go only after a successful restore, since the retries need the saved values.
    EXPECT_FALSE(QFile::exists(bed.store.journalPath()));
}

TEST(ProxyController, ShutdownRestoresAndRefusesWhatFollows) {
    Bed bed;
    const auto owner = bed.lease();
    ASSERT_EQ(bed.enable(owner), std::nullopt);
    // Marked before shutdown() runs, the order that both halves of this test use.
    bed.controller.setShuttingDown();
    EXPECT_TRUE(run(bed.controller.shutdown()));
    EXPECT_EQ(bed.port(), 3128);
    EXPECT_EQ(bed.enable(owner), kComeBack);
    EXPECT_FALSE(run(bed.controller.isApplied(owner)));

    Bed failing;
    ASSERT_EQ(failing.enable(failing.lease()), std::nullopt);
    failing.store.config->failStep("apply", -1);
    failing.controller.setShuttingDown();
    EXPECT_FALSE(run(failing.controller.shutdown()));
    // Unlike a failed restore in normal running, one during shutdown reports false and leaves no
    // retry scheduled.
    EXPECT_FALSE(failing.scheduler.isScheduled());
}
