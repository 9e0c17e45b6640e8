// The real main window used as a person uses it, offscreen against
// tessiv-test-server, with mouse and key events through the window: one
// click moves between the sign-in fields, the plan-issue sheet speaks the
// window's language, not the system's, and a run with a configuration
// source and a website that answer 404 prints no network warning.

#include "WindowBed.h"

#include "support/WindowInput.h"

#include "app/PlanIssueSheet.h"
#include "screens/account/AccountInputChrome.h"
#include "screens/account/AccountScreen.h"
#include "ui/widgets/TessivButton.h"
#include "ui/Localization.h"
#include "ui/widgets/NavigationLinkButton.h"

#include "app/WorkspaceSidebar.h"
#include "ui/widgets/FocusVisibility.h"
#include "ui/widgets/TessivAlert.h"
#include "ui/widgets/TessivPicker.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMutex>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace tessiv {
namespace {

using namespace Qt::Literals::StringLiterals;
using testing::unreachableSources;
using testing::WindowBed;

using testing::clickThroughWindow;

// The account page of a window in its workspace, at 1400 × 900.
AccountScreen* accountPage(TessivWindow& window) {
    window.resize(1400, 900);
    // Keyboard focus needs an active window, so a failed activation gives null, which callers must
    // check before using the page.
    if (!testing::activateWindow(&window)) return nullptr;
    window.setPage(Page::account);
    testing::settle();
    // findChild looks only at descendants, so the cast afterwards covers a page that is itself the
    // AccountScreen. The result is null if neither matches.
    auto* account = window.currentPageWidget()->findChild<AccountScreen*>();
    return account != nullptr ? account : qobject_cast<AccountScreen*>(window.currentPageWidget());
}

// Types where the focus is, as a keyboard does; nothing when no field has it.
void type(const QString& text) {
    QWidget* focused = QApplication::focusWidget();
    if (focused == nullptr) return;
    // Keys go to the window rather than the field, so Qt's own focus routing decides who receives
    // them. Text must stay within Latin-1, since toLatin1 turns other characters into 0.
    for (const QChar c : text) QTest::keyClick(focused->window()->windowHandle(), c.toLatin1());
}

// The system's own language, for the length of a test.
class ScopedDefaultLocale {
public:
    // m_before is default-constructed before this body runs and so holds the previous default
    // locale, which the destructor puts back. Setting the new default in an initializer ahead of
    // it would lose the old one.
    explicit ScopedDefaultLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    ~ScopedDefaultLocale() { QLocale::setDefault(m_before); }

private:
    QLocale m_before;
};

TEST(WindowMouseAndKeyboard, OneClickMovesBetweenTheSignInFields) {
    WindowBed bed(testing::scriptOf({}));
    ASSERT_EQ(bed.fixture.failure(), QString());
    TessivWindow& window = bed.open();
    ASSERT_TRUE(bed.ready());
    // The sign-in fields are needed, so the window must have started without a session.
    ASSERT_FALSE(window.session().has_value());
    AccountScreen* account = accountPage(window);
    ASSERT_NE(account, nullptr);
    QLineEdit* email = account->field(AccountScreen::Field::email);
    QLineEdit* password = account->field(AccountScreen::Field::password);
    ASSERT_TRUE(email->isVisible() && password->isVisible());

    clickThroughWindow(email);
    // type does nothing without a focused widget, so the focus is asserted before any text is
    // sent.
    ASSERT_EQ(QApplication::focusWidget(), email);
    type(u"rider@example.com"_s);
    clickThroughWindow(password);
    EXPECT_EQ(QApplication::focusWidget(), password) << "one click focuses the field";
    type(u"secret-123"_s);
    // The e-mail text is read after the password was typed, which shows that no key leaked into
    // the field that lost the focus.
    EXPECT_EQ(email->text(), u"rider@example.com"_s);
    EXPECT_EQ(password->text(), u"secret-123"_s);
    // The frames follow: the password's is marked, the e-mail's not.
    EXPECT_TRUE(account->chrome(AccountScreen::Field::password)->isFocused());
    EXPECT_FALSE(account->chrome(AccountScreen::Field::email)->isFocused());

    // And back, with one click again.
    clickThroughWindow(email);
    EXPECT_EQ(QApplication::focusWidget(), email);
    EXPECT_TRUE(account->chrome(AccountScreen::Field::email)->isFocused());
    EXPECT_FALSE(account->chrome(AccountScreen::Field::password)->isFocused());
}

TEST(WindowMouseAndKeyboard, AnExpiredPlanIsToldInTheWindowsLanguageAndFollowsALanguageSwitch) {
    // The system speaks Chinese; the person chose English.
    const ScopedDefaultLocale system(QLocale(QLocale::Chinese, QLocale::China));
    // Read as Unix seconds, 1700000000 lies in the past, so the stored session meets a plan that
    // has run out.
    WindowBed bed(testing::scriptOf({testing::rule(
        "user/getSubscribe",
        R"({"token":"ticket-1","plan_id":5,"plan":{"name":"Pro","renew":1},"expired_at":1700000000,)"
        R"("u":1,"d":2,"transfer_enable":1073741824})")}));
    ASSERT_EQ(bed.fixture.failure(), QString());
    // Session and language are both set before the window opens, so it starts signed in and in
    // English while the default locale is Chinese.
    bed.storeSession();
    bed.preferences->setLanguage(AppLanguage::english);
    TessivWindow& window = bed.open();
    ASSERT_TRUE(bed.ready());
    ASSERT_TRUE(window.session().has_value());

    PlanIssueSheet* sheet = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // The dialog may not exist yet, so every poll looks it up again and resets the pointer to
        // null when it is missing.
        sheet = window.sheetDialog() ? window.sheetDialog()->findChild<PlanIssueSheet*>() : nullptr;
        return sheet != nullptr && sheet->isVisible();
    }, 30'000));
    // Becomes null if the sheet is deleted. The raw pointer is used in the loop below only after
    // this one has been checked, so a sheet rebuilt on a language switch stops the test instead of
    // leaving a dangling pointer in use.
    QPointer<PlanIssueSheet> shown = sheet;
    ASSERT_EQ(sheet->issue(), SubscriptionPlanIssue::expired);
    struct Case {
        const char* language;
        AppLanguage choice;
        QString title, close;
    };
    // English comes twice, so the switch is tested in both directions; the first row only confirms
    // the language already chosen.
    const Case cases[] = {
        {"English", AppLanguage::english, u"Your plan has expired"_s, u"Close"_s},
        {"Chinese", AppLanguage::chinese, u"套餐已到期"_s, u"关闭"_s},
        {"English again", AppLanguage::english, u"Your plan has expired"_s, u"Close"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        bed.preferences->setLanguage(c.choice);
        testing::settle();
        ASSERT_FALSE(shown.isNull()) << "the open sheet follows the language in place";
        const QLocale language = localeFor(c.choice);
        // The literal pins the wording itself, and the comparison with title() that follows pins
        // that the sheet uses the chosen language's locale rather than the default one.
        EXPECT_EQ(sheet->titleLabel()->text(), c.title);
        EXPECT_EQ(sheet->titleLabel()->text(), title(SubscriptionPlanIssue::expired, language));
        EXPECT_EQ(sheet->detailLabel()->text(), detail(SubscriptionPlanIssue::expired, sheet->action(), language));
        EXPECT_EQ(sheet->closeButton()->text(), c.close);
        EXPECT_EQ(sheet->actionButton()->text(), sheet->action().title(language));
    }
}

TEST(WindowMouseAndKeyboard, AStorePeriodChoiceLeavesTheFocusOnThePickerAndNoRowMarked) {
    // Demo mode: the only source cannot be reached.
    WindowBed bed(testing::scriptOf({}), unreachableSources());
    TessivWindow& window = bed.open();
    ASSERT_TRUE(bed.ready());
    window.resize(1400, 900);
    ASSERT_TRUE(testing::activateWindow(&window));
    auto* sidebar = window.findChild<WorkspaceSidebar*>();
    ASSERT_NE(sidebar, nullptr);
    // Going through the sidebar row puts a real click on it, which matters because the rows are
    // later checked for a focus mark.
    clickThroughWindow(sidebar->row(Page::store));
    testing::settle();
    // The shown one: a rebuilt page's old content lingers until it is deleted.
    const auto picker = [&window]() -> TessivPicker* {
        // Looked up anew on every call, because choosing a period rebuilds the page and a kept
        // pointer would refer to the old picker. Null while no picker is shown.
        for (TessivPicker* shown : window.currentPageWidget()->findChildren<TessivPicker*>(u"storePeriodPicker"_s))
            if (shown->isVisible()) return shown;
        return nullptr;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker() != nullptr && picker()->isVisible(); }, 10'000));
    struct Case {
        const char* name;
        bool byKeyboard;
    };
    for (const Case c : {Case{"mouse", false}, Case{"keyboard", true}}) {
        SCOPED_TRACE(c.name);
        const int before = picker()->currentIndex();
        // Takes the next entry and wraps at the end: with 3 entries, index 0 leads to 1 and index
        // 2 to 0. The keyboard run starts from the entry the mouse run chose.
        const int wanted = (before + 1) % picker()->count();
        if (c.byKeyboard) {
            // The Tab reason makes this count as keyboard focus, which the visible mark depends
            // on; Space then opens the list.
            picker()->setFocus(Qt::TabFocusReason);
            QTest::keyClick(window.windowHandle(), Qt::Key_Space);
        } else {
            clickThroughWindow(picker());
        }
        // The list is a window of its own, so later events go to its handle and must wait until it
        // is exposed.
        auto* list = qobject_cast<TessivPickerList*>(picker()->popup());
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list));
        if (c.byKeyboard) {
            for (int i = before; i != wanted; i = (i + 1) % picker()->count())
                QTest::keyClick(list->windowHandle(), wanted > before ? Qt::Key_Down : Qt::Key_Up);
            QTest::keyClick(list->windowHandle(), Qt::Key_Return);
        } else {
            QTest::mouseMove(list->windowHandle(), list->rowRect(wanted).center());
            QTest::mouseClick(list->windowHandle(), Qt::LeftButton, {}, list->rowRect(wanted).center());
        }
        // Waits for the new index and for the popup to close, and tolerates a moment without a
        // visible picker during the rebuild.
        ASSERT_TRUE(QTest::qWaitFor([&] { return picker() && picker()->currentIndex() == wanted && !picker()->popup(); }));
        ASSERT_TRUE(testing::activateWindow(&window));
        testing::settle();
        // The rebuilt page's picker holds the focus, marked only for the keyboard.
        EXPECT_EQ(QApplication::focusWidget(), picker());
        // Both runs leave the focus on the picker; only the run made by keyboard may show it.
        EXPECT_EQ(FocusVisibility::shows(*picker()), c.byKeyboard);
        for (const Page page : kAllPages) {
            // A page without a sidebar row gives null here and is skipped.
            if (NavigationLinkButton* row = sidebar->row(page)) {
                EXPECT_FALSE(FocusVisibility::shows(*row)) << rawValue(page).toStdString();
            }
        }
    }
}

