// tessiv-devtool screen account: the account page over the real panel
// settings, session manager and keyring (or in demo mode), with the window's
// account actions as the page receives them. After a completed sign-in or
// registration the window's home page takes over; `print-page` tells which
// page shows, with its banner, and `accept-alert` answers the save alert.
#include "ScreenHost.h"
#include "ScreenScript.h"

#if defined(HAVE_TESSIV_UI_WIDGETS) && defined(HAVE_TESSIV_PANEL) && defined(HAVE_TESSIV_ACCOUNT_SCREEN)

#include "FakeService.h"
#include "PrintingUrlOpener.h"

#include "desktop/UrlOpener.h"
#include "panel/AccountSessionManager.h"
#include "panel/PanelSettings.h"
#include "screens/account/AccountScreen.h"
#include "secrets/SecretServiceStore.h"
#include "service/PanelError.h"
#include "settings/UserDefaults.h"
#include "ui/BrandConfiguration.h"
#include "ui/Cancellation.h"
#include "ui/Localization.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <QPointer>
#include <QStackedLayout>
#include <QTextStream>

namespace tessiv::devtool {
namespace {

const QString kDemoCode = QStringLiteral("804917");
const QString kServiceNotReady = QStringLiteral("服务暂未就绪，请稍后重试。");

QCoro::Task<PanelRegistrationRequirements> requirementsOf(PanelClient client, std::stop_token stop) {
    // Awaited by name: this compiler may destroy a temporary of a co_await
    // expression twice.
    auto load = client.registrationRequirements(stop);
    co_return co_await std::move(load);
}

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
          m_opener(std::move(opener)),
          m_stack(new QStackedLayout(this)) {
        setObjectName(QStringLiteral("accountHost"));
        m_home = new QWidget(this);
        m_stack->addWidget(m_home);
        const auto refresh = [this] { updateInputs(); };
        connect(&m_sessions, &AccountSessionManager::sessionChanged, this, refresh);
        connect(&m_sessions, &AccountSessionManager::isRestoringChanged, this, refresh);
        connect(&m_sessions, &AccountSessionManager::noticeChanged, this, refresh);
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
            if (m_options.signedIn) setDemoEmail(QStringLiteral("demo@example.com"));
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
        co_return true;
    }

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

    std::optional<QString> accountEmail() const {
        if (isDemo()) return m_demoEmail;
        if (const auto current = session()) return current->email;
        return std::nullopt;
    }

    void setDemoEmail(std::optional<QString> email) {
        m_demoEmail = std::move(email);
        updateInputs();
    }

    AccountScreen::Inputs inputs() const {
        AccountScreen::Inputs in;
        in.locale = m_options.locale;
        in.displayName = BrandConfiguration::name();
        in.isPreview = isDemo();
        in.sessionEmail = accountEmail();
        in.isRestoringSession = m_sessions.isRestoring();
        in.sessionNotice = m_sessions.notice();
        if (!isDemo()) in.websiteURL = m_settings.websiteURL();
        if (const auto client = m_settings.client()) {
            in.configurationID = client->gateway().origin();
            in.registrationRequirements = [client = *client](std::stop_token stop) {
                return requirementsOf(client, stop);
            };
        }
        return in;
    }

    void updateInputs() {
        if (m_screen) m_screen->setInputs(inputs());
    }

    PanelClient requireClient() const {
        auto client = m_settings.client();
        if (!client) throw PanelError::rejected(kServiceNotReady);
        return *client;
    }

    // Installs a session the panel gave for `origin`, unless the panel moved
    // meanwhile.
    QCoro::Task<void> setSession(AccountSession session, QUrl origin, std::stop_token stop) {
        throwIfCancelled(stop);
        if (isDemo() || m_settings.panelURL() != origin) throw Cancelled();
        m_sessions.useOrigin(origin);
        auto establish = m_sessions.establish(std::move(session), stop);
        co_await std::move(establish);
    }

    QCoro::Task<void> signIn(QString email, QString password, std::stop_token stop) {
        if (isDemo()) {
            setDemoEmail(email);
            co_return;
        }
        const PanelClient client = requireClient();
        auto login = client.login(email, password, stop);
        AccountSession session = co_await std::move(login);
        auto install = setSession(std::move(session), client.gateway().origin(), stop);
        co_await std::move(install);
    }

