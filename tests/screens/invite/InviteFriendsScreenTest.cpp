/*
 * Runs the invite page as real widgets against a scripted panel and checks what a user would read,
 * press and copy. A test composes JSON rules, passes them to a Screen and calls start(), which has
 * to succeed first because it creates the page that the other helpers use. Presses go through the
 * page's buttons, and results are read from labels, the banner, an in-memory clipboard and the
 * requests the fixture recorded. The keyboard tests use KeyedScreen and its ready() instead, which
 * also activates the window so that focus, scrolling and accessible names can be checked.
 */
#include "InviteTesting.h"

#include "screens/invite/CommissionActionSheet.h"
#include "screens/invite/CommissionRecordsView.h"
#include "screens/invite/InviteCodeList.h"
#include "screens/invite/InviteFriendsScreen.h"
#include "screens/store/CommerceMessage.h"
#include "support/MemoryClipboard.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/ThemeContext.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace tessiv;
using namespace tessiv::testing;
using PageState = InvitePageModel::PageState;

namespace {

const QLocale kEnglish(QLocale::English);

// Both arguments are pasted in as raw JSON arrays, so the caller writes the brackets. Money in the
// figures is in cents: with the defaults, 1200 is shown as $12 and 3500 as $35, the available
// commission, while 20 is shown as 20%.
std::string overviewRule(const std::string& codes, const std::string& stat = "[3,150,1200,20,3500]") {
    return R"({"path":"invites","method":"GET","data":{"codes":)" + codes + R"(,"stat":)" + stat + "}}";
}
// The page completes this link with a percent-encoded code.
const std::string kPrefix =
    R"({"path":"config","method":"GET","data":{"links":{"invite":"https://www.example.test/#/register?code="}}})";
// The currency here decides how amounts are written: with usd they read as dollars, while a script
// without this rule gets CN¥.
const std::string kOptions =
    R"({"path":"user/comm/config","method":"GET","data":{"withdraw_methods":["Alipay"],"currency":"usd"}})";
const std::string kNoRecords = R"({"path":"user/invite/details","method":"GET","data":[]})";

// The page as the window builds it, over a fixture that also serves the
// remote configuration, with an in-memory clipboard.
struct Screen {
    explicit Screen(const std::vector<std::string>& rules) : fixture(publishingFixture(gatewayScript(rules))) {}

    // False when the script failed, the configuration could not be fetched or the load did not end
    // in time. PageState::result also covers a load that failed or expired, so true says that
    // loading is over, not that figures arrived.
    bool start() {
        if (!fixture->failure().isEmpty()) return false;
        settings = std::make_unique<FixtureSettings>(*fixture);
        // The settings are refreshed before the page exists, so its first load already finds a
        // configured panel.
        if (!settings->refresh()) return false;
        page = std::make_unique<InviteFriendsScreen>(*settings->settings, sessionFor(*fixture),
                                                     [this] { ++accountOpenings; }, &clipboard, kEnglish);
        page->resize(900, 800);
        page->show();
        const bool shown = spinUntil([this] { return page->model().state() == PageState::result; });
        drain();
        return shown;
    }

    // The path alone is not enough, because loading the overview and creating a code both go to
    // "invites" and differ only in the method.
    int calls(const QString& path, const QString& method) {
        int count = 0;
        for (const JsonValue& payload : payloadsOf(*fixture, path)) {
            if (payload.find("_method")->toQString() == method) ++count;
        }
        return count;
    }

    // Returns the first visible match in child order, so with several code rows "Copy Link" means
    // the first of them. The result is null when no such button is visible, which tests also use
    // to show that a button is absent.
    QPushButton* button(const QString& text) const {
        for (auto* candidate : page->findChildren<QPushButton*>()) {
            if (candidate->text() == text && candidate->isVisible()) return candidate;
        }
        return nullptr;
    }
    // Repeated texts are kept, so a test can count how often a dash appears.
    QStringList labels() const {
        QStringList texts;
        for (auto* label : page->content()->findChildren<QLabel*>()) {
            if (label->isVisible()) texts << label->text();
        }
        return texts;
    }
    // An absent banner gives nullopt, so comparing it with an expected text fails the check
    // instead of dereferencing nothing.
    std::optional<QString> banner() const {
        const auto& value = page->model().feedback().value();
        return value ? std::optional(value->message) : std::nullopt;
    }
    // The amount should be typed only after this returns true. The sheet pointer is tested first
    // because the sheet may not exist yet while the loop spins.
    bool sheetLoaded() {
        return spinUntil([this] {
            return page->sheet() &&
                   page->sheet()->model().optionsState() == CommissionSheetModel::OptionsState::loaded;
        });
    }

