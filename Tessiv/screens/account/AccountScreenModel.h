#pragma once

#include "screens/account/AccountPlanCard.h"
#include "screens/account/AccountRules.h"

#include "async/TaskHandle.h"
#include "panel/AccountSessionManager.h"
#include "panel/PanelRegistrationRequirements.h"
#include "service/LoginKeychain.h"
#include "service/SavedLogin.h"
#include "ui/KeyedTask.h"
#include "ui/OperationFeedback.h"
#include "ui/ValueChange.h"

#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stop_token>

namespace tessiv {

// The account page without its widgets: sign-in, registration, password
// reset, e-mail codes and saved sign-in for one visit of the page. It reaches
// the panel only through the window's actions and the keyring only through
// its LoginKeychain; one account request runs at a time. Every change is one
// update after which `changed` is emitted once. Main thread only.
class AccountScreenModel final : public QObject {
    Q_OBJECT

public:
    using Mode = account::Mode;
    using Field = account::Field;
    enum class Request { code, submit, fill, save, signOut };

    // The page's inline message, already in the interface language.
    struct Feedback {
        QString text;
        bool isError = false;

        friend bool operator==(const Feedback&, const Feedback&) = default;
    };

    struct SaveOffer {
        QUrl origin;
        SavedLogin login;

        friend bool operator==(const SaveOffer&, const SaveOffer&) = default;
    };

    // What the window hands the page on every rebuild.
    struct Inputs {
        std::optional<QLocale> locale;
        // The application's display name for the titles.
        QString displayName;
        std::optional<QString> sessionEmail;
        bool isPreview = false;
        bool isRestoringSession = false;
        std::optional<AccountSessionManager::Notice> sessionNotice;
        std::optional<QUrl> websiteURL;
        // The panel origin of the current panel client.
        std::optional<QUrl> configurationID;
        // Present only while a panel client exists.
        std::function<QCoro::Task<PanelRegistrationRequirements>(std::stop_token)> registrationRequirements;
        // The signed-in account's plan; none without a session (and in demo).
        std::optional<AccountSubscriptionState> subscription;
        // Opens the store with a purchase; absent in demo mode.
        std::function<void(SubscriptionPurchaseAction)> openPlans;
    };

    // The window's actions. Each throws PanelError, LoginKeychainError, the
    // gateway's errors or Cancelled.
    struct Actions {
        std::function<QCoro::Task<void>(QString email, QString password, std::stop_token)> signIn;
        std::function<QCoro::Task<void>(QString email, QString password, QString code, QString invite,
                                        std::stop_token)>
            registerAccount;
        std::function<QCoro::Task<void>(QString email, QString password, QString code, std::stop_token)>
            resetPassword;
        std::function<QCoro::Task<void>(QString email, std::stop_token)> sendCode;
        // Never throws.
        std::function<QCoro::Task<void>()> signOut;
        std::function<void()> retrySession;
        std::function<void(std::optional<OperationFeedback>)> onSignInSuccess;
    };

    // The view-local state of one visit.
    struct State {
        Mode mode = Mode::signIn;
        QString email;
        QString password;
        QString code;
        QString invite;
        bool showsPassword = false;
        std::optional<Request> request;
        std::optional<Feedback> feedback;
        // On the steady clock (milliseconds), so a wall-clock change cannot
        // stretch or cut the wait; the far past means no wait.
        qint64 codeAvailableAtMs = std::numeric_limits<qint64>::min() / 2;
        std::optional<PanelRegistrationRequirements> panelRequirements;
        std::optional<QUrl> savedLoginOrigin;
        std::optional<SavedLogin> filledLogin;
        std::optional<SaveOffer> saveOffer;
        bool didCompleteSignIn = false;
        std::optional<Field> focus;
    };

    // Milliseconds on a clock that never jumps.
    using SteadyNow = std::function<qint64()>;
    static SteadyNow steadyClock();
    static constexpr qint64 kCodeIntervalMs = 60'000;

    AccountScreenModel(Inputs inputs, Actions actions, LoginKeychain keychain, SteadyNow now = steadyClock(),
                       QObject* parent = nullptr);
    ~AccountScreenModel() override;