TEST(WindowMouseAndKeyboard, AClickBesideAnOpenSheetLeavesItTheKeyboard) {
    // Demo mode: the only source cannot be reached.
    WindowBed bed(testing::scriptOf({}), unreachableSources());
    TessivWindow& window = bed.open();
    ASSERT_TRUE(bed.ready());
    window.resize(1400, 900);
    ASSERT_TRUE(testing::activateWindow(&window));
    window.setPage(Page::overview);
    // Ctrl+2 is sent to the window as a shortcut, and the wait below expects a sheet from it.
    QTest::keyClick(window.windowHandle(), Qt::Key_2, Qt::ControlModifier);
    // Closing may delete the sheet, so the final check accepts either a null pointer or a hidden
    // dialog.
    QPointer<QDialog> sheet;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        sheet = window.sheetDialog();
        // The sheet must be the active window before the click, otherwise getting the keyboard
        // back afterwards would prove nothing.
        return sheet && QApplication::activeWindow() == sheet;
    }, 10'000));
    // One click on the dimmed window beside the sheet, which a window
    // manager answers by activating the window.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(40, window.height() - 40));
    // The activation a window manager would make is issued by the test itself, so that the sheet
    // has something to answer.
    ASSERT_TRUE(testing::activateAsWindowManager(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == sheet->windowHandle(); }, 10'000))
        << "the sheet took the keyboard back";
    EXPECT_TRUE(sheet->isAncestorOf(QApplication::focusWidget()));
    // Escape goes to whichever window has the focus, not to the sheet by name, so closing also
    // confirms where the keyboard is.
    QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return sheet.isNull() || !sheet->isVisible(); }, 10'000)) << "Escape closed it";
}

