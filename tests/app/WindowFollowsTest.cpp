// The pages and sheets the real window keeps open follow its state: its node
// load, its session and its demo mode, against tessiv-test-server offscreen.

#include "WindowBed.h"

#include "app/WorkspacePages.h"
#include "screens/account/AccountScreen.h"
#include "screens/account/AnnouncementsSheet.h"
#include "screens/home/OverviewScreen.h"
#include "screens/home/ServersScreen.h"
#include "ui/widgets/TessivButton.h"

#include <QAccessible>
#include <QDialog>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace tessiv {
namespace {

using namespace Qt::Literals::StringLiterals;
using testing::unreachableSources;
using testing::WindowBed;

constexpr int kWait = 30'000;

// The subscription profile, answered only once `hold` is released.
QByteArray heldProfile(const QByteArray& profile, const char* hold) {
    return R"({"path":"client/app/getConfig","method":"GET","hold":")" + QByteArray(hold) + R"(","data":)" +
           testing::jsonText(profile) + "}";
}

ServersScreen* openNodeSheet(TessivWindow& window) {
    window.setOpenSheet(WorkspaceSheet::nodes());
    auto* sheet = window.sheetDialog() ? window.sheetDialog()->findChild<ServersSheet*>() : nullptr;
    return sheet ? sheet->screen() : nullptr;
}

// Every role under `root` in the accessibility tree, depth first.
void collectRoles(QAccessibleInterface* root, QList<QAccessible::Role>& roles) {
    for (int i = 0; root && i < root->childCount(); ++i) {
        QAccessibleInterface* child = root->child(i);
        if (!child) continue;
        roles << child->role();
        collectRoles(child, roles);
    }
}

TEST(WindowFollows, TheOpenNodeSheetFollowsTheNodeLoadAndTheSession) {
    const QByteArray profile = testing::profileOf({u"Tokyo 01"_s, u"Osaka 02"_s});
    WindowBed bed(testing::scriptOf({testing::profileRule(profile, 1), heldProfile(profile, "reload")}));
    ASSERT_EQ(bed.fixture.failure(), QString());
    bed.storeSession();
    TessivWindow& window = bed.open();
    ASSERT_TRUE(bed.ready());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.nodesLoading(); }, kWait));
    ASSERT_EQ(bed.serverIDs().size(), 2);

    QPointer<ServersScreen> screen = openNodeSheet(window);
    ASSERT_FALSE(screen.isNull());
    EXPECT_FALSE(screen->isLoading());
    EXPECT_TRUE(screen->refreshButton()->isEnabled());

    // The sheet's Refresh starts a reload: the button is busy and off while
    // it runs, and the list stays.
    QTest::mouseClick(screen->refreshButton(), Qt::LeftButton);
    EXPECT_EQ(window.nodesRevision(), 1);
    ASSERT_TRUE(window.nodesLoading());
    EXPECT_TRUE(screen->isLoading());
    EXPECT_FALSE(screen->refreshButton()->isEnabled());
    EXPECT_EQ(screen->content(), ServersPresentation::Content::list);

    // Opened again while the load runs, the sheet leaves its loading look
    // when the load ends.
    window.setOpenSheet(std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen.isNull(); }, kWait));
    screen = openNodeSheet(window);
    ASSERT_FALSE(screen.isNull());
    EXPECT_TRUE(screen->isLoading());
    QSignalSpy finished(&window, &TessivWindow::nodeLoadFinished);
    ASSERT_TRUE(bed.fixture.release(u"reload"_s));
    ASSERT_TRUE(finished.wait(kWait));
    EXPECT_FALSE(screen->isLoading());
    EXPECT_TRUE(screen->refreshButton()->isEnabled());
    ASSERT_TRUE(window.feedback().has_value());
    EXPECT_EQ(window.feedback()->message, u"线路已更新。"_s);

    // Signed out, the open sheet shows its sign-in card.
    EXPECT_TRUE(screen->isSignedIn());
    testing::run(window.accountSessions().signOut());
    ASSERT_FALSE(window.session().has_value());
    EXPECT_FALSE(screen->isSignedIn());
    EXPECT_EQ(screen->content(), ServersPresentation::Content::signedOut);
}

