// tessiv-devtool screen account: the account page over the real panel
// settings, session manager and keyring (or in demo mode), with the window's
// account actions as the page receives them. After a completed sign-in the
// window's home page takes over (a registration stays on the account page,
// with the profile); `print-page` tells which
// page shows, with its banner, and `accept-alert` answers the save alert.
// With --signed-in against the test server the tool signs in through the
// panel (unless a stored session comes back) and shows the profile with the
// plan the panel reports; the plan card's button prints "open-plans=…".
#include "ScreenHost.h"
#include "ScreenScript.h"

#if defined(HAVE_TESSIV_UI_WIDGETS) && defined(HAVE_TESSIV_PANEL) && defined(HAVE_TESSIV_ACCOUNT_SCREEN) && \
    defined(HAVE_TESSIV_WORKSPACE)

#include "FakeService.h"
#include "PrintingUrlOpener.h"

#include "app/AccountActions.h"
#include "app/AccountSubscriptionLoad.h"
#include "async/Sleep.h"
#include "desktop/UrlOpener.h"
#include "panel/AccountSessionManager.h"
#include "panel/PanelSettings.h"
#include "screens/account/AccountScreen.h"
#include "secrets/SecretServiceStore.h"
#include "settings/UserDefaults.h"
#include "ui/Localization.h"
#include "ui/widgets/TessivAlert.h"
#include "ui/widgets/TessivButton.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCommandLineParser>
#include <QPointer>
#include <QStackedLayout>
#include <QTextStream>

namespace tessiv::devtool {
namespace {

// The window's side of the account page: its panel settings, session
// manager, demo account, page and banner. The page is rebuilt with fresh
// inputs whenever any of them changes.
class AccountHost final : public QWidget {
public:
    enum class Page { account, overview };

    AccountHost(const ScreenOptions& options, FakeService service, std::unique_ptr<platform::UrlOpener> opener)
        : m_options(options),
          m_defaults(platform::UserDefaults::standard()),
          m_settings(m_defaults, service.panelEnvironment(m_downloads, m_gateway)),
          m_sessions(m_defaults),
          m_actions(actionsWindow(), m_sessions),
          m_subscriptionLoad(AccountSubscriptionLoad::Window{[this] { return subscriptionRequest(); },
                                                             [this] { return m_settings.client(); }, {}}),
          m_opener(std::move(opener)),
          m_stack(new QStackedLayout(this)) {
        setObjectName(QStringLiteral("accountHost"));
        m_home = new QWidget(this);
        m_stack->addWidget(m_home);
        const auto refresh = [this] { updateInputs(); };
        connect(&m_sessions, &AccountSessionManager::sessionChanged, this, [this] {
            loadSubscription();
            updateInputs();
        });
        connect(&m_sessions, &AccountSessionManager::isRestoringChanged, this, refresh);
        connect(&m_sessions, &AccountSessionManager::noticeChanged, this, refresh);
        connect(&m_actions, &AccountActions::demoEmailChanged, this, refresh);
        connect(&m_settings, &PanelSettings::remoteConfigurationChanged, this, [this] {
            m_sessions.useOrigin(m_settings.panelURL());
            updateInputs();
        });
        showAccount();
    }

    // The start-up the window runs: the remote configuration, then the stored
    // session of its panel (never in demo mode).
    QCoro::Task<bool> start() {
        if (m_options.demo) {
            if (m_options.signedIn) {
                auto signIn = m_actions.signIn(QStringLiteral("demo@example.com"), QString());
                co_await std::move(signIn);
            }
            co_return true;
        }
        auto refresh = m_settings.refreshRemoteConfiguration();
        co_await std::move(refresh);
        const auto origin = m_settings.panelURL();
        const auto client = m_settings.client();
        if (!origin || !client) {
            QTextStream(stderr) << "no panel client: check TESSIV_FAKE_SOURCES and TESSIV_FAKE_CA" << Qt::endl;
            co_return false;
        }
        m_sessions.useOrigin(origin);
        const PanelClient validator = *client;
        AccountSessionManager::Validator validate = [validator](AccountSession session) {
            return validator.validateSession(std::move(session));
        };
        auto restore = m_sessions.restore(*origin, false, validate);
        co_await std::move(restore);
        if (m_options.signedIn && !session()) {
            // Signed in through the panel as a person would, so the page
            // shows the panel's account and plan.
            std::stop_source never;
            try {
                auto signIn = m_actions.signIn(QStringLiteral("a@example.test"), QStringLiteral("devtool-password"),
                                               never.get_token());
                co_await std::move(signIn);
            } catch (const std::exception& error) {
                QTextStream(stderr) << "sign-in failed: " << error.what() << Qt::endl;
                co_return false;
            }
        }
        co_return true;
    }

    // The plan has been loaded (or failed) for the current session.
    bool subscriptionSettled() const {
        return !session() || m_subscription.kind != AccountSubscriptionState::Kind::loading;
    }