    QCoro::Task<void> registerAccount(QString email, QString password, QString code, QString invite,
                                      std::stop_token stop) {
        if (isDemo()) {
            if (!code.isEmpty() && code != kDemoCode) throw PanelError::rejected(QStringLiteral("演示验证码不正确。"));
            setDemoEmail(email);
            co_return;
        }
        const PanelClient client = requireClient();
        nlohmann::json parameters = {{"email", email.toStdString()}, {"password", password.toStdString()}};
        if (!code.isEmpty()) parameters["email_code"] = code.toStdString();
        if (!invite.isEmpty()) parameters["invite_code"] = invite.toStdString();
        auto authorize = client.authorize(QStringLiteral("passport/auth/register"), email, parameters, stop);
        AccountSession session = co_await std::move(authorize);
        auto install = setSession(std::move(session), client.gateway().origin(), stop);
        co_await std::move(install);
    }

    QCoro::Task<void> resetPassword(QString email, QString password, QString code, std::stop_token stop) {
        if (isDemo()) {
            if (code != kDemoCode) throw PanelError::rejected(QStringLiteral("演示验证码不正确。"));
            co_return;
        }
        const PanelClient client = requireClient();
        auto reset = client.resetPassword(email, password, code, stop);
        co_await std::move(reset);
    }

    QCoro::Task<void> sendCode(QString email, std::stop_token stop) {
        if (isDemo()) co_return;
        const PanelClient client = requireClient();
        auto send = client.sendEmailCode(email, std::nullopt, stop);
        co_await std::move(send);
    }

    QCoro::Task<void> signOut() {
        if (isDemo()) {
            setDemoEmail(std::nullopt);
            co_return;
        }
        auto signOut = m_sessions.signOut();
        co_await std::move(signOut);
    }

    // Leaves the account page for home after a completed sign-in or
    // registration, with the page's message or the keyring warning.
    void finishSignIn(std::optional<OperationFeedback> feedback) {
        if (m_page != Page::account || !accountEmail()) return;
        m_page = Page::overview;
        if (feedback) {
            m_banner = L(feedback->message, m_options.locale);
        } else if (m_sessions.notice() == AccountSessionManager::Notice::saveFailed) {
            m_banner = L(QStringLiteral("已登录，但钥匙环未能保存本次会话。重启后可能需要重新登录。"), m_options.locale);
        }
        m_stack->setCurrentWidget(m_home);
        // The page's visit ends; it goes once the current event is done.
        m_screen->hide();
        m_screen->deleteLater();
        m_screen = nullptr;
    }

    void showAccount() {
        AccountScreen::Actions actions;
        actions.signIn = [this](QString email, QString password, std::stop_token stop) {
            return signIn(std::move(email), std::move(password), stop);
        };
        actions.registerAccount = [this](QString email, QString password, QString code, QString invite,
                                         std::stop_token stop) {
            return registerAccount(std::move(email), std::move(password), std::move(code), std::move(invite), stop);
        };
        actions.resetPassword = [this](QString email, QString password, QString code, std::stop_token stop) {
            return resetPassword(std::move(email), std::move(password), std::move(code), stop);
        };
        actions.sendCode = [this](QString email, std::stop_token stop) { return sendCode(std::move(email), stop); };
        actions.signOut = [this] { return signOut(); };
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
        actions.onSignInSuccess = [this](std::optional<OperationFeedback> feedback) { finishSignIn(feedback); };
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
    std::unique_ptr<platform::UrlOpener> m_opener;
    QStackedLayout* m_stack;
    QWidget* m_home;
    QPointer<AccountScreen> m_screen;
    Page m_page = Page::account;
    std::optional<QString> m_demoEmail;
    std::optional<QString> m_banner;
    platform::TaskHandle m_retry;
};

AccountHost* hostOf(const ScriptContext& context) {
    return context.window()->findChild<AccountHost*>(QStringLiteral("accountHost"));
}

// The open alert of the window, if any.
QMessageBox* openAlert() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible()) return box;
    }
    return nullptr;
}

const ScriptVerbRegistration acceptAlertVerb{
    QStringLiteral("accept-alert"),
    QStringLiteral("accept-alert [BUTTON]    press the alert's accepting button (or the one showing BUTTON)"),
    [](ScriptContext& context, QString button) -> QCoro::Task<bool> {
        auto wait = context.waitFor([] { return static_cast<QWidget*>(openAlert()); });
        QWidget* found = co_await std::move(wait);
        auto* box = qobject_cast<QMessageBox*>(found);
        if (!box) {
            context.err() << "accept-alert: no alert is open" << Qt::endl;
            co_return false;
        }
        for (QAbstractButton* candidate : box->buttons()) {
            const bool chosen = button.isEmpty() ? box->buttonRole(candidate) == QMessageBox::AcceptRole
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
        if (const QMessageBox* box = openAlert()) context.out() << "alert=" << box->text() << '\n';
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
