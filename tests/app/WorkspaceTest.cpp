// The workspace of the real main window, offscreen: sheets as one
// window-modal dialog keyed by identity, pages built afresh per switch,
// Ctrl-digit shortcuts, and the power button's account rules.

#include "WindowBed.h"

#include "screens/store/StoreScreen.h"
#include "app/WorkspacePages.h"
#include "screens/home/OverviewScreen.h"
#include "ui/widgets/PageLoadingCard.h"
#include "ui/widgets/ThemeContext.h"

#include <QDialog>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace tessiv {
namespace {

using namespace Qt::Literals::StringLiterals;
using testing::unreachableSources;
using testing::WindowBed;

// A demo window (its configuration cannot be fetched) that reached ready.
struct DemoWindow {
    WindowBed bed{testing::scriptOf({}), unreachableSources()};
    TessivWindow& window = bed.open();
};

TEST(Workspace, SheetsAreOneDialogPerIdentityAndPagesWaitForTheirDismissal) {
    DemoWindow demo;
    TessivWindow& window = demo.window;
    ASSERT_TRUE(demo.bed.ready());
    ASSERT_TRUE(window.isDemo());

    window.setOpenSheet(WorkspaceSheet::planIssue(SubscriptionPlanIssue::expired, SubscriptionPurchaseAction::renew(7)));
    QPointer<QDialog> first = window.sheetDialog();
    ASSERT_FALSE(first.isNull());
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(testing::visibleTexts(first).contains(u"套餐已到期"_s));
    EXPECT_TRUE(testing::visibleTexts(first).contains(u"续费"_s));

    // Another plan issue updates the open sheet in place.
    window.setOpenSheet(WorkspaceSheet::planIssue(SubscriptionPlanIssue::noPlan, SubscriptionPurchaseAction::purchase()));
    testing::settle();
    EXPECT_EQ(window.sheetDialog(), first.data());
    EXPECT_TRUE(testing::visibleTexts(first).contains(u"还没有套餐"_s));

    // Buying from the sheet: the store opens only once the sheet is gone.
    window.openPlans(SubscriptionPurchaseAction::renew(7));
    EXPECT_EQ(window.page(), Page::overview);
    EXPECT_EQ(window.pageAfterSheet(), Page::store);
    EXPECT_FALSE(window.openSheet().has_value());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.page() == Page::store; }, 5'000));
    EXPECT_FALSE(window.pageAfterSheet().has_value());
    EXPECT_EQ(window.planPurchaseAction(), SubscriptionPurchaseAction::renew(7));
    auto* store = qobject_cast<StoreScreen*>(window.currentPageWidget());
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->planAction(), SubscriptionPurchaseAction::renew(7));
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 5'000));

    // A sheet of another identity replaces the open one; the page stays.
    window.setOpenSheet(WorkspaceSheet::nodes());
    QPointer<QDialog> nodes = window.sheetDialog();
    ASSERT_FALSE(nodes.isNull());
    window.setOpenSheet(WorkspaceSheet::updates());
    QPointer<QDialog> updates = window.sheetDialog();
    ASSERT_FALSE(updates.isNull());
    EXPECT_NE(updates.data(), nodes.data());
    EXPECT_TRUE(QTest::qWaitFor([&] { return nodes.isNull(); }, 5'000));
    EXPECT_EQ(window.openSheet(), WorkspaceSheet::updates());

    // Dismissed by the user: the window's sheet is gone and the page stays.
    updates->reject();
    EXPECT_FALSE(window.openSheet().has_value());
    testing::settle();
    EXPECT_EQ(window.page(), Page::store);
    EXPECT_EQ(window.sheetDialog(), nullptr);
}

TEST(Workspace, WhileTheNodeListIsOpenTheWorkspaceBannerStepsAside) {
    DemoWindow demo;
    TessivWindow& window = demo.window;
    ASSERT_TRUE(demo.bed.ready());
    window.operationFeedback().show(u"线路已更新。"_s, OperationFeedback::Kind::success);
    EXPECT_EQ(window.workspaceFeedback().value(), window.feedback());
    window.setOpenSheet(WorkspaceSheet::nodes());
    EXPECT_FALSE(window.workspaceFeedback().value().has_value());
    EXPECT_TRUE(window.feedback().has_value());
    window.setOpenSheet(std::nullopt);
    EXPECT_EQ(window.workspaceFeedback().value(), window.feedback());
}

TEST(Workspace, CtrlDigitsSwitchPagesAndCtrl2OpensTheNodeListOnlyOnHome) {
    DemoWindow demo;
    TessivWindow& window = demo.window;
    ASSERT_TRUE(demo.bed.ready());
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    QPointer<QWidget> previous = window.currentPageWidget();
    for (const Page page : {Page::settings, Page::store, Page::account, Page::support, Page::traffic, Page::invite,
                            Page::orders, Page::overview}) {
        SCOPED_TRACE(rawValue(page).toStdString());
        const int digit = shortcut(page).digitValue();
        QTest::keyClick(&window, Qt::Key(Qt::Key_0 + digit), Qt::ControlModifier);
        EXPECT_EQ(window.page(), page);
        // Each switch builds the page afresh and lets the old one go.
        EXPECT_NE(window.currentPageWidget(), previous.data());
        testing::settle();
        EXPECT_TRUE(previous.isNull());
        previous = window.currentPageWidget();
    }

    QTest::keyClick(&window, Qt::Key_3, Qt::ControlModifier);
    QTest::keyClick(&window, Qt::Key_2, Qt::ControlModifier);
    EXPECT_FALSE(window.openSheet().has_value());
    EXPECT_EQ(window.page(), Page::settings);

    QTest::keyClick(&window, Qt::Key_1, Qt::ControlModifier);
    QTest::keyClick(&window, Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(window.openSheet(), WorkspaceSheet::nodes());
}

// The power button in demo mode goes to the model at once; signed out with
// a panel it leads to the account page; without a profile, to the node list.
TEST(Workspace, ThePowerButtonFollowsTheAccountRules) {
    {
        SCOPED_TRACE("demo");
        DemoWindow demo;
        TessivWindow& window = demo.window;
        ASSERT_TRUE(demo.bed.ready());
        ASSERT_TRUE(demo.bed.model->selectedServer().has_value());
        window.connect();
        EXPECT_EQ(demo.bed.model->connection().kind(), ConnectionState::Kind::connecting);
        EXPECT_EQ(window.page(), Page::overview);
        EXPECT_FALSE(window.openSheet().has_value());
    }
    {
        SCOPED_TRACE("signed out");
        WindowBed bed(testing::scriptOf({}));
        ASSERT_EQ(bed.fixture.failure(), QString());
        TessivWindow& window = bed.open();
        ASSERT_TRUE(bed.ready());
        ASSERT_FALSE(window.isDemo());
        ASSERT_FALSE(window.session().has_value());
        window.connect();
        EXPECT_EQ(window.page(), Page::account);
        EXPECT_EQ(bed.model->connection().kind(), ConnectionState::Kind::disconnected);
    }
    {
        SCOPED_TRACE("signed in without a profile");
        WindowBed bed(testing::scriptOf({testing::profileRule("proxies: [")}));
        ASSERT_EQ(bed.fixture.failure(), QString());
        bed.storeSession();
        TessivWindow& window = bed.open();
        ASSERT_TRUE(bed.ready());
        ASSERT_TRUE(window.session().has_value());
        ASSERT_FALSE(window.proxyProfile().has_value());
        window.connect();
        EXPECT_EQ(window.openSheet(), WorkspaceSheet::nodes());
        EXPECT_EQ(bed.model->connection().kind(), ConnectionState::Kind::disconnected);
    }
}

}  // namespace
}  // namespace tessiv