// The messages Qt and the program print while it lives.
class PrintedMessages {
public:
    PrintedMessages() {
        {
            // The list is static and outlives an instance, so messages left by an earlier one are
            // cleared before recording starts. Only one instance may live at a time, since all
            // share the list and the forwarding handler.
            const QMutexLocker lock(&s_mutex);
            s_printed.clear();
        }
        m_previous = qInstallMessageHandler(&PrintedMessages::record);
        s_previous = m_previous;
    }
    ~PrintedMessages() { qInstallMessageHandler(m_previous); }
    QStringList containing(const QString& part) const {
        const QMutexLocker lock(&s_mutex);
        // Matches part anywhere in a message, with case respected, and returns a separate list, so
        // the lock is not needed once this returns.
        return s_printed.filter(part);
    }

private:
    // Network replies may report from their own threads.
    static void record(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        {
            // The lock covers only the append and is released before forwarding: QMutex is not
            // recursive, and a previous handler that prints through Qt would come back here and
            // block on it.
            const QMutexLocker lock(&s_mutex);
            s_printed << message;
        }
        if (s_previous) s_previous(type, context, message);
    }
    static inline QMutex s_mutex;
    static inline QStringList s_printed;
    // Qt takes a plain function as handler, without an object, so what record needs is static.
    // m_previous keeps the same handler per instance for the destructor to restore.
    static inline QtMessageHandler s_previous = nullptr;
    QtMessageHandler m_previous;
};

