// Runs under xvfb-run on the xcb platform: the system clipboard as another X
// client (xclip) reads it.
#include "InviteTesting.h"

#include "clipboard/Clipboard.h"
#include "screens/invite/InviteFriendsScreen.h"

#include <QProcess>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace tessiv;
using namespace tessiv::testing;

namespace {

// What xclip reads from the CLIPBOARD selection; the event loop keeps
// running meanwhile, so this process can answer the request.
QString readWithXclip() {
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    if (!xclip.waitForStarted(10'000)) return QStringLiteral("<xclip did not start>");
    spinUntil([&] { return xclip.state() == QProcess::NotRunning; });
    return QString::fromUtf8(xclip.readAllStandardOutput());
}

}  // namespace

TEST(inviteClipboard, CopyInviteLinkReachesTheXClipboard) {
    auto fixture = publishingFixture(gatewayScript({
        R"({"path":"invites","method":"GET","data":{"codes":[{"code":"ab c/d","created_at":5}],"stat":[1,0,0,0,0]}})",
        R"({"path":"config","method":"GET","data":{"links":{"invite":"https://www.example.test/#/register?code="}}})",
        R"({"path":"user/invite/details","method":"GET","data":[]})",
    }));
    ASSERT_EQ(fixture->failure(), QString());
    FixtureSettings harness(*fixture);
    ASSERT_TRUE(harness.refresh());
    // What the user had copied before.
    ASSERT_TRUE(platform::SystemClipboard::shared().setText(QStringLiteral("earlier")));
    InviteFriendsScreen page(*harness.settings, sessionFor(*fixture), [] {}, nullptr, QLocale(QLocale::English));
    page.resize(900, 700);
    page.show();
    ASSERT_TRUE(spinUntil([&] { return page.model().state() == InvitePageModel::PageState::result; }));
    QPushButton* copy = nullptr;
    for (auto* button : page.findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("Copy Invite Link")) copy = button;
    }
    ASSERT_TRUE(copy);
    copy->click();
    EXPECT_EQ(page.model().feedback().value()->message, QStringLiteral("Invite link copied"));
    EXPECT_EQ(readWithXclip(), QStringLiteral("https://www.example.test/#/register?code=ab%20c%2Fd"));
}
