#pragma once

#include "app/Page.h"
#include "panel/PanelClient.h"
#include "screens/account/AccountScreenModel.h"
#include "service/AccountSession.h"
#include "ui/OperationFeedback.h"

#include <QLocale>
#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <stop_token>

namespace tessiv {

class AccountSessionManager;

// Everything that changes the account on the window's behalf: sign-in,
// registration, password reset, e-mail codes and sign-out, in demo mode or
// against the panel, and the return to the home page after a sign-in. It
// holds the demo e-mail and the signing-out flag; everything else it reads
// and writes through the window's hooks. Main thread only.
class AccountActions final : public QObject {
    Q_OBJECT

public:
    // The demo mode's one verification code.
    static inline const QString kDemoCode = QStringLiteral("804917");
    static constexpr qint64 kRegistrationReplyLimit = 2'097'152;

    // What the actions read and change of the window, each read at the moment
    // it is needed.
    struct Window {
        std::function<bool()> isDemo;
        // The panel client of the settings in force; none before a usable
        // configuration.
        std::function<std::optional<PanelClient>()> client;
        // The panel origin of the settings in force.
        std::function<std::optional<QUrl>()> panelURL;
        // The window's session: the manager's, when it belongs to panelURL.
        std::function<std::optional<AccountSession>()> session;
        std::function<Page()> page;
        std::function<void(Page)> setPage;
        std::function<void(OperationFeedback)> showFeedback;
        // Sign-out clean-up when no session remains, in this order.
        std::function<void()> forgetProfile;
        std::function<void()> disconnect;
        std::function<void()> clearServers;
        // Stops a running website hand-off (the sign-out's first step).
        std::function<void()> cancelWebsiteHandoff;
        std::function<std::optional<QLocale>()> locale;
    };

    AccountActions(Window window, AccountSessionManager& sessions, QObject* parent = nullptr);

    // Demo: keeps the e-mail. Panel: signs in and installs the session.
    QCoro::Task<void> signIn(QString email, QString password, std::stop_token stop = {});
    // Demo: an empty code or the demo code. Panel: "passport/auth/register"
    // with the fields as typed, the code and invite only when not empty.
    QCoro::Task<void> registerAccount(QString email, QString password, QString code, QString invite,
                                      std::stop_token stop = {});
    // Demo: the demo code only, and nothing changes.
    QCoro::Task<void> resetPassword(QString email, QString password, QString code, std::stop_token stop = {});
    // Demo: nothing is sent.
    QCoro::Task<void> sendCode(QString email, std::stop_token stop = {});
    // The manager first; only when no session remains is the connection
    // taken down. Never throws.
    QCoro::Task<void> signOut();
    // Back to the home page after a sign-in or registration on the account
    // page, with the page's feedback or the keyring warning.
    void finishSignIn(std::optional<OperationFeedback> feedback);
    // Installs a session the panel gave for `origin`; throws Cancelled when
    // stopped, when the panel moved meanwhile, or in demo mode.
    QCoro::Task<void> setSession(AccountSession session, QUrl origin, std::stop_token stop = {});

    const std::optional<QString>& demoEmail() const { return m_demoEmail; }
    bool isSigningOut() const { return m_isSigningOut; }
    // The demo e-mail in demo mode, else the session's.
    std::optional<QString> accountEmail() const;

    // The closures the account page takes; `retrySession` is the window's.
    AccountScreenModel::Actions screenActions(std::function<void()> retrySession);
    // What the account page shows of the account and its panel: language,
    // name, e-mail, session restore and the registration requirements. The
    // plan, the store and the website are the window's to add.
    AccountScreenModel::Inputs screenInputs() const;

Q_SIGNALS:
    void demoEmailChanged();
    void isSigningOutChanged();

private:
    PanelClient readyClient() const;
    void setDemoEmail(std::optional<QString> email);
    void setSigningOut(bool signingOut);

    Window m_window;
    AccountSessionManager& m_sessions;
    std::optional<QString> m_demoEmail;
    bool m_isSigningOut = false;
};

}  // namespace tessiv
