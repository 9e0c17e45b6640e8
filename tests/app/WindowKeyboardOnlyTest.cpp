// The real main window used with the keyboard alone, offscreen against
// tessiv-test-server, in both languages: a password reset, a sign-in, and
// every sheet the keys reach, opened and closed. Only key events go in,
// through the window that has the focus as the platform delivers them;
// after every step the focus stands on a control whose ring shows.

#include "PageSheets.h"
#include "WindowBed.h"
#include "WindowKeyboard.h"

#include "support/WindowInput.h"

#include "app/WorkspaceSidebar.h"
#include "screens/account/AccountScreen.h"
#include "screens/account/AnnouncementsSheet.h"
#include "screens/home/ServersScreen.h"
#include "ui/Localization.h"
#include "ui/widgets/FocusVisibility.h"
#include "ui/widgets/NavigationLinkButton.h"
#include "ui/widgets/TessivAlert.h"
#include "ui/widgets/TessivButton.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace tessiv {
namespace {

using namespace Qt::Literals::StringLiterals;
using testing::Keyboard;
using testing::nameOf;
using testing::ringShows;
using testing::WindowBed;

// Typed twice: as the reset's new password and again for the sign-in that follows. Keyboard::type
// sends each character through toLatin1, so this text must stay within Latin-1; any other
// character would go out as a null one.
const QString kNewPassword = u"new-secret-1"_s;

// The server's answers for the whole run. Later steps count on these numbers: three nodes for the
// arrow keys in the node list, and two announcements, of which the second, "New nodes", is the one
// opened with Down and Return.
QByteArray keyboardScript() {
    return testing::accountPagesScript(QList<QByteArray>{
        R"({"path":"guest/comm/config","method":"GET","data":{"is_email_verify":1,"is_invite_force":0,"is_recaptcha":0}})",
        R"({"path":"passport/comm/sendEmailVerify","method":"POST","data":true})",
        R"({"path":"passport/auth/forget","method":"POST","data":true})",
    } + testing::planRules() + QList<QByteArray>{
        testing::noticesRule(R"([{"id":1,"title":"Maintenance","content":"Tonight","created_at":1767571200},)"
                             R"({"id":2,"title":"New nodes","content":"Seoul","created_at":1767484800}])",
                             2),
        testing::profileRule(testing::profileOf({u"Tokyo 1"_s, u"Osaka 2"_s, u"Seoul 3"_s})),
    });
}

// The page's first control holds the focus, with its ring, once the page
// has loaded it (a page opened by its key, a row, a button elsewhere).
void expectPageFocused(TessivWindow& window, const char* what) {
    // Polls, because a page can be current before it has loaded a control to focus. A null focus
    // widget, or one inside a sheet, is not a descendant within the page's window, so neither
    // satisfies the wait. The page is asked for anew on each poll, so one that is rebuilt
    // meanwhile still counts.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        QWidget* page = window.currentPageWidget();
        return page != nullptr && page->isAncestorOf(QApplication::focusWidget()) && ringShows() &&
               QApplication::focusWidget() == FocusVisibility::firstControl(*page);
    }, 15'000)) << what << ": the focus is on " << ringShows().message();
}

// Notes whether a control was disabled, however briefly.
class DisableSpy final : public QObject {
public:
    // The filter sees the change as it is delivered, so a control that goes off and on again
    // between two polls is still noticed. The spy must be in place before the key that starts the
    // work.
    explicit DisableSpy(QWidget* control) : m_control(control) { control->installEventFilter(this); }
    bool seen = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // EnabledChange arrives for both directions and after the state has changed, so isEnabled
        // tells them apart: only the switch to disabled is noted. Returning false lets the control
        // handle the event as usual.
        if (event->type() == QEvent::EnabledChange && !m_control->isEnabled()) seen = true;
        return false;
    }

private:
    // Not owned; the spy only reads its state while handling an event.
    QWidget* m_control;
};

// A step of the run: what it does, then the ring is looked at. Further
// steps are appended to the table.
struct Step {
    // Put in the trace of every failure inside the step, so a failed helper can be told apart
    // between the steps that share it.
    const char* name;
    // An ASSERT inside returns from this function only, not from the test; the loop that runs the
    // steps looks for the fatal failure afterwards.
    std::function<void()> act;
};

// The parameter is the language of the whole run. Controls are found by their displayed names, so
// each test looks those names up in the same language.
class WindowKeyboardOnly : public ::testing::TestWithParam<AppLanguage> {};

