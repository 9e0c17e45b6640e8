/*
 * Drives the account page with simulated keys and clicks, then reads the outcome from its widgets,
 * its model and the harness's records. The fixture builds the screen over actions that note their
 * arguments in the harness and finish without a server, and over a clock the tests move by hand.
 * Actions and keyring lookups run as coroutines, so their outcomes are awaited with waitUntil
 * before being checked. Inputs that must exist when the screen is constructed go through make(),
 * which a test may call again to replace the page SetUp built.
 */
#include "AccountHarness.h"

#include "screens/account/AccountFeedbackMessage.h"
#include "screens/account/AccountInputChrome.h"
#include "screens/account/AccountScreen.h"
#include "ui/widgets/TextLinkButton.h"
#include "service/PanelError.h"
#include "support/RecordingUrlOpener.h"
#include "ui/widgets/TessivAlert.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/ThemeContext.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tessiv::testing {
namespace {

using Mode = AccountScreenModel::Mode;
using Field = AccountScreenModel::Field;

// An account page in a window of fixed size and theme over the harness's
// actions and keyring.
class AccountScreenTest : public ::testing::Test {
protected:
    void SetUp() override { make(false); }

    // Builds a fresh harness, window and screen, replacing the earlier ones. `arrange` runs before
    // the screen is constructed from h->inputs, so a saved login or a requirements fetch is there
    // from the screen's first look.
    void make(bool preview, std::function<void(AccountHarness&)> arrange = {}) {
        // This comes before h is replaced, because the old screen's clock and actions read h.
        window.reset();  // the screen goes with its window
        screen = nullptr;
        h = std::make_unique<AccountHarness>(preview);
        if (arrange) arrange(*h);
        window = std::make_unique<QWidget>();
        window->resize(560, 820);
        ThemeContext::set(window.get(), ThemePalette::green());
        // The clock lambda reads h->now at the time of the call, so a test moves time by changing
        // that number.
        screen = new AccountScreen(h->inputs, harnessActions(), LoginKeychain(KeychainItems(LoginKeychain::kService, h->gated)),
                                   opener, [this] { return h->now; }, window.get());
        screen->setAnnouncer([this](QWidget*, const QString& text) { announced << text; });
        screen->resize(window->size());
        // The harness's own model stands aside: the screen's is the one under test.
        h->model.reset();
        window->show();
        drainEvents();
    }

    // The lambdas capture the fixture rather than a harness or screen, so they use whichever h and
    // screen are current when they run. Parameters are taken by value, which keeps them in the
    // coroutine's own frame.
    AccountScreenModel::Actions harnessActions() {
        AccountScreenModel::Actions actions;
        actions.signIn = [this](QString email, QString password, std::stop_token) -> QCoro::Task<void> {
            h->signIns << QStringList{email, password};
            // The failure is thrown after the attempt has been recorded, and std::exchange clears
            // it first, so one failNext() fails one sign-in and the following one succeeds.
            if (h->failure) std::rethrow_exception(std::exchange(h->failure, nullptr));
            // A successful sign-in hands the new session to the screen before the action returns,
            // so the screen learns of it while its request is still running.
            h->inputs.sessionEmail = email;
            screen->setInputs(h->inputs);
            co_return;
        };
        actions.registerAccount = [this](QString email, QString password, QString code, QString invite,
                                         std::stop_token) -> QCoro::Task<void> {
            h->registrations << QStringList{email, password, code, invite};
            co_return;
        };
        actions.resetPassword = [](QString, QString, QString, std::stop_token) -> QCoro::Task<void> { co_return; };
        actions.sendCode = [this](QString email, std::stop_token) -> QCoro::Task<void> {
            h->codes << QStringList{email};
            co_return;
        };
        actions.signOut = []() -> QCoro::Task<void> { co_return; };
        // The feedback is empty when the user comes home with nothing to report and holds a
        // message after a save to the keyring.
        actions.onSignInSuccess = [this](std::optional<OperationFeedback> feedback) { h->returnedHome << feedback; };
        return actions;
    }

    AccountScreenModel& model() { return screen->model(); }
    QLineEdit* edit(Field field) { return screen->field(field); }

    // Sends a key event per character to the focused field, so the text takes the path of real
    // typing through the line edit to the model.
    void typeInto(Field field, const QString& text) {
        QLineEdit* target = edit(field);
        target->setFocus();
        QTest::keyClicks(target, text);
    }

