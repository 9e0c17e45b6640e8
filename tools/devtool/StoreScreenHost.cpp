// tessiv-devtool screen store|orders: the store page and the orders page as
// the main window builds them, over the real panel settings of the test
// server (TESSIV_FAKE_SOURCES, TESSIV_FAKE_CA) or in demo mode, with the
// window's payment monitor, its "Payment Successful" banner and the switch
// between the two pages. `show-page store|orders` switches pages from a
// script; the account page is only named ("page=account" on standard output).
#include "ScreenHost.h"
#include "ScreenScript.h"

#if defined(HAVE_TESSIV_UI_WIDGETS) && defined(HAVE_TESSIV_PANEL) && defined(HAVE_TESSIV_STORE)

#include "FakeService.h"
#include "PrintingUrlOpener.h"

#include "async/Sleep.h"
#include "desktop/UrlOpener.h"
#include "panel/PanelSettings.h"
#include "screens/store/OrderHistoryScreen.h"
#include "screens/store/OrderPaymentMonitor.h"
#include "screens/store/StoreCheckoutSheet.h"
#include "screens/store/StoreScreen.h"
#include "settings/UserDefaults.h"
#include "ui/Localization.h"
#include "ui/OperationFeedback.h"
#include "ui/widgets/OperationFeedbackPresenter.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QGuiApplication>
#include <QPointer>
#include <QStackedLayout>
#include <QTextStream>

namespace tessiv::devtool {
namespace {

// The window's side of the two pages: its panel settings, session, payment
// monitor, the page shown and the banner of a completed payment.
class CommerceHost final : public QWidget {
public:
    // `account` has no page widget in this host; showing it prints a line and uncovers the blank
    // widget.
    enum class Page { store, orders, account };

    // Only wires things up: no page exists until start() or show() runs. `options` is kept by
    // reference, so it must outlive the host.
    CommerceHost(const ScreenOptions& options, FakeService service, std::unique_ptr<platform::UrlOpener> opener,
                 Page first)
        : m_options(options),
          m_settings(platform::UserDefaults::standard(), service.panelEnvironment(m_downloads, m_gateway)),
          m_opener(std::move(opener)),
          m_stack(new QStackedLayout(this)),
          m_page(first) {
        setObjectName(QStringLiteral("commerceHost"));
        // Stays in the stack for good, giving it something to show when there is no page.
        m_blank = new QWidget(this);
        m_stack->addWidget(m_blank);
        m_presenter = new OperationFeedbackPresenter(this, &m_feedback);
        // The monitor's signal isn't tied to a completed payment, so the revision decides: going
        // from 0 to 1 shows the banner once, and a further signal at 1 returns early. The new
        // revision is stored before the session check, so a payment completed without a session
        // isn't announced later.
        connect(&m_monitor, &OrderPaymentMonitor::changed, this, [this] {
            if (m_monitor.completionRevision() == m_paymentRevision) return;
            m_paymentRevision = m_monitor.completionRevision();
            if (session()) m_feedback.show(QStringLiteral("支付成功"), OperationFeedback::Kind::success);
        });
        connect(&m_settings, &PanelSettings::remoteConfigurationChanged, this, [this] { sessionChanged(); });
    }

    // Prepares the settings, shows the first page and waits for it to finish loading. Demo mode
    // skips the refresh; otherwise a refresh that yields no client ends the start with false.
    QCoro::Task<bool> start() {
        if (!m_options.demo) {
            auto refresh = m_settings.refreshRemoteConfiguration();
            co_await std::move(refresh);
            if (!m_settings.client()) {
                QTextStream(stderr) << "no panel client: check TESSIV_FAKE_SOURCES and TESSIV_FAKE_CA" << Qt::endl;
                co_return false;
            }
        }
        // Runs before the first page exists, so here it reaches only the payment monitor, which
        // then has its session when the page is built around it.
        sessionChanged();
        show(m_page);
        // A picture or a script starts from the page's answer, not its loading card.
        QPointer<CommerceHost> self(this);
        // Waits up to 600 × 50 ms, about 30 seconds. The guard is tested before each look at the
        // page, because the host can be destroyed during a sleep.
        for (int waited = 0; waited < 600 && self && self->isLoading(); ++waited) {
            co_await platform::sleepFor(std::chrono::milliseconds(50), {});
        }
        // False means the host is gone. A page still loading when the time is up counts as
        // started.
        co_return static_cast<bool>(self);
    }

