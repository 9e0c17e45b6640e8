/*
 * Drives the sidebar, the header and the plan issue sheet one at a time in plain themed windows,
 * without the main window around them. Setters put a widget into a state, and the result is read
 * back as texts, geometry, focus and pixels of a grabbed picture. Requests leave the widgets as
 * signals that only spies listen to, so a click or key changes no page and closes no dialog here.
 * Geometry settles through posted events, which is why event processing often stands between a
 * setter and a reading. Colours are compared per channel with a tolerance, against the palette set
 * on the window.
 */
#include "app/PlanIssueSheet.h"
#include "app/WorkspaceHeader.h"
#include "app/WorkspaceSidebar.h"
#include "ui/ThemePalette.h"
#include "ui/widgets/NavigationLinkButton.h"
#include "ui/widgets/SheetFrame.h"
#include "ui/widgets/ThemeContext.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace tessiv;

namespace {

// The locale is set on the window and reaches its children by Qt's propagation, so these two
// choose the language of every text expected below.
const QLocale kChinese(QLocale::Chinese, QLocale::China);
const QLocale kEnglish(QLocale::English);

// Whether some pixel of the picture is within `tolerance` of the colour.
bool containsColor(const QImage& image, const QColor& color, int tolerance = 6) {
    // Stops at the first match, wherever it lies, so a caller need not know where a mark is drawn.
    // An empty picture holds no colour and answers false.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // All three channels must match at once: with a tolerance of 6, a channel of 100
            // accepts 94 to 106. Alpha is not looked at.
            if (std::abs(pixel.red() - color.red()) <= tolerance && std::abs(pixel.green() - color.green()) <= tolerance &&
                std::abs(pixel.blue() - color.blue()) <= tolerance) {
                return true;
            }
        }
    }
    return false;
}

// The colour seen when `over` is painted at `opacity` on an opaque `under`. With 0.62, a channel
// of 1.0 over 0.5 gives 0.62 + 0.19 = 0.81. The result is opaque.
QColor blend(const QColor& over, qreal opacity, const QColor& under) {
    return QColor::fromRgbF(over.redF() * opacity + under.redF() * (1 - opacity),
                            over.greenF() * opacity + under.greenF() * (1 - opacity),
                            over.blueF() * opacity + under.blueF() * (1 - opacity));
}

// The tolerance absorbs the rounding to 8-bit channels that painting brings, which an exact
// comparison with a computed blend would trip over.
bool near(const QColor& a, const QColor& b, int tolerance = 4) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// A sidebar in a themed window of the window's height.
struct SidebarBed {
    explicit SidebarBed(const QLocale& locale = kChinese) {
        // Set before the sidebar is made, so that it starts out in the requested language.
        window.setLocale(locale);
        sidebar = new WorkspaceSidebar(&window);
        window.resize(WorkspaceSidebar::kWidth, 790);
        // No layout holds the sidebar in the window, so it has to be given its size by hand.
        sidebar->resize(window.size());
        ThemeContext::set(&window, ThemePalette::blue());
        window.show();
        // Delivers the events posted by showing and resizing, so a test starts with settled
        // geometry.
        QCoreApplication::processEvents();
    }
    QWidget window;
    // Owned by `window` as its child and deleted with it; the bed must not delete it.
    WorkspaceSidebar* sidebar;
};

}  // namespace