    // Members are destroyed from the last to the first, so the page goes before the clipboard,
    // settings and fixture it works with. Keep the page below them.
    std::unique_ptr<PanelFixture> fixture;
    std::unique_ptr<FixtureSettings> settings;
    MemoryClipboard clipboard;
    std::unique_ptr<InviteFriendsScreen> page;
    int accountOpenings = 0;
};

}  // namespace

TEST(inviteScreen, StatisticsInTheOverviewsCurrency) {
    Screen screen({overviewRule(R"([{"code":"a1","created_at":1700000000}])"), kPrefix, kOptions, kNoRecords});
    ASSERT_TRUE(screen.start());
    const QStringList labels = screen.labels();
    for (const char* expected : {"3", "20%", "$12", "$35", "a1", "People invited", "Available commission"}) {
        EXPECT_TRUE(labels.contains(QString::fromLatin1(expected))) << expected;
    }
    // One code: its link is offered by the actions row only.
    EXPECT_TRUE(screen.button(QStringLiteral("Copy Invite Link")));
    EXPECT_FALSE(screen.button(QStringLiteral("Copy Link")));
    auto* generate = screen.button(QStringLiteral("Generate Code"));
    ASSERT_TRUE(generate);
    // With a code already listed, generating another is a secondary action. The test for an empty
    // list expects the same button to be primary.
    EXPECT_FALSE(static_cast<TessivButton*>(generate)->buttonStyle().primary);
}

TEST(inviteScreen, MissingFiguresShowADashAndDisableTheButtons) {
    // The three nulls account for the three dashes, while 0 is a real figure and the last one, -5
    // cents, is shown as -CN¥0.05. A balance below zero leaves nothing to move, so both commission
    // buttons are disabled.
    Screen screen({overviewRule("[]", "[null,0,null,null,-5]"), kNoRecords});
    ASSERT_TRUE(screen.start());
    const QStringList labels = screen.labels();
    EXPECT_GE(labels.count(QStringLiteral("\u2014")), 3);
    EXPECT_TRUE(labels.contains(QStringLiteral("No invite codes")));
    EXPECT_TRUE(labels.contains(QStringLiteral("-CN¥0.05")));
    EXPECT_FALSE(screen.button(QStringLiteral("Transfer Commission"))->isEnabled());
    EXPECT_FALSE(screen.button(QStringLiteral("Withdraw Commission"))->isEnabled());
    EXPECT_FALSE(screen.button(QStringLiteral("Copy Invite Link")));
    EXPECT_TRUE(static_cast<TessivButton*>(screen.button(QStringLiteral("Generate Code")))->buttonStyle().primary);
}

TEST(inviteScreen, CopyInviteLinkPutsTheWholeLinkOnTheClipboard) {
    Screen screen({overviewRule(R"([{"code":"ab c/d","created_at":1},{"code":"x1","created_at":2}])"), kPrefix, kOptions,
                   kNoRecords});
    ASSERT_TRUE(screen.start());
    screen.button(QStringLiteral("Copy Invite Link"))->click();
    // The page's own link takes the newest code: x1 was created at 2, the other code at 1.
    EXPECT_EQ(screen.clipboard.contents, QStringLiteral("https://www.example.test/#/register?code=x1"));
    EXPECT_EQ(screen.banner(), QStringLiteral("Invite link copied"));
    // Two codes: each has its own link button.
    ASSERT_TRUE(spinUntil([&] { return screen.button(QStringLiteral("Copy Link")) != nullptr; }));
    // The first row holds "ab c/d". Its space becomes %20 and its slash %2F, since a bare slash or
    // space would not survive as part of one query value.
    screen.button(QStringLiteral("Copy Link"))->click();
    EXPECT_EQ(screen.clipboard.contents, QStringLiteral("https://www.example.test/#/register?code=ab%20c%2Fd"));
    // From here the clipboard rejects writes, so the link copied just before has to remain as its
    // contents while the banner reports the failure.
    screen.clipboard.refuses = true;
    screen.button(QStringLiteral("Copy Code"))->click();
    EXPECT_EQ(screen.banner(), QStringLiteral("Couldn't copy to the clipboard"));
    EXPECT_EQ(screen.clipboard.contents, QStringLiteral("https://www.example.test/#/register?code=ab%20c%2Fd"));
}

