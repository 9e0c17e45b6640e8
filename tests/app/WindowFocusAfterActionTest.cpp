// Where the keyboard stands after an action in the real window, offscreen
// against tessiv-test-server, with key events only: a control that goes
// busy, is rebuilt or is done with keeps the focus, or its twin does, or
// the nearest control of its card or sheet takes it, with its ring; never
// nothing, the bare page or the sidebar. A result that cannot be confirmed
// leaves it on the control that asks for the next step.

#include "PageSheets.h"
#include "WindowBed.h"
#include "WindowKeyboard.h"

#include "support/WindowInput.h"

#include "app/WorkspaceSidebar.h"
#include "screens/account/AnnouncementsSheet.h"
#include "screens/settings/SettingsScreen.h"
#include "screens/support/SupportScreen.h"
#include "screens/support/SupportTicketDetailSheet.h"
#include "screens/support/SupportTicketSheet.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace tessiv {
namespace {

using namespace Qt::Literals::StringLiterals;
using testing::Keyboard;
using testing::nameOf;
using testing::ringShows;
using testing::WindowBed;

constexpr int kWait = 30'000;

// The window of `bed`, active at 1400 × 900; signed in when `signedIn`.
TessivWindow* openWindow(WindowBed& bed, bool signedIn) {
    if (signedIn) return testing::openSignedIn(bed);
    TessivWindow& window = bed.open();
    if (!bed.ready()) return nullptr;
    window.resize(1400, 900);
    return testing::activateWindow(&window) ? &window : nullptr;
}

// The shown control under `root` that `wanted` accepts, once there is one.
QWidget* shownControl(QWidget* root, const std::function<bool(const QWidget*)>& wanted) {
    return testing::firstOf<QWidget>(root, [&](const QWidget* w) {
        return w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && wanted(w);
    });
}

// Named `name` inside the shown widget named `card`.
std::function<bool(const QWidget*)> inCard(const QString& card, const QString& name) {
    return [card, name](const QWidget* w) {
        if (w->objectName() != name) return false;
        for (const QWidget* p = w->parentWidget(); p != nullptr; p = p->parentWidget())
            if (p->objectName() == card) return true;
        return false;
    };
}

// Waits until the focus stands, with its ring, on a control `wanted`
// accepts; says where it stands otherwise.
::testing::AssertionResult focusSettlesOn(const std::function<bool(const QWidget*)>& wanted) {
    const bool settled = QTest::qWaitFor([&] {
        const QWidget* focused = QApplication::focusWidget();
        return focused != nullptr && wanted(focused) && focused->isEnabled() && ringShows();
    }, kWait);
    if (settled) return ::testing::AssertionSuccess();
    const QWidget* focused = QApplication::focusWidget();
    return ::testing::AssertionFailure()
           << "the focus is on "
           << (focused ? (QString::fromLatin1(focused->metaObject()->className()) + u" \""_s + nameOf(focused) +
                          u"\" "_s + focused->objectName())
                             .toStdString()
                       : std::string("nothing"))
           << "; " << ringShows().message();
}

// Tabs to the shown control `wanted` accepts under `root`, and presses it
// with Return.
void pressWithReturn(Keyboard& keys, QWidget* root, const std::function<bool(const QWidget*)>& wanted,
                     const char* what) {
    QPointer<QWidget> control = shownControl(root, wanted);
    ASSERT_FALSE(control.isNull()) << what << " is not shown";
    ASSERT_NO_FATAL_FAILURE(keys.tabTo([&](const QWidget* w) { return w == control; }, what));
    ASSERT_TRUE(ringShows()) << what;
    ASSERT_NO_FATAL_FAILURE(keys.press(Qt::Key_Return));
}

TEST(WindowFocusAfterAction, RetryInASupportCardKeepsTheFocusInThatCard) {
    // No configuration: both cards and the ticket history offer Retry.
    WindowBed bed(testing::scriptOf({}), testing::unreachableSources());
    TessivWindow* window = openWindow(bed, false);
    ASSERT_NE(window, nullptr);
    Keyboard keys(*window);
    ASSERT_NO_FATAL_FAILURE(keys.press(Qt::Key_6, Qt::ControlModifier));
    ASSERT_EQ(window->page(), Page::support);
    for (const QString& card : {u"chatCard"_s, u"ticketCard"_s}) {
        SCOPED_TRACE(card.toStdString());
        QPointer<QWidget> retry = shownControl(window->currentPageWidget(), inCard(card, u"retry"_s));
        ASSERT_NO_FATAL_FAILURE(pressWithReturn(keys, window->currentPageWidget(), inCard(card, u"retry"_s), "Retry"));
        // The cards are made anew for the check and again for its failure.
        ASSERT_TRUE(QTest::qWaitFor([&] { return retry.isNull(); }, kWait)) << "Retry did nothing";
        EXPECT_TRUE(focusSettlesOn(inCard(card, u"retry"_s)));
    }
}

TEST(WindowFocusAfterAction, RetryAndRefreshOnTheDataUsageAndTheInvitationsKeepTheFocus) {
    const auto reload = [](const QWidget* w) {
        return w->objectName() == u"reload"_s || w->objectName() == u"messageAction"_s;
    };
    const auto retry = [](const QWidget* w) { return nameOf(w) == u"重试"_s; };
    struct Case {
        const char* name;
        QList<QByteArray> rules;
        Qt::Key key;
        std::function<bool(const QWidget*)> control;
    };
    const Case cases[] = {
        {"Retry of figures that did not load", {}, Qt::Key_7, reload},
        {"Refresh of the figures", {testing::rule("user/stat/getTrafficLog", "[]")}, Qt::Key_7, reload},
        {"Retry of invitations that did not load", {}, Qt::Key_8, retry},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowBed bed(c.rules.isEmpty() ? testing::scriptOf({}) : testing::accountPagesScript(c.rules));
        TessivWindow* window = openWindow(bed, true);
        ASSERT_NE(window, nullptr);
        Keyboard keys(*window);
        ASSERT_NO_FATAL_FAILURE(keys.press(c.key, Qt::ControlModifier));
        QPointer<QWidget> pressed = shownControl(window->currentPageWidget(), c.control);
        ASSERT_FALSE(pressed.isNull());
        const QString name = nameOf(pressed);
        ASSERT_NO_FATAL_FAILURE(pressWithReturn(keys, window->currentPageWidget(), c.control, c.name));
        // The page is made anew while it loads, and once it has.
        ASSERT_TRUE(QTest::qWaitFor([&] { return pressed.isNull(); }, kWait)) << "nothing was reloaded";
        EXPECT_TRUE(focusSettlesOn([&](const QWidget* w) { return c.control(w) && nameOf(w) == name; }));
    }
}

TEST(WindowFocusAfterAction, SavingTheProxyPortLeavesTheFocusOnANearbyControl) {
    for (const bool fromField : {false, true}) {
        SCOPED_TRACE(fromField ? "Return in the field" : "Save");
        WindowBed bed(testing::scriptOf({}), testing::unreachableSources());
        TessivWindow* window = openWindow(bed, false);
        ASSERT_NE(window, nullptr);
        Keyboard keys(*window);
        window->setPage(Page::settings);
        testing::settle();
        auto* settings = qobject_cast<SettingsScreen*>(window->currentPageWidget());
        ASSERT_NE(settings, nullptr);
        ASSERT_NO_FATAL_FAILURE(keys.tabTo([&](const QWidget* w) { return w == settings->portField(); }, "the port"));
        ASSERT_NO_FATAL_FAILURE(keys.type(u"18080"_s));
        if (!fromField) {
            ASSERT_NO_FATAL_FAILURE(
                keys.tabTo([&](const QWidget* w) { return w == settings->saveButton(); }, "Save"));
        }
        ASSERT_NO_FATAL_FAILURE(keys.press(Qt::Key_Return));
        ASSERT_EQ(settings->portFeedback(), SettingsScreen::PortFeedback::saved);
        // The field is done with and Save has nothing left to save: the
        // next control of the page has the keyboard.
        EXPECT_TRUE(focusSettlesOn([&](const QWidget* w) {
            return settings->isAncestorOf(w) && w != settings->portField() && w != settings->saveButton();
        }));
        QWidget* focused = QApplication::focusWidget();
        auto* sidebar = window->findChild<WorkspaceSidebar*>();
        ASSERT_NE(sidebar, nullptr);
        EXPECT_FALSE(sidebar->isAncestorOf(focused));
    }
}

TEST(WindowFocusAfterAction, LoadMoreIsScrolledIntoViewAndKeepsTheFocus) {
    QList<QByteArray> notices;
    QByteArray items = "[";
    for (int id = 1; id <= 10; ++id) {
        if (id > 1) items += ",";
        items += R"({"id":)" + QByteArray::number(id) + R"(,"title":"Notice )" + QByteArray::number(id) +
                 R"(","content":"Body","created_at":)" + QByteArray::number(1767571200 - id * 86400) + "}";
    }
    items += "]";
    WindowBed bed(testing::scriptOf({testing::noticesRule(items, 30)}));
    TessivWindow* window = openWindow(bed, true);
    ASSERT_NE(window, nullptr);
    Keyboard keys(*window);
    window->setOpenSheet(WorkspaceSheet::announcements());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->sheetDialog() && keys.sheet() == window->sheetDialog(); }, kWait));
    auto* sheet = window->sheetDialog()->findChild<AnnouncementsSheet*>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->loadMoreButton() != nullptr; }, kWait));
    QListView* list = sheet->list();
    ASSERT_NO_FATAL_FAILURE(keys.tabTo([](const QWidget* w) { return w->objectName() == u"loadMore"_s; }, "Load More"));
    QWidget* button = QApplication::focusWidget();
    // In view: the list has scrolled down to it.
    const QRect shown = QRect(button->mapTo(list->viewport(), QPoint(0, 0)), button->size());
    EXPECT_TRUE(list->viewport()->rect().contains(shown)) << "Load More stands outside the list's view";
    EXPECT_TRUE(ringShows());
    ASSERT_NO_FATAL_FAILURE(keys.press(Qt::Key_Return));
    // The next page loads; the focus stays on Load More, or its twin.
    EXPECT_TRUE(focusSettlesOn([&](const QWidget* w) { return w->objectName() == u"loadMore"_s; }));
    EXPECT_TRUE(sheet->isAncestorOf(QApplication::focusWidget()));
}

