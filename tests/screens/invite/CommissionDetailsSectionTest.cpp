/*
 * Runs the commission details widget against a scripted panel and checks what it shows while pages
 * load, run out or arrive in bulk. A test scripts the answers and builds the settings harness;
 * harness.refresh() then supplies the client that lets the section ask for page one. Loading needs
 * the event loop, so the tests wait with spinUntil on the button or the model's footer before they
 * read the table. Requests recorded by the fixture show whether a press really asked for a page.
 */
#include "InviteTesting.h"

#include "screens/invite/CommissionDetailsSection.h"
#include "screens/invite/CommissionRecordsView.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace tessiv;
using namespace tessiv::testing;
using Footer = CommissionRecordsModel::Footer;

// The section is built before the settings have a client, so it must start as unavailable and then
// begin loading by itself once refresh() brings one.
TEST(commissionSection, FollowsTheSettingsClientAndPagesOnePressAtATime) {
    // Page two is delayed by 300 ms so that the loading state lasts long enough to be checked
    // between the press and the answer.
    auto fixture = publishingFixture(gatewayScript({
        pageRule(1, recordsJson(1, 10)),
        R"({"path":"user/invite/details","method":"GET","times":1,"params":{"current":2},"delay_ms":300,"data":[]})",
    }));
    ASSERT_EQ(fixture->failure(), QString());
    FixtureSettings harness(*fixture);
    CommissionDetailsSection section(*harness.settings, sessionFor(*fixture), QStringLiteral("CNY"),
                                     QLocale(QLocale::English));
    section.resize(720, 400);
    section.show();
    EXPECT_EQ(section.messageText(), QStringLiteral("Commission details are temporarily unavailable."));
    ASSERT_TRUE(harness.refresh());
    ASSERT_TRUE(spinUntil([&] { return section.loadMoreButton()->isVisible(); }));
    EXPECT_EQ(section.table()->model()->rowCount(), 10);
    // Ten rows at 20 pixels or more need over 200 pixels, so this fails if the table collapses
    // inside the section.
    EXPECT_GT(section.table()->height(), 10 * 20);

    // The press hides the button at once, and the direct loadMore() call then tries to get past
    // the hidden button while page two is still on its way.
    QTest::mouseClick(section.loadMoreButton(), Qt::LeftButton);
    EXPECT_FALSE(section.loadMoreButton()->isVisible());
    section.model().loadMore();
    ASSERT_TRUE(spinUntil([&] { return section.model().footer() == Footer::none; }));
    // One request for each of the two pages; a third would mean that the second loadMore() was not
    // ignored.
    EXPECT_EQ(payloadsOf(*fixture, QStringLiteral("user/invite/details")).size(), 2);
    EXPECT_EQ(section.table()->model()->rowCount(), 10);
    EXPECT_EQ(section.messageText(), QString());

    // The client goes away: the records are forgotten.
    harness.settings->setRemoteKeyFilePath(QStringLiteral("/elsewhere/master.key"));
    // No event loop turn lies between the settings change and these checks, so the records must be
    // dropped within the call itself.
    EXPECT_EQ(section.messageText(), QStringLiteral("Commission details are temporarily unavailable."));
    EXPECT_EQ(section.table()->model()->rowCount(), 0);
}

TEST(commissionSection, AnEmptyFirstPageSaysSo) {
    auto fixture = publishingFixture(gatewayScript({pageRule(1, "[]")}));
    ASSERT_EQ(fixture->failure(), QString());
    FixtureSettings harness(*fixture);
    ASSERT_TRUE(harness.refresh());
    CommissionDetailsSection section(*harness.settings, sessionFor(*fixture), QStringLiteral("CNY"),
                                     QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China));
    section.show();
    // This wait needs loading to have begun by the time show() returns, since a footer that is not
    // yet loading would end it at once.
    ASSERT_TRUE(spinUntil([&] { return section.model().footer() != Footer::loading; }));
    EXPECT_EQ(section.messageText(), QStringLiteral("暂无佣金明细。"));
    EXPECT_FALSE(section.loadMoreButton()->isVisible());
    EXPECT_FALSE(section.retryButton()->isVisible());
}

TEST(commissionSection, ATenThousandRowPageLoadsAndDraws) {
    auto fixture = publishingFixture(gatewayScript({pageRule(1, recordsJson(1, 10000))}));
    ASSERT_EQ(fixture->failure(), QString());
    FixtureSettings harness(*fixture);
    ASSERT_TRUE(harness.refresh());
    CommissionDetailsSection section(*harness.settings, sessionFor(*fixture), QStringLiteral("CNY"),
                                     QLocale(QLocale::English));
    section.resize(720, 600);
    section.show();
    ASSERT_TRUE(spinUntil([&] { return section.model().footer() != Footer::loading; }, 60'000));
    // All 10,000 records of the one answer are kept, although the model asks for ten a page.
    EXPECT_EQ(section.table()->model()->rowCount(), 10000);
    // A picture of the top draws the first rows; the rest exist only as data.
    const QImage picture = section.grab(QRect(0, 0, 720, 300)).toImage();
    EXPECT_FALSE(picture.isNull());
    // The row text joins its columns with tabs, so the first section is the order number alone.
    EXPECT_EQ(section.table()->rowText(0).section(u'\t', 0, 0), QStringLiteral("T1"));
    EXPECT_TRUE(section.loadMoreButton()->isVisible());
}
