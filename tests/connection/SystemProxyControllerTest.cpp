// The controller's routing: in process over a real file store, or through a
// recorded helper client, restoring in the two opposite orders.
#include "SystemProxyTestSupport.h"

#include "connection/SystemProxyController.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace tessiv;
using namespace tessiv::testing;
using namespace Qt::StringLiterals;

namespace {

// Records what the controller asks of the helper client and whether the
// application's own journal was still there at that moment.
class RecordedHelper final : public ProxyHelperAccess {
public:
    // The path is only looked at, to see whether the journal exists; the helper does not touch the
    // file.
    explicit RecordedHelper(QString journalPath) : m_journalPath(std::move(journalPath)) {}

    // The answers to give, set by a test before it acts. By default the helper is enabled, applied
    // and free of failures.
    bool enabled = true;
    bool applied = true;
    bool appliedThrows = false;
    std::optional<SystemProxyError> restoreFailure;
    QStringList calls;

    QCoro::Task<bool> isEnabled() override {
        calls.append(u"isEnabled"_s);
        co_return enabled;
    }
    QCoro::Task<void> enable(qint64 port) override {
        calls.append(u"enable %1"_s.arg(port));
        co_return;
    }
    QCoro::Task<void> restore(bool openSettingsIfNeeded) override {
        // The journal is looked up during the call, which makes the order visible: "yes" means the
        // helper was asked before the application's own restore, "no" means after it.
        calls.append(u"restore %1 journal=%2"_s.arg(openSettingsIfNeeded ? u"open"_s : u"quiet"_s,
                                                   QFile::exists(m_journalPath) ? u"yes"_s : u"no"_s));
        // Thrown after the call was noted, so a failed restore still appears in the list.
        if (restoreFailure) throw *restoreFailure;
        co_return;
    }
    QCoro::Task<bool> isApplied() override {
        calls.append(u"isApplied"_s);
        if (appliedThrows) throw SystemProxyError(SystemProxyError::Kind::configurationUnavailable);
        co_return applied;
    }
    QCoro::Task<void> prepareForConnection() override {
        calls.append(u"prepare"_s);
        co_return;
    }

private:
    QString m_journalPath;
};

// The store comes first because the initializers of the two members after it call it. Members are
// built in the order of declaration.
struct ControllerBed {
    ProxyStore store;
    std::shared_ptr<SystemProxy> direct{store.makeProxy(SystemProxy::Mode::InProcess)};
    std::shared_ptr<RecordedHelper> helper = std::make_shared<RecordedHelper>(store.journalPath());

    // An earlier in-process run left its change and journal behind.
    void leaveInProcessChange() {
        // Uses a proxy object of its own that is gone after this line. The bed's direct proxy thus
        // knows nothing of the change and has to find it through the journal on disk, as after a
        // restart.
        ASSERT_FALSE(errorOf(store.makeProxy(SystemProxy::Mode::InProcess)->enable(7000, true)));
        ASSERT_TRUE(QFile::exists(store.journalPath()));
    }
};

}  // namespace

// With a null helper the calls fall to the in-process proxy, and preparation succeeds with nothing
// to prepare.
TEST(SystemProxyController, WithoutAHelperEverythingHappensInProcess) {
    ControllerBed s;
    SystemProxyController controller(s.direct, nullptr);
    EXPECT_FALSE(controller.hasHelper());
    EXPECT_FALSE(errorOf(controller.prepareForConnection()));
    EXPECT_FALSE(errorOf(controller.enable(7890)));
    EXPECT_TRUE(tessiv::testing::run(controller.isApplied()));
    // One port serves both kinds of proxy.
    EXPECT_EQ(s.store.effectiveProxies().value(u"HTTPPort"_s).toInt(), 7890);
    EXPECT_EQ(s.store.effectiveProxies().value(u"SOCKSPort"_s).toInt(), 7890);
    EXPECT_FALSE(errorOf(controller.restore(true)));
    // Restoring brings back the user's own settings, not merely an empty set, and removes the
    // journal.
    EXPECT_EQ(s.store.configuration(u"wifi"_s), userProxies());
    EXPECT_FALSE(QFile::exists(s.store.journalPath()));
    EXPECT_FALSE(tessiv::testing::run(controller.isApplied()));
}

