// Every sheet and alert the real window opens, offscreen against
// tessiv-test-server, pressed from the keyboard alone: Return right after
// opening gives the sheet's default answer, and Return on any button or
// link reached with Tab presses exactly that control and nothing else (no
// neighbour's press, so no panel call, keyring write or page of its own).

#include "PageSheets.h"
#include "ProbeServer.h"
#include "WindowBed.h"
#include "WindowKeyboard.h"

#include "support/WindowInput.h"

#include "app/WindowUpdates.h"
#include "screens/account/AccountScreen.h"
#include "screens/invite/InviteFriendsScreen.h"
#include "screens/store/OrderHistoryScreen.h"
#include "screens/store/StoreScreen.h"
#include "screens/support/SupportScreen.h"
#include "screens/support/SupportSheet.h"
#include "screens/support/SupportTicketDetailSheet.h"
#include "ui/widgets/TessivAlert.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace tessiv {
namespace {

using namespace Qt::Literals::StringLiterals;
using testing::Keyboard;
using testing::nameOf;
using testing::WindowBed;

constexpr int kWait = 15'000;

// Addresses the window would hand to a browser, kept here instead.
class Browser final : public QObject {
    Q_OBJECT

public:
    Browser() {
        for (const char* scheme : {"http", "https", "file"}) QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    ~Browser() override {
        for (const char* scheme : {"http", "https", "file"}) QDesktopServices::unsetUrlHandler(scheme);
    }

public Q_SLOTS:
    void open(const QUrl& url) { opened << url; }

public:
    QList<QUrl> opened;
};

// Every press of a button or link of the application while it lives, by
// the control's name.
class PressLog {
public:
    PressLog() {
        for (QWidget* widget : QApplication::allWidgets()) {
            auto* button = qobject_cast<QAbstractButton*>(widget);
            if (button == nullptr) continue;
            m_connections << QObject::connect(button, &QAbstractButton::clicked,
                                              [this, name = nameOf(button)] { pressed << name; });
        }
    }
    ~PressLog() {
        for (const QMetaObject::Connection& connection : std::as_const(m_connections)) QObject::disconnect(connection);
    }
    PressLog(const PressLog&) = delete;
    PressLog& operator=(const PressLog&) = delete;