TEST(WorkspaceSidebar, rowsInOrderWithTheWebsiteOnlyWhenThereIsOne) {
    SidebarBed bed;
    EXPECT_EQ(bed.sidebar->width(), WorkspaceSidebar::kWidth);
    const Page order[] = {Page::overview, Page::store, Page::invite, Page::orders, Page::traffic, Page::support,
                          Page::settings};
    const QStringList titles = {"首页", "购买套餐", "邀请好友", "订单记录", "流量明细", "在线客服", "设置"};
    // Starts below zero so that a first row at y = 0 would still pass. The strict comparison then
    // also fails for two rows at the same height.
    int lastY = -1;
    for (int i = 0; i < 7; ++i) {
        auto* row = bed.sidebar->row(order[i]);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->text(), titles[i]);
        EXPECT_GT(row->y(), lastY);
        lastY = row->y();
    }
    // The account page has no row and answers null; it is reached through the account button
    // instead.
    EXPECT_EQ(bed.sidebar->row(Page::account), nullptr);
    EXPECT_FALSE(bed.sidebar->websiteRow()->isVisible());

    bed.sidebar->setHasWebsite(true);
    // Showing the row moves its neighbours, so the layout has to run before positions are
    // compared.
    QCoreApplication::processEvents();
    auto* website = bed.sidebar->websiteRow();
    EXPECT_TRUE(website->isVisible());
    EXPECT_GT(website->y(), bed.sidebar->row(Page::support)->y());
    EXPECT_LT(website->y(), bed.sidebar->row(Page::settings)->y());
    EXPECT_EQ(website->text(), QStringLiteral("官方网站"));
    // The first flag swaps the text and disables the row; the second disables it too but leaves
    // the usual text. Only with both false can it be clicked.
    bed.sidebar->setWebsiteState(true, false);
    EXPECT_EQ(website->text(), QStringLiteral("正在打开网站…"));
    EXPECT_FALSE(website->isEnabled());
    bed.sidebar->setWebsiteState(false, true);
    EXPECT_EQ(website->text(), QStringLiteral("官方网站"));
    EXPECT_FALSE(website->isEnabled());
    bed.sidebar->setWebsiteState(false, false);
    EXPECT_TRUE(website->isEnabled());
    // Everything sits inside the 204-wide column with its 14-point sides.
    EXPECT_EQ(website->x(), 14);
    EXPECT_EQ(website->width(), WorkspaceSidebar::kWidth - 28);
}

TEST(WorkspaceSidebar, storeRowAsksForTheStoreAndOthersForTheirPage) {
    SidebarBed bed;
    QSignalSpy pages(bed.sidebar, &WorkspaceSidebar::pageRequested);
    QSignalSpy store(bed.sidebar, &WorkspaceSidebar::storeRequested);
    QSignalSpy website(bed.sidebar, &WorkspaceSidebar::websiteRequested);
    // The website row starts hidden, so it is shown and laid out before the mouse is sent to it.
    bed.sidebar->setHasWebsite(true);
    QCoreApplication::processEvents();
    QTest::mouseClick(bed.sidebar->row(Page::store), Qt::LeftButton);
    QTest::mouseClick(bed.sidebar->row(Page::traffic), Qt::LeftButton);
    QTest::mouseClick(bed.sidebar->accountButton(), Qt::LeftButton);
    QTest::mouseClick(bed.sidebar->websiteRow(), Qt::LeftButton);
    // Four clicks split over three signals: the store click must not count as a page request as
    // well, so `pages` holds two entries and not three.
    EXPECT_EQ(store.count(), 1);
    ASSERT_EQ(pages.count(), 2);
    EXPECT_EQ(pages[0][0].value<Page>(), Page::traffic);
    EXPECT_EQ(pages[1][0].value<Page>(), Page::account);
    EXPECT_EQ(website.count(), 1);
}