    const Inputs& inputs() const { return m_inputs; }
    const State& state() const { return m_state; }

    // The page is on screen: the requirements and saved-sign-in tasks start.
    void appear();
    // The page left the screen: its work is cleared and both tasks stop.
    void disappear();
    // A rebuild by the window; watched inputs run their change handlers.
    void setInputs(Inputs inputs);

    void setEmail(const QString& email);
    void setPassword(const QString& password);
    void setCode(const QString& code);
    void setInvite(const QString& invite);
    void setFocus(std::optional<Field> field);
    // Shows or hides the password and puts the focus on it.
    void toggleShowsPassword();
    // Return pressed in an input.
    void returnPressed(Field field);

    void changeMode(Mode mode);
    std::optional<QString> validatedEmail();
    void submit();
    void requestCode();
    void fillLogin(const QUrl& origin);
    void saveLogin(const SaveOffer& offer);
    // Any way the save alert closes without saving.
    void dismissSaveOffer();
    void signOut();
    void retrySession();
    // The plan card at this moment; none without a plan state.
    std::optional<account::PlanCard> planCard(const QDateTime& now = QDateTime::currentDateTimeUtc()) const;
    // The plan card's button: the store opens with the purchase shown at `now`.
    void openPlans(const QDateTime& now = QDateTime::currentDateTimeUtc());
    // Cancels and clears the sign-in work of the page.
    void clearLoginWork();

    // The panel origin saved sign-in applies to right now.
    std::optional<QUrl> loginOrigin() const;
    bool isReadyToReturnHome() const;
    // The key of the requirements task.
    std::optional<QUrl> requirementsKey() const;
    bool showsFillAction() const;
    // Seconds until a new code may be asked for (0 or less: now).
    qint64 secondsLeft() const;

    // The bodies of the two keyed tasks: the panel's registration
    // requirements, and whether the keyring holds a sign-in for `origin`.
    QCoro::Task<void> loadRequirements(std::stop_token stop);
    QCoro::Task<void> checkForSavedLogin(QUrl origin, std::stop_token stop);

Q_SIGNALS:
    void changed();
    // A new inline message to be spoken.
    void announcement(const QString& text);

private:
    using Body = std::function<QCoro::Task<void>(std::stop_token)>;
    // Runs `change` and then the page's watchers, once.
    template <typename Change>
    void update(Change&& change);
    void settle();
    void perform(Request kind, Body action);
    void setFeedback(const QString& key, bool isError);
    void applyChangeMode(Mode mode);
    void applyClearLoginWork();
    void returnHome();
    void syncKeyedTasks();

    static QCoro::Task<void> runRequest(QPointer<AccountScreenModel> self, Body action, std::stop_token stop);
    // Awaits a window action; unless the request was cancelled, shows its
    // error or applies `succeeded`, in one update.
    // A refusal puts the focus on `refused`.
    QCoro::Task<void> finishAction(QCoro::Task<void> work, std::stop_token stop, Field refused,
                                   std::function<void()> succeeded);
    QCoro::Task<void> submitAction(Mode mode, QString email, QString password, QString code, QString invite,
                                   bool offersSave, std::optional<QUrl> origin, std::stop_token stop);
    QCoro::Task<void> sendCodeAction(QString email, std::stop_token stop);
    QCoro::Task<void> fillAction(QUrl origin, std::stop_token stop);
    QCoro::Task<void> saveAction(SaveOffer offer, std::stop_token stop);
    QCoro::Task<void> signOutAction(std::stop_token stop);

    Inputs m_inputs;
    Actions m_actions;
    LoginKeychain m_keychain;
    SteadyNow m_now;
    State m_state;
    platform::TaskHandle m_requestTask;
    bool m_appeared = false;
    bool m_settling = false;
    bool m_resettle = false;
    ValueChangeHook<bool> m_returnHomeWatch;
    ValueChangeHook<std::optional<QString>> m_announceWatch;
    // Keyed by the panel origin, else the website: the requirements.
    KeyedTask<QUrl> m_requirementsTask;
    // Keyed by loginOrigin(): the saved-sign-in probe.
    KeyedTask<QUrl> m_probeTask;
};

}  // namespace tessiv