    QStringList pressed;

private:
    QList<QMetaObject::Connection> m_connections;
};

QByteArray sheetsScript() {
    return testing::accountPagesScript(testing::planRules() + QList<QByteArray>{testing::noticesRule(
        R"([{"id":1,"title":"Maintenance","content":"Tonight","created_at":1767571200}])", 1)});
}

// The dialog over the window that holds the keyboard, or null.
QDialog* activeDialog(const TessivWindow& window) {
    QWidget* active = QApplication::activeWindow();
    return active != &window ? qobject_cast<QDialog*>(active) : nullptr;
}

// The dialog that `act` brings up over the window, once it holds the
// keyboard with the focus inside it; null when none does.
QDialog* dialogAfter(TessivWindow& window, const std::function<void()>& act) {
    act();
    QDialog* shown = nullptr;
    (void)QTest::qWaitFor([&] {
        shown = activeDialog(window);
        return shown != nullptr && shown->isVisible() && shown->isAncestorOf(QApplication::focusWidget());
    }, kWait);
    return shown != nullptr && shown->isAncestorOf(QApplication::focusWidget()) ? shown : nullptr;
}

// Clicks the shown, enabled button named `name` on the current page.
void pressOnPage(TessivWindow& window, const QString& name) {
    QAbstractButton* button = testing::firstOf<QAbstractButton>(window.currentPageWidget(), [&](const QAbstractButton* b) {
        return b->isVisible() && b->isEnabled() && nameOf(b) == name;
    });
    if (button != nullptr) button->click();
}

// Shows `page`, once its control `name` is there.
void showPage(TessivWindow& window, Page page, const QString& name) {
    window.setPage(page);
    testing::settle();
    testing::firstOf<QAbstractButton>(window.currentPageWidget(), [&](const QAbstractButton* b) {
        return b->isVisible() && b->isEnabled() && nameOf(b) == name;
    });
}

// Closes every dialog over the window, topmost first, and gives the window
// the keyboard back.
void closeDialogs(TessivWindow& window) {
    window.setOpenSheet(std::nullopt);
    (void)QTest::qWaitFor([&] {
        QDialog* top = activeDialog(window);
        if (top == nullptr) {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QDialog*>(widget); dialog != nullptr && dialog->isVisible()) top = dialog;
        }
        if (top == nullptr) return true;
        top->reject();
        testing::settle();
        return false;
    }, kWait);
    testing::settle();
    EXPECT_TRUE(testing::activateWindow(&window));
}

// The buttons and links of `dialog` that Tab can reach: shown, enabled.
QStringList controlsOf(const QDialog* dialog) {
    QStringList names;
    for (const QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
        if (!button->isVisible() || !button->isEnabled() || !(button->focusPolicy() & Qt::TabFocus)) continue;
        if (!names.contains(nameOf(button))) names << nameOf(button);
    }
    return names;
}

struct SheetCase {
    const char* name;
    // Brings the sheet up over the window; null when it did not come.
    std::function<QDialog*(TessivWindow&, WindowBed&)> open;
    // The control the sheet opens on: its default answer, which Return at
    // once presses; or the field of a form, where Return presses nothing.
    QString opensOn;
    // A control shown only once the sheet has loaded it.
    QString loaded;
};

// The window's own sheets, signed in.
std::vector<SheetCase> signedInCases() {
    const auto pageSheet = [](const char* name) {
        return [name](TessivWindow& window, WindowBed&) -> QDialog* {
            for (const testing::PageSheet& sheet : testing::signedInPageSheets()) {
                if (QString::fromUtf8(sheet.name) != QString::fromUtf8(name)) continue;
                window.setPage(sheet.page);
                testing::settle();
                QPointer<QDialog> opened = sheet.open(window);
                const bool holds = QTest::qWaitFor([&] {
                    return opened && activeDialog(window) == opened && opened->isAncestorOf(QApplication::focusWidget());
                }, kWait);
                return holds ? opened.data() : nullptr;
            }
            return nullptr;
        };
    };
    const auto workspaceSheet = [](WorkspaceSheet sheet) {
        return [sheet](TessivWindow& window, WindowBed&) -> QDialog* {
            return dialogAfter(window, [&] { window.setOpenSheet(sheet); });
        };
    };
    return {
        {"order details", pageSheet("a pending order's payment"), u"继续支付"_s, u"继续支付"_s},
        {"the order-cancel confirmation",
         [](TessivWindow& window, WindowBed&) -> QDialog* {
             showPage(window, Page::orders, u"取消订单"_s);
             return dialogAfter(window, [&] { pressOnPage(window, u"取消订单"_s); });
         },
         u"保留订单"_s, {}},
        {"a plan's checkout, to renew",
         [](TessivWindow& window, WindowBed&) -> QDialog* {
             window.setPage(Page::store);
             testing::settle();
             return dialogAfter(window, [&] {
                 auto* button = testing::firstOf<QAbstractButton>(window.currentPageWidget(), [](const QAbstractButton* b) {
                     return b->isVisible() && b->isEnabled() && b->objectName() == u"storeChoosePlan-1"_s;
                 });
                 if (button != nullptr) button->click();
             });
         },
         u"查看订单记录"_s, {}},
        {"the plan issue",
         workspaceSheet(WorkspaceSheet::planIssue(SubscriptionPlanIssue::expired, SubscriptionPurchaseAction::renew(1))),
         u"续费"_s, {}},
        {"a commission withdrawal", pageSheet("a commission withdrawal"), u"收款账号"_s, u"取消"_s},
        {"a commission transfer",
         [](TessivWindow& window, WindowBed&) -> QDialog* {
             showPage(window, Page::invite, u"佣金划转"_s);
             return dialogAfter(window, [&] { pressOnPage(window, u"佣金划转"_s); });
         },
         u"划转金额"_s, u"取消"_s},
        {"a new ticket", pageSheet("a new ticket"), u"标题"_s, {}},
        {"the chat",
         [](TessivWindow& window, WindowBed& bed) -> QDialog* {
             window.setPage(Page::support);
             testing::settle();
             auto* support = qobject_cast<SupportScreen*>(window.currentPageWidget());
             if (support == nullptr) return nullptr;
             // The test server's chat page; the sandboxed engine trusts no test CA, so
             // the failed card shows when the engine starts at all.
             const QUrl chat(u"https://127.0.0.1:%1/chat/embed/?website=keys"_s.arg(bed.fixture.port()));
             return dialogAfter(window, [&] { support->setActiveSheet(SupportSheet::chat(chat)); });
         },
         // It marks no default answer: it opens on its first control.
         u"浏览器打开"_s, u"重试"_s},
        {"a ticket's conversation", pageSheet("a ticket's conversation"), u"刷新"_s, u"关闭工单"_s},
        {"a ticket's close confirmation", pageSheet("a ticket's close confirmation"), u"取消"_s, {}},
        {"the announcements", workspaceSheet(WorkspaceSheet::announcements()), u"关闭"_s, {}},
        {"the nodes", workspaceSheet(WorkspaceSheet::nodes()), u"关闭"_s, {}},
        {"the quit without restoring",
         [](TessivWindow& window, WindowBed& bed) -> QDialog* {
             bed.delegate.registerMainWindow(&window);
             return dialogAfter(window, [&] {
                 [](TessivAppDelegate& delegate) -> QCoro::Task<void> {
                     co_await delegate.confirmQuitWithPendingRestore();
                 }(bed.delegate);
             });
         },
         u"返回恢复"_s, {}},
    };
}

// Opens `c` afresh, and waits until it shows what it loads and holds the
// keyboard; null when it did not.
QDialog* openAfresh(const SheetCase& c, TessivWindow& window, WindowBed& bed) {
    closeDialogs(window);
    QPointer<QDialog> dialog = c.open(window, bed);
    if (dialog.isNull()) return nullptr;
    if (!c.loaded.isEmpty()) {
        (void)QTest::qWaitFor([&] { return dialog.isNull() || controlsOf(dialog).contains(c.loaded); }, kWait);
    }
    testing::settle();
    return dialog;
}

// Return on every control reached with Tab, each in the sheet opened
// afresh; then Return right after opening. The default answer is pressed
// last: its work (a payment page opened) may change what the sheet offers.
void pressEveryControl(const SheetCase& c, TessivWindow& window, WindowBed& bed) {
    SCOPED_TRACE(c.name);
    Keyboard keys(window);
    QPointer<QDialog> dialog = openAfresh(c, window, bed);
    ASSERT_FALSE(dialog.isNull()) << "the sheet did not open";
    const QStringList controls = controlsOf(dialog);
    ASSERT_FALSE(controls.isEmpty());
    if (!c.loaded.isEmpty()) {
        ASSERT_TRUE(controls.contains(c.loaded)) << controls.join(u", "_s).toStdString();
    }
    for (const QString& control : controls) {
        if (control == c.opensOn) continue;
        SCOPED_TRACE(control.toStdString());
        dialog = openAfresh(c, window, bed);
        ASSERT_FALSE(dialog.isNull()) << "the sheet did not open again";
        ASSERT_NO_FATAL_FAILURE(keys.tabTo(
            [&](const QWidget* w) { return dialog->isAncestorOf(w) && nameOf(w) == control; }, qPrintable(control)));
        EXPECT_TRUE(testing::ringShows());
        PressLog log;
        ASSERT_NO_FATAL_FAILURE(keys.press(Qt::Key_Return));
        testing::settle();
        EXPECT_EQ(log.pressed, QStringList{control});
    }
    SCOPED_TRACE("Return at once");
    dialog = openAfresh(c, window, bed);
    ASSERT_FALSE(dialog.isNull()) << "the sheet did not open again";
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return QApplication::focusWidget() != nullptr && nameOf(QApplication::focusWidget()) == c.opensOn;
    }, kWait)) << "opens on " << (QApplication::focusWidget() ? nameOf(QApplication::focusWidget()).toStdString() : "nothing");
    const bool answer = qobject_cast<QAbstractButton*>(QApplication::focusWidget()) != nullptr;
    PressLog log;
    ASSERT_NO_FATAL_FAILURE(keys.press(Qt::Key_Return));
    testing::settle();
    EXPECT_EQ(log.pressed, answer ? QStringList{c.opensOn} : QStringList());
    closeDialogs(window);
}