TEST(WorkspaceSidebar, accountButtonTextsAndPanel) {
    SidebarBed bed(kEnglish);
    // Reads the labels anew at each call. Index 0 is the title and 1 the line below it; `value()`
    // gives an empty string for a missing label, so a failure shows as a mismatch and not a crash.
    auto texts = [&] {
        QStringList result;
        for (auto* label : bed.sidebar->accountButton()->findChildren<QLabel*>()) result << label->text();
        return result;
    };
    // The title shrinks (to 0.8 at most) rather than being cut.
    EXPECT_EQ(texts().value(0), QStringLiteral("Sign In / Sign Up"));
    const auto* title = bed.sidebar->accountButton()->findChildren<QLabel*>().value(0);
    EXPECT_LE(QFontMetrics(title->font()).horizontalAdvance(title->text()), title->width());
    // `pixelSize()` is -1 for a font sized in points, so this also requires the title to be sized
    // in pixels.
    EXPECT_GE(title->font().pixelSize(), 10);
    EXPECT_TRUE(texts().value(1).endsWith(QStringLiteral(" account")));
    bed.sidebar->setAccountEmail(QStringLiteral("a@example.test"));
    EXPECT_EQ(texts().value(0), QStringLiteral("My Account"));
    EXPECT_EQ(texts().value(1), QStringLiteral("a@example.test"));
    // Title in the text colour, the address in the muted one, uncut while it fits.
    const auto labels = bed.sidebar->accountButton()->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels[0]->palette().color(QPalette::WindowText), ThemePalette::blue().text);
    EXPECT_EQ(labels[1]->palette().color(QPalette::WindowText), ThemePalette::blue().muted);
    bed.sidebar->setAccountEmail(QStringLiteral("someone.with.a.very.long.address@example.test"));
    // The shortened text is read only after pending events have run. The checks on both ends show
    // that the cut falls in the middle, keeping the start of the name and the end of the domain.
    QCoreApplication::processEvents();
    EXPECT_TRUE(texts().value(1).contains(QStringLiteral("…")));
    EXPECT_TRUE(texts().value(1).startsWith(QStringLiteral("some")));
    EXPECT_TRUE(texts().value(1).endsWith(QStringLiteral(".test")));
    bed.sidebar->setAccountEmail(QStringLiteral("a@example.test"));
    QCoreApplication::processEvents();
    EXPECT_EQ(bed.sidebar->row(Page::overview)->text(), QStringLiteral("Home"));

    // The panel behind the account button: opaque on the account page,
    // 0.62 over the sidebar elsewhere. Sampled beside the chevron.
    const auto& palette = ThemePalette::blue();
    auto* button = bed.sidebar->accountButton();
    // Relative to the button; adding the button's top left turns it into a point of the sidebar's
    // picture. `pixelColor` counts device pixels, so the two agree at a scale factor of 1.
    const QPoint sample(button->width() - 24, 6);
    bed.sidebar->setPage(Page::overview);
    // The sidebar is grabbed rather than the button alone, because the translucent panel needs the
    // sidebar's colour beneath it. `grab()` paints at once, so the new page needs no event
    // processing first.
    const QColor dim = bed.sidebar->grab().toImage().pixelColor(button->geometry().topLeft() + sample);
    bed.sidebar->setPage(Page::account);
    const QColor full = bed.sidebar->grab().toImage().pixelColor(button->geometry().topLeft() + sample);
    EXPECT_TRUE(near(full, palette.panel)) << full.name().toStdString();
    EXPECT_TRUE(near(dim, blend(palette.panel, 0.62, palette.sidebar))) << dim.name().toStdString();
    EXPECT_GE(button->height(), 54);
    // The column itself is the sidebar colour.
    EXPECT_TRUE(near(bed.sidebar->grab().toImage().pixelColor(3, 3), palette.sidebar));
    // The page is still the account here, so the earlier selection of the home row must have been
    // dropped.
    EXPECT_TRUE(bed.sidebar->row(Page::overview)->isSelected() == false);
    bed.sidebar->setPage(Page::settings);
    EXPECT_TRUE(bed.sidebar->row(Page::settings)->isSelected());
}

TEST(WorkspaceHeader, titleSubtitleAndStatus) {
    QWidget window;
    window.setLocale(kChinese);
    auto* header = new WorkspaceHeader(&window);
    ThemeContext::set(&window, ThemePalette::violet());
    window.resize(900, 120);
    header->resize(window.size());
    window.show();
    QCoreApplication::processEvents();
    const auto& palette = ThemePalette::violet();

    // The account page has no subtitle and hides the label, while settings brings it back; the
    // pair covers both directions.
    header->setPage(Page::account);
    EXPECT_EQ(header->titleLabel()->text(), QStringLiteral("我的账户"));
    EXPECT_FALSE(header->subtitleLabel()->isVisible());
    header->setPage(Page::settings);
    EXPECT_EQ(header->titleLabel()->text(), QStringLiteral("设置"));
    EXPECT_TRUE(header->subtitleLabel()->isVisible());

    header->setConnection(ConnectionState::connected(QDateTime::currentDateTimeUtc()), true);
    QCoreApplication::processEvents();
    // With the second argument true the status gets a preview prefix. The restoration notice below
    // is given the same flag and yet shows its text without one.
    EXPECT_EQ(header->statusButton()->text(), QStringLiteral("模拟 · 已连接"));
    EXPECT_TRUE(containsColor(header->statusButton()->grab().toImage(), palette.signal));
    header->setConnection(ConnectionState::restorationRequired(), true);
    QCoreApplication::processEvents();
    EXPECT_EQ(header->statusButton()->text(), QStringLiteral("需要恢复代理设置"));
    EXPECT_TRUE(containsColor(header->statusButton()->grab().toImage(), palette.warning));
    // The earlier colour must be gone, not merely joined by the warning. This tells them apart
    // only while the two palette colours differ by more than 6 in some channel.
    EXPECT_FALSE(containsColor(header->statusButton()->grab().toImage(), palette.signal));

    // The header is already built, so this checks that its texts follow a later change of
    // language: the title turns English without another `setPage`.
    window.setLocale(kEnglish);
    header->setConnection(ConnectionState::connecting(), true);
    EXPECT_EQ(header->statusButton()->text(), QStringLiteral("Preview · Connecting"));
    EXPECT_EQ(header->announcementsButton()->text(), QStringLiteral("Announcements"));
    EXPECT_EQ(header->titleLabel()->text(), QStringLiteral("Settings"));

    QSignalSpy home(header, &WorkspaceHeader::homeRequested);
    QSignalSpy announcements(header, &WorkspaceHeader::announcementsRequested);
    QTest::mouseClick(header->statusButton(), Qt::LeftButton);
    QTest::mouseClick(header->announcementsButton(), Qt::LeftButton);
    EXPECT_EQ(home.count(), 1);
    EXPECT_EQ(announcements.count(), 1);
    // The buttons sit at the right edge, side by side.
    EXPECT_LT(header->statusButton()->geometry().right(), header->announcementsButton()->x());
    // `right()` is the last column inside the rectangle, 899 for a width of 900, so the limit of
    // 898 leaves one pixel of slack.
    EXPECT_GE(header->announcementsButton()->geometry().right(), header->width() - 2);
}

