/*
 * Pins down three small value types of the application through tables of expected values: the
 * sidebar pages, the startup phases and the workspace sheets. Each test walks its table and puts
 * the current row in a trace, so a failure names the row that broke. Conversions are checked in
 * both directions where both exist, and texts are checked in English and in Chinese. The tests
 * share just the two locales, so they can run in any order.
 */
#include "app/Page.h"
#include "app/StartupPhase.h"
#include "app/WorkspaceSheet.h"
#include "ui/BrandConfiguration.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace Qt::StringLiterals;

namespace tessiv {
namespace {

const QLocale kEnglish(u"en"_s);
const QLocale kChinese(u"zh-Hans"_s);

// The raw value doubles as the Chinese title, so one field serves both checks.
struct PageCase {
    Page page;
    QString raw;
    QString english;
    QChar key;
};

TEST(Page, TitlesAndShortcutsInSidebarOrder) {
    // Rows stand in the order of kAllPages, because the loop compares the two by index. Moving a
    // page in the sidebar means moving its row here too.
    const std::vector<PageCase> cases = {
        {Page::overview, u"首页"_s, u"Home"_s, u'1'},
        {Page::store, u"购买套餐"_s, u"Buy a Plan"_s, u'4'},
        {Page::invite, u"邀请好友"_s, u"Invite Friends"_s, u'8'},
        {Page::orders, u"订单记录"_s, u"Order History"_s, u'9'},
        {Page::traffic, u"流量明细"_s, u"Data Usage"_s, u'7'},
        {Page::account, u"我的账户"_s, u"My Account"_s, u'5'},
        {Page::support, u"在线客服"_s, u"Support"_s, u'6'},
        {Page::settings, u"设置"_s, u"Settings"_s, u'3'},
    };
    // Fatal on purpose: the loop reads kAllPages at each index of the table, so differing lengths
    // would read past the end or leave pages untested.
    ASSERT_EQ(kAllPages.size(), cases.size());
    QSet<QChar> keys;
    for (size_t i = 0; i < cases.size(); ++i) {
        const PageCase& c = cases[i];
        SCOPED_TRACE(c.english.toStdString());
        EXPECT_EQ(kAllPages[i], c.page);
        EXPECT_EQ(rawValue(c.page), c.raw);
        EXPECT_EQ(pageFromRawValue(c.raw), c.page);
        EXPECT_EQ(title(c.page, kEnglish), c.english);
        EXPECT_EQ(title(c.page, kChinese), c.raw);
        EXPECT_EQ(shortcut(c.page), c.key);
        keys.insert(shortcut(c.page));
    }
    // The set folds equal keys together, so a size of 8 shows that no two pages share a shortcut.
    EXPECT_EQ(keys.size(), 8);
    // The digits in use are 1 and 3 to 9; a page must not take 2.
    EXPECT_FALSE(keys.contains(u'2'));
}

TEST(Page, OnlyTheExactChineseTitleNamesAPage) {
    // Near misses: the English title, a null string, the right title with a blank after or before
    // it, and its first character alone. The lookup neither trims nor matches prefixes.
    for (const QString& raw : {u"Home"_s, QString(), u"首页 "_s, u" 首页"_s, u"首"_s, u"HOME"_s}) {
        SCOPED_TRACE(raw.toStdString());
        EXPECT_EQ(pageFromRawValue(raw), std::nullopt);
    }
}

struct SubtitleCase {
    Page page;
    // No value means that the page has no subtitle, which differs from an empty one; the account
    // page is the case in the table.
    std::optional<QString> chinese;
    std::optional<QString> english;
};

TEST(Page, SubtitlesInBothLanguages) {
    // Read at run time, so the English support subtitle is expected to carry whatever name the
    // brand is configured with.
    const QString name = BrandConfiguration::name();
    const std::vector<SubtitleCase> cases = {
        {Page::overview, u"查看连接状态，选择节点和连接模式。"_s,
         u"View your connection, choose a node, and change the connection mode."_s},
        {Page::store, u"查看可购买的套餐和计费周期。"_s, u"Browse available plans and billing periods."_s},
        {Page::invite, u"获取邀请码，分享给好友。"_s, u"Get an invite code to share with friends."_s},
        {Page::orders, u"查看套餐订单和处理状态。"_s, u"View your plan orders and their status."_s},
        {Page::traffic, u"查看账户流量用量与本月记录。"_s, u"View your data allowance and this month's usage records."_s},
        {Page::account, std::nullopt, std::nullopt},
        {Page::support, u"需要帮助时，可以在这里联系在线客服。"_s, u"Contact support for help with "_s + name + u"."_s},
        {Page::settings, u"管理外观、语言、代理与更新。"_s, u"Manage appearance, language, proxy settings, and updates."_s},
    };
    for (const SubtitleCase& c : cases) {
        SCOPED_TRACE(rawValue(c.page).toStdString());
        EXPECT_EQ(subtitle(c.page, kChinese), c.chinese);
        EXPECT_EQ(subtitle(c.page, kEnglish), c.english);
    }
    // Every string contains the empty string, so with an empty name the next check would fail for
    // the wrong reason.
    ASSERT_FALSE(name.isEmpty());
    EXPECT_FALSE(subtitle(Page::support, kChinese)->contains(name));
}

TEST(StartupPhase, RawValuesRoundTripAndOthersAreNone) {
    // The valid range is 0 to 5. Its neighbours -1 and 6 catch an off-by-one bound, and the two
    // limits of int catch a narrowing cast before the range check.
    const std::vector<std::pair<int, std::optional<StartupPhase>>> cases = {
        {-1, std::nullopt},
        {0, StartupPhase::configuring},
        {1, StartupPhase::restoringSession},
        {2, StartupPhase::requestingTicket},
        {3, StartupPhase::fetchingProfile},
        {4, StartupPhase::preparingNodes},
        {5, StartupPhase::ready},
        {6, std::nullopt},
        {std::numeric_limits<int>::max(), std::nullopt},
        {std::numeric_limits<int>::min(), std::nullopt},
    };
    for (const auto& [raw, phase] : cases) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(startupPhaseFromRawValue(raw), phase);
        // The way back exists for valid phases alone; dereferencing an empty optional would be
        // undefined.
        if (phase) { EXPECT_EQ(rawValue(*phase), raw); }
    }
}

TEST(WorkspaceSheet, IdentityIsTheCaseAloneWhileEqualityComparesPayloads) {
    const WorkspaceSheet noPlan = WorkspaceSheet::planIssue(SubscriptionPlanIssue::noPlan,
                                                            SubscriptionPurchaseAction::purchase());
    const WorkspaceSheet expired = WorkspaceSheet::planIssue(SubscriptionPlanIssue::expired,
                                                             SubscriptionPurchaseAction::renew(3));
    const WorkspaceSheet renewOther = WorkspaceSheet::planIssue(SubscriptionPlanIssue::expired,
                                                                SubscriptionPurchaseAction::renew(4));
    // Identity and equality are expected separately, since two sheets may share an id and still
    // differ in what they carry.
    struct Case {
        WorkspaceSheet a, b;
        bool sameId, equal;
    };
    // The third row differs in nothing but the argument of renew, 3 against 4, and that already
    // makes the sheets unequal while the id stays the same.
    const std::vector<Case> cases = {
        {noPlan, noPlan, true, true},
        {noPlan, expired, true, false},
        {expired, renewOther, true, false},
        {noPlan, WorkspaceSheet::nodes(), false, false},
        {WorkspaceSheet::nodes(), WorkspaceSheet::nodes(), true, true},
        {WorkspaceSheet::announcements(), WorkspaceSheet::updates(), false, false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].a.id() == cases[i].b.id(), cases[i].sameId);
        EXPECT_EQ(cases[i].a == cases[i].b, cases[i].equal);
    }
    // The ids are compared as literal text as well, because the table would still pass if two ids
    // were swapped or renamed.
    EXPECT_EQ(noPlan.id(), u"planIssue"_s);
    EXPECT_EQ(WorkspaceSheet::nodes().id(), u"nodes"_s);
    EXPECT_EQ(WorkspaceSheet::announcements().id(), u"announcements"_s);
    EXPECT_EQ(WorkspaceSheet::updates().id(), u"updates"_s);
}

}  // namespace
}  // namespace tessiv