    ~AccountHost() override { m_subscriptionTask.cancel(); }

    Page page() const { return m_page; }
    const std::optional<QString>& banner() const { return m_banner; }
    AccountScreen* screen() const { return m_screen; }

private:
    bool isDemo() const { return !m_settings.panelURL(); }

    std::optional<AccountSession> session() const {
        const auto& session = m_sessions.session();
        if (!session || !m_settings.panelURL() || session->panelURL != m_settings.panelURL()) return std::nullopt;
        return session;
    }

    // The window's hooks as the account actions use them: this host has
    // no connection, nodes or website hand-off of its own.
    AccountActions::Window actionsWindow() {
        AccountActions::Window window;
        window.isDemo = [this] { return isDemo(); };
        window.client = [this] { return m_settings.client(); };
        window.panelURL = [this] { return m_settings.panelURL(); };
        window.session = [this] { return session(); };
        window.page = [this] { return m_page == Page::account ? tessiv::Page::account : tessiv::Page::overview; };
        window.setPage = [this](tessiv::Page) { showHome(); };
        window.showFeedback = [this](OperationFeedback feedback) { m_banner = L(feedback.message, m_options.locale); };
        window.forgetProfile = [] {};
        window.disconnect = [] {};
        window.clearServers = [] {};
        window.locale = [this] { return std::optional(m_options.locale); };
        return window;
    }

    AccountScreen::Inputs inputs() const {
        AccountScreen::Inputs in = m_actions.screenInputs();
        if (session()) in.subscription = m_subscription;
        if (!isDemo()) {
            in.openPlans = [](SubscriptionPurchaseAction action) {
                static const char* const kinds[] = {"buy-more-traffic", "renew", "purchase"};
                QTextStream out(stdout);
                out << "open-plans=" << kinds[int(action.kind)];
                if (action.planID) out << " plan=" << *action.planID;
                out << Qt::endl;
            };
            in.websiteURL = m_settings.websiteURL();
        }
        return in;
    }

    std::optional<AccountSubscriptionRequest> subscriptionRequest() const {
        const auto current = session();
        if (!current || !m_settings.client()) return std::nullopt;
        return AccountSubscriptionRequest{*current, 0, 0};
    }

    // The window's plan load, keyed by the session: loading until it ends.
    void loadSubscription() {
        const auto request = subscriptionRequest();
        const auto current = session();
        if (current == m_subscriptionSession) return;
        m_subscriptionSession = current;
        m_subscriptionTask.cancel();
        m_subscription = AccountSubscriptionState::loading();
        if (!request) {
            if (current) m_subscription = AccountSubscriptionState::unavailable();
            return;
        }
        m_subscriptionTask = platform::TaskHandle::start(
            [this, request = *request](std::stop_token stop) -> QCoro::Task<void> {
                auto load = m_subscriptionLoad.load(request, stop);
                const auto state = co_await std::move(load);
                if (!state || stop.stop_requested()) co_return;
                m_subscription = *state;
                updateInputs();
            });
    }

    void updateInputs() {
        if (m_screen) m_screen->setInputs(inputs());
    }

    // The account page's visit ends when a sign-in took it home; it goes
    // once the current event is done.
    void showHome() {
        m_page = Page::overview;
        m_stack->setCurrentWidget(m_home);
        if (!m_screen) return;
        m_screen->hide();
        m_screen->deleteLater();
        m_screen = nullptr;
    }

    void showAccount() {
        AccountScreen::Actions actions = m_actions.screenActions({});
        actions.retrySession = [this] {
            const auto origin = m_settings.panelURL();
            const auto client = m_settings.client();
            if (!origin || !client) return;
            const PanelClient validator = *client;
            AccountSessionManager::Validator validate = [validator](AccountSession session) {
                return validator.validateSession(std::move(session));
            };
            m_retry = platform::TaskHandle::start([this, origin = *origin, validate](std::stop_token stop) {
                return m_sessions.restore(origin, true, validate, stop);
            });
        };
        m_screen = new AccountScreen(inputs(), actions, LoginKeychain(), *m_opener);
        m_stack->addWidget(m_screen);
        m_stack->setCurrentWidget(m_screen);
        m_page = Page::account;
    }

    const ScreenOptions& m_options;
    std::shared_ptr<platform::UserDefaults> m_defaults;
    RemoteConfigurationSession m_downloads;
    std::unique_ptr<GatewaySession> m_gateway;
    PanelSettings m_settings;
    AccountSessionManager m_sessions;
    AccountActions m_actions;
    AccountSubscriptionLoad m_subscriptionLoad;
    std::unique_ptr<platform::UrlOpener> m_opener;
    QStackedLayout* m_stack;
    QWidget* m_home;
    QPointer<AccountScreen> m_screen;
    Page m_page = Page::account;
    std::optional<QString> m_banner;
    platform::TaskHandle m_retry;
    std::optional<AccountSession> m_subscriptionSession;
    AccountSubscriptionState m_subscription = AccountSubscriptionState::loading();
    platform::TaskHandle m_subscriptionTask;
};

AccountHost* hostOf(const ScriptContext& context) {
    return context.window()->findChild<AccountHost*>(QStringLiteral("accountHost"));
}

// The open alert of the window, if any.
TessivAlert* openAlert() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<TessivAlert*>(top); box && box->isVisible()) return box;
    }
    return nullptr;
}