    // With no page, as on the account page, both casts give null and the answer is false, so
    // nobody waits for it.
    bool isLoading() const {
        if (auto* store = qobject_cast<StoreScreen*>(m_current.data())) {
            return store->shownState().kind == StoreState::Kind::loading;
        }
        if (auto* orders = qobject_cast<OrderHistoryScreen*>(m_current.data())) {
            return orders->card() == OrderHistoryScreen::Card::loading;
        }
        return false;
    }

    // Replaces the current page with a newly built one, even when the same page is asked for
    // again. The name hides QWidget::show(), so showing the host itself has to go through a
    // QWidget pointer.
    void show(Page page) {
        m_page = page;
        QWidget* shown = nullptr;
        // A page's own state lives only while it is shown.
        if (m_current) {
            m_stack->removeWidget(m_current);
            // Deletion has to wait for the event loop: the call may come from the page's own
            // callback, such as the store's switch to orders, and deleting the page at once would
            // destroy an object still running.
            m_current->deleteLater();
            m_current = nullptr;
        }
        switch (page) {
        case Page::store:
            // --state renew: opened to renew plan 1, as an expired plan's sheet opens it.
            shown = new StoreScreen(m_settings, session(), isDemo(), m_monitor, [this] { show(Page::orders); },
                                    [this] { show(Page::account); },
                                    m_options.state == QLatin1String("renew") ? SubscriptionPurchaseAction::renew(1)
                                                                              : SubscriptionPurchaseAction::purchase(),
                                    *m_opener, m_options.locale);
            break;
        case Page::orders:
            shown = new OrderHistoryScreen(m_settings, session(), m_monitor, [this] { show(Page::account); },
                                           *m_opener, m_options.locale);
            break;
        case Page::account:
            QTextStream(stdout) << "page=account" << Qt::endl;
            // m_current stays null here, so isLoading() answers false and later session changes
            // reach the monitor alone.
            m_stack->setCurrentWidget(m_blank);
            return;
        }
        m_current = shown;
        m_stack->addWidget(shown);
        m_stack->setCurrentWidget(shown);
    }

private:
    // Demo mode is read from the settings, not from the --demo option: no panel address means
    // demo.
    bool isDemo() const { return !m_settings.panelURL(); }

    // Needs both the signed-in option and a panel address, so without an address the pages are
    // signed out whatever the option says.
    std::optional<AccountSession> session() const {
        const auto origin = m_settings.panelURL();
        if (!m_options.signedIn || !origin) return std::nullopt;
        return AccountSession{QStringLiteral("user@example.test"), QStringLiteral("devtool-token"), origin};
    }

    // Hands the current session to the monitor and to the page on show, if any. At most one of the
    // two casts succeeds. The demo flag is passed along because a new remote configuration can
    // bring a panel address.
    void sessionChanged() {
        m_monitor.setSession(session());
        if (auto* store = qobject_cast<StoreScreen*>(m_current.data())) {
            store->setSession(session());
            store->setIsDemo(isDemo());
        }
        if (auto* orders = qobject_cast<OrderHistoryScreen*>(m_current.data())) orders->setSession(session());
    }