TEST(inviteScreen, ASuccessfulTransferClosesTheSheetAndReloadsOnce) {
    Screen screen({overviewRule("[]"), kOptions, kNoRecords, answer("user/transfer", "POST", "true")});
    ASSERT_TRUE(screen.start());
    screen.button(QStringLiteral("Transfer Commission"))->click();
    ASSERT_TRUE(screen.sheetLoaded());
    CommissionActionSheet* sheet = screen.page->sheet();
    // The field takes whole currency units, so 35 is the entire balance of 3500 cents.
    sheet->amountField()->setText(QStringLiteral("35"));
    sheet->submitButton()->click();
    // The page is asked for its sheet again on each turn, because the pointer taken above may
    // dangle once the sheet has closed.
    ASSERT_TRUE(spinUntil([&] { return !screen.page->sheet(); }));
    EXPECT_EQ(screen.banner(), QStringLiteral("Commission transferred to your account balance"));
    ASSERT_TRUE(spinUntil([&] { return screen.page->model().state() == PageState::result; }));
    drain();
    // One request is the first load and the other is the single reload after the transfer.
    EXPECT_EQ(screen.calls(QStringLiteral("invites"), QStringLiteral("GET")), 2);
    EXPECT_EQ(screen.calls(QStringLiteral("user/transfer"), QStringLiteral("POST")), 1);
}

TEST(inviteScreen, ARefusalThenCancelReloadsOnceAndCancellingUnsentReloadsNothing) {
    Screen screen({overviewRule("[]"), kOptions, kNoRecords,
                   R"({"path":"user/transfer","method":"POST","status":422,"ok":false,"code":"VALIDATION_ERROR","message":"no"})"});
    ASSERT_TRUE(screen.start());
    screen.button(QStringLiteral("Transfer Commission"))->click();
    ASSERT_TRUE(screen.sheetLoaded());
    // Nothing was submitted from this sheet, so the revision stays at 0 and the overview is not
    // fetched again.
    screen.page->sheet()->cancelButton()->click();
    EXPECT_FALSE(screen.page->sheet());
    EXPECT_EQ(screen.page->model().revision(), 0);

    screen.button(QStringLiteral("Transfer Commission"))->click();
    ASSERT_TRUE(screen.sheetLoaded());
    CommissionActionSheet* sheet = screen.page->sheet();
    sheet->amountField()->setText(QStringLiteral("1"));
    sheet->submitButton()->click();
    // A refusal keeps the sheet open with the panel's own message, so the user can correct the
    // amount or leave.
    ASSERT_TRUE(spinUntil([&] { return sheet->errorText() == QStringLiteral("no"); }));
    sheet->cancelButton()->click();
    EXPECT_FALSE(screen.page->sheet());
    // This time a submission had reached the panel, so cancelling reloads the overview once, even
    // though the transfer was refused.
    EXPECT_EQ(screen.page->model().revision(), 1);
    ASSERT_TRUE(spinUntil([&] { return screen.page->model().state() == PageState::result; }));
    EXPECT_EQ(screen.calls(QStringLiteral("invites"), QStringLiteral("GET")), 2);
}

TEST(inviteScreen, SigningOutWithTheSheetOpenClosesItWithoutAReload) {
    Screen screen({overviewRule("[]"), kOptions, kNoRecords});
    ASSERT_TRUE(screen.start());
    screen.button(QStringLiteral("Withdraw Commission"))->click();
    ASSERT_TRUE(screen.sheetLoaded());
    // Losing the session closes the sheet from outside, without a press on Cancel. The revision
    // and the request count below show that this path does not fetch the overview again.
    screen.page->setSession(std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return !screen.page->sheet(); }));
    EXPECT_EQ(screen.page->model().revision(), 0);
    EXPECT_EQ(screen.page->model().state(), PageState::signedOut);
    screen.button(QStringLiteral("Sign In"))->click();
    // Sign In does not open anything by itself: it calls the function given to the page's
    // constructor, which here only counts.
    EXPECT_EQ(screen.accountOpenings, 1);
    drain();
    EXPECT_EQ(screen.calls(QStringLiteral("invites"), QStringLiteral("GET")), 1);
}