TEST(WindowFocusAfterAction, ASubmitThatCannotBeConfirmedLeavesTheFocusOnTheNextStep) {
    // Nothing answers a new ticket, a withdrawal or a reply: none of them
    // can be confirmed.
    WindowBed bed(testing::accountPagesScript());
    TessivWindow* window = openWindow(bed, true);
    ASSERT_NE(window, nullptr);
    Keyboard keys(*window);

    {
        SCOPED_TRACE("a new ticket");
        window->setPage(Page::support);
        testing::settle();
        auto* support = qobject_cast<SupportScreen*>(window->currentPageWidget());
        ASSERT_NE(support, nullptr);
        ASSERT_NO_FATAL_FAILURE(pressWithReturn(keys, support, [](const QWidget* w) { return nameOf(w) == u"提交工单"_s; },
                                                "Submit a Ticket"));
        QPointer<SupportTicketSheet> sheet;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            sheet = qobject_cast<SupportTicketSheet*>(support->sheetWidget());
            return sheet && keys.sheet() == sheet && sheet->isAncestorOf(QApplication::focusWidget());
        }, kWait));
        ASSERT_NO_FATAL_FAILURE(keys.type(u"Slow"_s));
        ASSERT_NO_FATAL_FAILURE(keys.press(Qt::Key_Tab));
        ASSERT_NO_FATAL_FAILURE(keys.type(u"Tokyo is slow"_s));
        ASSERT_NO_FATAL_FAILURE(keys.tabTo([&](const QWidget* w) { return w == sheet->submitButton(); }, "Submit"));
        ASSERT_NO_FATAL_FAILURE(keys.press(Qt::Key_Return));
        // The website, where the ticket can be looked for, is the next step.
        EXPECT_TRUE(focusSettlesOn([&](const QWidget* w) { return w == sheet->websiteButton(); }));
        ASSERT_NO_FATAL_FAILURE(keys.press(Qt::Key_Escape));
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isNull() || !sheet->isVisible(); }, kWait));
        ASSERT_TRUE(testing::activateWindow(window));
    }
    struct Commission {
        const char* name;
        QString opener, field, text, submit;
    };
    const Commission commissions[] = {
        {"a withdrawal", u"佣金提现"_s, u"收款账号"_s, u"alipay-1"_s, u"提交提现申请"_s},
        {"a transfer", u"佣金划转"_s, u"划转金额"_s, u"1"_s, u"确认划转"_s},
    };
    for (const Commission& c : commissions) {
        SCOPED_TRACE(c.name);
        window->setPage(Page::invite);
        testing::settle();
        QWidget* page = window->currentPageWidget();
        ASSERT_NO_FATAL_FAILURE(
            pressWithReturn(keys, page, [&](const QWidget* w) { return nameOf(w) == c.opener; }, c.name));
        QPointer<QDialog> sheet;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            sheet = keys.sheet();
            return sheet && QApplication::focusWidget() && nameOf(QApplication::focusWidget()) == c.field;
        }, kWait));
        ASSERT_NO_FATAL_FAILURE(keys.type(c.text));
        ASSERT_NO_FATAL_FAILURE(
            pressWithReturn(keys, sheet, [&](const QWidget* w) { return nameOf(w) == c.submit; }, "the submit"));
        // Nothing in the sheet asks for the next step: the keyboard goes
        // on to the nearest control, never to Cancel, which closes.
        EXPECT_TRUE(focusSettlesOn([&](const QWidget* w) {
            return sheet->isAncestorOf(w) && nameOf(w) != u"取消"_s && nameOf(w) != c.submit;
        }));
        ASSERT_NO_FATAL_FAILURE(keys.press(Qt::Key_Escape));
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isNull() || !sheet->isVisible(); }, kWait));
        ASSERT_TRUE(testing::activateWindow(window));
    }
    window->setPage(Page::support);
    testing::settle();
    {
        SCOPED_TRACE("a ticket's close");
        auto* support = qobject_cast<SupportScreen*>(window->currentPageWidget());
        ASSERT_NE(support, nullptr);
        ASSERT_NO_FATAL_FAILURE(pressWithReturn(
            keys, support, [](const QWidget* w) { return qobject_cast<const SupportTicketRow*>(w) != nullptr; },
            "the ticket"));
        QPointer<SupportTicketDetailSheet> detail;
        const auto closeTicket = [](const QWidget* w) { return nameOf(w) == u"关闭工单"_s; };
        ASSERT_TRUE(QTest::qWaitFor([&] {
            detail = qobject_cast<SupportTicketDetailSheet*>(support->sheetWidget());
            return detail && keys.sheet() == detail && shownControl(detail, closeTicket) != nullptr;
        }, kWait));
        ASSERT_NO_FATAL_FAILURE(pressWithReturn(keys, detail, closeTicket, "Close Ticket"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return detail->closeConfirmation() && keys.sheet() == detail->closeConfirmation(); },
                                    kWait));
        ASSERT_NO_FATAL_FAILURE(pressWithReturn(keys, detail->closeConfirmation(), closeTicket, "the confirmation's Close Ticket"));
        // The window manager's part: the sheet is active again.
        ASSERT_TRUE(QTest::qWaitFor([&] { return detail->closeConfirmation() == nullptr; }, kWait));
        ASSERT_TRUE(testing::activateWindow(detail));
        // Refresh tells whether the ticket was closed; Done would close the sheet.
        EXPECT_TRUE(focusSettlesOn([&](const QWidget* w) { return w == detail->refreshButton(); }));
        ASSERT_NO_FATAL_FAILURE(keys.press(Qt::Key_Escape));
        ASSERT_TRUE(QTest::qWaitFor([&] { return detail.isNull() || !detail->isVisible(); }, kWait));
        ASSERT_TRUE(testing::activateWindow(window));
    }
}

}  // namespace
}  // namespace tessiv
