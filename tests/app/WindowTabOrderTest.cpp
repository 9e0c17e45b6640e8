// The real main window walked with the Tab key, offscreen against
// tessiv-test-server: on every page and sheet, Tab visits the controls in
// the order a person reads them (a form's fields before the links beside
// their labels), and every stop shows its ring; the lists move with the
// arrows and choose or open their marked row with Return and Space. And
// what assistive technologies read of it: one focused object, the pickers'
// values, the one-of-many choices, the status chip.

#include "PageSheets.h"
#include "WindowBed.h"

#include "app/WorkspaceHeader.h"
#include "app/WorkspaceSidebar.h"
#include "screens/account/AccountScreen.h"
#include "screens/account/AnnouncementsSheet.h"
#include "screens/home/ServersScreen.h"
#include "ui/widgets/FocusVisibility.h"
#include "ui/widgets/NavigationLinkButton.h"
#include "ui/widgets/TessivPicker.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace tessiv {
namespace {

using namespace Qt::Literals::StringLiterals;
using testing::openSignedIn;
using testing::unreachableSources;
using testing::WindowBed;

constexpr int kWait = 30'000;

QString nameOf(QWidget* widget) {
    QAccessibleInterface* described = QAccessible::queryAccessibleInterface(widget);
    return described != nullptr ? described->text(QAccessible::Name) : QString();
}

QStringList namesOf(const QList<QWidget*>& stops) {
    QStringList names;
    for (QWidget* stop : stops) names << nameOf(stop);
    return names;
}

// How many pixels around `stop` change when its keyboard focus goes: its
// ring, drawn by the control or by the card that frames a field. Inside a
// text field, where the caret blinks, nothing counts.
int ringPixels(QWidget* stop) {
    QWidget* window = stop->window();
    const QRect bounds(stop->mapTo(window, QPoint(0, 0)), stop->size());
    const QRect area = bounds.adjusted(-12, -12, 12, 12).intersected(window->rect());
    const QImage focused = window->grab(area).toImage();
    stop->clearFocus();
    const QImage unfocused = window->grab(area).toImage();
    stop->setFocus(Qt::TabFocusReason);
    const bool typesText = qobject_cast<QLineEdit*>(stop) != nullptr || qobject_cast<QPlainTextEdit*>(stop) != nullptr ||
                           qobject_cast<QTextEdit*>(stop) != nullptr;
    const QRect caret = typesText ? bounds.adjusted(4, 4, -4, -4).translated(-area.topLeft()) : QRect();
    int count = 0;
    for (int y = 0; y < focused.height(); ++y) {
        for (int x = 0; x < focused.width(); ++x) {
            if (caret.contains(x, y)) continue;
            const QColor a = focused.pixelColor(x, y);
            const QColor b = unfocused.pixelColor(x, y);
            if (std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) > 36)
                ++count;
        }
    }
    return count;
}

// A ring, not a caret or a stray pixel: a 2-wide line round the control.
constexpr int kRingPixels = 40;

bool showsARing(QWidget* stop) { return FocusVisibility::shows(*stop) && ringPixels(stop) >= kRingPixels; }

void pressKey(QWidget* within, Qt::Key key) {
    QTest::keyClick(within->window()->windowHandle(), key);
    testing::settle();
}

// One round of Tab presses from where the focus stands: the stops reached
// inside `root`, from the first one inside to the first one outside it or
// back at the start. `ringless` gets the names of those that show no ring.
QList<QWidget*> walk(QWidget* root, QStringList& ringless) {
    QList<QWidget*> stops;
    for (int press = 0; press < 80; ++press) {
        pressKey(root, Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        const bool inside = focused != nullptr && (focused == root || root->isAncestorOf(focused));
        if (!inside) {
            if (stops.isEmpty()) continue;
            break;
        }
        if (stops.contains(focused)) break;
        stops << focused;
        if (!showsARing(focused)) ringless << nameOf(focused);
    }
    return stops;
}

// A sheet's round starts wherever the sheet put the focus: turned to start
// at `first`.
QStringList fromFirst(QStringList names, const QString& first) {
    const qsizetype at = names.indexOf(first);
    if (at > 0) names = names.mid(at) + names.mid(0, at);
    return names;
}

void activate(QWidget* window) {
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
}

// Whether every name of `expected` is on a shown Tab stop under `root`:
// the page or sheet has loaded what it shows.
bool showsStops(QWidget* root, const QStringList& expected) {
    QStringList shown;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (widget->isVisible() && (widget->focusPolicy() & Qt::TabFocus)) shown << nameOf(widget);
    }
    return std::all_of(expected.begin(), expected.end(), [&shown](const QString& name) { return shown.contains(name); });
}

