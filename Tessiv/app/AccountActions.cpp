/*
 * Carries out the account operations either locally, in demo mode, or against the panel through a
 * client fetched when the operation starts. Sign-in and registration both end in setSession(),
 * which compares the window's panel address and mode with those of the request before the manager
 * gets the session. Sign-out goes to the manager first and then clears the window's state if no
 * session is left. For the account page, screenActions() wraps the operations in closures that
 * hold a QPointer, and screenInputs() gathers the values to show.
 */
#include "app/AccountActions.h"

#include "panel/AccountSessionManager.h"
#include "service/PanelError.h"
#include "ui/BrandConfiguration.h"
#include "ui/Cancellation.h"
#include "ui/Localization.h"

#include <QPointer>

namespace tessiv {

namespace {

// Takes the client by value: it must outlive the request.
QCoro::Task<PanelRegistrationRequirements> registrationRequirementsOf(PanelClient client, std::stop_token stop) {
    // Awaited by name: this compiler may destroy a temporary of a co_await
    // expression twice.
    auto load = client.registrationRequirements(stop);
    co_return co_await std::move(load);
}

}  // namespace

AccountActions::AccountActions(Window window, AccountSessionManager& sessions, QObject* parent)
    : QObject(parent), m_window(std::move(window)), m_sessions(sessions) {}

// Turns a missing client into a rejected PanelError, so the code after the call holds a client of
// its own. The actions call it after their demo check, which lets demo mode work with no client at
// all.
PanelClient AccountActions::readyClient() const {
    auto client = m_window.client();
    if (!client) throw PanelError::rejected(QStringLiteral("服务暂未就绪，请稍后重试。"));
    return std::move(*client);
}

// No value means signed out in either mode, and finishSignIn() relies on that. Outside demo mode a
// demo e-mail that is still stored is ignored.
std::optional<QString> AccountActions::accountEmail() const {
    if (m_window.isDemo()) return m_demoEmail;
    const auto session = m_window.session();
    if (!session) return std::nullopt;
    return session->email;
}

void AccountActions::setDemoEmail(std::optional<QString> email) {
    // An unchanged value returns before the signal, so listeners hear of real changes only.
    if (email == m_demoEmail) return;
    m_demoEmail = std::move(email);
    Q_EMIT demoEmailChanged();
}

void AccountActions::setSigningOut(bool signingOut) {
    if (signingOut == m_isSigningOut) return;
    m_isSigningOut = signingOut;
    Q_EMIT isSigningOutChanged();
}

// The strings are taken by value, as in the other actions, because the coroutine frame must keep
// them while the request is awaited.
QCoro::Task<void> AccountActions::signIn(QString email, QString password, std::stop_token stop) {
    if (m_window.isDemo()) {
        setDemoEmail(email);
        co_return;
    }
    const PanelClient client = readyClient();
    auto login = client.login(email, password, stop);
    AccountSession session = co_await std::move(login);
    // The origin is that of the client that made the request, not the window's present one.
    // Without it setSession() could not tell that the panel moved during the login.
    auto install = setSession(std::move(session), client.gateway().origin(), stop);
    co_await std::move(install);
}

QCoro::Task<void> AccountActions::registerAccount(QString email, QString password, QString code, QString invite,
                                                  std::stop_token stop) {
    if (m_window.isDemo()) {
        // A missing code passes here but not in resetPassword(), which compares without the empty
        // test. A wrong code that is not empty is rejected in both.
        if (!code.isEmpty() && code != kDemoCode) throw PanelError::rejected(QStringLiteral("演示验证码不正确。"));
        setDemoEmail(email);
        co_return;
    }
    const PanelClient client = readyClient();
    nlohmann::json parameters = nlohmann::json::object();
    parameters["email"] = email.toStdString();
    parameters["password"] = password.toStdString();
    // An empty code or invite leaves its key out of the JSON object altogether, rather than
    // sending an empty string.
    if (!code.isEmpty()) parameters["email_code"] = code.toStdString();
    if (!invite.isEmpty()) parameters["invite_code"] = invite.toStdString();
    // The sign-in routine: anonymous POST, 2 MiB reply limit, and a token that
    // is empty or holds any line break is an invalid response.
    auto authorize = client.authorize(QStringLiteral("passport/auth/register"), email, std::move(parameters), stop);
    AccountSession session = co_await std::move(authorize);
    auto install = setSession(std::move(session), client.gateway().origin(), stop);
    co_await std::move(install);
}

QCoro::Task<void> AccountActions::resetPassword(QString email, QString password, QString code, std::stop_token stop) {
    if (m_window.isDemo()) {
        if (code != kDemoCode) throw PanelError::rejected(QStringLiteral("演示验证码不正确。"));
        co_return;
    }
    const PanelClient client = readyClient();
    auto reset = client.resetPassword(email, password, code, stop);
    co_await std::move(reset);
}

QCoro::Task<void> AccountActions::sendCode(QString email, std::stop_token stop) {
    if (m_window.isDemo()) co_return;
    const PanelClient client = readyClient();
    auto send = client.sendEmailCode(email, std::nullopt, stop);
    co_await std::move(send);
}

QCoro::Task<void> AccountActions::setSession(AccountSession session, QUrl origin, std::stop_token stop) {
    // Comes before the manager is touched, so a request stopped while it was out leaves the
    // manager's session as it was.
    throwIfCancelled(stop);
    // The configuration may have moved the panel while the request was out.
    if (m_window.panelURL() != origin || m_window.isDemo()) throw Cancelled();
    // The manager is moved to the session's origin before it receives the session; the check above
    // has just shown that this is also the window's origin.
    m_sessions.useOrigin(origin);
    auto establish = m_sessions.establish(std::move(session), stop);
    co_await std::move(establish);
}

QCoro::Task<void> AccountActions::signOut() {
    // The object may be destroyed while the manager signs out. The pointer is null then, and the
    // test right after the await returns before any member is used.
    QPointer<AccountActions> self(this);
    setSigningOut(true);
    // This hook may be left unset. The other hooks are called without a test, and calling an empty
    // std::function throws std::bad_function_call.
    if (m_window.cancelWebsiteHandoff) m_window.cancelWebsiteHandoff();
    if (m_window.isDemo()) {
        setDemoEmail(std::nullopt);
        // The demo path has no suspension, so isSigningOut goes to true and back within this one
        // call. Each return that leaves the object alive must reset the flag.
        setSigningOut(false);
        co_return;
    }
    auto signOut = m_sessions.signOut();
    co_await std::move(signOut);
    if (!self) co_return;
    // Another origin may have brought its own session meanwhile: that one
    // keeps its connection and nodes.
    if (!m_window.session()) {
        m_window.forgetProfile();
        m_window.disconnect();
        m_window.clearServers();
    }
    setSigningOut(false);
}

// Acts only while the account page is still open and an account is signed in, so a user who has
// moved to another page is not pulled back. Feedback from the caller takes precedence over the
// save warning, so at most one message is shown.
void AccountActions::finishSignIn(std::optional<OperationFeedback> feedback) {
    if (m_window.page() != Page::account) return;
    if (!accountEmail()) return;
    m_window.setPage(Page::overview);
    if (feedback) {
        m_window.showFeedback(std::move(*feedback));
        return;
    }
    if (m_sessions.notice() == AccountSessionManager::Notice::saveFailed) {
        // Already in the window's language; the banner shows it as it is.
        m_window.showFeedback(OperationFeedback::make(
            AccountSessionManager::text(AccountSessionManager::Notice::saveFailed, m_window.locale()),
            OperationFeedback::Kind::warning));
    }
}

// The four request closures throw Cancelled when this object is gone, so that the call does not
// look like a success. signOut and onSignInSuccess simply do nothing in that case.
AccountScreenModel::Actions AccountActions::screenActions(std::function<void()> retrySession) {
    QPointer<AccountActions> self(this);
    AccountScreenModel::Actions actions;
    actions.signIn = [self](QString email, QString password, std::stop_token stop) -> QCoro::Task<void> {
        if (!self) throw Cancelled();
        // The captured pointer lives in the closure, not in the coroutine frame, so it is read
        // before the first suspension and not after it.
        co_await self->signIn(std::move(email), std::move(password), std::move(stop));
    };
    actions.registerAccount = [self](QString email, QString password, QString code, QString invite,
                                     std::stop_token stop) -> QCoro::Task<void> {
        if (!self) throw Cancelled();
        co_await self->registerAccount(std::move(email), std::move(password), std::move(code), std::move(invite),
                                       std::move(stop));
    };
    actions.resetPassword = [self](QString email, QString password, QString code,
                                   std::stop_token stop) -> QCoro::Task<void> {
        if (!self) throw Cancelled();
        co_await self->resetPassword(std::move(email), std::move(password), std::move(code), std::move(stop));
    };
    actions.sendCode = [self](QString email, std::stop_token stop) -> QCoro::Task<void> {
        if (!self) throw Cancelled();
        co_await self->sendCode(std::move(email), std::move(stop));
    };
    actions.signOut = [self]() -> QCoro::Task<void> {
        if (self) co_await self->signOut();
    };
    actions.retrySession = std::move(retrySession);
    actions.onSignInSuccess = [self](std::optional<OperationFeedback> feedback) {
        if (self) self->finishSignIn(std::move(feedback));
    };
    return actions;
}

AccountScreenModel::Inputs AccountActions::screenInputs() const {
    AccountScreenModel::Inputs in;
    in.locale = m_window.locale();
    in.displayName = BrandConfiguration::name();
    in.isPreview = m_window.isDemo();
    in.sessionEmail = accountEmail();
    in.isRestoringSession = m_sessions.isRestoring();
    in.sessionNotice = m_sessions.notice();
    // Without a client, configurationID and registrationRequirements keep their default values.
    if (const auto client = m_window.client()) {
        in.configurationID = client->gateway().origin();
        // The closure keeps its own copy of the client and hands another to the coroutine, so a
        // load in progress depends neither on the window's settings nor on the closure's lifetime.
        in.registrationRequirements = [client = *client](std::stop_token stop) {
            return registrationRequirementsOf(client, stop);
        };
    }
    return in;
}

}  // namespace tessiv