    // Declared before the window so that it is destroyed after it: the screen's callbacks refer to
    // this harness.
    std::unique_ptr<AccountHarness> h;
    std::unique_ptr<QWidget> window;
    AccountScreen* screen = nullptr;
    RecordingUrlOpener opener;
    // Texts passed to the announcer, in order. make() does not clear the list.
    QStringList announced;
};

// Reads the order of the fields from their positions on the page. Reset mode is the telling case:
// it puts the code between email and password, unlike registration.
TEST_F(AccountScreenTest, EachModeShowsItsInputsInOrder) {
    struct Case {
        Mode mode;
        std::vector<Field> shown;
        QString title, submit;
    };
    const std::vector<Case> cases = {
        {Mode::signIn, {Field::email, Field::password}, "Sign in to Tessiv", "Sign In"},
        {Mode::registration, {Field::email, Field::password, Field::code, Field::invite}, "Create your Tessiv account",
         "Create Account"},
        {Mode::reset, {Field::email, Field::code, Field::password}, "Reset password", "Reset Password"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        model().changeMode(c.mode);
        // Lets the layout settle after the mode change, since the positions are measured next.
        drainEvents();
        EXPECT_EQ(screen->title(), c.title);
        EXPECT_EQ(screen->submitButton()->text(), c.submit);
        std::vector<std::pair<int, Field>> visible;
        for (Field f : {Field::email, Field::password, Field::code, Field::invite}) {
            // mapTo converts each frame's origin to the screen's coordinates, which makes the
            // heights comparable even if the frames have different parents.
            QWidget* frame = screen->chrome(f);
            if (frame->isVisibleTo(screen)) visible.emplace_back(frame->mapTo(screen, QPoint(0, 0)).y(), f);
        }
        // Sorting by height turns the fixed query order into the order seen on the page. In reset
        // mode the frames are collected as email, password, code and sorted into email, code,
        // password.
        std::sort(visible.begin(), visible.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<Field> order;
        for (const auto& [y, f] : visible) order.push_back(f);
        EXPECT_EQ(order, c.shown);
    }
    // The loop ends in reset mode, where the invite field is not shown, so the mode is set back
    // before its placeholder is checked.
    model().changeMode(Mode::registration);
    EXPECT_EQ(edit(Field::invite)->placeholderText(), "Enter invite code");
}

TEST_F(AccountScreenTest, TypedSignInOffersToSaveInAWindowModalAlert) {
    typeInto(Field::email, " a@b.c ");
    typeInto(Field::password, "pw");
    EXPECT_EQ(model().state().email, " a@b.c ");
    QTest::mouseClick(screen->submitButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return screen->saveAlert() != nullptr; }));
    TessivAlert* alert = screen->saveAlert();
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_EQ(alert->message(), "Save Sign-In Details to Keyring?");
    EXPECT_EQ(alert->informativeText(), "Save this email and password in this computer’s keyring for one-click fill next time.");
    ASSERT_EQ(alert->buttons().size(), 2);
    EXPECT_EQ(alert->buttons()[0]->text(), "Save to Keyring");
    EXPECT_EQ(alert->defaultButton(), alert->buttons()[0]);
    EXPECT_EQ(alert->role(alert->buttons()[1]), TessivAlert::Role::cancel);
    EXPECT_EQ(alert->buttons()[1]->text(), "Not Now");
    EXPECT_EQ(h->signIns, (QList<QStringList>{{"a@b.c", "pw"}}));
    // Going home waits for the alert to be answered, although the sign-in itself has already
    // succeeded.
    EXPECT_TRUE(h->returnedHome.isEmpty());
    // Escape counts as declining: the screen goes home with an empty feedback and the keyring
    // stays empty.
    QTest::keyClick(alert, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !h->returnedHome.isEmpty(); }));
    EXPECT_FALSE(h->returnedHome.first());
    EXPECT_EQ(h->memory->itemCount(), 0);
}