// Walks a page from the sidebar's first row.
void expectPage(TessivWindow& window, Page page, const QStringList& expected) {
    SCOPED_TRACE(rawValue(page).toStdString());
    window.setPage(page);
    testing::settle();
    EXPECT_TRUE(QTest::qWaitFor([&] { return showsStops(window.currentPageWidget(), expected); }, kWait));
    auto* sidebar = window.findChild<WorkspaceSidebar*>();
    ASSERT_NE(sidebar, nullptr);
    sidebar->row(Page::overview)->setFocus(Qt::TabFocusReason);
    QStringList ringless;
    const QStringList names = namesOf(walk(window.currentPageWidget(), ringless));
    EXPECT_EQ(names, expected) << names.join(u" | "_s).toStdString();
    EXPECT_EQ(ringless, QStringList()) << "stops that show no ring";
}

// Walks a sheet once round.
void expectSheet(QDialog* sheet, const QStringList& expected) {
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    EXPECT_TRUE(QTest::qWaitFor([&] { return showsStops(sheet, expected); }, kWait));
    activate(sheet);
    testing::settle();
    QStringList ringless;
    const QStringList names = fromFirst(namesOf(walk(sheet, ringless)), expected.value(0));
    EXPECT_EQ(names, expected) << names.join(u" | "_s).toStdString();
    EXPECT_EQ(ringless, QStringList()) << "stops that show no ring";
}

// One of the window's own sheets, shown and active; null when it did not show.
QDialog* openSheet(TessivWindow& window, const WorkspaceSheet& sheet) {
    window.setOpenSheet(sheet);
    testing::settle();
    QDialog* dialog = window.sheetDialog();
    if (dialog == nullptr || !QTest::qWaitForWindowExposed(dialog)) return nullptr;
    dialog->activateWindow();
    return QTest::qWaitForWindowActive(dialog) ? dialog : nullptr;
}