// The offer to keep a sign-in typed on the account page, signed out first.
SheetCase keyringOffer() {
    return {
        "the keyring offer",
        [](TessivWindow& window, WindowBed&) -> QDialog* {
            if (window.session()) {
                window.setPage(Page::account);
                testing::settle();
                pressOnPage(window, u"退出登录"_s);
                (void)QTest::qWaitFor([&] { return !window.session().has_value(); }, kWait);
            }
            window.setPage(Page::account);
            testing::settle();
            auto* account = qobject_cast<AccountScreen*>(window.currentPageWidget());
            if (account == nullptr) account = window.currentPageWidget()->findChild<AccountScreen*>();
            if (account == nullptr) return nullptr;
            return dialogAfter(window, [&] {
                QTest::keyClicks(account->field(AccountScreen::Field::email), testing::kEmail);
                QTest::keyClicks(account->field(AccountScreen::Field::password), u"secret-1"_s);
                account->submitButton()->click();
            });
        },
        u"保存到钥匙环"_s, {}};
}

TEST(WindowSheetKeys, ReturnPressesTheFocusedControlInEverySheetAndOpensOnTheDefaultAnswer) {
    Browser browser;
    WindowBed bed(sheetsScript());
    TessivWindow* opened = testing::openSignedIn(bed);
    ASSERT_NE(opened, nullptr);
    TessivWindow& window = *opened;
    for (const SheetCase& c : signedInCases()) {
        pressEveryControl(c, window, bed);
        if (HasFatalFailure()) return;
    }
}

