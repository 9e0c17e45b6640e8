// The real main window, offscreen, against tessiv-test-server (remote
// configuration, session check, ticket and profile, node list) with the
// connection model over the stand-in core and a file-backed system proxy.

#include "WindowBed.h"

#include "app/StartupNodesLoadingView.h"
#include "ui/widgets/OperationFeedbackBanner.h"
#include "ui/widgets/OperationFeedbackPresenter.h"

#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

namespace tessiv {
namespace {

using namespace Qt::Literals::StringLiterals;
using testing::kEmail;
using testing::profileOf;
using testing::profileRule;
using testing::rule;
using testing::scriptOf;
using testing::WindowBed;

constexpr int kWait = 30'000;

// A signed-in start-up walks every phase in order, loads the profile's
// servers, tags them from the panel's list, and shows no banner.
TEST(WindowStartup, WalksThePhasesInOrderAndTagsTheServers) {
    WindowBed bed(scriptOf({profileRule(profileOf({u"🇭🇰 HK 01"_s, u"JP 02"_s})),
                            rule("user/server/fetch",
                                 R"([{"type":"vmess","id":1,"name":"hk-01","tags":["fast"]},)"
                                 R"({"type":"vmess","id":2,"name":"JP 02","tags":["jp"]}])")}));
    ASSERT_EQ(bed.fixture.failure(), QString());
    bed.storeSession();
    TessivWindow& window = bed.open();
    EXPECT_NE(window.startupView(), nullptr);
    EXPECT_EQ(window.workspace(), nullptr);
    // The start-up card joins the window after the map, yet fills it before
    // start-up moves past its first phase.
    std::optional<bool> cardFilledWindow;
    QObject::connect(&window, &TessivWindow::startupPhaseChanged, &window, [&window, &cardFilledWindow] {
        if (cardFilledWindow) return;
        const QWidget* card = window.startupView();
        cardFilledWindow = card && card->isVisible() && card->geometry() == window.rect();
    });
    ASSERT_TRUE(bed.ready()) << "phases so far: " << bed.phases.size();

    EXPECT_EQ(cardFilledWindow, std::optional(true));
    EXPECT_EQ(bed.phases, (QList<int>{1, 2, 3, 4, 5}));
    ASSERT_TRUE(window.session().has_value());
    EXPECT_EQ(window.session()->email, kEmail);
    EXPECT_EQ(bed.serverIDs(), (QStringList{u"🇭🇰 HK 01"_s, u"JP 02"_s}));
    ASSERT_TRUE(window.proxyProfile().has_value());
    EXPECT_EQ(window.proxyProfile()->servers().size(), 2);
    EXPECT_EQ(window.completedNodeLoadKey(), window.currentNodeLoadKey());
    EXPECT_FALSE(window.nodesLoading());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bed.model->servers().value(1).tags.isEmpty(); }, 10'000));
    EXPECT_EQ(bed.model->servers().at(0).tags, QStringList{u"fast"_s});
    EXPECT_EQ(bed.model->servers().at(1).tags, QStringList{u"jp"_s});
    // The revision did not change: the load shows nothing.
    EXPECT_EQ(bed.banners, QStringList());
    EXPECT_EQ(window.startupView(), nullptr);
    EXPECT_NE(window.workspace(), nullptr);
    EXPECT_TRUE(bed.delegate.quit().hasPrepareToQuit());
}

// Start-ups that fail still end in ready, each with its own banner.
TEST(WindowStartup, EndsReadyWithTheRightBannerWhenTheServiceFails) {
    struct Row {
        const char* name;
        QList<QByteArray> rules;
        bool configurationReachable;
        QString banner;  // empty: any error text but the load's own
        bool demo;
        QList<int> phases;
    };
    const QList<Row> rows = {
        {"the configuration server is down", {}, false, u"暂时无法加载服务配置，请稍后重试"_s, true, {1, 2, 5}},
        {"the ticket request fails",
         {R"({"path":"user/getSubscribe","method":"GET","status":500,"ok":false,"code":"E"})"},
         true,
         {},
         false,
         {1, 2, 5}},
        {"the profile cannot be read", {profileRule("proxies: [")}, true, u"暂时无法读取线路配置，请稍后重试。"_s, false,
         {1, 2, 3, 4, 5}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A port where nothing listens stands for a server that is down.
        std::optional<QList<QUrl>> sources;
        if (!row.configurationReachable)
            sources = QList<QUrl>{QUrl(u"https://127.0.0.1:%1/config.json"_s.arg(testing::freeLoopbackPort()))};
        QList<QByteArray> rules = row.rules;
        rules << profileRule(profileOf({u"A"_s}));
        WindowBed bed(scriptOf(rules), sources);
        ASSERT_EQ(bed.fixture.failure(), QString());
        bed.storeSession();
        TessivWindow& window = bed.open();
        ASSERT_TRUE(bed.ready());
        EXPECT_EQ(bed.phases, row.phases);
        EXPECT_EQ(window.isDemo(), row.demo);
        ASSERT_TRUE(window.feedback().has_value());
        EXPECT_EQ(window.feedback()->kind, OperationFeedback::Kind::error);
        if (!row.banner.isEmpty())
            EXPECT_EQ(window.feedback()->message, row.banner);
        else
            EXPECT_FALSE(window.feedback()->message.isEmpty());
        EXPECT_EQ(bed.serverIDs().size(), row.demo ? VPNServer::all().size() : 0);
        EXPECT_FALSE(window.proxyProfile().has_value());
        EXPECT_EQ(window.completedNodeLoadKey(), window.currentNodeLoadKey());
        // The workspace came up and shows the banner.
        ASSERT_NE(window.workspace(), nullptr);
        EXPECT_EQ(window.workspaceFeedback().value(), window.feedback());
    }
}

// A reload superseded while its profile is parsed is dropped: the newer
// load's servers stay, and the older parse's result never lands.
TEST(WindowStartup, DropsALoadSupersededWhileItsProfileIsParsed) {
    WindowBed bed(scriptOf({profileRule(profileOf({u"first"_s}), 1), profileRule(profileOf({u"second"_s}), 1),
                            profileRule(profileOf({u"third"_s}))}));
    ASSERT_EQ(bed.fixture.failure(), QString());
    bed.storeSession();
    // The second parse waits for the test; the others run at once.
    auto gate = std::make_shared<QSemaphore>(0);
    auto parses = std::make_shared<std::atomic<int>>(0);
    auto finished = std::make_shared<std::atomic<int>>(0);
    bed.parse = [gate, parses, finished](const QByteArray& subscription,
                                         const std::optional<RemoteConfiguration::NodeVisibility>& visibility) {
        if (++*parses == 2) gate->acquire();
        MihomoProfile profile = TessivWindowObjects::parseWithSubscriptionHosts(subscription, visibility);
        ++*finished;
        return profile;
    };
    TessivWindow& window = bed.open();
    ASSERT_TRUE(bed.ready());
    ASSERT_EQ(bed.serverIDs(), QStringList{u"first"_s});

    window.reloadNodes();
    ASSERT_TRUE(QTest::qWaitFor([&] { return parses->load() == 2; }, 20'000));
    window.reloadNodes();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished->load() == 2; }, 20'000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.completedNodeLoadKey() == window.currentNodeLoadKey(); }, 20'000));
    EXPECT_EQ(bed.serverIDs(), QStringList{u"third"_s});

    gate->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished->load() == 3; }, 20'000));
    testing::settle();
    EXPECT_EQ(bed.serverIDs(), QStringList{u"third"_s});
    ASSERT_TRUE(window.proxyProfile().has_value());
    EXPECT_EQ(window.proxyProfile()->servers().at(0).id, u"third"_s);
    EXPECT_EQ(window.completedNodeLoadKey()->revision, 2);
    ASSERT_TRUE(window.feedback().has_value());
    EXPECT_EQ(window.feedback()->message, u"线路已更新。"_s);
    EXPECT_EQ(bed.banners.count(u"线路已更新。"_s), 1);
}