void closeSheet(QPointer<QDialog> sheet) {
    const bool closed = QTest::qWaitFor([&] {
        if (sheet && sheet->isVisible()) sheet->reject();
        return sheet.isNull() || !sheet->isVisible();
    }, 15'000);
    EXPECT_TRUE(closed);
}

TEST(WindowTabOrder, TheSignInResetAndRegistrationFormsReadFieldsFirst) {
    WindowBed bed(testing::scriptOf({}));
    ASSERT_EQ(bed.fixture.failure(), QString());
    TessivWindow& window = bed.open();
    ASSERT_TRUE(bed.ready());
    ASSERT_FALSE(window.session().has_value());
    window.resize(1400, 900);
    activate(&window);
    window.setPage(Page::account);
    testing::settle();
    auto* account = qobject_cast<AccountScreen*>(window.currentPageWidget());
    ASSERT_NE(account, nullptr);
    using Mode = AccountScreenModel::Mode;
    struct Case {
        const char* name;
        Mode mode;
        QStringList expected;
    };
    const Case cases[] = {
        {"sign-in", Mode::signIn, {u"邮箱"_s, u"忘记密码？"_s, u"密码"_s, u"显示密码"_s, u"登录"_s, u"立即注册"_s}},
        {"reset", Mode::reset,
         {u"邮箱"_s, u"邮箱验证码"_s, u"发送验证码"_s, u"新密码"_s, u"显示密码"_s, u"重置密码"_s, u"返回登录"_s}},
        {"registration", Mode::registration,
         {u"邮箱"_s, u"密码"_s, u"显示密码"_s, u"邀请码"_s, u"注册账号"_s, u"返回登录"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        account->model().changeMode(c.mode);
        testing::settle();
        expectPage(window, Page::account, c.expected);
    }
}

TEST(WindowTabOrder, EveryPageAndSheetOfASignedInAccountReadsInOrderWithRings) {
    WindowBed bed(testing::accountPagesScript(
        {testing::noticesRule(R"([{"id":1,"title":"Maintenance","content":"Tonight","created_at":1767571200}])", 1)}));
    TessivWindow* opened = openSignedIn(bed);
    ASSERT_NE(opened, nullptr);
    TessivWindow& window = *opened;

    struct PageCase {
        Page page;
        QStringList expected;
    };
    const PageCase pages[] = {
        // The panel, the quick-switch card, then the route modes under them:
        // one stop, the chosen mode.
        {Page::overview,
         {u"连接节点"_s, u"Tokyo 1, 当前代理线路"_s, u"全部节点"_s, u"Tokyo 1"_s, u"智能分流 仅代理国外流量"_s}},
        {Page::invite, {u"佣金划转"_s, u"佣金提现"_s, u"刷新"_s, u"生成邀请码"_s}},
        {Page::orders, {u"刷新"_s, u"取消订单"_s, u"继续支付"_s}},
        // Figures, which fail to load here, and no scroll area taken for a stop.
        {Page::traffic, {u"重试"_s}},
        {Page::account, {u"退出登录"_s, u"购买套餐"_s}},
        // The chat card, the ticket card, then the history under them.
        {Page::support, {u"重试"_s, u"提交工单"_s, u"刷新"_s, u"Slow nodes"_s}},
        {Page::settings, {u"淡绿"_s, u"简体中文"_s, u"本地代理端口"_s}},
    };
    for (const PageCase& c : pages) expectPage(window, c.page, c.expected);

    struct SheetCase {
        WorkspaceSheet sheet;
        QStringList expected;
    };
    const SheetCase sheets[] = {
        {WorkspaceSheet::nodes(), {u"关闭"_s, u"搜索节点"_s, u"刷新节点"_s, u"延迟测速"_s, u"节点线路"_s}},
        {WorkspaceSheet::announcements(), {u"关闭"_s, u"公告"_s}},
        {WorkspaceSheet::planIssue(SubscriptionPlanIssue::expired, SubscriptionPurchaseAction::renew(7)),
         {u"关闭"_s, u"续费"_s}},
    };
    for (const SheetCase& c : sheets) {
        SCOPED_TRACE(c.sheet.id().toStdString());
        QPointer<QDialog> dialog = openSheet(window, c.sheet);
        expectSheet(dialog, c.expected);
        window.setOpenSheet(std::nullopt);
        EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 5'000));
        activate(&window);
    }

    // A disabled action (an empty reply, an unfilled withdrawal) is passed by.
    const std::vector<QStringList> pageSheets = {
        {u"关闭"_s, u"支付方式"_s, u"取消订单"_s, u"继续支付"_s},
        {u"刷新"_s, u"完成"_s, u"你 1月5日 14:56: Tokyo is slow."_s, u"关闭工单"_s},
        {u"取消"_s, u"关闭工单"_s},
        {u"收款方式"_s, u"收款账号"_s, u"取消"_s},
        {u"标题"_s, u"问题描述"_s, u"取消"_s},
    };
    ASSERT_EQ(testing::signedInPageSheets().size(), pageSheets.size());
    for (std::size_t i = 0; i < pageSheets.size(); ++i) {
        const testing::PageSheet& sheet = testing::signedInPageSheets()[i];
        SCOPED_TRACE(sheet.name);
        window.setPage(sheet.page);
        testing::settle();
        QPointer<QDialog> dialog = sheet.open(window);
        expectSheet(dialog, pageSheets[i]);
        QPointer<QWidget> owner = dialog && dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
        closeSheet(dialog);
        if (owner && owner != &window) closeSheet(qobject_cast<QDialog*>(owner.data()));
        activate(&window);
    }
}

TEST(WindowTabOrder, TheDemoStoreAndItsCheckoutReadInOrderWithRings) {
    // Demo mode: the only source cannot be reached, and the store shows its samples.
    WindowBed bed(testing::scriptOf({}), unreachableSources());
    TessivWindow& window = bed.open();
    ASSERT_TRUE(bed.ready());
    window.resize(1400, 900);
    activate(&window);
    expectPage(window, Page::store,
               {u"计费周期"_s, u"查看示例 轻量"_s, u"查看示例 标准"_s, u"查看示例 进阶"_s});
    const testing::PageSheet& checkout = testing::pageSheets().front();
    window.setPage(checkout.page);
    testing::settle();
    QPointer<QDialog> dialog = checkout.open(window);
    expectSheet(dialog, {u"关闭"_s});
    closeSheet(dialog);
}

// Tabs in `within` until `reached` holds for the focused widget.
QWidget* tabUntil(QWidget* within, const std::function<bool(QWidget*)>& reached) {
    for (int press = 0; press < 80; ++press) {
        pressKey(within, Qt::Key_Tab);
        if (QWidget* focused = QApplication::focusWidget(); focused != nullptr && reached(focused)) return focused;
    }
    return nullptr;
}

// The nodes sheet of a signed-in window whose profile holds `nodes`, once
// its list shows them all; null when it did not.
ServersScreen* openNodes(WindowBed& bed, const QStringList& nodes, QPointer<QDialog>& dialog) {
    TessivWindow* window = openSignedIn(bed);
    if (window == nullptr || !QTest::qWaitFor([&] { return bed.model->servers().size() == nodes.size(); }, kWait))
        return nullptr;
    dialog = openSheet(*window, WorkspaceSheet::nodes());
    auto* screen = dialog ? dialog->findChild<ServersScreen*>() : nullptr;
    if (screen == nullptr) return nullptr;
    QListView* list = screen->listView();
    const bool shown =
        QTest::qWaitFor([&] { return list->isVisible() && list->model()->rowCount() == nodes.size(); }, kWait);
    return shown ? screen : nullptr;
}

TEST(WindowTabOrder, TheNodeListMarksItsRowAndChoosesWithReturnAndSpace) {
    const QStringList nodes{u"Tokyo 1"_s, u"Osaka 2"_s, u"Seoul 3"_s, u"Paris 4"_s};
    WindowBed bed(testing::scriptOf({testing::profileRule(testing::profileOf(nodes))}));
    QPointer<QDialog> dialog;
    ServersScreen* screen = openNodes(bed, nodes, dialog);
    ASSERT_NE(screen, nullptr);
    QListView* list = screen->listView();

    ASSERT_EQ(tabUntil(dialog, [list](QWidget* focused) { return focused == list; }), list);
    // The list starts on the chosen node's row, marked.
    const int start = list->currentIndex().row();
    ASSERT_GE(start, 0);
    ASSERT_TRUE(screen->listModel()->isSelected(start));
    EXPECT_TRUE(showsARing(list)) << "the marked row shows its ring";

    struct Case {
        const char* keys;
        QList<Qt::Key> presses;
        int row;
    };
    const Case cases[] = {
        {"Down, Down, Return", {Qt::Key_Down, Qt::Key_Down, Qt::Key_Return}, start + 2},
        {"Up, Space", {Qt::Key_Up, Qt::Key_Space}, start + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        const QString wanted = screen->listModel()->server(c.row).id;
        for (const Qt::Key key : c.presses) pressKey(list, key);
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return bed.model->selectedServer() && bed.model->selectedServer()->id == wanted;
        }, kWait));
        EXPECT_EQ(list->currentIndex().row(), c.row);
        EXPECT_EQ(QApplication::focusWidget(), list);
        EXPECT_TRUE(showsARing(list));
        EXPECT_TRUE(dialog->isVisible()) << "choosing a node leaves the sheet open";
    }
}

TEST(WindowTabOrder, TheAnnouncementsListOpensTheMarkedRowAndItsFooterIsNoRow) {
    // The first page of twelve: the list ends in its footer, whose button
    // loads the next page.
    WindowBed bed(testing::scriptOf({testing::noticesRule(
        R"([{"id":1,"title":"Maintenance","content":"Tonight","created_at":1767571200},)"
        R"({"id":2,"title":"New nodes","content":"Seoul","created_at":1767484800},)"
        R"({"id":3,"title":"Holiday","content":"Closed","created_at":1767398400}])",
        12)}));
    TessivWindow* window = openSignedIn(bed);
    ASSERT_NE(window, nullptr);
    QPointer<QDialog> dialog = openSheet(*window, WorkspaceSheet::announcements());
    ASSERT_FALSE(dialog.isNull());
    auto* sheet = dialog->findChild<AnnouncementsSheet*>();
    ASSERT_NE(sheet, nullptr);
    QListView* list = sheet->list();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->rowTexts().size() == 3 && list->model()->rowCount() == 4; }, kWait))
        << "three rows and the footer";
    ASSERT_EQ(tabUntil(dialog, [list](QWidget* focused) { return focused == list; }), list);
    EXPECT_EQ(list->currentIndex().row(), 0);
    EXPECT_TRUE(showsARing(list)) << "the first row is marked";

    // Down stops at the last announcement: the footer is no row to mark.
    for (int press = 0; press < 4; ++press) pressKey(list, Qt::Key_Down);
    EXPECT_EQ(list->currentIndex().row(), 2);
    EXPECT_TRUE(showsARing(list)) << "the last row is marked";
    // Home and End go to the first and the last announcement, not the footer.
    pressKey(list, Qt::Key_Home);
    EXPECT_EQ(list->currentIndex().row(), 0);
    pressKey(list, Qt::Key_End);
    EXPECT_EQ(list->currentIndex().row(), 2);
    EXPECT_TRUE(showsARing(list)) << "the last row is marked";
    pressKey(list, Qt::Key_Up);
    EXPECT_EQ(list->currentIndex().row(), 1);
    EXPECT_TRUE(showsARing(list)) << "the second row is marked";
    EXPECT_FALSE(sheet->showsDetail());
    pressKey(list, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->showsDetail(); }, kWait));
    EXPECT_EQ(sheet->detailTitle()->text(), u"New nodes"_s);
}

