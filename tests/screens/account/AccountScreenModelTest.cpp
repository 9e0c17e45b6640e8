/*
 * Drives an AccountScreenModel through the life of the account page, with AccountHarness standing
 * in for the window, the panel, the keyring and the clock. A test arranges h.inputs, calls
 * setInputs, shows the page, then sets fields and starts a request. The request mark is set at
 * once but the result arrives through the event loop, so tests wait for h.idle() before reading
 * the outcome. The harness logs what was sent and the hand-backs to the window, which lets tests
 * check that nothing happened as well as that something did.
 */
#include "AccountHarness.h"

#include "service/LoginKeychainError.h"
#include "service/PanelError.h"
#include "ui/Cancellation.h"

#include <gtest/gtest.h>

namespace tessiv::testing {
namespace {

using Mode = AccountScreenModel::Mode;
using Field = AccountScreenModel::Field;
using Request = AccountScreenModel::Request;

// A visible page after its first probe and requirements load.
void show(AccountHarness& h) {
    h.model->appear();
    drainEvents();
}

void typeSignIn(AccountHarness& h, const QString& email, const QString& password) {
    h.model->setEmail(email);
    h.model->setPassword(password);
}

TEST(AccountScreenModel, ModeSwitchClearsTheFormButKeepsEmailCountdownAndRequirements) {
    AccountHarness h;
    h.inputs.registrationRequirements = [](std::stop_token) -> QCoro::Task<PanelRegistrationRequirements> {
        co_return PanelRegistrationRequirements{true, true, false, std::nullopt};
    };
    h.setInputs();
    show(h);
    ASSERT_TRUE(h.state().panelRequirements);
    h.model->changeMode(Mode::reset);
    h.model->setEmail(" a@b.c ");
    // The code goes out before the loop because a successful send is what starts the 60-second
    // countdown. h.now is not moved afterwards, so the reading stays at 60 through all the
    // switches.
    h.model->requestCode();
    ASSERT_TRUE(waitUntil([&] { return h.idle(); }));
    ASSERT_EQ(h.model->secondsLeft(), 60);
    const std::vector<Mode> targets = {Mode::registration, Mode::signIn, Mode::reset, Mode::signIn};
    for (const Mode target : targets) {
        SCOPED_TRACE(static_cast<int>(target));
        h.model->setCode("1");
        h.model->setInvite("inv");
        // An empty password is refused in all three modes, while the code and invite are filled,
        // so submit leaves its message without sending. The password is set again afterwards so
        // that the switch has one to clear.
        h.model->setPassword("");
        h.model->submit();  // refused: leaves a message behind
        ASSERT_TRUE(h.state().feedback);
        h.model->setPassword("pw");
        h.model->toggleShowsPassword();
        h.model->changeMode(target);
        EXPECT_EQ(h.state().mode, target);
        EXPECT_EQ(h.state().email, " a@b.c ");
        EXPECT_TRUE(h.state().password.isEmpty());
        EXPECT_TRUE(h.state().code.isEmpty());
        EXPECT_TRUE(h.state().invite.isEmpty());
        EXPECT_FALSE(h.state().showsPassword);
        EXPECT_FALSE(h.state().feedback);
        // The refused submit had put the focus on a field, so the switch has to clear that as
        // well.
        EXPECT_FALSE(h.state().focus);
        EXPECT_FALSE(h.state().filledLogin);
        EXPECT_TRUE(h.state().panelRequirements);
        EXPECT_EQ(h.model->secondsLeft(), 60);
    }
    EXPECT_TRUE(h.signIns.isEmpty());
}

TEST(AccountScreenModel, FailedChecksShowTheMessageFocusTheFieldAndSendNothing) {
    AccountHarness h;
    show(h);
    h.model->changeMode(Mode::reset);
    h.model->setEmail("a@b.c");
    // Code and password are both empty here; the code is checked first and gets the message.
    h.model->submit();
    EXPECT_EQ(h.feedbackText(), "Enter the code from your email.");
    EXPECT_TRUE(h.state().feedback->isError);
    EXPECT_EQ(h.state().focus, Field::code);
    // The e-mail is checked before the code, so spoiling it moves both the message and the focus
    // although the code is still missing.
    h.model->setEmail("a@@b.c");
    h.model->submit();
    EXPECT_EQ(h.feedbackText(), "Enter a valid email address.");
    EXPECT_EQ(h.state().focus, Field::email);
    // Draining the queue gives a wrongly started request time to reach the log before the log is
    // found empty.
    drainEvents();
    EXPECT_TRUE(h.resets.isEmpty());
    EXPECT_TRUE(h.idle());
}

TEST(AccountScreenModel, SubmitSendsTrimmedValuesAndAnUntrimmedPassword) {
    struct Case {
        Mode mode;
        QStringList expected;
    };
    // Values are logged in the order e-mail, password, code, invite, and a mode sends just those
    // it uses. The loop fills the code and invite in all modes, so the sign-in row also shows that
    // they are left out.
    const std::vector<Case> cases = {
        {Mode::signIn, {"a@b.c", " pw "}},
        {Mode::registration, {"a@b.c", " pw ", "123", "inv"}},
        {Mode::reset, {"a@b.c", " pw ", "123"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        AccountHarness h;
        show(h);
        h.model->changeMode(c.mode);
        h.model->setEmail("\n a@b.c\t");
        h.model->setPassword(" pw ");
        h.model->setCode(" 123 ");
        h.model->setInvite(" inv\n");
        h.model->submit();
        // The request is marked before submit returns, so a second press finds it in place.
        EXPECT_EQ(h.state().request, Request::submit);
        ASSERT_TRUE(waitUntil([&] { return h.idle(); }));
        const QList<QStringList>& log =
            c.mode == Mode::signIn ? h.signIns : (c.mode == Mode::reset ? h.resets : h.registrations);
        ASSERT_EQ(log.size(), 1);
        EXPECT_EQ(log.first(), c.expected);
        // Success empties the password, code and invite, but the e-mail stays exactly as typed:
        // trimming applies to the value sent, not to the field.
        EXPECT_EQ(h.state().email, "\n a@b.c\t");
        EXPECT_TRUE(h.state().password.isEmpty());
        EXPECT_TRUE(h.state().code.isEmpty());
        EXPECT_TRUE(h.state().invite.isEmpty());
    }
}

TEST(AccountScreenModel, ResetReturnsToSignInWithTheConfirmation) {
    AccountHarness h;
    show(h);
    h.model->changeMode(Mode::reset);
    h.model->setEmail("a@b.c");
    h.model->setCode("804917");
    h.model->setPassword("new");
    h.model->submit();
    ASSERT_TRUE(waitUntil([&] { return h.idle(); }));
    // A reset does not sign the user in. The page goes to the sign-in form with the e-mail kept,
    // and nothing is handed back to the window.
    EXPECT_EQ(h.state().mode, Mode::signIn);
    EXPECT_EQ(h.state().email, "a@b.c");
    EXPECT_EQ(h.feedbackText(), "Your password was reset. Sign in with your new password.");
    EXPECT_FALSE(h.state().feedback->isError);
    EXPECT_TRUE(h.returnedHome.isEmpty());
}

TEST(AccountScreenModel, AFailedActionKeepsTheInputsAndShowsItsText) {
    AccountHarness h;
    show(h);
    typeSignIn(h, "a@b.c", "pw");
    // failNext covers one request, so it is armed again before the second submit. This rejection
    // shows the panel's own text, while a bare status such as 500 gets a general message.
    h.failNext(PanelError::rejected("密码错误"));
    h.model->submit();
    ASSERT_TRUE(waitUntil([&] { return h.idle(); }));
    EXPECT_EQ(h.feedbackText(), "密码错误");
    EXPECT_TRUE(h.state().feedback->isError);
    EXPECT_EQ(h.state().email, "a@b.c");
    EXPECT_EQ(h.state().password, "pw");
    EXPECT_FALSE(h.state().saveOffer);
    h.failNext(PanelError::serverStatus(500));
    h.model->submit();
    ASSERT_TRUE(waitUntil([&] { return h.idle(); }));
    EXPECT_EQ(h.feedbackText(), "The service couldn't complete the request. Try again later.");
}

TEST(AccountScreenModel, AnEndedRequestLeavesTheFocusOnTheNextFieldOrTheOneInError) {
    // Sent from a button (no field focused) or from a field; accepted or refused.
    struct Case {
        const char* name;
        Mode mode;
        bool sendsCode;
        std::optional<Field> focusedAtSend;
        bool refused;
        std::optional<Field> focus;
    };
    // With no field focused at the send, the model picks one: the code after a sent code, the
    // password after a reset, since the page is then in sign-in, and after a refusal a field that
    // depends on the mode and the request. A field that was focused at the send gets the focus
    // back after a refusal.
    const std::vector<Case> cases = {
        {"code sent", Mode::reset, true, std::nullopt, false, Field::code},
        {"code refused", Mode::reset, true, std::nullopt, true, Field::email},
        {"reset done", Mode::reset, false, std::nullopt, false, Field::password},
        {"reset refused", Mode::reset, false, std::nullopt, true, Field::code},
        {"reset refused, sent from the password", Mode::reset, false, Field::password, true, Field::password},
        {"sign-in refused", Mode::signIn, false, std::nullopt, true, Field::password},
        {"sign-in refused, sent from the e-mail", Mode::signIn, false, Field::email, true, Field::email},
        {"registration refused", Mode::registration, false, std::nullopt, true, Field::email},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccountHarness h;
        show(h);
        h.model->changeMode(c.mode);
        h.model->setEmail("a@b.c");
        h.model->setCode("804917");
        h.model->setPassword("pw");
        h.model->setInvite("inv");
        // Focus is set last because changeMode clears it.
        h.model->setFocus(c.focusedAtSend);
        if (c.refused) h.failNext(PanelError::rejected("refused"));
        if (c.sendsCode) {
            h.model->requestCode();
        } else {
            h.model->submit();
        }
        ASSERT_TRUE(h.state().request);
        ASSERT_TRUE(waitUntil([&] { return h.idle(); }));
        // A sent code and a finished reset leave feedback as well, so the error mark, not the
        // presence of a message, tells the outcomes apart.
        EXPECT_EQ(h.state().feedback && h.state().feedback->isError, c.refused);
        EXPECT_EQ(h.state().focus, c.focus);
    }
}

TEST(AccountScreenModel, CancelledFromTheWindowIsACancelledRequestNotAnError) {
    AccountHarness h;
    show(h);
    typeSignIn(h, "a@b.c", "pw");
    // Cancelled is thrown in the same place as a failure, but it must end the request without a
    // message and leave the password for another try.
    h.failNext(Cancelled());
    h.model->submit();
    ASSERT_TRUE(waitUntil([&] { return h.idle(); }));
    EXPECT_FALSE(h.state().feedback);
    EXPECT_EQ(h.state().password, "pw");
    EXPECT_FALSE(h.state().saveOffer);
    EXPECT_FALSE(h.state().didCompleteSignIn);
    EXPECT_TRUE(h.returnedHome.isEmpty());
}

TEST(AccountScreenModel, OneRequestAtATime) {
    AccountHarness h;
    show(h);
    // hold keeps the code request open until release is notified, so the calls below meet a
    // request in progress.
    h.hold = true;
    typeSignIn(h, "a@b.c", "pw");
    h.model->requestCode();
    ASSERT_EQ(h.state().request, Request::code);
    // These calls are ignored and do not replace the running request, whose mark stays at code.
    h.model->submit();
    h.model->requestCode();
    h.model->signOut();
    drainEvents();
    EXPECT_EQ(h.codes.size(), 1);
    EXPECT_TRUE(h.signIns.isEmpty());
    EXPECT_EQ(h.signOuts, 0);
    EXPECT_EQ(h.state().request, Request::code);
    h.release.notify();
    ASSERT_TRUE(waitUntil([&] { return h.idle(); }));
}

// A sign-in hands back to the window once; a registration signs the new
// account in and stays, with no save offer and no hand-back.
TEST(AccountScreenModel, ReturnsHomeOnceAfterASignInButStaysAfterARegistration) {
    for (const Mode mode : {Mode::signIn, Mode::registration}) {
        SCOPED_TRACE(static_cast<int>(mode));
        AccountHarness h;
        show(h);
        h.model->changeMode(mode);
        typeSignIn(h, "a@b.c", "pw");
        h.model->submit();
        ASSERT_TRUE(waitUntil([&] { return h.idle(); }));
        if (mode == Mode::signIn) {
            // A typed sign-in is offered for saving first; declining lets it go.
            ASSERT_TRUE(h.state().saveOffer);
            EXPECT_EQ(h.state().saveOffer->login, (SavedLogin{"a@b.c", "pw"}));
            EXPECT_TRUE(h.returnedHome.isEmpty());
            h.model->dismissSaveOffer();
            ASSERT_EQ(h.returnedHome.size(), 1);
            // The hand-back carries an optional message; declining the offer has nothing to
            // report, so it is empty.
            EXPECT_FALSE(h.returnedHome.first());
        } else {
            EXPECT_FALSE(h.state().saveOffer);
            EXPECT_EQ(h.registrations.size(), 1);
            EXPECT_TRUE(h.returnedHome.isEmpty());
        }
        EXPECT_FALSE(h.state().didCompleteSignIn);
        // Later rebuilds and edits do not hand back (again).
        ASSERT_EQ(h.inputs.sessionEmail, "a@b.c");
        h.setInputs();
        h.model->setEmail("c@d.e");
        h.model->dismissSaveOffer();
        drainEvents();
        EXPECT_EQ(h.returnedHome.size(), mode == Mode::signIn ? 1 : 0);
    }
}

TEST(AccountScreenModel, ARestoredSessionNeverReturnsHome) {
    AccountHarness h;
    h.inputs.isRestoringSession = true;
    h.setInputs();
    show(h);
    // A hand-back belongs to a sign-in made on the page, so a session that merely appears in the
    // inputs must not cause one.
    h.inputs.isRestoringSession = false;
    h.inputs.sessionEmail = "a@b.c";
    h.setInputs();
    drainEvents();
    EXPECT_TRUE(h.returnedHome.isEmpty());
}

TEST(AccountScreenModel, AcceptedOfferSavesThenReturnsHomeWithTheResult) {
    struct Case {
        const char* name;
        bool keyringFails;
        OperationFeedback::Kind kind;
        QString message;
    };
    // The user goes home in both cases, since the sign-in itself succeeded; a keyring failure
    // travels along as an error message.
    const std::vector<Case> cases = {
        {"saved", false, OperationFeedback::Kind::success, "Sign-in details saved to the keyring."},
        {"refused", true, OperationFeedback::Kind::error, "Couldn’t save sign-in details to the keyring."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccountHarness h;
        show(h);
        typeSignIn(h, "  a@b.c ", "pw");
        h.model->submit();
        ASSERT_TRUE(waitUntil([&] { return h.idle(); }));
        ASSERT_TRUE(h.state().saveOffer);
        // The keyring becomes unavailable after the sign-in and the offer, so just the save is
        // hit.
        if (c.keyringFails) h.memory->setUnavailable(platform::secret_status::notAvailable);
        h.model->saveLogin(*h.state().saveOffer);
        EXPECT_EQ(h.state().request, Request::save);
        ASSERT_TRUE(waitUntil([&] { return !h.returnedHome.isEmpty(); }));
        ASSERT_EQ(h.returnedHome.size(), 1);
        ASSERT_TRUE(h.returnedHome.first());
        EXPECT_EQ(h.returnedHome.first()->kind, c.kind);
        EXPECT_EQ(h.returnedHome.first()->message, c.message);
        if (!c.keyringFails) {
            const auto stored = h.memory->data(LoginKeychain::kService, AccountHarness::account());
            ASSERT_TRUE(stored);
            EXPECT_EQ(SavedLogin::decoded(*stored), (SavedLogin{"a@b.c", "pw"}));
        }
    }
}

// Each row starts one kind of request and holds it open; the loop clears the login work and only
// then lets the request end. The late result must change nothing on the page, whether it is a
// success, an error or keyring data. A new kind of request needs a row with its own way to hold
// and finish.
TEST(AccountScreenModel, ClearingLoginWorkDuringEachRequestChangesNothing) {
    struct Case {
        const char* name;
        Request kind;
        // Arranges the page and starts the request, which is then held.
        std::function<void(AccountHarness&)> start;
        // Opens whatever holds the request.
        std::function<void(AccountHarness&)> finish;
    };
    const auto releaseWindow = [](AccountHarness& h) {
        h.release.notify();
        drainEvents();
    };
    const std::vector<Case> cases = {
        {"code", Request::code,
         [](AccountHarness& h) {
             h.hold = true;
             h.model->setEmail("a@b.c");
             h.model->requestCode();
         },
         releaseWindow},
        {"submit", Request::submit,
         [](AccountHarness& h) {
             h.hold = true;
             // The held submit is also set to fail, so its late error would show up as feedback if
             // the model still listened.
             h.failNext(PanelError::rejected("密码错误"));
             typeSignIn(h, "a@b.c", "pw");
             h.model->submit();
         },
         releaseWindow},
        {"fill", Request::fill,
         [](AccountHarness& h) {
             // Keyring work is held by closing gated, while requests to the window are held by
             // hold.
             h.gated->close();
             h.model->fillLogin(AccountHarness::kOrigin);
         },
         [](AccountHarness& h) {
             // The probe asks with Contains, so the single Load counted below belongs to the fill.
             h.gated->open();
             // The read answers, then the page drops its result.
             ASSERT_TRUE(waitUntil([&] { return h.memory->calls(MemorySecretStore::Operation::Load) == 1; }));
         }},
        {"save", Request::save,
         [](AccountHarness& h) {
             typeSignIn(h, "x@y.z", "pw2");
             h.model->submit();
             ASSERT_TRUE(waitUntil([&] { return h.idle(); }));
             ASSERT_TRUE(h.state().saveOffer);
             h.gated->close();
             h.model->saveLogin(*h.state().saveOffer);
         },
         [](AccountHarness& h) {
             h.gated->open();
             // A started save still completes in the keyring.
             ASSERT_TRUE(waitUntil([&] {
                 return SavedLogin::decoded(h.memory->data(LoginKeychain::kService, h.account()).value_or(""))
                            ->email == "x@y.z";
             }));
         }},
        {"sign-out", Request::signOut,
         [](AccountHarness& h) {
             // Starts outside sign-in because a finished sign-out switches to that form; the mode
             // check in the loop would then notice a late result.
             h.model->changeMode(Mode::registration);
             h.inputs.sessionEmail = "a@b.c";
             h.setInputs();
             h.hold = true;
             h.model->signOut();
         },
         releaseWindow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccountHarness h;
        // Stored before the page appears, because the probe that decides on the fill action runs
        // then.
        h.putSavedLogin(SavedLogin{"saved@b.c", "saved"}.encoded());
        show(h);
        ASSERT_TRUE(h.model->showsFillAction());
        h.model->setEmail("kept@b.c");
        c.start(h);
        ASSERT_EQ(h.state().request, c.kind);
        // Lets the request get as far as its hold before it is cleared.
        drainEvents();
        const Mode mode = h.state().mode;
        const QString email = h.state().email;
        h.model->clearLoginWork();
        // The mark goes at once, without waiting for the held request to end.
        EXPECT_FALSE(h.state().request);
        c.finish(h);
        drainEvents();
        EXPECT_FALSE(h.state().request);
        EXPECT_FALSE(h.state().feedback);
        EXPECT_FALSE(h.state().saveOffer);
        EXPECT_FALSE(h.state().didCompleteSignIn);
        EXPECT_FALSE(h.state().filledLogin);
        EXPECT_EQ(h.state().mode, mode);
        EXPECT_EQ(h.state().email, email);
        // In the code row, a success that arrives late must not start the countdown.
        EXPECT_LE(h.model->secondsLeft(), 0);
        EXPECT_TRUE(h.returnedHome.isEmpty());
    }
}

TEST(AccountScreenModel, CountdownRunsOnTheSteadyClockAfterASuccessfulSend) {
    AccountHarness h;
    show(h);
    h.model->changeMode(Mode::reset);
    h.model->setEmail("a@b.c");
    // A refused send must not start the countdown, or the user would wait a minute for mail that
    // is not coming. This panel text is shown in an English wording, unlike 密码错误 in the failed
    // sign-in test, which appears untouched.
    h.failNext(PanelError::rejected("验证码发送失败，请稍后重试。"));
    h.model->requestCode();
    ASSERT_TRUE(waitUntil([&] { return h.idle(); }));
    EXPECT_EQ(h.feedbackText(), "Couldn't send a verification code. Try again later.");
    EXPECT_LE(h.model->secondsLeft(), 0);

    h.model->requestCode();
    ASSERT_TRUE(waitUntil([&] { return h.idle(); }));
    EXPECT_EQ(h.feedbackText(), "Check your email for the verification code.");
    QList<qint64> shown;
    // h.now is the model's clock in milliseconds and moves one second a turn. Sixty-one readings
    // therefore run from 60 down to 1 and then 0, without any real waiting.
    for (int tick = 0; tick < 61; ++tick) {
        shown << h.model->secondsLeft();
        // A tap while the countdown runs sends nothing.
        h.model->requestCode();
        h.now += 1000;
    }
    QList<qint64> expected;
    for (qint64 n = 60; n >= 1; --n) expected << n;
    expected << 0;
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(h.codes.size(), 2);
    h.model->requestCode();
    ASSERT_TRUE(waitUntil([&] { return h.idle(); }));
    EXPECT_EQ(h.codes.size(), 3);
}

TEST(AccountScreenModel, DemoModeSendsNoMailShowsTheDemoCodeAndNeverTouchesTheKeyring) {
    AccountHarness h(true);
    h.inputs.locale = QLocale(QLocale::Chinese);
    h.setInputs();
    show(h);
    // Without an origin there is no keyring entry to probe, fill or save, which is why the sign-in
    // below goes home with no offer in between.
    EXPECT_FALSE(h.model->loginOrigin());
    h.model->changeMode(Mode::registration);
    h.model->setEmail("a@b.c");
    h.model->requestCode();
    ASSERT_TRUE(waitUntil([&] { return h.idle(); }));
    EXPECT_EQ(h.feedbackText(), "演示验证码为 804917。");
    // The countdown runs here just as it does after a real send.
    EXPECT_EQ(h.model->secondsLeft(), 60);
    h.model->changeMode(Mode::signIn);
    typeSignIn(h, "a@b.c", "pw");
    h.model->submit();
    ASSERT_TRUE(waitUntil([&] { return h.idle(); }));
    EXPECT_FALSE(h.state().saveOffer);
    EXPECT_EQ(h.returnedHome.size(), 1);
    // Calls saveLogin directly with a made-up offer, as the page itself gives none; the model must
    // turn it down before a request starts.
    h.model->saveLogin({AccountHarness::kOrigin, SavedLogin{"a@b.c", "pw"}});
    drainEvents();
    EXPECT_FALSE(h.state().request);
    // Zero in total means that the probe at page start stayed away from the keyring too.
    EXPECT_EQ(h.memory->totalCalls(), 0);
}

TEST(AccountScreenModel, KeyringRowsForProbeAndFill) {
    using Status = std::int32_t;
    struct Case {
        const char* name;
        std::function<void(AccountHarness&)> arrange;
        bool fillShown;
        // After pressing fill: the message, or nothing for a fill.
        std::optional<QString> message;
        bool fillShownAfter;
    };
    const auto saved = SavedLogin{"saved@b.c", "secret"}.encoded();
    // Probe and fill can fail separately. The probe only tells whether an entry exists, so an
    // unreadable one still shows the fill action, and the fault comes out when the fill reads it.
    // After a failed fill the action stays, except when the entry is gone, as there is then
    // nothing to try again.
    const std::vector<Case> cases = {
        {"found", [&](AccountHarness& h) { h.putSavedLogin(saved); }, true, std::nullopt, true},
        {"absent", [](AccountHarness&) {}, false, std::nullopt, false},
        {"deleted after the probe",
         [&](AccountHarness& h) {
             h.putSavedLogin(saved);
             // Just the Load fails, so the probe still finds the entry and offers a fill that then
             // comes up empty.
             h.memory->failNext(MemorySecretStore::Operation::Load, platform::secret_status::itemNotFound);
         },
         true, "No saved sign-in details were found in the keyring.", false},
        {"locked, unlocked at the prompt", [&](AccountHarness& h) { h.putSavedLogin(saved, true); }, true,
         std::nullopt, true},
        {"locked, prompt denied",
         [&](AccountHarness& h) {
             h.putSavedLogin(saved, true);
             h.memory->setPromptAnswer(MemorySecretStore::PromptAnswer::Cancel);
         },
         true, "Couldn’t read sign-in details from the keyring.", true},
        {"not JSON", [](AccountHarness& h) { h.putSavedLogin("not json"); }, true,
         "Couldn’t read sign-in details from the keyring.", true},
        {"password not a string", [](AccountHarness& h) { h.putSavedLogin(R"({"email":"a@b.c","password":1})"); },
         true, "Couldn’t read sign-in details from the keyring.", true},
        {"no data", [](AccountHarness& h) { h.memory->putWithoutData(LoginKeychain::kService, h.account()); }, true,
         "Couldn’t read sign-in details from the keyring.", true},
        {"probe refused",
         [&](AccountHarness& h) {
             h.putSavedLogin(saved);
             // A refused probe hides the action without a message, as the user has not asked for
             // anything yet.
             h.memory->failNext(MemorySecretStore::Operation::Contains, Status{-25293});
         },
         false, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccountHarness h;
        c.arrange(h);
        show(h);
        ASSERT_TRUE(waitUntil([&] { return h.idle(); }));
        EXPECT_EQ(h.model->showsFillAction(), c.fillShown);
        EXPECT_FALSE(h.state().feedback);
        // With no action shown there is nothing to press, so these rows end here.
        if (!c.fillShown) continue;
        h.model->setEmail("typed@b.c");
        h.model->fillLogin(AccountHarness::kOrigin);
        ASSERT_EQ(h.state().request, Request::fill);
        ASSERT_TRUE(waitUntil([&] { return h.idle(); }));
        // Both sides can be empty: a good fill leaves no message, which matches a row without one.
        EXPECT_EQ(h.feedbackText(), c.message);
        EXPECT_EQ(h.model->showsFillAction(), c.fillShownAfter);
        // A failed fill leaves the typed e-mail alone; a good one replaces it and remembers the
        // login as filled.
        if (c.message) {
            EXPECT_EQ(h.state().email, "typed@b.c");
            EXPECT_TRUE(h.state().password.isEmpty());
            EXPECT_FALSE(h.state().filledLogin);
        } else {
            EXPECT_EQ(h.state().email, "saved@b.c");
            EXPECT_EQ(h.state().password, "secret");
            EXPECT_EQ(h.state().filledLogin, (SavedLogin{"saved@b.c", "secret"}));
            // In sign-in mode Return on the password submits, so this focus lets the user send the
            // filled login straight away.
            EXPECT_EQ(h.state().focus, Field::password);
            EXPECT_FALSE(h.state().showsPassword);
        }
    }
}

TEST(AccountScreenModel, AFilledSignInSentUnchangedIsNotOfferedAgainButAnEditedOneIs) {
    struct Case {
        const char* name;
        std::function<void(AccountHarness&)> edit;
        bool offered;
    };
    const std::vector<Case> cases = {
        {"unchanged", [](AccountHarness&) {}, false},
        {"password edited and edited back",
         [](AccountHarness& h) {
             // The text ends up the same, yet the offer is made: an edit drops the record of the
             // filled login, and typing the old value again does not bring it back.
             h.model->setPassword("secretX");
             h.model->setPassword("secret");
         },
         true},
        {"e-mail edited", [](AccountHarness& h) { h.model->setEmail("other@b.c"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccountHarness h;
        h.putSavedLogin(SavedLogin{"saved@b.c", "secret"}.encoded());
        show(h);
        ASSERT_TRUE(waitUntil([&] { return h.model->showsFillAction(); }));
        h.model->fillLogin(AccountHarness::kOrigin);
        ASSERT_TRUE(waitUntil([&] { return h.idle(); }));
        c.edit(h);
        h.model->submit();
        ASSERT_TRUE(waitUntil([&] { return h.idle(); }));
        EXPECT_EQ(h.state().saveOffer.has_value(), c.offered);
        // A sign-in with no offer goes home at once; with one, the hand-back waits for the answer.
        EXPECT_EQ(h.returnedHome.size(), c.offered ? 0 : 1);
    }
}

TEST(AccountScreenModel, ANewPanelOriginWithdrawsThePendingOffer) {
    AccountHarness h;
    show(h);
    typeSignIn(h, "a@b.c", "pw");
    h.model->submit();
    ASSERT_TRUE(waitUntil([&] { return h.idle(); }));
    // Kept as a copy, because the model's own offer is gone once the new inputs arrive.
    const auto offer = h.state().saveOffer;
    ASSERT_TRUE(offer);
    // The offer was made for the old origin, so its login must not end up stored after the panel
    // changes. The finished sign-in is dropped with it, and no hand-back follows.
    h.inputs.configurationID = QUrl("https://other.example");
    h.setInputs();
    EXPECT_FALSE(h.state().saveOffer);
    EXPECT_FALSE(h.state().didCompleteSignIn);
    // An alert still open for the old offer cannot save it.
    h.model->saveLogin(*offer);
    drainEvents();
    EXPECT_EQ(h.memory->itemCount(), 0);
    EXPECT_TRUE(h.returnedHome.isEmpty());
}

TEST(AccountScreenModel, RequirementsLoadPerKeyAndAFailureLeavesThemUnknown) {
    AccountHarness h;
    int loads = 0;
    bool fails = true;
    // Counts the loads and throws until fails is cleared, so the test can tell whether the model
    // tried again.
    h.inputs.registrationRequirements = [&](std::stop_token) -> QCoro::Task<PanelRegistrationRequirements> {
        ++loads;
        if (fails) throw PanelError::invalidResponse();
        co_return PanelRegistrationRequirements{true, false, false, std::nullopt};
    };
    h.setInputs();
    show(h);
    ASSERT_TRUE(waitUntil([&] { return loads == 1; }));
    drainEvents();
    // A failed load is silent and leaves the demands empty, which the rules read as not loaded
    // rather than as nothing demanded.
    EXPECT_FALSE(h.state().panelRequirements);
    EXPECT_FALSE(h.state().feedback);
    fails = false;
    // The same configurationID means the same key, so neither new inputs nor a mode switch tries
    // again, even though a load would now succeed.
    h.setInputs();
    h.model->changeMode(Mode::registration);
    drainEvents();
    EXPECT_EQ(loads, 1);
    // A changed ID makes a new key, which is what sets off the second load.
    h.inputs.configurationID = QUrl("https://other.example");
    h.setInputs();
    ASSERT_TRUE(waitUntil([&] { return h.state().panelRequirements.has_value(); }));
    EXPECT_EQ(loads, 2);
    EXPECT_TRUE(h.state().panelRequirements->requiresEmailCode);
}

TEST(AccountScreenModel, MessagesAreAnnouncedOncePerChangeToAText) {
    AccountHarness h;
    show(h);
    // The first submit announces its message; the second gives the same text and stays quiet.
    // changeMode clears the message, even for the mode already shown, so the third submit goes
    // from nothing to a text and announces again: two in all.
    h.model->submit();
    h.model->submit();
    h.model->changeMode(Mode::signIn);
    h.model->submit();
    EXPECT_EQ(h.announced, (QStringList{"Enter a valid email address.", "Enter a valid email address."}));
}

TEST(AccountScreenModel, ReturnMovesTheFocusByModeAndRequirements) {
    AccountHarness h;
    show(h);
    struct Case {
        Mode mode;
        Field field;
        std::optional<Field> focus;
    };
    // Return follows the order of the fields, which differs by mode: reset goes e-mail, code,
    // password, while registration goes password, code, invite.
    const std::vector<Case> cases = {
        {Mode::signIn, Field::email, Field::password},
        {Mode::reset, Field::email, Field::code},
        {Mode::reset, Field::code, Field::password},
        {Mode::registration, Field::code, Field::invite},
        {Mode::registration, Field::password, Field::code},
    };
    for (const Case& c : cases) {
        h.model->changeMode(c.mode);
        h.model->returnPressed(c.field);
        EXPECT_EQ(h.state().focus, c.focus);
    }
    h.model->changeMode(Mode::signIn);
    // The password is the last field in sign-in, so Return submits. The empty e-mail is then
    // refused, and its message proves that the submit ran.
    h.model->returnPressed(Field::password);
    EXPECT_EQ(h.feedbackText(), "Enter a valid email address.");
}

TEST(AccountScreenModel, SignOutEndsInTheSignInForm) {
    AccountHarness h;
    h.inputs.sessionEmail = "a@b.c";
    h.setInputs();
    show(h);
    // Starts from reset so that ending in sign-in is a real change of mode.
    h.model->changeMode(Mode::reset);
    h.model->signOut();
    EXPECT_EQ(h.state().request, Request::signOut);
    ASSERT_TRUE(waitUntil([&] { return h.idle(); }));
    EXPECT_EQ(h.signOuts, 1);
    EXPECT_EQ(h.state().mode, Mode::signIn);
    // The form comes back with the focus on its first field.
    EXPECT_EQ(h.state().focus, Field::email);
    // The session is gone from the harness's inputs too, so the sign-out reached the window's side
    // and did not just change the form.
    EXPECT_FALSE(h.inputs.sessionEmail);
}

}  // namespace
}  // namespace tessiv::testing