// One window lives through all the steps, and each step starts where the one before left the page,
// the focus and the session, so their order is part of the test. The helpers below capture the
// test's locals by reference and are only valid inside it.
TEST_P(WindowKeyboardOnly, ResetsThePasswordSignsInAndOpensEverySheetWithTheRingOnTheFocus) {
    const QLocale language = localeFor(GetParam());
    // Takes the Chinese text as the lookup key and gives the text in the run's language.
    const auto l = [&](const QString& key) { return L(key, language); };
    WindowBed bed(keyboardScript());
    ASSERT_EQ(bed.fixture.failure(), QString());
    // Set before the window opens, so its controls are built with the names the lookups here
    // expect.
    bed.preferences->setLanguage(GetParam());
    TessivWindow& window = bed.open();
    ASSERT_TRUE(bed.ready());
    // No session was stored in the bed, so the run starts signed out; the first steps need the
    // account page's forms.
    ASSERT_FALSE(window.session().has_value());
    window.resize(1400, 900);
    // Keys go to the application's focus window. Until this one is active there is none, and the
    // first press would fail.
    ASSERT_TRUE(testing::activateWindow(&window));
    Keyboard keys(window);
    // The account page goes when the window returns home after the sign-in.
    QPointer<AccountScreen> account;
    // Reads the account page without a null check, so it may only be used between the first step,
    // which finds the page, and the sign-in, which can take it away.
    const auto field = [&](AccountScreen::Field which) { return account->field(which); };
    // A page that is gone counts as not idle, so a wait on it times out instead of passing on a
    // missing page.
    const auto idle = [&] { return account != nullptr && !account->model().state().request.has_value(); };
    // The period picker and plan buttons of the shown store content.
    const auto shownNamed = [&](const QString& prefix) -> QWidget* {
        // Pages can hold hidden content with the same names, so visibility is part of the match.
        // Callers poll this until the first hit, since null also means that the content has not
        // loaded yet.
        for (QWidget* w : window.currentPageWidget()->findChildren<QWidget*>())
            if (w->objectName().startsWith(prefix) && w->isVisible()) return w;
        return nullptr;
    };
    // The sheet over the window, once it holds the keyboard on a control
    // whose ring shows (a sheet that loads first may hold it on nothing
    // meanwhile); null when it never does.
    const auto sheetWithRing = [&]() -> QDialog* {
        // The sheet, its visibility, the focus inside it and the ring must all hold in the same
        // poll. Checked one after another, a sheet still loading could pass the first and lose the
        // focus before the last.
        const bool held = QTest::qWaitFor([&] {
            QDialog* sheet = keys.sheet();
            return sheet != nullptr && sheet->isVisible() && sheet->isAncestorOf(QApplication::focusWidget()) &&
                   ringShows();
        }, 15'000);
        return held ? keys.sheet() : nullptr;
    };
    // Opens the sheet a control opens with `key`, and closes it with Escape;
    // `inside` acts in the open sheet.
    // A control named in the window's language.
    const auto named = [&](const QString& chinese, const QString& english) {
        // The name is captured by value, because the returned predicate is kept and called long
        // after this call's own string is gone.
        return [name = localized(chinese, english, language)](const QWidget* w) { return nameOf(w) == name; };
    };
    const auto pageHasTheFocus = [&](const char* what) { expectPageFocused(window, what); };
    // A link of the account form, pressed with Return: the form it leads to
    // starts at its first field.
    const auto linkOpensForm = [&](const QString& link, AccountScreenModel::Mode mode) {
        // The link is activated by Return, and the mode and focus are read straight after it
        // without a wait: the switch of form has to be complete once the press has processed its
        // events.
        ASSERT_NO_FATAL_FAILURE(keys.tabToName(link));
        ASSERT_NO_FATAL_FAILURE(keys.press(Qt::Key_Return));
        ASSERT_EQ(account->model().state().mode, mode);
        EXPECT_EQ(QApplication::focusWidget(), field(AccountScreen::Field::email));
    };
    // Presses `control` with Space and waits for it to work and be done:
    // the focus is back on it, with its ring, and not on what follows it.
    const auto spaceKeepsTheFocus = [&](QWidget* control, const char* what) {
        // Callers pass the result of findChild directly, so a missing control ends here with its
        // description.
        ASSERT_NE(control, nullptr) << what;
        ASSERT_NO_FATAL_FAILURE(keys.tabToWidget(control, what));
        // Installed after tabbing and before the key: the work may begin, and even end, while the
        // press is still processing events.
        DisableSpy spy(control);
        ASSERT_NO_FATAL_FAILURE(keys.press(Qt::Key_Space));
        // Waiting for the disabled state first matters: right after the press the control may
        // still be enabled and focused, and the check below would pass before any work had begun.
        ASSERT_TRUE(QTest::qWaitFor([&] { return spy.seen; }, 15'000)) << what << " never worked";
        // Qt moves the focus on when the focused widget is disabled. The control must therefore
        // get it back once enabled, and a focus left on its neighbour fails here.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return control->isEnabled() && QApplication::focusWidget() == control && ringShows();
        }, 30'000)) << what << ": the focus went to " << ringShows().message();
    };
    // The opener is a predicate and not a pointer, because the page may be rebuilt while its sheet
    // is open, and the new control must then be recognised as the same one. Failures inside are
    // fatal to this helper only, so a caller with more to do afterwards wraps the call in
    // ASSERT_NO_FATAL_FAILURE.
    const auto sheetRoundTrip = [&](const std::function<bool(const QWidget*)>& opener, const char* what,
                                    Qt::Key key = Qt::Key_Space, const std::function<void(QDialog*)>& inside = {}) {
        // The page shows its opener once it has loaded.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            // tabTo does not wait for content; it gives up after 80 stops. The opener must
            // therefore already be visible, enabled and reachable by Tab before the tabbing
            // begins.
            const auto shown = window.findChildren<QWidget*>();
            return std::any_of(shown.begin(), shown.end(), [&](const QWidget* w) {
                return opener(w) && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus);
            });
        }, 15'000)) << what << " is not shown";
        ASSERT_NO_FATAL_FAILURE(keys.tabTo(opener, what));
        ASSERT_NO_FATAL_FAILURE(keys.press(key));
        // Guarded, because closing may delete the dialog; a plain pointer could not be asked about
        // afterwards.
        QPointer<QDialog> sheet = sheetWithRing();
        ASSERT_FALSE(sheet.isNull()) << what << " opened no sheet holding the keyboard, the focus: "
                                     << ringShows().message() << " in " << (keys.sheet() ? "a sheet" : "the window");
        // What runs here must leave the sheet open with the keyboard in it, since the Escape below
        // goes to whichever window has the focus.
        if (inside) {
            ASSERT_NO_FATAL_FAILURE(inside(sheet));
            EXPECT_TRUE(ringShows()) << "in the sheet of " << what;
        }
        ASSERT_NO_FATAL_FAILURE(keys.press(Qt::Key_Escape));
        // A sheet may be deleted or just hidden when it closes; either one counts.
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isNull() || !sheet->isVisible(); }, 15'000))
            << testing::visibleTexts(sheet).join(u" | "_s).toStdString();
        // With the sheet gone the window must be active again, or it would have no focus widget to
        // compare and no later key would reach it.
        ASSERT_TRUE(testing::activateWindow(&window));
        // Back on the opener, or on the same control of a page rebuilt meanwhile.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            // Asks the same predicate that found the opener. With "currentNode", for example, any
            // focused control of that name passes, even if the widget pressed earlier has been
            // replaced.
            const QWidget* focused = QApplication::focusWidget();
            return focused != nullptr && opener(focused) && FocusVisibility::shows(*focused);
        }, 15'000)) << "the focus went back to " << what << ", not " << ringShows().message();
    };

    // The steps build on each other: the reset supplies the e-mail for the sign-in, the sign-in
    // supplies the session for nodes, orders and tickets, and several steps rely on the page the
    // previous one ended on. Put a new step where its starting state is already reached.
    const std::vector<Step> steps = {
        {"the account page by its key",
         [&] {
             // The page is opened by its shortcut from wherever the focus starts.
             ASSERT_NO_FATAL_FAILURE(keys.press(Qt::Key_5, Qt::ControlModifier));
             ASSERT_TRUE(QTest::qWaitFor([&] {
                 // The account screen may be a child of the page or the page itself, so both are
                 // tried. The guarded pointer set here serves all the account steps.
                 account = window.currentPageWidget() ? window.currentPageWidget()->findChild<AccountScreen*>() : nullptr;
                 if (account == nullptr) account = qobject_cast<AccountScreen*>(window.currentPageWidget());
                 return account != nullptr && account->isVisible();
             }));
             // Weaker than expectPageFocused: any control of the page will do here, because the
             // following steps tab to their own targets.
             EXPECT_TRUE(window.currentPageWidget()->isAncestorOf(QApplication::focusWidget()))
                 << "the page's first control holds the focus";
         }},
        {"the registration form by Return on its link, at its first field",
         [&] { linkOpensForm(l(u"立即注册"_s), AccountScreenModel::Mode::registration); }},
        {"back to the sign-in by Return, at its first field",
         [&] { linkOpensForm(l(u"返回登录"_s), AccountScreenModel::Mode::signIn); }},
        {"forgot password by Return, at the reset's first field",
         [&] { linkOpensForm(l(u"忘记密码？"_s), AccountScreenModel::Mode::reset); }},
        {"the e-mail",
         [&] {
             // Reached by Tab even if the focus already stands there; tabTo then returns without
             // pressing anything.
             ASSERT_NO_FATAL_FAILURE(keys.tabToWidget(field(AccountScreen::Field::email), "the e-mail"));
             // Typed once only: the sign-in after the reset uses the address kept in the form.
             ASSERT_NO_FATAL_FAILURE(keys.type(testing::kEmail));
         }},
        {"send the code by Return on its button",
         [&] {
             // Found by its pointer and then checked by name, so a button with an untranslated
             // name fails here in its own right.
             ASSERT_NO_FATAL_FAILURE(keys.tabToWidget(account->sendCodeButton(), "send code"));
             ASSERT_EQ(account->sendCodeButton()->accessibleName(), l(u"发送验证码"_s));
             ASSERT_NO_FATAL_FAILURE(keys.press(Qt::Key_Return));
             // Idle alone also describes a form that has not started a request. The feedback shows
             // that the answer has come in.
             ASSERT_TRUE(QTest::qWaitFor([&] { return idle() && account->model().state().feedback.has_value(); }, 15'000));
             EXPECT_EQ(account->messageText(), l(u"验证码已发送，请查收邮件。"_s));
             // The code is typed next, where the focus already is.
             EXPECT_EQ(QApplication::focusWidget(), field(AccountScreen::Field::code));
         }},
        {"the code",
         [&] {
             // No Tab comes first: the digits go where the previous step left the focus. Had it
             // been elsewhere, the code field would not hold this text.
             ASSERT_NO_FATAL_FAILURE(keys.type(u"123456"_s));
             EXPECT_EQ(field(AccountScreen::Field::code)->text(), u"123456"_s);
         }},
        {"the new password and Return",
         [&] {
             ASSERT_NO_FATAL_FAILURE(keys.tabToWidget(field(AccountScreen::Field::password), "the new password"));
             ASSERT_NO_FATAL_FAILURE(keys.type(kNewPassword));
             // Return in the password field submits the form, without a stop on its button.
             ASSERT_NO_FATAL_FAILURE(keys.press(Qt::Key_Return));
             // The mode goes back to sign-in only after the reset has succeeded, so a refused
             // reset runs into the timeout.
             ASSERT_TRUE(QTest::qWaitFor([&] { return idle() && account->model().state().mode == AccountScreenModel::Mode::signIn; },
                                         15'000));
             EXPECT_EQ(account->messageText(), l(u"密码已重置，请使用新密码登录。"_s));
             // The sign-in follows with the e-mail kept: the password is next.
             EXPECT_EQ(QApplication::focusWidget(), field(AccountScreen::Field::password));
         }},
        {"sign in with Return, the keyring declined with Escape",
         [&] {
             // Again typed without tabbing: the reset left the focus in the password field and the
             // e-mail filled in.
             ASSERT_NO_FATAL_FAILURE(keys.type(kNewPassword));
             ASSERT_NO_FATAL_FAILURE(keys.press(Qt::Key_Return));
             // The sign-in ends with the offer to save it, or the window
             // returns home at once, taking the page and its offer with it.
             ASSERT_TRUE(QTest::qWaitFor([&] { return window.session().has_value(); }, 15'000));
             // Gives null when no window is active or when the active one is not an alert, so it
             // can be polled freely.
             const auto alertUp = [] { return qobject_cast<TessivAlert*>(QApplication::activeWindow()); };
             // Either outcome ends the wait: an alert is up, or the account page has been
             // destroyed and the main window is active. Looking at only one of them would time out
             // whenever the other one happens.
             ASSERT_TRUE(QTest::qWaitFor([&] {
                 return alertUp() != nullptr || (account.isNull() && QApplication::activeWindow() == &window);
             }, 15'000));
             // Asked again after the wait, and skipped when the window went home without an alert.
             // The pointer is guarded because Escape may delete the alert.
             if (QPointer<TessivAlert> alert = alertUp()) {
                 EXPECT_TRUE(ringShows()) << "in the alert";
                 ASSERT_NO_FATAL_FAILURE(keys.press(Qt::Key_Escape));
                 ASSERT_TRUE(QTest::qWaitFor([&] { return alert.isNull() || !alert->isVisible(); }));
             }
             // The window manager's part: the window is active again.
             ASSERT_TRUE(testing::activateWindow(&window));
             // The focus settles where the window went after the sign-in.
             EXPECT_TRUE(QTest::qWaitFor([&] { return ringShows(); }, 5'000)) << "after the sign-in";
         }},
        {"the node sheet by its key, closed by Escape",
         [&] {
             // The home page takes keys once the nodes of the new session are in.
             ASSERT_TRUE(QTest::qWaitFor([&] { return FocusVisibility::firstControl(*window.currentPageWidget()); },
                                         15'000));
             // Goes home first, so that the focus widget noted next belongs to the page the sheet
             // opens over.
             ASSERT_NO_FATAL_FAILURE(keys.press(Qt::Key_1, Qt::ControlModifier));
             // Noted before the second shortcut, which moves the focus into the sheet. It may be
             // null, and then the return of the focus is not compared.
             QWidget* opener = QApplication::focusWidget();
             ASSERT_NO_FATAL_FAILURE(keys.press(Qt::Key_2, Qt::ControlModifier));
             // The window can have its sheet before that sheet is the active window; Escape must
             // not be sent until both are true.
             ASSERT_TRUE(QTest::qWaitFor([&] { return window.sheetDialog() && keys.sheet() == window.sheetDialog(); }, 15'000));
             EXPECT_TRUE(ringShows()) << "in the node sheet";
             ASSERT_NO_FATAL_FAILURE(keys.press(Qt::Key_Escape));
             ASSERT_TRUE(QTest::qWaitFor([&] { return window.sheetDialog() == nullptr; }, 15'000));
             ASSERT_TRUE(testing::activateWindow(&window));
             if (opener != nullptr) {
                 // Compares the very widget, where sheetRoundTrip accepts a rebuilt one: opening
                 // and closing the node sheet must leave the home page's control in place. The old
                 // pointer is only compared, never read.
                 EXPECT_EQ(QApplication::focusWidget(), opener);
             }
         }},
        {"the home page in reading order",
         [&] {
             // Puts the focus back on the page's first control, the start of the order read below.
             ASSERT_NO_FATAL_FAILURE(keys.press(Qt::Key_1, Qt::ControlModifier));
             pageHasTheFocus("home");
             // Top to bottom: the panel's power button and current node, the
             // quick-switch card, then the route modes under them, one stop
             // on the chosen mode.
             QStringList read;
             QWidget* page = window.currentPageWidget();
             // Reads the focused control before each Tab and stops when the focus leaves the page.
             // The limit of 12 presses ends the loop if the focus never leaves; the list would
             // then not match.
             for (int press = 0; press < 12 && page->isAncestorOf(QApplication::focusWidget()); ++press) {
                 QWidget* focused = QApplication::focusWidget();
                 EXPECT_TRUE(ringShows()) << focused->objectName().toStdString();
                 // Neighbouring stops with the same object name count once. Two quick nodes in a
                 // row, for example, leave a single "quickNode" in the list, so the expected order
                 // does not depend on how many are shown.
                 if (!read.isEmpty() && read.last() == focused->objectName()) read.removeLast();
                 read << focused->objectName();
                 ASSERT_NO_FATAL_FAILURE(keys.press(Qt::Key_Tab));
             }
             // Compares whole lists, so a missing stop, an extra one or two that have changed
             // places all fail, with the order that was read in the message.
             EXPECT_EQ(read,
                       (QStringList{u"powerButton"_s, u"currentNode"_s, u"allNodes"_s, u"quickNode"_s, u"mode-rule"_s}))
                 << read.join(u", "_s).toStdString();
         }},
        {"the nodes by Return on the current node's card",
         [&] {
             ASSERT_NO_FATAL_FAILURE(keys.press(Qt::Key_1, Qt::ControlModifier));
             sheetRoundTrip([](const QWidget* w) { return w->objectName() == u"currentNode"_s; }, "the current node",
                            Qt::Key_Return);
         }},
        {"the nodes' refresh and latency test keep the focus while they work",
         [&] {
             const auto refreshAndTest = [&](QDialog* sheet) {
                 // Both controls are looked up in the open dialog by object name, which is the
                 // same in both languages. The second one is reached by Tab from the first, where
                 // the focus must have stayed.
                 ASSERT_NO_FATAL_FAILURE(spaceKeepsTheFocus(sheet->findChild<QWidget*>(u"testLatency"_s), "test latency"));
                 ASSERT_NO_FATAL_FAILURE(spaceKeepsTheFocus(sheet->findChild<QWidget*>(u"refreshNodes"_s), "refresh"));
             };
             sheetRoundTrip(named(u"全部节点"_s, u"All Nodes"_s), "all nodes", Qt::Key_Return, refreshAndTest);
         }},
        {"the announcements",
         [&] {
             const QString name = localized(u"公告"_s, u"Announcements"_s, language);
             sheetRoundTrip([&](const QWidget* w) { return nameOf(w) == name; }, "the announcements");
         }},
        {"the store by its key",
         [&] {
             ASSERT_NO_FATAL_FAILURE(keys.press(Qt::Key_4, Qt::ControlModifier));
             // Waits for a plan button, so that the first control is judged on the loaded store
             // and not on what stands there while it loads.
             ASSERT_TRUE(QTest::qWaitFor([&] { return shownNamed(u"storeChoosePlan-"_s) != nullptr; }, 15'000));
             pageHasTheFocus("the store");
         }},
        {"the orders, the invitations and the data usage by their keys",
         [&] {
             // Ends with the store, because the steps that follow look for its plan and order
             // buttons.
             for (const Qt::Key key : {Qt::Key_9, Qt::Key_8, Qt::Key_7, Qt::Key_4}) {
                 // The difference of the key codes is the digit itself: Key_9 - Key_0 gives 9,
                 // which names the page's shortcut in a failure.
                 SCOPED_TRACE(key - Qt::Key_0);
                 ASSERT_NO_FATAL_FAILURE(keys.press(key, Qt::ControlModifier));
                 pageHasTheFocus("a page opened by its key");
             }
         }},
        {"choose a plan, closed by Escape",
         [&] {
             sheetRoundTrip([](const QWidget* w) { return w->objectName() == u"storeChoosePlan-1"_s; }, "choose plan");
         }},
        {"view the pending order, closed by Escape once it is read",
         [&] {
             sheetRoundTrip([](const QWidget* w) { return w->objectName() == u"storeViewOrder-2026121700001"_s; },
                            "view order");
         }},
        {"a plan's checkout, and the order history by Return on its button",
         [&] {
             // This sheet is left by a button that leads to another page. sheetRoundTrip does not
             // fit here, since it ends with Escape and expects the focus back on the opener.
             const auto viewOrders = [&](QDialog*) {
                 ASSERT_NO_FATAL_FAILURE(keys.tabToName(l(u"查看订单记录"_s)));
                 ASSERT_NO_FATAL_FAILURE(keys.press(Qt::Key_Return));
             };
             ASSERT_TRUE(QTest::qWaitFor([&] { return shownNamed(u"storeChoosePlan-"_s) != nullptr; }, 15'000));
             ASSERT_NO_FATAL_FAILURE(keys.tabTo([](const QWidget* w) { return w->objectName() == u"storeChoosePlan-1"_s; },
                                                "choose plan"));
             ASSERT_NO_FATAL_FAILURE(keys.press(Qt::Key_Return));
             QPointer<QDialog> sheet = sheetWithRing();
             ASSERT_FALSE(sheet.isNull()) << "Return opened no checkout";
             ASSERT_NO_FATAL_FAILURE(viewOrders(sheet));
             // No Escape is pressed: the button itself must close the checkout before the window
             // shows the orders.
             ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isNull() || !sheet->isVisible(); }, 15'000));
             ASSERT_TRUE(testing::activateWindow(&window));
             ASSERT_TRUE(QTest::qWaitFor([&] { return window.page() == Page::orders; }, 15'000));
             pageHasTheFocus("the order history");
         }},
        {"the store by Renew in the expired plan's sheet",
         [&] {
             // The window tells of an expired plan with its sheet.
             window.setOpenSheet(WorkspaceSheet::planIssue(SubscriptionPlanIssue::expired,
                                                          SubscriptionPurchaseAction::renew(1)));
             // The sheet was opened by a call and not by a key, so wait until it really is the
             // active window before tabbing in it.
             ASSERT_TRUE(QTest::qWaitFor([&] { return window.sheetDialog() && keys.sheet() == window.sheetDialog(); },
                                         15'000));
             ASSERT_NO_FATAL_FAILURE(keys.tabToName(localized(u"续费"_s, u"Renew"_s, language)));
             ASSERT_NO_FATAL_FAILURE(keys.press(Qt::Key_Return));
             ASSERT_TRUE(QTest::qWaitFor([&] { return window.sheetDialog() == nullptr; }, 15'000));
             ASSERT_TRUE(testing::activateWindow(&window));
             // The previous step ended on the order history, so reaching the store shows that
             // Renew led there.
             ASSERT_TRUE(QTest::qWaitFor([&] { return window.page() == Page::store; }, 15'000));
             pageHasTheFocus("the store to renew");
         }},
        {"another node with the arrows and Return",
         [&] {
             ASSERT_NO_FATAL_FAILURE(keys.press(Qt::Key_1, Qt::ControlModifier));
             // The three nodes come from the scripted profile. The row arithmetic below counts on
             // that number.
             ASSERT_TRUE(QTest::qWaitFor([&] { return bed.model->servers().size() == 3; }, 15'000));
             const auto chooseTheNextRow = [&](QDialog* sheet) {
                 auto* screen = sheet->findChild<ServersScreen*>();
                 ASSERT_NE(screen, nullptr);
                 QListView* list = screen->listView();
                 ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible() && list->model()->rowCount() == 3; }, 15'000));
                 ASSERT_NO_FATAL_FAILURE(keys.tabToWidget(list, "the node list"));
                 // The list starts on the chosen node's row.
                 const int start = list->currentIndex().row();
                 // Without a current row the index is -1, and there would be no neighbour to move
                 // to.
                 ASSERT_GE(start, 0);
                 // Takes the row below, or the one above when already on the last. From row 0 the
                 // next is 1, by Down; from row 2, 3 < 3 fails, so it is 1 again, by Up.
                 const int next = start + 1 < 3 ? start + 1 : start - 1;
                 const QString wanted = screen->listModel()->server(next).id;
                 // If the wanted node were selected already, the wait after Return would pass
                 // without Return doing anything. With no node selected, an empty server stands in
                 // for the comparison.
                 ASSERT_NE(bed.model->selectedServer().value_or(VPNServer{}).id, wanted);
                 ASSERT_NO_FATAL_FAILURE(keys.press(next > start ? Qt::Key_Down : Qt::Key_Up));
                 ASSERT_NO_FATAL_FAILURE(keys.press(Qt::Key_Return));
                 ASSERT_TRUE(QTest::qWaitFor([&] {
                     return bed.model->selectedServer() && bed.model->selectedServer()->id == wanted;
                 }, 15'000)) << "Return chose the marked node";
                 // The focus stays in the list, so the sheet is still open after the choice and is
                 // left to sheetRoundTrip to close with Escape.
                 EXPECT_EQ(QApplication::focusWidget(), list);
             };
             sheetRoundTrip(named(u"全部节点"_s, u"All Nodes"_s), "all nodes", Qt::Key_Space, chooseTheNextRow);
         }},
        {"an announcement with the arrows and Return",
         [&] {
             const auto openTheSecond = [&](QDialog* dialog) {
                 auto* sheet = dialog->findChild<AnnouncementsSheet*>();
                 ASSERT_NE(sheet, nullptr);
                 // The rows arrive after the sheet has opened; Down needs the second one to be
                 // there.
                 ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->rowTexts().size() == 2; }, 15'000));
                 ASSERT_NO_FATAL_FAILURE(keys.tabToWidget(sheet->list(), "the announcements list"));
                 ASSERT_NO_FATAL_FAILURE(keys.press(Qt::Key_Down));
                 ASSERT_NO_FATAL_FAILURE(keys.press(Qt::Key_Return));
                 ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->showsDetail(); }, 15'000)) << "Return opened the row";
                 // The title tells which row was opened: "Maintenance" here would mean that Down
                 // had not moved the mark.
                 EXPECT_EQ(sheet->detailTitle()->text(), u"New nodes"_s);
             };
             sheetRoundTrip(named(u"公告"_s, u"Announcements"_s), "the announcements", Qt::Key_Space, openTheSecond);
         }},
        {"the orders: continue paying and cancel the order, each closed by Escape",
         [&] {
             ASSERT_NO_FATAL_FAILURE(keys.press(Qt::Key_9, Qt::ControlModifier));
             // Wrapped, unlike a call that ends its step: the second round trip must not start
             // from wherever a failed first one stopped.
             ASSERT_NO_FATAL_FAILURE(sheetRoundTrip(named(u"继续支付"_s, u"Continue to Payment"_s), "continue paying"));
             ASSERT_NO_FATAL_FAILURE(sheetRoundTrip(named(u"取消订单"_s, u"Cancel Order"_s), "cancel order"));
         }},
        {"the commission: transfer and withdraw, each closed by Escape",
         [&] {
             ASSERT_NO_FATAL_FAILURE(keys.press(Qt::Key_8, Qt::ControlModifier));
             ASSERT_NO_FATAL_FAILURE(sheetRoundTrip(named(u"佣金划转"_s, u"Transfer Commission"_s), "transfer"));
             // The withdrawal reads from its method down to its buttons.
             const auto readsInOrder = [&](QDialog*) {
                 const QStringList expected{localized(u"收款方式"_s, u"Payment method"_s, language),
                                            localized(u"收款账号"_s, u"Payment account"_s, language),
                                            localized(u"取消"_s, u"Cancel"_s, language)};
                 // Once its methods are in, the sheet waits in the account field
                 // for what the person types; the method stands one Backtab above.
                 EXPECT_TRUE(QTest::qWaitFor([&] {
                     // The position in the expected list is 1, the account field. From there one
                     // Backtab leads to position 0, where the loop begins.
                     return QApplication::focusWidget() && nameOf(QApplication::focusWidget()) == expected[1];
                 }, 15'000)) << "the withdrawal starts at " << ringShows().message();
                 ASSERT_NO_FATAL_FAILURE(keys.press(Qt::Key_Backtab));
                 for (qsizetype i = 0; i < expected.size(); ++i) {
                     // The first stop is read without a key. Positions 1 and 2 each take one Tab,
                     // so the loop goes method, account, Cancel.
                     if (i > 0) {
                         ASSERT_NO_FATAL_FAILURE(keys.press(Qt::Key_Tab));
                     }
                     const QWidget* focused = QApplication::focusWidget();
                     // nameOf reads the widget, so a lost focus has to end the check before that.
                     ASSERT_NE(focused, nullptr);
                     EXPECT_EQ(nameOf(focused), expected[i]) << "stop " << i;
                     EXPECT_TRUE(ringShows());
                 }
             };
             ASSERT_NO_FATAL_FAILURE(sheetRoundTrip(named(u"佣金提现"_s, u"Withdraw Commission"_s), "withdraw",
                                                    Qt::Key_Space, readsInOrder));
         }},
        {"support: a new ticket, and a ticket opened with Return",
         [&] {
             ASSERT_NO_FATAL_FAILURE(keys.press(Qt::Key_6, Qt::ControlModifier));
             ASSERT_NO_FATAL_FAILURE(sheetRoundTrip(named(u"提交工单"_s, u"Submit a Ticket"_s), "submit a ticket"));
             // Matched by type and not by name, so the first ticket row that Tab reaches will do.
             const auto isTicketRow = [](const QWidget* w) { return qobject_cast<const SupportTicketRow*>(w) != nullptr; };
             ASSERT_TRUE(QTest::qWaitFor([&] {
                 auto* support = qobject_cast<SupportScreen*>(window.currentPageWidget());
                 return support != nullptr && !support->historyCard()->rows().isEmpty();
             }, 15'000));
             const auto conversation = [&](QDialog* sheet) {
                 // The dialog itself is the conversation, so it is cast, where the node and
                 // announcement steps search for a child of their dialog.
                 auto* detail = qobject_cast<SupportTicketDetailSheet*>(sheet);
                 ASSERT_NE(detail, nullptr) << "the ticket's conversation";
                 EXPECT_EQ(detail->subjectLabel()->text(), u"Slow nodes"_s);
             };
             ASSERT_NO_FATAL_FAILURE(sheetRoundTrip(isTicketRow, "a ticket row", Qt::Key_Return, conversation));
             // Asked for again after the round trip, since the page may have been rebuilt while
             // the conversation was open.
             auto* support = qobject_cast<SupportScreen*>(window.currentPageWidget());
             ASSERT_NE(support, nullptr);
             ASSERT_NO_FATAL_FAILURE(spaceKeepsTheFocus(support->historyCard()->refreshButton(), "the tickets' refresh"));
         }},
    };
    // The ring is checked after every step, once pending work has settled. That check does not
    // stop the run, but a fatal failure does, because the next step would start from the wrong
    // state. It also catches failures in helpers that a step called without wrapping them.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        if (HasFatalFailure()) return;
        testing::settle();
        EXPECT_TRUE(ringShows());
    }
}

// The pages of a window in demo mode, opened from the keyboard: each one's
// first control holds the focus, with its ring, once the page is there.
TEST_P(WindowKeyboardOnly, DemoPagesOpenedByTheirKeysOrARowFocusTheirFirstControl) {
    const QLocale language = localeFor(GetParam());
    // With no scripted answers and sources that cannot be reached, the window opens in demo mode,
    // which the assertion below confirms.
    WindowBed bed(testing::scriptOf({}), testing::unreachableSources());
    bed.preferences->setLanguage(GetParam());
    TessivWindow& window = bed.open();
    ASSERT_TRUE(bed.ready());
    ASSERT_TRUE(window.isDemo());
    window.resize(1400, 900);
    ASSERT_TRUE(testing::activateWindow(&window));
    Keyboard keys(window);
    const auto pageHasTheFocus = [&](const char* what) { expectPageFocused(window, what); };
    struct Case {
        const char* name;
        Qt::Key key;
        Page page;
    };
    // Ends on the data usage, so that the sidebar row tried afterwards has to change the page to
    // reach the store.
    const Case cases[] = {
        {"the store", Qt::Key_4, Page::store},
        {"the orders", Qt::Key_9, Page::orders},
        {"the invitations", Qt::Key_8, Page::invite},
        {"the data usage", Qt::Key_7, Page::traffic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(keys.press(c.key, Qt::ControlModifier));
        // Read right after the press, without a wait: the shortcut changes the page at once, and
        // only the focus is given time to arrive.
        ASSERT_EQ(window.page(), c.page);
        pageHasTheFocus(c.name);
    }
    // A sidebar row pressed with Return leads into its page too.
    auto* sidebar = window.findChild<WorkspaceSidebar*>();
    ASSERT_NE(sidebar, nullptr);
    // Steps back from the page's first control; tabToWidget then goes forward from there until the
    // row has the focus.
    ASSERT_NO_FATAL_FAILURE(keys.press(Qt::Key_Tab, Qt::ShiftModifier));
    ASSERT_NO_FATAL_FAILURE(keys.tabToWidget(sidebar->row(Page::store), "the store's row"));
    ASSERT_NO_FATAL_FAILURE(keys.press(Qt::Key_Return));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.page() == Page::store; }, 15'000));
    pageHasTheFocus("the store from its row");
    // Return on a sample plan's button opens its checkout.
    const QString sample = localized(u"查看示例"_s, u"Preview"_s, language);
    // Matches the start of the name only, so text that follows the label on a plan's button does
    // not matter.
    ASSERT_NO_FATAL_FAILURE(keys.tabTo(
        [&](const QWidget* w) { return nameOf(w).startsWith(sample); }, "a sample plan"));
    ASSERT_NO_FATAL_FAILURE(keys.press(Qt::Key_Return));
    EXPECT_TRUE(QTest::qWaitFor([&] { return keys.sheet() != nullptr && ringShows(); }, 15'000))
        << "Return opened no checkout holding the keyboard";
    // Skipped when no checkout came up. That was already reported above, and an Escape would then
    // go to the main window.
    if (QPointer<QDialog> sheet = keys.sheet()) {
        ASSERT_NO_FATAL_FAILURE(keys.press(Qt::Key_Escape));
        EXPECT_TRUE(QTest::qWaitFor([&] { return sheet.isNull() || !sheet->isVisible(); }, 15'000));
    }
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, WindowKeyboardOnly, ::testing::Values(AppLanguage::chinese, AppLanguage::english),
                         [](const ::testing::TestParamInfo<AppLanguage>& run) {
                             // Becomes the last part of each test's name. GoogleTest accepts only
                             // letters, digits and underscores there, and the names must differ
                             // between the two runs.
                             return run.param == AppLanguage::chinese ? std::string("Chinese") : std::string("English");
                         });

}  // namespace
}  // namespace tessiv