TEST(WindowFollows, TheHomePageFollowsDemoModeTheSessionAndTheFirstLoad) {
    const QByteArray profile = testing::profileOf({u"Tokyo 01"_s});
    WindowBed bed(testing::scriptOf({heldProfile(profile, "first")}));
    ASSERT_EQ(bed.fixture.failure(), QString());
    bed.storeSession();
    // Without its key the configuration cannot be read: demo mode.
    bed.masterKeyWithheld->store(true);
    TessivWindow& window = bed.open();
    ASSERT_TRUE(bed.ready());
    ASSERT_TRUE(window.isDemo());
    const QPointer<HomePage> home = qobject_cast<HomePage*>(window.currentPageWidget());
    ASSERT_FALSE(home.isNull());
    OverviewScreen* overview = home->screen();
    EXPECT_TRUE(overview->isDemo());
    EXPECT_EQ(overview->presentation().actionKey(), u"连接节点"_s);
    QAccessibleInterface* readable = QAccessible::queryAccessibleInterface(overview);
    ASSERT_NE(readable, nullptr);
    EXPECT_FALSE(readable->state().invisible);
    const int children = readable->childCount();
    EXPECT_GT(children, 0);

    // The configuration opens: demo mode ends, the stored session comes back
    // and its first nodes load under the veil, on the same page.
    bed.masterKeyWithheld->store(false);
    testing::run(window.settings().refreshRemoteConfiguration());
    ASSERT_FALSE(window.isDemo());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.session().has_value() && window.loadingInitialNodes(); }, kWait));
    ASSERT_EQ(window.currentPageWidget(), home.data());
    EXPECT_FALSE(overview->isDemo());
    EXPECT_TRUE(overview->isSignedIn());
    EXPECT_TRUE(home->overlay()->isVisible());
    EXPECT_FALSE(overview->isEnabled());
    // Assistive technologies find the loading card and nothing of the overview.
    EXPECT_TRUE(readable->state().invisible);
    EXPECT_EQ(readable->childCount(), 0);
    QList<QAccessible::Role> roles;
    collectRoles(QAccessible::queryAccessibleInterface(home.data()), roles);
    EXPECT_TRUE(roles.contains(QAccessible::ProgressBar));
    EXPECT_FALSE(roles.contains(QAccessible::Button)) << "the power button stays hidden under the veil";

    ASSERT_TRUE(bed.fixture.release(u"first"_s));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.loadingInitialNodes(); }, kWait));
    EXPECT_FALSE(home->overlay()->isVisible());
    EXPECT_TRUE(overview->isEnabled());
    EXPECT_FALSE(readable->state().invisible);
    EXPECT_EQ(readable->childCount(), children);
    EXPECT_EQ(overview->presentation().actionKey(), bed.model->selectedServer() ? u"连接节点"_s : u"查看节点"_s);

    // Signed out, the same page asks for a sign-in.
    testing::run(window.accountSessions().signOut());
    EXPECT_FALSE(overview->isSignedIn());
    EXPECT_EQ(overview->presentation().actionKey(), u"登录账户"_s);
    EXPECT_EQ(window.currentPageWidget(), home.data());
}

TEST(WindowFollows, TheOpenAnnouncementsSheetFollowsTheSession) {
    WindowBed bed(testing::scriptOf(
        {R"({"path":"user/notice/fetch","method":"GET","data":{"data":[{"id":1,"title":"Maintenance",)"
         R"("content":"Tonight","created_at":1767571200}],"total":1}})"}));
    ASSERT_EQ(bed.fixture.failure(), QString());
    bed.storeSession();
    TessivWindow& window = bed.open();
    ASSERT_TRUE(bed.ready());
    ASSERT_TRUE(window.session().has_value());
    window.setOpenSheet(WorkspaceSheet::announcements());
    ASSERT_NE(window.sheetDialog(), nullptr);
    const QPointer<AnnouncementsSheet> sheet = window.sheetDialog()->findChild<AnnouncementsSheet*>();
    ASSERT_FALSE(sheet.isNull());
    using Content = AnnouncementsSheetModel::Content;
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->model().content() == Content::list; }, kWait));
    ASSERT_EQ(sheet->rowTexts().size(), 1u);
    EXPECT_EQ(sheet->rowTexts()[0].title, u"Maintenance"_s);

    // A new session key shows the loading card at once, then the sign-in card.
    testing::run(window.accountSessions().signOut());
    EXPECT_FALSE(sheet->model().inputs().session.has_value());
    EXPECT_TRUE(QTest::qWaitFor([&] { return sheet->model().content() == Content::signIn; }, kWait));

    // Another session: page 1 loads again, for it.
    const AccountSession next{testing::kEmail, u"token-2"_s, bed.fixture.origin()};
    testing::run(window.accountSessions().establish(next));
    ASSERT_EQ(window.session(), std::optional(next));
    EXPECT_EQ(sheet->model().inputs().session, std::optional(next));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->model().content() == Content::list; }, kWait));
    EXPECT_EQ(window.sheetDialog()->findChild<AnnouncementsSheet*>(), sheet.data());
}

// In demo mode (no panel), a registration signs the new account in and stays
// on the account page with its profile; a sign-in returns home, once.
TEST(WindowFollows, ARegistrationStaysWithTheProfileAndASignInReturnsHomeOnce) {
    WindowBed bed(testing::scriptOf({}), unreachableSources());
    TessivWindow& window = bed.open();
    ASSERT_TRUE(bed.ready());
    ASSERT_TRUE(window.isDemo());
    window.setPage(Page::account);
    const QPointer<AccountScreen> account = qobject_cast<AccountScreen*>(window.currentPageWidget());
    ASSERT_FALSE(account.isNull());
    QList<Page> shown;
    QObject::connect(&window, &TessivWindow::pageChanged, [&shown](Page page) { shown << page; });

    AccountScreenModel& model = account->model();
    model.changeMode(AccountScreenModel::Mode::registration);
    model.setEmail(u"new@example.com"_s);
    model.setPassword(u"pw"_s);
    model.submit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.state().request; }, kWait));
    testing::settle();
    EXPECT_EQ(window.accountEmail(), std::optional(u"new@example.com"_s));
    EXPECT_EQ(window.page(), Page::account);
    EXPECT_EQ(window.currentPageWidget(), account.data());
    EXPECT_TRUE(shown.isEmpty());
    const QStringList texts = testing::visibleTexts(account);
    for (const QString& text : {u"示例登录邮箱"_s, u"new@example.com"_s, u"退出登录"_s})
        EXPECT_TRUE(texts.contains(text)) << text.toStdString();

    model.signOut();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.accountEmail().has_value(); }, kWait));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.state().request; }, kWait));
    EXPECT_EQ(model.state().mode, AccountScreenModel::Mode::signIn);
    model.setEmail(u"new@example.com"_s);
    model.setPassword(u"pw"_s);
    model.submit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.page() == Page::overview; }, kWait));
    testing::settle();
    EXPECT_EQ(shown, QList<Page>{Page::overview});
}

}  // namespace
}  // namespace tessiv