// The support page of a signed-in window, once its history shows `rows`
// tickets; null when it did not.
SupportScreen* openSupport(WindowBed& bed, int rows) {
    TessivWindow* window = openSignedIn(bed);
    if (window == nullptr) return nullptr;
    window->setPage(Page::support);
    testing::settle();
    auto* support = qobject_cast<SupportScreen*>(window->currentPageWidget());
    if (support == nullptr) return nullptr;
    const bool shown = QTest::qWaitFor([&] { return support->historyCard()->rows().size() == rows; }, kWait);
    return shown ? support : nullptr;
}

TEST(WindowTabOrder, TheTicketHistoryIsOneStopWithArrowsInside) {
    const QByteArray tickets =
        R"({"path":"tickets","method":"GET","params":{"id":null},"data":[)"
        R"({"id":43,"subject":"Refund","status":0,"reply_status":0,"updated_at":1767625680},)"
        R"({"id":42,"subject":"Slow nodes","status":0,"reply_status":1,"updated_at":1767625620},)"
        R"({"id":41,"subject":"Invoice","status":1,"reply_status":0,"updated_at":1767625560}]})";
    WindowBed bed(testing::accountPagesScript({tickets}));
    SupportScreen* support = openSupport(bed, 3);
    ASSERT_NE(support, nullptr);
    TessivWindow& window = *bed.window;
    const auto isRow = [](QWidget* focused) { return qobject_cast<SupportTicketRow*>(focused) != nullptr; };
    const auto subject = [](QWidget* focused) {
        auto* row = qobject_cast<SupportTicketRow*>(focused);
        return row != nullptr ? row->subjectText() : QString();
    };
    window.findChild<WorkspaceSidebar*>()->row(Page::overview)->setFocus(Qt::TabFocusReason);
    QWidget* first = tabUntil(&window, isRow);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(subject(first), u"Refund"_s);
    EXPECT_TRUE(showsARing(first));
    // One Tab passes the whole history, and Backtab comes back to the row
    // last marked; the arrows walk the rows.
    QWidget* row = first;
    const QStringList walked{u"Refund"_s, u"Slow nodes"_s};
    for (qsizetype i = 0; i < walked.size(); ++i) {
        SCOPED_TRACE(walked[i].toStdString());
        if (i > 0) {
            pressKey(row, Qt::Key_Down);
            row = QApplication::focusWidget();
        }
        EXPECT_EQ(subject(row), walked[i]);
        EXPECT_TRUE(showsARing(row));
        pressKey(row, Qt::Key_Tab);
        EXPECT_FALSE(isRow(QApplication::focusWidget()))
            << "Tab stopped on " << subject(QApplication::focusWidget()).toStdString();
        pressKey(&window, Qt::Key_Backtab);
        EXPECT_EQ(QApplication::focusWidget(), row);
    }
    pressKey(row, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return qobject_cast<SupportTicketDetailSheet*>(support->sheetWidget()) != nullptr; }, kWait));
    closeSheet(support->sheetWidget());
}