TEST(SystemProxyController, WithAHelperEnableNeverTouchesTheOwnDirectory) {
    ControllerBed s;
    SystemProxyController controller(s.direct, s.helper);
    EXPECT_TRUE(controller.hasHelper());
    EXPECT_FALSE(errorOf(controller.prepareForConnection()));
    EXPECT_FALSE(errorOf(controller.enable(7890)));
    // The exact list also rules out extra calls, such as a status check before the enable.
    EXPECT_EQ(s.helper->calls, (QStringList{u"prepare"_s, u"enable 7890"_s}));
    // Neither a journal nor a changed configuration: the in-process proxy stayed out of it.
    EXPECT_FALSE(QFile::exists(s.store.journalPath()));
    EXPECT_EQ(s.store.configuration(u"wifi"_s), userProxies());
}

TEST(SystemProxyController, RestoreAsksTheHelperFirstThenRestoresTheOwnJournal) {
    ControllerBed s;
    s.leaveInProcessChange();
    SystemProxyController controller(s.direct, s.helper);
    EXPECT_FALSE(errorOf(controller.restore(true)));
    // The flag arrives as "open", and the own journal was still there when the helper was asked.
    // The checks below show that it was worked off afterwards.
    EXPECT_EQ(s.helper->calls, (QStringList{u"restore open journal=yes"_s}));
    EXPECT_FALSE(QFile::exists(s.store.journalPath()));
    EXPECT_EQ(s.store.configuration(u"wifi"_s), userProxies());
}

// The helper goes first in a restore, so its error ends the call before the own journal is read.
// The journal has to survive, as it holds what a later attempt needs to bring the settings back.
TEST(SystemProxyController, AFailedHelperRestoreLeavesTheOwnJournalForLater) {
    ControllerBed s;
    s.leaveInProcessChange();
    s.helper->restoreFailure = SystemProxyError(SystemProxyError::Kind::recoveryRequired);
    SystemProxyController controller(s.direct, s.helper);
    const auto error = errorOf(controller.restore(false));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), SystemProxyError::Kind::recoveryRequired);
    EXPECT_TRUE(QFile::exists(s.store.journalPath()));
}

// The reverse of restore(): the own journal is gone by the time the helper is asked, hence
// journal=no. The helper's restore is quiet, so that a recovery nobody asked for does not open the
// settings.
TEST(SystemProxyController, RecoveryRestoresTheOwnJournalFirstThenAnEnabledHelperQuietly) {
    struct Case {
        const char* name;
        bool helperEnabled;
        QStringList calls;
    };
    // A helper that is not enabled is asked for its state and then left alone, and the own change
    // is undone all the same.
    const std::vector<Case> cases = {
        {"helper enabled", true, {u"isEnabled"_s, u"restore quiet journal=no"_s}},
        {"helper not enabled", false, {u"isEnabled"_s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerBed s;
        s.leaveInProcessChange();
        s.helper->enabled = c.helperEnabled;
        SystemProxyController controller(s.direct, s.helper);
        EXPECT_FALSE(errorOf(controller.recoverIfNeeded()));
        EXPECT_EQ(s.helper->calls, c.calls);
        EXPECT_EQ(s.store.configuration(u"wifi"_s), userProxies());
    }
}

TEST(SystemProxyController, AFailedOwnRecoveryEndsBeforeTheHelper) {
    ControllerBed s;
    s.leaveInProcessChange();
    QFile journal(s.store.journalPath());
    ASSERT_TRUE(journal.open(QIODevice::WriteOnly | QIODevice::Truncate));
    journal.write("not a journal");
    // Closing writes the broken text to disk before the controller reads the journal.
    journal.close();
    SystemProxyController controller(s.direct, s.helper);
    const auto error = errorOf(controller.recoverIfNeeded());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), SystemProxyError::Kind::journalUnavailable);
    // Not even isEnabled was asked: the error of the own recovery leaves the function before the
    // helper's turn.
    EXPECT_TRUE(s.helper->calls.isEmpty());
}

// A query has no error to show its caller, so a throwing check is turned into false.
TEST(SystemProxyController, AFailingHelperCheckCountsAsNotApplied) {
    ControllerBed s;
    s.helper->appliedThrows = true;
    SystemProxyController controller(s.direct, s.helper);
    EXPECT_FALSE(tessiv::testing::run(controller.isApplied()));
    // The applied flag was true all along, so the true result below shows that the false above
    // came from the exception.
    s.helper->appliedThrows = false;
    EXPECT_TRUE(tessiv::testing::run(controller.isApplied()));
}