namespace tessiv {
namespace {

// While the first node list loads, the home page lies under a veil with its
// loading card and takes no input; the veil goes when loading ends.
TEST(Workspace, TheHomeVeilCoversTheOverviewWhileTheFirstNodesLoad) {
    DemoWindow demo;
    ASSERT_TRUE(demo.bed.ready());
    auto* home = qobject_cast<HomePage*>(demo.window.currentPageWidget());
    ASSERT_NE(home, nullptr);
    EXPECT_FALSE(home->overlay()->isVisible());
    EXPECT_TRUE(home->screen()->isEnabled());

    // A point on the connection panel, away from the card.
    const QPoint probe(home->width() / 6, 60);
    const QColor bare = home->grab().toImage().pixelColor(probe);
    home->setLoadingInitialNodes(true);
    EXPECT_TRUE(home->overlay()->isVisible());
    EXPECT_FALSE(home->screen()->isEnabled());
    EXPECT_EQ(home->loadingCard()->title(), u"正在加载线路，请稍后"_s);
    EXPECT_LE(home->loadingCard()->width(), HomePage::kOverlayCardWidth);
    EXPECT_EQ(home->overlay()->geometry(), home->rect());
    // The veil is the canvas at 68 % over the page.
    const QColor veiled = home->grab().toImage().pixelColor(probe);
    const QColor canvas = ThemeContext::palette(home).canvas;
    const auto blend = [](qreal under, qreal over) { return under * (1 - HomePage::kVeilOpacity) + over * HomePage::kVeilOpacity; };
    EXPECT_NEAR(veiled.redF(), blend(bare.redF(), canvas.redF()), 0.02);
    EXPECT_NEAR(veiled.greenF(), blend(bare.greenF(), canvas.greenF()), 0.02);
    EXPECT_NEAR(veiled.blueF(), blend(bare.blueF(), canvas.blueF()), 0.02);

    demo.bed.preferences->setLanguage(AppLanguage::english);
    EXPECT_EQ(home->loadingCard()->title(), u"Loading servers, please wait"_s);

    home->setLoadingInitialNodes(false);
    EXPECT_FALSE(home->overlay()->isVisible());
    EXPECT_TRUE(home->screen()->isEnabled());
}

}  // namespace
}  // namespace tessiv