TEST(PlanIssueSheet, opensOnItsActionWhereReturnBuysAndEscapeCloses) {
    QWidget window;
    window.setLocale(kChinese);
    window.resize(800, 600);
    ThemeContext::set(&window, ThemePalette::green());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Framed as the window frames it: a dialog holding the sheet alone.
    auto* dialog = new QDialog(&window);
    auto* layout = new QVBoxLayout(dialog);
    // Without margins the sheet fills the dialog.
    layout->setContentsMargins(0, 0, 0, 0);
    auto* sheet = new PlanIssueSheet(SubscriptionPlanIssue::expired, SubscriptionPurchaseAction::renew(7), dialog);
    layout->addWidget(sheet);
    QSignalSpy closed(sheet, &PlanIssueSheet::closeRequested);
    QSignalSpy bought(sheet, &PlanIssueSheet::purchaseRequested);
    SheetFrame::open(dialog);
    // Keyboard focus exists only in an active window; before that `focusWidget()` may be null, and
    // the key clicks below are sent to whatever it returns.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    EXPECT_EQ(sheet->width(), PlanIssueSheet::kWidth);
    EXPECT_EQ(sheet->titleLabel()->text(), QStringLiteral("套餐已到期"));
    EXPECT_EQ(sheet->detailLabel()->text(), QStringLiteral("续费后即可继续使用线路。"));
    EXPECT_EQ(sheet->actionButton()->text(), QStringLiteral("续费"));
    EXPECT_EQ(sheet->closeButton()->text(), QStringLiteral("关闭"));
    EXPECT_TRUE(near(sheet->grab().toImage().pixelColor(4, 4), ThemePalette::green().canvas));

    // It opens on its default answer: Return at once buys.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == sheet->actionButton(); }, 5'000));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    // Escape only asks for closing. No one acts on the request here, so the dialog stays open and
    // the same sheet serves the remaining steps.
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(bought.count(), 0);
    ASSERT_EQ(QApplication::focusWidget(), sheet->actionButton());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_EQ(bought.count(), 1);
    EXPECT_EQ(bought[0][0].value<SubscriptionPurchaseAction>(), SubscriptionPurchaseAction::renew(7));
    // Buying does not ask for closing as well; the one count is still that of Escape.
    EXPECT_EQ(closed.count(), 1);

    // A new problem updates the open sheet in place, with Return still on its action.
    sheet->setNotice(SubscriptionPlanIssue::trafficExhausted, SubscriptionPurchaseAction::buyMoreTraffic(7, 100));
    EXPECT_EQ(sheet->titleLabel()->text(), QStringLiteral("流量已用完"));
    EXPECT_EQ(sheet->actionButton()->text(), QStringLiteral("购买套餐"));
    ASSERT_EQ(QApplication::focusWidget(), sheet->actionButton());
    // Enter on the keypad is a key of its own in Qt, apart from Return, and has to press the
    // action too.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
    ASSERT_EQ(bought.count(), 2);
    // The request carries the action given last, so the update replaced what the button sends and
    // not just its text.
    EXPECT_EQ(bought[1][0].value<SubscriptionPurchaseAction>(), SubscriptionPurchaseAction::buyMoreTraffic(7, 100));

    // Return on Close, reached with Shift+Tab, closes and buys nothing.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    ASSERT_EQ(QApplication::focusWidget(), sheet->closeButton());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // The spies count over the whole test: one close from Escape and one from here, with the two
    // purchases unchanged. Return thus follows the focused button rather than a fixed default.
    EXPECT_EQ(closed.count(), 2);
    EXPECT_EQ(bought.count(), 2);
}