    const ScreenOptions& m_options;
    // This and the gateway must stay declared above m_settings: members are initialised in
    // declaration order, and the environment given to m_settings is made from both.
    RemoteConfigurationSession m_downloads;
    std::unique_ptr<GatewaySession> m_gateway;
    PanelSettings m_settings;
    OrderPaymentMonitor m_monitor;
    std::unique_ptr<platform::UrlOpener> m_opener;
    QStackedLayout* m_stack;
    QWidget* m_blank;
    // Clears itself if the page is deleted elsewhere, so the casts above see null and not a
    // dangling pointer.
    QPointer<QWidget> m_current;
    Page m_page;
    OperationFeedbackState m_feedback;
    OperationFeedbackPresenter* m_presenter = nullptr;
    qint64 m_paymentRevision = 0;
};

// Looks among the window's descendants, not at the window itself. CommerceHost has no Q_OBJECT, so
// the type alone would match any QWidget; the object name singles it out and must match the one
// set in the constructor.
CommerceHost* hostOf(const ScriptContext& context) {
    return context.window()->findChild<CommerceHost*>(QStringLiteral("commerceHost"));
}

const ScriptVerbRegistration showPageVerb{
    QStringLiteral("show-page"), QStringLiteral("show-page store|orders    switch the store host to a page"),
    [](ScriptContext& context, QString page) -> QCoro::Task<bool> {
        // Null when the window shows some other screen, which is reported the same way as an
        // unknown page name.
        CommerceHost* host = hostOf(context);
        if (!host || (page != u"store" && page != u"orders")) {
            context.err() << "show-page: only the store and orders screens have these pages" << Qt::endl;
            co_return false;
        }
        // The switch doesn't wait for the new page to load, so the next command may still find its
        // loading card.
        host->show(page == u"store" ? CommerceHost::Page::store : CommerceHost::Page::orders);
        co_return true;
    }};

const ScriptVerbRegistration shotSheetVerb{
    QStringLiteral("shot-sheet"), QStringLiteral("shot-sheet FILE.png    write a picture of the open checkout sheet"),
    [](ScriptContext& context, QString file) -> QCoro::Task<bool> {
        // The sheet is a window of its own, so it is sought among the top-level widgets and not
        // below the context's window. Hidden sheets don't count.
        const std::function<QWidget*()> openSheet = []() -> QWidget* {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (auto* sheet = qobject_cast<StoreCheckoutSheet*>(top); sheet && sheet->isVisible()) return sheet;
            }
            return nullptr;
        };
        // Uses waitFor's default limit of 30 seconds, so the command may come right after the
        // click that opens the sheet.
        auto wait = context.waitFor(openSheet);
        QWidget* sheet = co_await std::move(wait);
        // The order matters: the null check must come before grab(). An empty file name is
        // reported only once the wait is over. save() takes the picture format from the file's
        // suffix.
        if (!sheet || file.isEmpty() || !sheet->grab().save(file)) {
            context.err() << "shot-sheet: no open sheet, or the picture could not be written" << Qt::endl;
            co_return false;
        }
        co_return true;
    }};

// Shared by both screens, which differ only in the page shown first. Without --demo there must be
// at least one source, and this is checked before any host is created.
std::optional<ScreenInstance> commerceScreen(ScreenContext& context, CommerceHost::Page first) {
    FakeService service;
    service.completeFromEnvironment();
    if (!context.options.demo && service.sources.isEmpty()) {
        context.err << "no service: run under tessiv-test-server --print-env (TESSIV_FAKE_SOURCES), or pass --demo\n";
        return std::nullopt;
    }
    // Under a display the browser opens (xdg-open); offscreen the address is printed.
    std::unique_ptr<platform::UrlOpener> opener;
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        opener = std::make_unique<PrintingUrlOpener>();
    } else {
        opener = std::make_unique<platform::DesktopUrlOpener>();
    }
    auto* host = new CommerceHost(context.options, service, std::move(opener), first);
    ScreenInstance instance;
    instance.widget = host;
    instance.size = QSize(960, 760);
    // `ready` is called later, when the host may already be gone; the guard then makes it answer
    // false instead of calling into a deleted widget.
    QPointer<CommerceHost> guard(host);
    instance.ready = [guard]() -> QCoro::Task<bool> {
        if (!guard) co_return false;
        auto start = guard->start();
        co_return co_await std::move(start);
    };
    return instance;
}

// "renew" is the one state this screen accepts; CommerceHost::show() reads it each time it builds
// the store page.
const ScreenRegistration storeScreen{
    QStringLiteral("store"),
    {QStringLiteral("the plan store over the test server (TESSIV_FAKE_SOURCES, TESSIV_FAKE_CA); --demo shows the "
                    "sample plans; --state renew opens it to renew plan 1"),
     {QStringLiteral("renew")},
     {},
     [](ScreenContext& context) { return commerceScreen(context, CommerceHost::Page::store); }}};

const ScreenRegistration ordersScreen{
    QStringLiteral("orders"),
    {QStringLiteral("the orders page over the test server (TESSIV_FAKE_SOURCES, TESSIV_FAKE_CA)"),
     {},
     {},
     [](ScreenContext& context) { return commerceScreen(context, CommerceHost::Page::orders); }}};

}  // namespace
}  // namespace tessiv::devtool

#endif