TEST(inviteScreen, FiveThousandCodesBuildOnlyTheCardsInSight) {
    std::string codes;
    // Joins entries such as {"code":"code0"} up to code4999, with a comma before each one but the
    // first.
    for (int i = 0; i < 5000; ++i) codes += (codes.empty() ? "" : ",") + (R"({"code":"code)" + std::to_string(i) + "\"}");
    Screen screen({overviewRule("[" + codes + "]"), kNoRecords});
    ASSERT_TRUE(screen.start());
    auto* list = screen.page->content()->findChild<InviteCodeList*>();
    ASSERT_TRUE(list);
    ASSERT_TRUE(spinUntil([&] { return list->builtRows() > 0; }));
    // The bound is deliberately loose: it depends on how many cards fit in the page, but is far
    // below 5000, so building the whole list would fail.
    EXPECT_LT(list->builtRows(), 40);
    EXPECT_TRUE(list->row(0));
    // Scrolling to the end builds the last cards.
    QScrollBar* bar = screen.page->scrollArea()->verticalScrollBar();
    bar->setValue(bar->maximum());
    drain();
    ASSERT_TRUE(spinUntil([&] { return list->row(4999) != nullptr; }));
    // Twice the earlier bound leaves room for the cards at the top to stay built next to those at
    // the end, but not for the thousands that the jump passed over.
    EXPECT_LT(list->builtRows(), 80);
}

using namespace Qt::Literals::StringLiterals;

namespace {

// The page, active, with two codes and more commission records than fit:
// Tab goes down the page from its first control.
struct KeyedScreen : Screen {
    KeyedScreen()
        : Screen({overviewRule(R"([{"code":"a1","created_at":1},{"code":"b2","created_at":2}])"), kPrefix, kOptions,
                  pageRule(1, recordsJson(1, 10))}) {}

    // Takes the place of start(), which it calls first. The height drops from 800 to 520 so that
    // the page has to scroll, and the window must be active because keyboard focus depends on it.
    // It then waits until both code rows and all ten records exist, since a Tab order read earlier
    // would lack them.
    bool ready() {
        if (!start()) return false;
        page->resize(900, 520);
        page->activateWindow();
        if (!QTest::qWaitForWindowActive(page.get())) return false;
        list = page->content()->findChild<InviteCodeList*>();
        records = page->findChild<CommissionRecordsView*>();
        return list != nullptr && records != nullptr &&
               spinUntil([this] { return list->builtRows() == 2 && records->model()->rowCount() == 10; });
    }

    // The key goes to whichever widget has the focus, so one must be focused before the call.
    void press(Qt::Key key) {
        QTest::keyClick(QApplication::focusWidget(), key);
        drain();
    }

    // Whether `control` shows whole inside the page's scroll area.
    bool inView(QWidget* control, QRect part = {}) const {
        // A null rectangle stands for the whole control. A smaller part is needed for the record
        // list, which can be taller than the viewport and so could not fit whole.
        if (part.isNull()) part = control->rect();
        QWidget* viewport = page->scrollArea()->viewport();
        const QRect shown(control->mapTo(viewport, part.topLeft()), part.size());
        return viewport->rect().contains(shown);
    }

    InviteCodeList* list = nullptr;
    CommissionRecordsView* records = nullptr;
};

// Reads the name that assistive technologies get, not the visible text. A widget without an
// accessible interface gives an empty string.
QString nameOf(QWidget* widget) {
    QAccessibleInterface* described = QAccessible::queryAccessibleInterface(widget);
    return described != nullptr ? described->text(QAccessible::Name) : QString();
}

}  // namespace