TEST(WindowTabOrder, ATicketRowOpensWithReturn) {
    WindowBed bed(testing::accountPagesScript());
    SupportScreen* support = openSupport(bed, 1);
    ASSERT_NE(support, nullptr);
    TessivWindow& window = *bed.window;
    window.findChild<WorkspaceSidebar*>()->row(Page::overview)->setFocus(Qt::TabFocusReason);
    QWidget* row = tabUntil(&window, [](QWidget* focused) { return qobject_cast<SupportTicketRow*>(focused) != nullptr; });
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(showsARing(row));
    pressKey(row, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return qobject_cast<SupportTicketDetailSheet*>(support->sheetWidget()) != nullptr; }, kWait));
    closeSheet(support->sheetWidget());
}

// ---- What assistive technologies read ------------------------------------

// The objects under `node` that read as focused, by name.
QStringList focusedUnder(QAccessibleInterface* node, int depth = 0) {
    QStringList focused;
    if (node == nullptr || depth > 64) return focused;
    if (node->state().focused) focused << node->text(QAccessible::Name);
    for (int i = 0; i < node->childCount(); ++i) focused << focusedUnder(node->child(i), depth + 1);
    return focused;
}

// Every shown window's objects that read as focused.
QStringList focusedObjects() {
    QStringList focused;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible()) focused << focusedUnder(QAccessible::queryAccessibleInterface(window));
    }
    return focused;
}