TEST(WindowMouseAndKeyboard, ANotFoundSourceASignInAndTheWebsiteRowWarnOfNothing) {
    // Declared ahead of the bed so that it is destroyed after it and hears everything from startup
    // to teardown.
    const PrintedMessages printed;
    // Here expired_at lies far in the future as Unix seconds, so the expired-plan sheet has no
    // cause to open over the window.
    QByteArray script = testing::scriptOf({
        testing::rule("user/getSubscribe",
                      R"({"token":"ticket-1","plan_id":5,"plan":{"name":"Pro"},"expired_at":4102444800,)"
                      R"("u":0,"d":0,"transfer_enable":107374182400})"),
        R"({"path":"passport/auth/login","method":"POST","data":{"auth_data":"token-1"}})",
        R"({"path":"passport/auth/getQuickLoginUrl","method":"POST",)"
        R"("data":"https://127.0.0.1/#/login?verify=proof_ABCDEFGHIJ-0123"})"});
    // The website answers the hand-off with 404.
    script.chop(1);
    // The script ends with the brace that closes its outer object. With that brace chopped off,
    // the website member can be appended, and the last brace of this text closes the object again.
    script += R"(,"website":{"rules":[{"status":404,"body":"{}"}]}})";
    WindowBed bed(script);
    ASSERT_EQ(bed.fixture.failure(), QString());
    // A first source that answers 404, then the one that serves.
    QUrl missing = bed.fixture.sourceURLs().constFirst();
    // Only the path changes, so the request still reaches the running test server and gets an HTTP
    // 404 rather than a failed connection.
    missing.setPath(u"/missing.json"_s);
    bed.setSources(QList<QUrl>{missing} + bed.fixture.sourceURLs());
    TessivWindow& window = bed.open();
    ASSERT_TRUE(bed.ready());
    ASSERT_FALSE(window.session().has_value()) << "the configuration came from the second source";

    // Signs in through the form, as a person does, and declines to save.
    AccountScreen* account = accountPage(window);
    ASSERT_NE(account, nullptr);
    clickThroughWindow(account->field(AccountScreen::Field::email));
    type(testing::kEmail);
    clickThroughWindow(account->field(AccountScreen::Field::password));
    type(u"secret-123"_s);
    clickThroughWindow(account->submitButton());
    // Signing in may first ask whether to save, so either the alert or the session ends this wait;
    // the session itself is awaited after the alert is declined.
    ASSERT_TRUE(QTest::qWaitFor([&] { return account->saveAlert() != nullptr || window.session().has_value(); }, 30'000));
    // The alert may be deleted once rejected, so the pointer is a guarded one and a null counts as
    // closed.
    if (QPointer<TessivAlert> alert = account->saveAlert()) {
        alert->reject();
        ASSERT_TRUE(QTest::qWaitFor([&] { return alert.isNull() || !alert->isVisible(); }));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.session().has_value(); }, 30'000));
    ASSERT_TRUE(testing::activateWindow(&window));

    // The website row: the hand-off's 404 ends in the plain website.
    auto* sidebar = window.findChild<WorkspaceSidebar*>();
    ASSERT_NE(sidebar, nullptr);
    // A click on a hidden or disabled row would be lost, so the row must be ready first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sidebar->websiteRow() && sidebar->websiteRow()->isVisible() &&
                                             sidebar->websiteRow()->isEnabled(); }, 30'000));
    // Remembers how many banners sign-in has already produced, so that only those added after the
    // click are searched.
    const qsizetype bannersBefore = bed.banners.size();
    clickThroughWindow(sidebar->websiteRow());
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // The banner says that automatic sign-in is unavailable and asks the person to sign in on
        // the website. The row being enabled again is awaited too, so the hand-off is over before
        // the window goes.
        return bed.banners.mid(bannersBefore).contains(u"暂时无法自动登录，请在网站登录。"_s) &&
               sidebar->websiteRow()->isEnabled();
    }, 30'000)) << bed.banners.join(u" | "_s).toStdString();

    // The quit: the window and its objects go.
    bed.window.reset();
    testing::settle();
    EXPECT_EQ(printed.containing(u"QNetworkReply"_s), QStringList());
    EXPECT_EQ(printed.containing(u"TLS backend"_s), QStringList());
}

}  // namespace
}  // namespace tessiv