// The code rows are made after the rest of the page, as they come into
// sight; Tab still reads them where they stand, before the records below.
TEST(inviteScreen, TabReadsThePageTopToBottomWithEveryStopInView) {
    KeyedScreen screen;
    ASSERT_TRUE(screen.ready());
    QWidget* first = screen.button(QStringLiteral("Transfer Commission"));
    ASSERT_TRUE(first);
    first->setFocus(Qt::TabFocusReason);
    QStringList read;
    QList<QWidget*> stops;
    // The walk ends when the focus is lost or returns to a widget already visited. The limit of 20
    // stops it if neither happens.
    for (int press = 0; press < 20; ++press) {
        QWidget* focused = QApplication::focusWidget();
        if (focused == nullptr || stops.contains(focused)) break;
        stops << focused;
        read << nameOf(focused);
        // A list taller than the page shows its current row.
        const QRect part =
            focused == screen.records ? screen.records->visualRect(screen.records->currentIndex()) : QRect();
        EXPECT_TRUE(screen.inView(focused, part)) << "not scrolled into view: " << nameOf(focused).toStdString();
        screen.press(Qt::Key_Tab);
    }
    // Four page actions come first, then Copy Code and Copy Link for each of the two rows, then
    // the record list. The list's name is read from the widget, so its wording is not fixed here.
    const QStringList expected{
        u"Transfer Commission"_s, u"Withdraw Commission"_s, u"Copy Invite Link"_s, u"Refresh"_s,
        u"Generate Code"_s,       u"Copy Code"_s,           u"Copy Link"_s,        u"Copy Code"_s,
        u"Copy Link"_s,           nameOf(screen.records)};
    // Only the first ten stops are compared, so controls after the record list do not matter. A
    // walk that ended early gives a shorter list and fails.
    EXPECT_EQ(read.mid(0, expected.size()), expected) << read.join(u" | "_s).toStdString();
    // Top to bottom, and left to right along a row.
    for (qsizetype i = 1; i < stops.size() && i < expected.size(); ++i) {
        // Positions are taken relative to the content, which scrolls as a whole. Relative to the
        // viewport they would shift between presses and could not be compared.
        const QPoint before = stops[i - 1]->mapTo(screen.page->content(), QPoint(0, 0));
        const QPoint after = stops[i]->mapTo(screen.page->content(), QPoint(0, 0));
        EXPECT_TRUE(after.y() > before.y() || (after.y() == before.y() && after.x() > before.x()))
            << read[i - 1].toStdString() << " before " << read[i].toStdString();
    }
}

// The commission list rings its current row while it has the keyboard; the
// arrows move the row and the page follows it; without the focus no row is
// current, so no row reads as focused to assistive technologies.
TEST(inviteScreen, TheCommissionListRingsItsCurrentRowAndKeepsItInView) {
    KeyedScreen screen;
    ASSERT_TRUE(screen.ready());
    QWidget* refresh = screen.button(QStringLiteral("Refresh"));
    ASSERT_TRUE(refresh);
    CommissionRecordsView* records = screen.records;
    const auto rowImage = [&](int row) {
        const QRect rect = records->visualRect(records->model()->index(row, 0));
        return records->viewport()->grab(rect).toImage();
    };
    const ThemePalette theme = ThemeContext::palette(records);
    const auto ringed = [&](int row) {
        // The ring's left side, two units in, halfway down the row.
        const QImage image = rowImage(row);
        const QColor pixel = image.pixelColor(2, image.height() / 2);
        // The three channel differences are added up and must stay below 90, which tolerates
        // slight blending at the ring's edge. A pixel off by 30 in each channel reaches 90 and no
        // longer counts as the ring.
        return std::abs(pixel.red() - theme.accent.red()) + std::abs(pixel.green() - theme.accent.green()) +
                   std::abs(pixel.blue() - theme.accent.blue()) <
               90;
    };

    refresh->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(ringed(0));
    // Tabs onward until the list has the focus, and gives up if the focus vanishes or leaves the
    // page. The assertion after the loop tells these outcomes apart.
    while (QApplication::focusWidget() != records && QApplication::focusWidget() != nullptr &&
           screen.page->isAncestorOf(QApplication::focusWidget()))
        screen.press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), records);
    ASSERT_EQ(records->currentIndex().row(), 0);
    EXPECT_TRUE(ringed(0)) << "the first row is ringed";
    EXPECT_FALSE(ringed(1));

    for (int row = 1; row < 10; ++row) {
        SCOPED_TRACE(row);
        screen.press(Qt::Key_Down);
        ASSERT_EQ(records->currentIndex().row(), row);
        EXPECT_TRUE(ringed(row));
        // The ring has to move, not just appear: the row left behind is drawn without it.
        EXPECT_FALSE(ringed(row - 1));
        EXPECT_TRUE(screen.inView(records, records->visualRect(records->currentIndex())))
            << "the page scrolls to the current row";
    }

    // Away from the list, no row is current; back to it, the same row is.
    refresh->setFocus(Qt::BacktabFocusReason);
    EXPECT_FALSE(records->currentIndex().isValid());
    EXPECT_FALSE(ringed(9));
    records->setFocus(Qt::TabFocusReason);
    // The current index was invalid in between, so the list must have remembered row 9 separately.
    // Falling back to row 0 would lose the reader's place.
    EXPECT_EQ(records->currentIndex().row(), 9);
    EXPECT_TRUE(ringed(9));
}