TEST(WindowTabOrder, AfterTheLatencyRunOnlyItsButtonReadsAsFocused) {
    const QStringList nodes{u"Tokyo 1"_s, u"Osaka 2"_s, u"Seoul 3"_s};
    WindowBed bed(testing::scriptOf({testing::profileRule(testing::profileOf(nodes))}));
    QPointer<QDialog> dialog;
    ServersScreen* screen = openNodes(bed, nodes, dialog);
    ASSERT_NE(screen, nullptr);
    QListView* list = screen->listView();
    // The list had the keyboard and a current row; then back to the test.
    ASSERT_EQ(tabUntil(dialog, [list](QWidget* focused) { return focused == list; }), list);
    EXPECT_EQ(focusedObjects().size(), 2)
        << "the list and its current row: " << focusedObjects().join(u" | "_s).toStdString();
    QWidget* test = dialog->findChild<QWidget*>(u"testLatency"_s);
    ASSERT_NE(test, nullptr);
    ASSERT_EQ(tabUntil(dialog, [test](QWidget* focused) { return focused == test; }), test);
    int runs = 0;
    QObject::connect(bed.model.get(), &ConnectionModel::isTestingLatencyChanged, dialog,
                     [&] { runs += bed.model->isTestingLatency() ? 0 : 1; });
    pressKey(test, Qt::Key_Space);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return runs > 0 && test->isEnabled() && QApplication::focusWidget() == test; }, kWait))
        << "the run ended with the focus on its button";
    testing::settle();
    EXPECT_EQ(focusedObjects(), QStringList{nameOf(test)});
    closeSheet(dialog);
}