TEST_F(AccountScreenTest, SavingFromTheAlertStoresTheSentSignIn) {
    typeInto(Field::email, "a@b.c");
    typeInto(Field::password, "pw");
    // Submits with Return in the password field, where the test before it clicks the button.
    QTest::keyClick(edit(Field::password), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return screen->saveAlert() != nullptr; }));
    screen->saveAlert()->buttons()[0]->click();
    ASSERT_TRUE(waitUntil([&] { return !h->returnedHome.isEmpty(); }));
    // Must be fatal, since the next line dereferences the optional.
    ASSERT_TRUE(h->returnedHome.first());
    EXPECT_EQ(h->returnedHome.first()->message, "Sign-in details saved to the keyring.");
    // Reads the stored bytes straight from the harness's memory keyring, so the check does not
    // depend on the screen's own reading of them.
    EXPECT_EQ(SavedLogin::decoded(*h->memory->data(LoginKeychain::kService, AccountHarness::account())),
              (SavedLogin{"a@b.c", "pw"}));
}

TEST_F(AccountScreenTest, AFailedCheckShowsTheErrorLookAndFocusesTheField) {
    typeInto(Field::email, "a@b.c");
    QTest::mouseClick(screen->submitButton(), Qt::LeftButton);
    // Checked without waiting: a missing password is caught during the click itself, before any
    // action starts.
    EXPECT_EQ(screen->messageText(), "Enter your password.");
    EXPECT_TRUE(edit(Field::password)->hasFocus());
    EXPECT_TRUE(screen->chrome(Field::password)->isFocused());
    EXPECT_FALSE(screen->chrome(Field::email)->isFocused());
    EXPECT_EQ(announced, QStringList{"Enter your password."});
    AccountFeedbackMessage* message = screen->message();
    const QImage picture = message->grab().toImage();
    // Samples the fill three pixels in from the right edge at mid height. rgb() leaves alpha out
    // of the comparison.
    EXPECT_EQ(picture.pixelColor(picture.width() - 3, picture.height() / 2).rgb(), AccountFeedbackMessage::errorFill().rgb());
    const QImage focused = screen->chrome(Field::password)->grab().toImage();
    const QImage idle = screen->chrome(Field::email)->grab().toImage();
    const int y = focused.height() / 2;
    // Column 0 is the frame's border and column 1 the pixel just inside it. An idle frame has a
    // stroke border around a raised fill; a focused one has an accent border, and its second
    // column must differ from the idle fill, though the exact colour is left open.
    EXPECT_EQ(focused.pixelColor(0, y), ThemePalette::green().accent);
    EXPECT_EQ(idle.pixelColor(0, y), ThemePalette::green().stroke);
    EXPECT_EQ(idle.pixelColor(1, y), ThemePalette::green().raised);
    EXPECT_NE(focused.pixelColor(1, y), ThemePalette::green().raised);
}

TEST_F(AccountScreenTest, ClickingTheFramePaddingFocusesTheInput) {
    AccountInputChrome* frame = screen->chrome(Field::email);
    // The event goes to the frame itself, four pixels from its left edge, so the input gains focus
    // only if the frame passes it on. The model's focus has to follow too.
    QTest::mouseClick(frame, Qt::LeftButton, {}, QPoint(4, frame->height() / 2));
    EXPECT_TRUE(edit(Field::email)->hasFocus());
    EXPECT_EQ(model().state().focus, Field::email);
}

