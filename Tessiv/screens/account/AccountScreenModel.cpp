/*
 * Keeps the account page's state and turns what the view reports into calls to the window's
 * actions and the keyring. State changes go through update(), whose settle() drops a stale filled
 * sign-in, keys the two background tasks, runs the announcement and return-home watchers and then
 * emits changed. A request passes from its entry point to perform(), then runRequest(), then a
 * coroutine that writes its result in one update; runRequest() frees the page for the next request
 * in another. Code that resumes after an await checks the page and its stop token before it
 * writes. The background tasks run between appear() and disappear().
 */
#include "screens/account/AccountScreenModel.h"

#include "ui/Cancellation.h"
#include "ui/Localization.h"

#include <QThread>

#include <utility>

namespace tessiv {

namespace {

// How a window action ended. Cancelled from the window (the panel moved while
// the request was out) is a cancelled request, not an error to show.
struct ActionOutcome {
    // With neither member set, the work succeeded; at most one of them is set.
    bool cancelled = false;
    std::exception_ptr failure;
};

// Turns the exceptions of the awaited work into a value, so finishAction() can first check that
// the page still exists and only then look at how the work ended. The Cancelled handler has to
// stand before the catch-all, or a cancelled request would be shown as an error.
QCoro::Task<ActionOutcome> outcomeOf(QCoro::Task<void> work) {
    ActionOutcome outcome;
    try {
        co_await std::move(work);
    } catch (const Cancelled&) {
        outcome.cancelled = true;
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

}  // namespace

// The epoch of this clock is arbitrary, so its readings make sense only when compared with each
// other; one must not be stored beyond the process or shown as a time of day.
AccountScreenModel::SteadyNow AccountScreenModel::steadyClock() {
    return [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
}

// Nothing runs yet: the tasks have no key until appear() lets syncKeyedTasks() set one. The
// watchers start from false and from no text, the values of a fresh state, so building the page
// neither announces nor returns home.
AccountScreenModel::AccountScreenModel(Inputs inputs, Actions actions, LoginKeychain keychain, SteadyNow now,
                                       QObject* parent)
    : QObject(parent),
      m_inputs(std::move(inputs)),
      m_actions(std::move(actions)),
      m_keychain(std::move(keychain)),
      m_now(std::move(now)),
      m_returnHomeWatch(false, [this] { returnHome(); }),
      m_announceWatch(std::nullopt,
                      [this] {
                          // The watched text also changes when the message is cleared; there is
                          // nothing to speak then.
                          if (m_announceWatch.value()) Q_EMIT announcement(*m_announceWatch.value());
                      }),
      m_requirementsTask([self = QPointer(this)](QUrl, std::stop_token stop) -> QCoro::Task<void> {
          // The key only decides when this task runs again; loadRequirements() takes its loader
          // from m_inputs.
          if (!self) co_return;
          auto work = self->loadRequirements(stop);
          co_await std::move(work);
      }),
      m_probeTask([self = QPointer(this)](QUrl origin, std::stop_token stop) -> QCoro::Task<void> {
          if (!self) co_return;
          auto work = self->checkForSavedLogin(origin, stop);
          co_await std::move(work);
      }) {}

AccountScreenModel::~AccountScreenModel() {
    // Running work resumes into a page that is gone; its guard sees that, and
    // the cancellation keeps the window's actions from finishing for nobody.
    m_requestTask.cancel();
}

// The change is applied at once, even when the call comes from a watcher inside settle(). Only its
// settling is left to the outer loop, so a window that calls setInputs() from onSignInSuccess
// causes one more round there and not a nested one.
template <typename Change>
void AccountScreenModel::update(Change&& change) {
    Q_ASSERT(QThread::currentThread() == thread());
    std::forward<Change>(change)();
    settle();
}

void AccountScreenModel::settle() {
    // A change made by a watcher (or by the window, called from one) is
    // settled by another round of the outer call.
    if (m_settling) {
        m_resettle = true;
        return;
    }
    m_settling = true;
    // A watcher calls out to the window, which may drop the page in that call. The guard is
    // checked after each watcher, and no member may be touched once it is null.
    QPointer<AccountScreenModel> self(this);
    do {
        m_resettle = false;
        // The filled sign-in stays only while both fields still hold it.
        if (m_state.filledLogin &&
            (m_state.filledLogin->email != m_state.email || m_state.filledLogin->password != m_state.password)) {
            m_state.filledLogin.reset();
        }
        syncKeyedTasks();
        m_announceWatch.update(m_state.feedback ? std::optional(m_state.feedback->text) : std::nullopt);
        if (!self) return;
        m_returnHomeWatch.update(isReadyToReturnHome());
        if (!self) return;
    } while (m_resettle);
    // Lowered before the signal, so a slot that changes the model gets a settling and a changed of
    // its own. Nothing follows the signal, so no member is read if a slot drops the page.
    m_settling = false;
    Q_EMIT changed();
}

// The flag has to be set before the update, because syncKeyedTasks() does nothing while it is
// false. The empty change is there for its settling, which sets the keys.
void AccountScreenModel::appear() {
    m_appeared = true;
    update([] {});
}

// The flag falls before the keys are removed, so a later update cannot start the tasks again. The
// mode, the e-mail, the code and the invite stay in the state.
void AccountScreenModel::disappear() {
    update([this] { applyClearLoginWork(); });
    m_appeared = false;
    m_requirementsTask.setKey(std::nullopt);
    m_probeTask.setKey(std::nullopt);
}

void AccountScreenModel::setInputs(Inputs inputs) {
    update([this, &inputs] {
        const bool configurationChanged = inputs.configurationID != m_inputs.configurationID;
        const bool sessionAppeared = inputs.sessionEmail && inputs.sessionEmail != m_inputs.sessionEmail;
        m_inputs = std::move(inputs);
        // Work begun for one panel must not finish on another, so the running request, the offer
        // and the password go with the old origin.
        if (configurationChanged) applyClearLoginWork();
        if (sessionAppeared) {
            m_state.password.clear();
            m_state.filledLogin.reset();
            m_state.showsPassword = false;
        }
    });
}

// Runs in every round of settle(), so it relies on setKey() leaving a task alone while its key is
// unchanged.
void AccountScreenModel::syncKeyedTasks() {
    if (!m_appeared) return;
    // Without a key nothing runs, and what the last key found is void.
    const auto requirementsKey = this->requirementsKey();
    // Has to come before setKey(), since the task's key still tells here that there was one and
    // that its findings must go.
    if (!requirementsKey && m_requirementsTask.key()) m_state.panelRequirements.reset();
    m_requirementsTask.setKey(requirementsKey);
    const auto origin = loginOrigin();
    if (!origin && m_probeTask.key()) m_state.savedLoginOrigin.reset();
    m_probeTask.setKey(origin);
}

// Gives no origin in a preview, during a restore, with a session or outside the sign-in mode. As
// this is also the key of the probe, leaving the sign-in mode stops the probe and hides the fill
// action, and coming back starts it again.
std::optional<QUrl> AccountScreenModel::loginOrigin() const {
    if (m_inputs.isPreview || m_inputs.isRestoringSession || m_inputs.sessionEmail || m_state.mode != Mode::signIn) {
        return std::nullopt;
    }
    return m_inputs.configurationID;
}

// The conditions can come true in any order. A sign-in may set didCompleteSignIn while its request
// still runs, the session may arrive later, and the save alert may be the last to close; whichever
// update meets the last one triggers the return.
bool AccountScreenModel::isReadyToReturnHome() const {
    return m_state.didCompleteSignIn && m_inputs.sessionEmail && !m_state.request && !m_state.saveOffer;
}

std::optional<QUrl> AccountScreenModel::requirementsKey() const {
    return m_inputs.configurationID ? m_inputs.configurationID : m_inputs.websiteURL;
}

// Compares the origins rather than testing that one was found, so a find for one panel does not
// offer a fill on another.
bool AccountScreenModel::showsFillAction() const {
    const auto origin = loginOrigin();
    return origin && m_state.savedLoginOrigin == origin;
}

qint64 AccountScreenModel::secondsLeft() const { return account::secondsLeft(m_state.codeAvailableAtMs, m_now()); }

void AccountScreenModel::setEmail(const QString& email) {
    update([&] { m_state.email = email; });
}

void AccountScreenModel::setPassword(const QString& password) {
    update([&] { m_state.password = password; });
}

void AccountScreenModel::setCode(const QString& code) {
    update([&] { m_state.code = code; });
}

void AccountScreenModel::setInvite(const QString& invite) {
    update([&] { m_state.invite = invite; });
}

void AccountScreenModel::setFocus(std::optional<Field> field) {
    // An unchanged focus ends here without a changed signal, so a view that reports its focus back
    // does not start another round.
    if (m_state.focus == field) return;
    update([&] { m_state.focus = field; });
}

void AccountScreenModel::toggleShowsPassword() {
    update([this] {
        m_state.showsPassword = !m_state.showsPassword;
        m_state.focus = Field::password;
    });
}

// Return walks the inputs in the order of the mode. Sign-in goes e-mail, password, submit;
// registration goes e-mail, password, code if that row is shown, invite, submit; reset goes
// e-mail, code, password, submit.
void AccountScreenModel::returnPressed(Field field) {
    switch (field) {
        case Field::email:
            setFocus(m_state.mode == Mode::reset ? Field::code : Field::password);
            return;
        case Field::password:
            if (m_state.mode == Mode::registration) {
                setFocus(account::showsCodeRow(m_state.mode, m_state.panelRequirements) ? Field::code : Field::invite);
            } else {
                submit();
            }
            return;
        case Field::code:
            setFocus(m_state.mode == Mode::reset ? Field::password : Field::invite);
            return;
        case Field::invite:
            submit();
            return;
    }
}

// Call it inside an update, since it does not settle by itself. The text is fixed in the language
// of this moment and is not translated again when the locale changes.
void AccountScreenModel::setFeedback(const QString& key, bool isError) {
    m_state.feedback = Feedback{L(key, m_inputs.locale), isError};
}

// Keeps the e-mail, so it carries over to the next mode, and the wait for a new code, so switching
// modes does not shorten it. It clears the message and the focus too, so callers that want either
// set it afterwards.
void AccountScreenModel::applyChangeMode(Mode mode) {
    m_state.mode = mode;
    m_state.password.clear();
    m_state.filledLogin.reset();
    m_state.code.clear();
    m_state.invite.clear();
    m_state.showsPassword = false;
    m_state.feedback.reset();
    m_state.focus.reset();
}

void AccountScreenModel::changeMode(Mode mode) {
    update([&] { applyChangeMode(mode); });
}

// A cancelled runRequest() returns without clearing m_state.request, so it has to be cleared here
// or the page would refuse further requests. The e-mail, the code, the invite and the wait for a
// new code are kept.
void AccountScreenModel::applyClearLoginWork() {
    m_requestTask.cancel();
    m_requestTask = {};
    m_state.request.reset();
    m_state.saveOffer.reset();
    m_state.savedLoginOrigin.reset();
    m_state.didCompleteSignIn = false;
    m_state.filledLogin.reset();
    m_state.password.clear();
    m_state.showsPassword = false;
    m_state.feedback.reset();
}

void AccountScreenModel::clearLoginWork() {
    update([this] { applyClearLoginWork(); });
}

// Runs from the watcher, inside settle(). The flag is cleared first, so one completion returns
// home once. The current message goes along, which is how the outcome of saving a sign-in reaches
// the window after the page is left.
void AccountScreenModel::returnHome() {
    if (!isReadyToReturnHome()) return;
    m_state.didCompleteSignIn = false;
    std::optional<OperationFeedback> feedback;
    if (m_state.feedback) {
        feedback = OperationFeedback::make(m_state.feedback->text, m_state.feedback->isError
                                                                      ? OperationFeedback::Kind::error
                                                                      : OperationFeedback::Kind::success);
    }
    // Another round lets the watcher see false, so the next completion fires.
    m_resettle = true;
    if (m_actions.onSignInSuccess) {
        // Called through a copy, because the call may drop the page and m_actions with it.
        auto onSignInSuccess = m_actions.onSignInSuccess;
        onSignInSuccess(std::move(feedback));
    }
}

// On a bad address this also shows the message and moves the focus, so a caller that gets nothing
// back just returns.
std::optional<QString> AccountScreenModel::validatedEmail() {
    auto email = account::validEmail(m_state.email);
    if (!email) {
        update([this] {
            setFeedback(QStringLiteral("请输入有效的邮箱地址。"), true);
            m_state.focus = Field::email;
        });
    }
    return email;
}

// Call it inside an update and only with no request running: it checks neither, and the new handle
// replaces the one before it.
void AccountScreenModel::perform(Request kind, Body action) {
    m_state.request = kind;
    QPointer<AccountScreenModel> self(this);
    m_requestTask = platform::TaskHandle::start(
        [self, action = std::move(action)](std::stop_token stop) { return runRequest(self, action, stop); });
}

// Static and given a guarded pointer, because it can start or resume after the page is gone. The
// actions hold a plain this, so the check has to come before the call.
QCoro::Task<void> AccountScreenModel::runRequest(QPointer<AccountScreenModel> self, Body action, std::stop_token stop) {
    // The body starts on the next turn of the event loop; the page may be
    // gone or its work cleared by then.
    if (!self || stop.stop_requested()) co_return;
    auto work = action(stop);
    co_await std::move(work);
    if (!self || stop.stop_requested()) co_return;
    // Not reached after a stop, where applyClearLoginWork() has already cleared the request. By
    // now the action has written its result, so this update is often the one in which
    // isReadyToReturnHome() turns true.
    self->update([&self] {
        self->m_state.request.reset();
        self->m_requestTask = {};
    });
}

void AccountScreenModel::submit() {
    if (m_state.request) return;
    const auto failure = account::checkSubmission(m_state.mode, m_state.panelRequirements, m_state.email,
                                                  m_state.code, m_state.password, m_state.invite);
    if (failure) {
        update([&] {
            setFeedback(failure->message, true);
            m_state.focus = failure->field;
        });
        return;
    }
    // Relies on checkSubmission() having refused an address that validEmail() does not accept.
    const QString email = *account::validEmail(m_state.email);
    const auto origin = loginOrigin();
    // Decided before the request starts, while the fields still hold what is sent and filledLogin
    // still tells whether it came from the keyring.
    const bool offers = account::offersSave(origin, m_state.filledLogin, email, m_state.password);
    update([&] {
        // Also takes the announcement watcher back to no text, so the same refusal twice in a row
        // is spoken twice.
        m_state.feedback.reset();
        // The values are copied now, as the body starts on a later turn: edits made meanwhile
        // change neither what is sent nor what is offered for saving.
        perform(Request::submit, [this, mode = m_state.mode, email, password = m_state.password,
                                  code = m_state.code.trimmed(), invite = m_state.invite.trimmed(), offers,
                                  origin](std::stop_token stop) {
            return submitAction(mode, email, password, code, invite, offers, origin, stop);
        });
    });
}

QCoro::Task<void> AccountScreenModel::submitAction(Mode mode, QString email, QString password, QString code,
                                                   QString invite, bool offersSave, std::optional<QUrl> origin,
                                                   std::stop_token stop) {
    // The copy lives in this coroutine's frame, so the called function and its captures outlast
    // the await even if the page goes away.
    const Actions actions = m_actions;
    // Read before the await, since the focus may move while the request is out; refusedField()
    // uses it to choose where a refusal puts the focus.
    const std::optional<Field> focusAtStart = m_state.focus;
    QCoro::Task<void> work = mode == Mode::signIn ? actions.signIn(email, password, stop)
                             : mode == Mode::registration
                                 ? actions.registerAccount(email, password, code, invite, stop)
                                 : actions.resetPassword(email, password, code, stop);
    // The lambda borrows this coroutine's locals, which works because the frame stays suspended
    // until finishAction() has ended. No member may be used after that await, as the page may be
    // gone.
    auto ending = finishAction(std::move(work), stop, account::refusedField(mode, focusAtStart), [&] {
        switch (mode) {
            case Mode::signIn:
                // Set in the same update as didCompleteSignIn, so the page cannot return home
                // before the alert is answered. The pair comes from the submitted copies, because
                // the fields are cleared below.
                if (offersSave && origin) m_state.saveOffer = SaveOffer{*origin, SavedLogin{email, password}};
                m_state.didCompleteSignIn = true;
                break;
            case Mode::registration:
                // The new account is signed in and the page shows its profile;
                // no save offer, and the page stays.
                break;
            case Mode::reset:
                applyChangeMode(Mode::signIn);
                // Has to follow applyChangeMode(), which clears the message.
                setFeedback(QStringLiteral("密码已重置，请使用新密码登录。"), false);
                break;
        }
        m_state.password.clear();
        m_state.filledLogin.reset();
        m_state.code.clear();
        m_state.invite.clear();
        m_state.showsPassword = false;
        // A reset goes on to the sign-in, whose e-mail is already there.
        m_state.focus = mode == Mode::reset ? std::optional(Field::password) : std::nullopt;
    });
    co_await std::move(ending);
}

// A cancellation leaves without a message and without calling succeeded. If only the window
// cancelled, runRequest() still clears the request afterwards; if a stop was asked for, it was
// cleared along with the page's work. On a failure the typed fields are kept for another try.
QCoro::Task<void> AccountScreenModel::finishAction(QCoro::Task<void> work, std::stop_token stop, Field refused,
                                                   std::function<void()> succeeded) {
    QPointer<AccountScreenModel> self(this);
    auto ending = outcomeOf(std::move(work));
    const ActionOutcome outcome = co_await std::move(ending);
    if (!self || stop.stop_requested() || outcome.cancelled) co_return;
    update([&] {
        if (outcome.failure) {
            m_state.feedback = Feedback{account::failureText(outcome.failure, m_inputs.locale), true};
            m_state.focus = refused;
            return;
        }
        succeeded();
    });
}

// The wait is checked before the address, so during the countdown a bad e-mail brings up no
// message.
void AccountScreenModel::requestCode() {
    if (m_state.request) return;
    if (secondsLeft() > 0) return;
    const auto email = validatedEmail();
    if (!email) return;
    update([&] {
        m_state.feedback.reset();
        perform(Request::code, [this, email = *email](std::stop_token stop) { return sendCodeAction(email, stop); });
    });
}

QCoro::Task<void> AccountScreenModel::sendCodeAction(QString email, std::stop_token stop) {
    const auto sendCode = m_actions.sendCode;
    QCoro::Task<void> work = sendCode(email, stop);
    // A refused send is about the address; a sent code is typed next.
    auto ending = finishAction(std::move(work), stop, Field::email, [&] {
        // Counted from the successful send: with the clock at 5000 ms the next code may be asked
        // for at 65000 ms. A refused send does not reach this line and so starts no new wait.
        m_state.codeAvailableAtMs = m_now() + kCodeIntervalMs;
        m_state.focus = Field::code;
        if (m_inputs.isPreview) {
            m_state.feedback = Feedback{
                localized(QStringLiteral("演示验证码为 804917。"), QStringLiteral("The demo code is 804917."),
                          m_inputs.locale),
                false};
        } else {
            setFeedback(QStringLiteral("验证码已发送，请查收邮件。"), false);
        }
    });
    co_await std::move(ending);
}

QCoro::Task<void> AccountScreenModel::loadRequirements(std::stop_token stop) {
    QPointer<AccountScreenModel> self(this);
    // The last panel's requirements go before the new ones are asked for, so the form does not
    // follow the old rules while it waits or after a failed load.
    update([this] { m_state.panelRequirements.reset(); });
    const auto load = m_inputs.registrationRequirements;
    if (!load) co_return;
    std::optional<PanelRegistrationRequirements> requirements;
    try {
        auto work = load(stop);
        requirements = co_await std::move(work);
    } catch (...) {
        // Unknown requirements: the form asks for nothing and the panel decides.
        co_return;
    }
    // A new key or a page that left the screen stops this run; a late answer must not overwrite
    // the requirements of the current panel.
    if (!self || stop.stop_requested()) co_return;
    update([&] { m_state.panelRequirements = requirements; });
}

// Asks only whether an entry exists; the sign-in itself is read in fillAction(), when the person
// asks for it.
QCoro::Task<void> AccountScreenModel::checkForSavedLogin(QUrl origin, std::stop_token stop) {
    QPointer<AccountScreenModel> self(this);
    update([this] { m_state.savedLoginOrigin.reset(); });
    const KeychainItems items = m_keychain.items();
    bool found = false;
    try {
        auto work = items.contains(origin);
        found = co_await std::move(work);
    } catch (...) {
        // A keyring that cannot answer has nothing to offer.
        found = false;
    }
    // Not found needs no update, since the origin was already cleared at the start.
    if (!self || stop.stop_requested() || !found) co_return;
    update([&] { m_state.savedLoginOrigin = origin; });
}

void AccountScreenModel::fillLogin(const QUrl& origin) {
    if (m_state.request) return;
    // The origin comes from the caller and may be out of date: it has to match both the panel in
    // use and the one the probe found an entry for.
    if (loginOrigin() != origin || m_state.savedLoginOrigin != origin) return;
    update([&] {
        m_state.feedback.reset();
        perform(Request::fill, [this, origin](std::stop_token stop) { return fillAction(origin, stop); });
    });
}

// Ends in one of three ways. A read that throws or data that does not decode is an error and keeps
// the fill action for another try; no data at all means the entry is gone; otherwise both fields
// are filled but not submitted.
QCoro::Task<void> AccountScreenModel::fillAction(QUrl origin, std::stop_token stop) {
    QPointer<AccountScreenModel> self(this);
    const KeychainItems items = m_keychain.items();
    std::optional<SavedLogin> login;
    bool failed = false;
    try {
        auto work = items.load(origin, true);
        const auto data = co_await std::move(work);
        if (data) {
            login = SavedLogin::decoded(*data);
            // An entry that exists but cannot be decoded counts as a failed read, not as a missing
            // one.
            if (!login) failed = true;
        }
    } catch (...) {
        failed = true;
    }
    if (!self || stop.stop_requested()) co_return;
    update([&] {
        if (failed) {
            setFeedback(QStringLiteral("无法从钥匙环读取登录信息。"), true);
            m_state.focus = Field::email;
        } else if (login) {
            // One update, so the filled sign-in is already in place when the
            // fields' watchers compare.
            m_state.showsPassword = false;
            m_state.email = login->email;
            m_state.password = login->password;
            m_state.filledLogin = login;
            m_state.focus = Field::password;
        } else {
            // The entry went away after the probe, so the fill action is withdrawn as well.
            m_state.savedLoginOrigin.reset();
            setFeedback(QStringLiteral("钥匙环中没有已保存的登录信息。"), true);
            m_state.focus = Field::email;
        }
    });
}

void AccountScreenModel::dismissSaveOffer() {
    if (!m_state.saveOffer) return;
    // If the session is already there, closing the offer meets the last condition, and the return
    // home follows within this same update.
    update([this] { m_state.saveOffer.reset(); });
}

// Closing the offer and starting the save share one update, so the page does not return home in
// between; it does so after the save, with the message of its outcome. When the save is not
// started, the offer is still closed.
void AccountScreenModel::saveLogin(const SaveOffer& offer) {
    update([&] {
        m_state.saveOffer.reset();
        if (m_state.request || m_inputs.isPreview) return;
        // The panel may have changed while the alert was open; a sign-in is stored only while its
        // own panel is the current one.
        if (!m_inputs.configurationID || *m_inputs.configurationID != offer.origin) return;
        perform(Request::save, [this, offer](std::stop_token stop) { return saveAction(offer, stop); });
    });
}

QCoro::Task<void> AccountScreenModel::saveAction(SaveOffer offer, std::stop_token stop) {
    QPointer<AccountScreenModel> self(this);
    const KeychainItems items = m_keychain.items();
    bool saved = true;
    try {
        // Encoding is inside the try, so a failure there is reported like a failed write.
        const QByteArray data = offer.login.encoded();
        auto work = items.save(data, offer.origin);
        co_await std::move(work);
    } catch (...) {
        saved = false;
    }
    if (!self || stop.stop_requested()) co_return;
    update([&] {
        if (saved) {
            setFeedback(QStringLiteral("登录信息已保存到钥匙环。"), false);
        } else {
            setFeedback(QStringLiteral("无法将登录信息保存到钥匙环。"), true);
        }
    });
}

void AccountScreenModel::signOut() {
    if (m_state.request) return;
    update([this] { perform(Request::signOut, [this](std::stop_token stop) { return signOutAction(stop); }); });
}

// The window's action takes no stop token, so a stop does not reach it and only skips the update
// below. Without an action the page goes straight back to the sign-in form.
QCoro::Task<void> AccountScreenModel::signOutAction(std::stop_token stop) {
    QPointer<AccountScreenModel> self(this);
    const auto signOut = m_actions.signOut;
    if (signOut) {
        auto work = signOut();
        co_await std::move(work);
    }
    if (!self || stop.stop_requested()) co_return;
    update([this] {
        applyChangeMode(Mode::signIn);
        // The form comes back in the profile's place; its first field goes on.
        m_state.focus = Field::email;
    });
}

// Whether openPlans is set goes into the card, so its contents can depend on there being a store
// to open.
std::optional<account::PlanCard> AccountScreenModel::planCard(const QDateTime& now) const {
    if (!m_inputs.subscription) return std::nullopt;
    return account::planCard(*m_inputs.subscription, bool(m_inputs.openPlans), now, m_inputs.locale);
}

// Builds the card again for the given moment rather than keeping the last one, so pass the time
// the shown card was made with to open the purchase it offers.
void AccountScreenModel::openPlans(const QDateTime& now) {
    const auto card = planCard(now);
    if (!card || !card->action || !m_inputs.openPlans) return;
    // A copy, because the window may call setInputs() from inside the call, which would replace
    // the function while it runs.
    const auto open = m_inputs.openPlans;
    open(*card->action);
}

// Changes nothing in the model, so it needs no update and is not held back by a running request.
// It too is called through a copy, which keeps the function alive if the page is dropped
// meanwhile.
void AccountScreenModel::retrySession() {
    if (m_actions.retrySession) {
        auto retry = m_actions.retrySession;
        retry();
    }
}

}  // namespace tessiv