const ScriptVerbRegistration acceptAlertVerb{
    QStringLiteral("accept-alert"),
    QStringLiteral("accept-alert [BUTTON]    press the alert's accepting button (or the one showing BUTTON)"),
    [](ScriptContext& context, QString button) -> QCoro::Task<bool> {
        auto wait = context.waitFor([] { return static_cast<QWidget*>(openAlert()); });
        QWidget* found = co_await std::move(wait);
        auto* box = qobject_cast<TessivAlert*>(found);
        if (!box) {
            context.err() << "accept-alert: no alert is open" << Qt::endl;
            co_return false;
        }
        for (QAbstractButton* candidate : box->buttons()) {
            const bool chosen = button.isEmpty() ? box->role(candidate) == TessivAlert::Role::normal
                                                 : candidate->text() == button;
            if (!chosen) continue;
            ScriptContext::click(candidate);
            co_return true;
        }
        context.err() << "accept-alert: the alert has no button \"" << button << "\"" << Qt::endl;
        co_return false;
    }};

const ScriptVerbRegistration printPageVerb{
    QStringLiteral("print-page"),
    QStringLiteral("print-page    once no account request runs: page=account|overview, banner=…, alert=…"),
    [](ScriptContext& context, QString) -> QCoro::Task<bool> {
        QPointer<AccountHost> host = hostOf(context);
        if (!host) {
            context.err() << "print-page: only the account screen has pages" << Qt::endl;
            co_return false;
        }
        // A request still running (a keyring save after the alert) decides
        // the page; wait for it to end.
        // The finder and the wait are named: this compiler may destroy a
        // temporary of a co_await expression twice (the guard with it).
        const std::function<QWidget*()> settledPage = [host]() -> QWidget* {
            if (!host) return nullptr;
            AccountScreen* page = host->screen();
            return !page || !page->model().state().request ? host.data() : nullptr;
        };
        auto wait = context.waitFor(settledPage);
        QWidget* settled = co_await std::move(wait);
        if (!settled) {
            context.err() << "print-page: the account request did not end" << Qt::endl;
            co_return false;
        }
        context.out() << "page=" << (host->page() == AccountHost::Page::account ? "account" : "overview") << '\n';
        if (host->banner()) context.out() << "banner=" << *host->banner() << '\n';
        if (const TessivAlert* box = openAlert()) context.out() << "alert=" << box->message() << '\n';
        context.out().flush();
        co_return true;
    }};

const ScreenRegistration screen{
    QStringLiteral("account"),
    {QStringLiteral("sign-in, registration and password reset over the test server (TESSIV_FAKE_SOURCES, "
                    "TESSIV_FAKE_CA) and the keyring; --demo without a panel"),
     {QStringLiteral("register"), QStringLiteral("reset")},
     {},
     [](ScreenContext& context) -> std::optional<ScreenInstance> {
         FakeService service;
         service.completeFromEnvironment();
         if (!context.options.demo) {
             platform::SecretStore::setStandard(std::make_shared<platform::SecretServiceStore>());
         }
         const bool unattended = !context.options.script.isEmpty() || !context.options.screenshot.isEmpty();
         std::unique_ptr<platform::UrlOpener> opener;
         if (unattended) {
             opener = std::make_unique<PrintingUrlOpener>();
         } else {
             opener = std::make_unique<platform::DesktopUrlOpener>();
         }
         auto* host = new AccountHost(context.options, service, std::move(opener));
         ScreenInstance instance;
         instance.widget = host;
         instance.size = QSize(620, 860);
         const QString state = context.options.state;
         QPointer<AccountHost> guard(host);
         instance.ready = [guard, state]() -> QCoro::Task<bool> {
             if (!guard) co_return false;
             auto start = guard->start();
             const bool started = co_await std::move(start);
             if (!started || !guard) co_return false;
             // The plan card shows what the panel answered, not its spinner.
             while (guard && !guard->subscriptionSettled()) {
                 auto pause = platform::sleepFor(std::chrono::milliseconds(20), {});
                 co_await std::move(pause);
             }
             if (!guard) co_return false;
             if (AccountScreen* page = guard->screen()) {
                 if (state == u"register") page->model().changeMode(AccountScreenModel::Mode::registration);
                 if (state == u"reset") page->model().changeMode(AccountScreenModel::Mode::reset);
             }
             co_return true;
         };
         instance.finish = []() -> QCoro::Task<void> {
             platform::SecretStore::setStandard(nullptr);
             co_return;
         };
         return instance;
     }}};

}  // namespace
}  // namespace tessiv::devtool

#endif