TEST_F(AccountScreenTest, PasswordFieldIsSecureUntilShownAndTakesLongText) {
    QLineEdit* password = edit(Field::password);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(password->inputMethodHints() & Qt::ImhSensitiveData);
    // 32767 is QLineEdit's default limit, beyond which text is cut off. The 40000 characters below
    // would lose their end under it.
    EXPECT_GT(password->maxLength(), 32767);
    const QString longText(40000, QLatin1Char('x'));
    password->setText(longText);
    EXPECT_EQ(password->text().size(), longText.size());
    QWidget* eye = nullptr;
    // The button is found by its accessible name, which states what a click will do and so changes
    // to "Hide password" once the text is visible.
    for (auto* button : screen->findChildren<TextLinkButton*>()) {
        if (button->accessibleName() == "Show password") eye = button;
    }
    ASSERT_TRUE(eye);
    QTest::mouseClick(eye, Qt::LeftButton);
    EXPECT_EQ(password->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(eye->accessibleName(), "Hide password");
    // The click must not leave focus on the button, so the user can go on typing.
    EXPECT_TRUE(password->hasFocus());
}

TEST_F(AccountScreenTest, SendCodeCountsDownOnTheSteadyClock) {
    model().changeMode(Mode::reset);
    typeInto(Field::email, "a@b.c");
    QTest::mouseClick(screen->sendCodeButton(), Qt::LeftButton);
    // The countdown is looked at once the request has finished.
    ASSERT_TRUE(waitUntil([&] { return !model().state().request; }));
    EXPECT_EQ(screen->sendCodeButton()->text(), "Resend in 60s");
    EXPECT_FALSE(screen->sendCodeButton()->isEnabled());
    EXPECT_EQ(screen->messageText(), "Check your email for the verification code.");
    // The clock counts milliseconds: 59'000 of the 60 seconds leaves "Resend in 1s", and another
    // 1'000 reaches the end exactly, where the button is enabled again. tick() makes the screen
    // read the clock, so no real time passes.
    h->now += 59'000;
    screen->tick();
    EXPECT_EQ(screen->sendCodeButton()->text(), "Resend in 1s");
    h->now += 1'000;
    screen->tick();
    EXPECT_EQ(screen->sendCodeButton()->text(), "Send Code");
    EXPECT_TRUE(screen->sendCodeButton()->isEnabled());
    EXPECT_EQ(h->codes, (QList<QStringList>{{"a@b.c"}}));
}

TEST_F(AccountScreenTest, CaptchaPanelsLinkToTheWebsiteUnchanged) {
    // Replaces the page from SetUp, so that the new one starts with this website address and these
    // requirements.
    make(false, [](AccountHarness& harness) {
        harness.inputs.websiteURL = QUrl("https://site.example/path?x=1");
        harness.inputs.registrationRequirements = [](std::stop_token) -> QCoro::Task<PanelRegistrationRequirements> {
            co_return PanelRegistrationRequirements{true, false, true, QString("key")};
        };
    });
    // What registration mode shows depends on the requirements, so they must have arrived before
    // the mode changes.
    ASSERT_TRUE(waitUntil([&] { return model().state().panelRequirements.has_value(); }));
    model().changeMode(Mode::registration);
    EXPECT_EQ(screen->shownGroup(), "browser");
    QTest::mouseClick(screen->webRegistrationButton(), Qt::LeftButton);
    // The path and the query both have to survive, with nothing added to the address.
    EXPECT_EQ(opener.opened, QList<QUrl>{QUrl("https://site.example/path?x=1")});
    model().changeMode(Mode::reset);
    // Reset keeps its form, unlike registration, but offers the website link in place of the
    // send-code button.
    EXPECT_EQ(screen->shownGroup(), "form");
    EXPECT_FALSE(screen->sendCodeButton()->isVisibleTo(screen));
    ASSERT_TRUE(screen->websiteButton()->isVisibleTo(screen));
    EXPECT_EQ(screen->websiteButton()->text(), "Open Account Website");
}

TEST_F(AccountScreenTest, TheFillActionShowsForASavedSignInAndFillsInOneStep) {
    make(false, [](AccountHarness& harness) { harness.putSavedLogin(SavedLogin{"s@b.c", "secret"}.encoded()); });
    // The keyring is read asynchronously, so the button appears some time after the page does.
    ASSERT_TRUE(waitUntil([&] { return screen->fillButton()->isVisibleTo(screen); }));
    EXPECT_EQ(screen->fillButton()->text(), "Fill from Keyring");
    QTest::mouseClick(screen->fillButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return edit(Field::password)->text() == "secret"; }));
    EXPECT_EQ(edit(Field::email)->text(), "s@b.c");
    EXPECT_TRUE(edit(Field::password)->hasFocus());
    QTest::mouseClick(screen->submitButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !h->returnedHome.isEmpty(); }));
    // Signing in with filled details goes home without offering to save them.
    EXPECT_EQ(screen->saveAlert(), nullptr);
}

TEST_F(AccountScreenTest, ServerMessagesShowAsPlainText) {
    // The message holds markup on purpose: it has to appear with its tags as literal characters.
    h->failNext(PanelError::rejected("<b>bold</b>"));
    typeInto(Field::email, "a@b.c");
    typeInto(Field::password, "pw");
    QTest::mouseClick(screen->submitButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !screen->messageText().isEmpty(); }));
    EXPECT_EQ(screen->messageText(), "<b>bold</b>");
    const auto* text = screen->message()->findChild<QLabel*>();
    ASSERT_TRUE(text);
    // QLabel's default format guesses rich text from tags and would show this message in bold
    // without them.
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    EXPECT_TRUE(text->wordWrap());
    // The form must be usable again after a refusal, so the user can retry.
    EXPECT_TRUE(screen->formGroup()->isEnabled());
}

}  // namespace
}  // namespace tessiv::testing