// The update sheet with the result of a release check run while connected.
SheetCase updateSheet() {
    return {"the update sheet",
            [](TessivWindow& window, WindowBed&) -> QDialog* {
                return dialogAfter(window, [&] { window.updates().requestUpdateCheck(); });
            },
            u"关闭"_s, u"重试"_s};
}

TEST(WindowSheetKeys, ReturnPressesTheFocusedControlOfTheUpdateSheet) {
    Browser browser;
    // A node on loopback and a probe answering 204, so that a connection
    // comes up and a release check can run.
    testing::NodeListener node;
    testing::ProbeServer probe;
    WindowBed bed(testing::scriptOf(
        {testing::profileRule(testing::loopbackProfile({{u"Tokyo"_s, int(node.serverPort())}}))}));
    ASSERT_EQ(bed.fixture.failure(), QString());
    bed.probeAt(QUrl(probe.url()));
    TessivWindow* opened = testing::openSignedIn(bed);
    ASSERT_NE(opened, nullptr);
    TessivWindow& window = *opened;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window.proxyProfile().has_value() && bed.model->selectedServer().has_value(); }, 30'000));
    window.connect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.connectionStart().has_value(); }, 30'000));
    pressEveryControl(updateSheet(), window, bed);
}

TEST(WindowSheetKeys, ReturnPressesTheFocusedAnswerOfTheKeyringOffer) {
    Browser browser;
    WindowBed bed(sheetsScript());
    ASSERT_EQ(bed.fixture.failure(), QString());
    TessivWindow& window = bed.open();
    ASSERT_TRUE(bed.ready());
    window.resize(1400, 900);
    ASSERT_TRUE(testing::activateWindow(&window));
    pressEveryControl(keyringOffer(), window, bed);
}

}  // namespace
}  // namespace tessiv

#include "WindowSheetKeysTest.moc"
