/*
 * Drives an AccountScreenModel through the same inputs and callbacks a window would give it, with
 * no window or network. A test edits the inputs, passes them on with setInputs() and reads the
 * result from state() or the recorded lists. The actions are coroutines, so after triggering one a
 * test has to spin the event loop with one of the two helpers before it checks the outcome. Time
 * comes from a plain member and moves only when a test changes it.
 */
#pragma once

#include "screens/account/AccountScreenModel.h"

#include "async/Notifier.h"
#include "service/LoginKeychain.h"
#include "support/GatedSecretStore.h"
#include "support/MemorySecretStore.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QList>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>

namespace tessiv::testing {

// Spins the event loop until `done` holds; the deadline only keeps a broken
// run from hanging.
inline bool waitUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(10'000);
    // The condition is checked before the deadline, so one that already holds returns true without
    // processing any event.
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Lets queued work (task starts, resumptions) run.
inline void drainEvents() {
    // Repeated because a resumed coroutine can queue more work that a single pass might leave
    // behind.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

// The window's side of the account page: actions that record their calls,
// can be held until released, can fail once, and publish the session the
// way the window does before a sign-in or registration returns. The keyring
// is an in-memory one behind a gate.
class AccountHarness {
public:
    static inline const QUrl kOrigin = QUrl(QStringLiteral("https://panel.example"));

    explicit AccountHarness(bool preview = false) {
        // The plain store is kept beside the gated one, so tests can reach the contents without
        // going through the gate.
        memory = std::make_shared<MemorySecretStore>();
        gated = std::make_shared<GatedSecretStore>(memory);
        inputs.locale = QLocale(QLocale::English);
        inputs.displayName = QStringLiteral("Tessiv");
        inputs.isPreview = preview;
        // A preview has neither a configuration nor a website, so both stay unset.
        if (!preview) {
            inputs.configurationID = kOrigin;
            inputs.websiteURL = QUrl(QStringLiteral("https://site.example/"));
        }
        // The callbacks capture this harness by address, so it must stay in place for as long as
        // the model lives.
        AccountScreenModel::Actions actions;
        actions.signIn = [this](QString email, QString password, std::stop_token) {
            return act(signIns, {email, password}, email);
        };
        actions.registerAccount = [this](QString email, QString password, QString code, QString invite,
                                         std::stop_token) {
            return act(registrations, {email, password, code, invite}, email);
        };
        // Passes no address to sign in, so a reset leaves the session unchanged. The same goes for
        // sending a code.
        actions.resetPassword = [this](QString email, QString password, QString code, std::stop_token) {
            return act(resets, {email, password, code}, std::nullopt);
        };
        actions.sendCode = [this](QString email, std::stop_token) { return act(codes, {email}, std::nullopt); };
        // Does not go through act(), so a failure set with failNext() stays pending for the next
        // other action.
        actions.signOut = [this]() -> QCoro::Task<void> {
            ++signOuts;
            if (hold) co_await release.wait();
            inputs.sessionEmail.reset();
            model->setInputs(inputs);
        };
        actions.onSignInSuccess = [this](std::optional<OperationFeedback> feedback) { returnedHome << feedback; };
        // The clock reads the member on each call, so assigning to now moves the model's time.
        model = std::make_unique<AccountScreenModel>(inputs, actions, LoginKeychain(KeychainItems(
                                                                          LoginKeychain::kService, gated)),
                                                     [this] { return now; });
        QObject::connect(model.get(), &AccountScreenModel::announcement,
                         [this](const QString& text) { announced << text; });
    }

    // The keyring account of the harness's origin.
    static QString account() { return *KeychainItems::account(kOrigin); }
    void putSavedLogin(const QByteArray& data, bool locked = false) {
        // Writes straight to the memory store, so it works even while the gate is closed.
        memory->put(LoginKeychain::kService, account(), data, locked);
    }

    void setInputs() { model->setInputs(inputs); }
    const AccountScreenModel::State& state() const { return model->state(); }
    bool idle() const { return !state().request; }
    std::optional<QString> feedbackText() const {
        return state().feedback ? std::optional(state().feedback->text) : std::nullopt;
    }

    // Sets the next action to fail with `error`.
    template <typename E>
    void failNext(E error) {
        // Stored until an action takes it; a second call before that replaces the first error.
        failure = std::make_exception_ptr(std::move(error));
    }

    std::shared_ptr<MemorySecretStore> memory;
    std::shared_ptr<GatedSecretStore> gated;
    AccountScreenModel::Inputs inputs;
    std::unique_ptr<AccountScreenModel> model;
    qint64 now = 1'000'000;

    QList<QStringList> signIns, registrations, resets, codes;
    int signOuts = 0;
    QList<std::optional<OperationFeedback>> returnedHome;
    QStringList announced;
    // Read once when an action starts. Clearing it later does not wake an action that is already
    // waiting; that takes release.
    bool hold = false;
    platform::Notifier release;
    std::exception_ptr failure;

private:
    QCoro::Task<void> act(QList<QStringList>& log, QStringList arguments, std::optional<QString> signsIn) {
        // Logged before any waiting, so a test can see that a held action has started.
        log << arguments;
        if (hold) co_await release.wait();
        if (failure) {
            // Cleared before throwing, so only one action fails and a retry succeeds.
            auto error = std::exchange(failure, nullptr);
            std::rethrow_exception(error);
        }
        if (signsIn) {
            inputs.sessionEmail = signsIn;
            model->setInputs(inputs);
        }
    }
};

}  // namespace tessiv::testing