// A reload that finds the profile blank shows its progress banner, ends
// without one of its own and takes the progress banner down; the
// empty-profile warning follows once.
TEST(WindowStartup, RetryThenBlankProfileLeavesNoProgressBanner) {
    WindowBed bed(scriptOf({profileRule(profileOf({u"first"_s}), 1), profileRule("   \n")}));
    ASSERT_EQ(bed.fixture.failure(), QString());
    bed.storeSession();
    TessivWindow& window = bed.open();
    ASSERT_TRUE(bed.ready());
    ASSERT_EQ(bed.serverIDs(), QStringList{u"first"_s});

    std::optional<std::optional<OperationFeedback>> atEnd;
    QObject::connect(&window, &TessivWindow::nodeLoadFinished, [&] { atEnd = window.feedback(); });
    window.reloadNodes();
    ASSERT_TRUE(QTest::qWaitFor([&] { return atEnd.has_value(); }, 20'000));
    EXPECT_TRUE(bed.banners.contains(u"正在更新线路…"_s)) << bed.banners.join(u'|').toStdString();
    EXPECT_FALSE(*atEnd && (*atEnd)->kind == OperationFeedback::Kind::progress)
        << "still shown: " << (*atEnd)->message.toStdString();
    EXPECT_EQ(window.unreportedEmptyProfile(), window.currentNodeLoadKey());
    EXPECT_EQ(bed.serverIDs(), QStringList());
    EXPECT_FALSE(window.proxyProfile().has_value());

    ASSERT_TRUE(QTest::qWaitFor([&] { return bed.banners.contains(u"暂时没有可用线路，请稍后重试。"_s); }, 10'000));
    EXPECT_EQ(window.feedback()->kind, OperationFeedback::Kind::warning);
    EXPECT_FALSE(window.unreportedEmptyProfile().has_value());
    testing::settle();
    EXPECT_EQ(bed.banners.count(u"暂时没有可用线路，请稍后重试。"_s), 1);
}


// After a relaunch by a failed installation the workspace says so once, in
// the window's language, when it first comes on screen; a later reopen
// request of the same kind says it again.
TEST(WindowStartup, AFailedInstallationIsReportedOnceWhenTheWorkspaceAppears) {
    struct Row {
        AppLanguage language;
        QString message;
    };
    const Row rows[] = {
        {AppLanguage::chinese, u"无法安装更新，请稍后重试。"_s},
        {AppLanguage::english, u"Couldn’t install the update. Try again in a moment."_s},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message.toStdString());
        WindowBed bed(scriptOf({profileRule(profileOf({u"first"_s}))}));
        ASSERT_EQ(bed.fixture.failure(), QString());
        bed.storeSession();
        bed.preferences->setLanguage(row.language);
        QList<StartupPhase> shownIn;
        std::optional<OperationFeedback::Kind> kind;
        TessivWindow& window = bed.open(true);
        EXPECT_TRUE(window.pendingUpdateInstallFailure());
        QObject::connect(&window.operationFeedback(), &OperationFeedbackState::changed, [&] {
            if (window.feedback() && window.feedback()->message == row.message) {
                shownIn << window.startupPhase();
                kind = window.feedback()->kind;
            }
        });
        ASSERT_TRUE(bed.ready());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !shownIn.isEmpty(); }, 10'000)) << bed.banners.join(u'|').toStdString();
        EXPECT_EQ(shownIn, QList<StartupPhase>{StartupPhase::ready});
        EXPECT_EQ(kind, OperationFeedback::Kind::error);
        EXPECT_FALSE(window.pendingUpdateInstallFailure());
        // The workspace's banner shows it.
        ASSERT_NE(window.feedbackPresenter(), nullptr);
        const OperationFeedbackBanner* banner = window.feedbackPresenter()->banner();
        EXPECT_TRUE(QTest::qWaitFor([&] { return banner->isVisibleTo(&window) && banner->text() == row.message; }, 5'000))
            << banner->text().toStdString();

        // Hidden to the tray and shown again: not a second time.
        window.hide();
        window.show();
        testing::settle();
        EXPECT_EQ(bed.banners.count(row.message), 1);

        // A reopen request from the installer says it again, once.
        window.setPendingUpdateInstallFailure(true);
        testing::settle();
        EXPECT_EQ(bed.banners.count(row.message), 2);
        EXPECT_FALSE(window.pendingUpdateInstallFailure());
    }
}

// The window goes while its node load waits: for the profile at the server,
// for the parse on its worker, or for the panel's node list after the
// servers landed. Its requests end with the window; a parse, which cannot be
// stopped, runs out first. Nothing reaches the window or the model it fed
// afterwards, also once the held replies go out.
TEST(WindowStartup, AWindowDestroyedWhileItsNodesLoadIsNeverReachedAgain) {
    enum class Wait { profile, parse, panelNodes };
    struct Row {
        const char* name;
        Wait wait;
        bool endsWithTheWindow;  // else once the parse has run
    };
    const Row rows[] = {
        {"the profile request", Wait::profile, true},
        {"the parse", Wait::parse, false},
        {"the panel's node list", Wait::panelNodes, true},
    };
    const QByteArray profile = profileOf({u"HK 01"_s, u"JP 02"_s});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QList<QByteArray> rules;
        if (row.wait == Wait::profile)
            rules << R"({"path":"client/app/getConfig","method":"GET","hold":"profile","data":)" +
                         testing::jsonText(profile) + "}";
        else
            rules << profileRule(profile);
        // The panel's names match the profile's, so a late tagging would show.
        const QByteArray nodes = R"([{"type":"vmess","id":1,"name":"HK 01","tags":["fast"]},)"
                                 R"({"type":"vmess","id":2,"name":"JP 02","tags":["jp"]}])";
        if (row.wait == Wait::panelNodes)
            rules << R"({"path":"user/server/fetch","method":"GET","hold":"nodes","data":)" + nodes + "}";
        else
            rules << rule("user/server/fetch", nodes);
        WindowBed bed(scriptOf(rules));
        ASSERT_EQ(bed.fixture.failure(), QString());
        bed.storeSession();
        auto gate = std::make_shared<QSemaphore>(0);
        // A failed check still lets a held parse end, so the pool can finish.
        const auto opened = qScopeGuard([gate] { gate->release(); });
        auto parsing = std::make_shared<std::atomic<bool>>(false);
        auto parsed = std::make_shared<std::atomic<bool>>(false);
        // Held at the gate only where the parse is what the load waits for.
        bed.parse = [gate, parsing, parsed, held = row.wait == Wait::parse](
                        const QByteArray& subscription,
                        const std::optional<RemoteConfiguration::NodeVisibility>& visibility) {
            *parsing = true;
            if (held) gate->acquire();
            MihomoProfile result = TessivWindowObjects::parseWithSubscriptionHosts(subscription, visibility);
            *parsed = true;
            return result;
        };
        TessivWindow& window = bed.open();
        switch (row.wait) {
            case Wait::profile:
                ASSERT_TRUE(QTest::qWaitFor([&] { return bed.fixture.holds(u"profile"_s); }, kWait));
                break;
            case Wait::parse:
                ASSERT_TRUE(QTest::qWaitFor([&] { return parsing->load(); }, kWait));
                break;
            case Wait::panelNodes:
                ASSERT_TRUE(
                    QTest::qWaitFor([&] { return bed.fixture.holds(u"nodes"_s) && !window.nodesLoading(); }, kWait));
                ASSERT_EQ(bed.serverIDs(), (QStringList{u"HK 01"_s, u"JP 02"_s}));
                break;
        }
        const platform::TaskHandle load = window.nodeLoadHandle();
        ASSERT_TRUE(load);
        ASSERT_FALSE(load.isFinished()) << "the load must still wait when the window goes";
        const QList<VPNServer> servers = bed.model->servers();

        bed.window.reset();
        if (row.endsWithTheWindow) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return load.isFinished(); }, kWait));
        } else {
            testing::settle();
            EXPECT_FALSE(load.isFinished());
        }
        // What the load waited for ends now.
        switch (row.wait) {
            case Wait::profile:
                EXPECT_TRUE(bed.fixture.release(u"profile"_s));
                break;
            case Wait::parse:
                gate->release();
                break;
            case Wait::panelNodes:
                EXPECT_TRUE(bed.fixture.release(u"nodes"_s));
                break;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return load.isFinished(); }, kWait));
        EXPECT_EQ(parsed->load(), row.wait != Wait::profile);
        testing::settle();
        EXPECT_EQ(bed.model->servers(), servers);
    }
}

// A hidden window keeps the notice until it comes on screen.
TEST(WindowStartup, AFailedInstallationWaitsForTheWindowToBeShown) {
    WindowBed bed(scriptOf({profileRule(profileOf({u"first"_s}))}));
    ASSERT_EQ(bed.fixture.failure(), QString());
    bed.storeSession();
    TessivWindow& window = bed.open();
    ASSERT_TRUE(bed.ready());
    window.hide();
    window.setPendingUpdateInstallFailure(true);
    testing::settle();
    EXPECT_TRUE(window.pendingUpdateInstallFailure());
    EXPECT_FALSE(bed.banners.contains(u"无法安装更新，请稍后重试。"_s));
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bed.banners.contains(u"无法安装更新，请稍后重试。"_s); }, 10'000));
    EXPECT_FALSE(window.pendingUpdateInstallFailure());
}

}  // namespace
}  // namespace tessiv