TEST(WindowTabOrder, ThePeriodPickerReadsItsValueAndTheModesAreRadioButtons) {
    WindowBed bed(testing::scriptOf({}), unreachableSources());
    TessivWindow& window = bed.open();
    ASSERT_TRUE(bed.ready());
    window.resize(1400, 900);
    activate(&window);

    window.setPage(Page::store);
    testing::settle();
    TessivPicker* period = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (auto* picker : window.currentPageWidget()->findChildren<TessivPicker*>()) {
                if (picker->isVisible() && nameOf(picker) == u"计费周期"_s) period = picker;
            }
            return period != nullptr;
        },
        kWait));
    ASSERT_EQ(period->currentText(), u"月付"_s);
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(period);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->role(), QAccessible::ComboBox);
    EXPECT_EQ(read->text(QAccessible::Value), u"月付"_s);
    // The Linux accessibility bus reads a combo box's value as its text.
    QAccessibleTextInterface* text = read->textInterface();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(0, text->characterCount()), u"月付"_s);

    window.setPage(Page::overview);
    testing::settle();
    struct Mode {
        const char* name;
        bool chosen;
    };
    for (const Mode mode : {Mode{"mode-rule", true}, Mode{"mode-global", false}}) {
        SCOPED_TRACE(mode.name);
        auto* tile = window.currentPageWidget()->findChild<QWidget*>(QString::fromLatin1(mode.name));
        ASSERT_NE(tile, nullptr);
        QAccessibleInterface* choice = QAccessible::queryAccessibleInterface(tile);
        ASSERT_NE(choice, nullptr);
        EXPECT_EQ(choice->role(), QAccessible::RadioButton);
        EXPECT_EQ(choice->state().checked, mode.chosen);
        EXPECT_EQ(bool(tile->focusPolicy() & Qt::TabFocus), mode.chosen) << "the Tab stop is the chosen mode";
    }
}

TEST(WindowTabOrder, TheStatusChipReadsItsStateAndTakesTheFocusToHome) {
    WindowBed bed(testing::accountPagesScript());
    TessivWindow* opened = openSignedIn(bed);
    ASSERT_NE(opened, nullptr);
    TessivWindow& window = *opened;
    auto* header = window.findChild<WorkspaceHeader*>();
    ASSERT_NE(header, nullptr);
    QAbstractButton* chip = header->statusButton();
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(chip);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->role(), QAccessible::Button);
    EXPECT_EQ(read->text(QAccessible::Name), u"连接状态"_s);
    EXPECT_EQ(chip->text(), u"已断开"_s);
    EXPECT_EQ(read->text(QAccessible::Value), u"已断开"_s);
    EXPECT_EQ(read->text(QAccessible::Description), u"打开首页"_s);

    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
        SCOPED_TRACE(key == Qt::Key_Space ? "Space" : "Return");
        window.setPage(Page::invite);
        testing::settle();
        chip->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(chip->hasFocus());
        pressKey(chip, key);
        EXPECT_EQ(window.page(), Page::overview);
        QWidget* power = window.currentPageWidget()->findChild<QWidget*>(u"powerButton"_s);
        ASSERT_NE(power, nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == power; }, kWait))
            << "the focus is on " << nameOf(QApplication::focusWidget()).toStdString();
        EXPECT_TRUE(showsARing(power));
    }
}

}  // namespace
}  // namespace tessiv
