/*
 * Takes the sheet for transferring or withdrawing commission from loading its options to the
 * outcome of a submission. SheetRun gives the sheet one callback that loads the options and one
 * that sends the form, both aimed at a scripted panel, and counts submissions and cancels. Tests
 * wait for loaded() before they fill in fields, and for idle() after a press before they read the
 * outcome. A refusal leaves the form open for another attempt, while an unknown outcome or an
 * expired session locks it. One test drives the model alone with prepared failures.
 */
#include "InviteTesting.h"

#include "screens/invite/CommissionActionSheet.h"
#include "screens/invite/CommissionRequests.h"
#include "service/PanelError.h"
#include "ui/widgets/ProgressSpinner.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/ThemeContext.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace tessiv;
using namespace tessiv::testing;
using OptionsState = CommissionSheetModel::OptionsState;

namespace {

const QLocale kEnglish(QLocale::English);

// A sheet over the fixture's panel, shown, with its cancels counted.
struct SheetRun {
    // The callbacks copy the client and the session, which are locals here, because they run long
    // after the constructor has returned. The counters are reached through this, so a SheetRun
    // must stay where it was built for as long as its sheet lives.
    SheetRun(PanelFixture& fixture, CommissionAction action, qint64 available) {
        const PanelClient client = clientOf(fixture);
        const AccountSession session = sessionFor(fixture);
        sheet = std::make_unique<CommissionActionSheet>(
            action, PanelDecimal::fromInteger(available),
            [client, session](std::stop_token stop) { return loadCommissionOptions(client, session, stop); },
            [this, client, session](CommissionSubmission submission) {
                // Counts attempts before anything is sent, so a test can tell a press that
                // submitted from one the sheet ignored.
                ++submits;
                return sendCommission(client, session, std::move(submission));
            },
            [this] { ++cancels; }, kEnglish);
        sheet->show();
    }

    // A failed load also ends this wait, so tests that need usable options must check the state as
    // well. The result is false if the wait gives up.
    bool loaded() { return spinUntil([this] { return sheet->model().optionsState() != OptionsState::loading; }); }
    bool idle() { return spinUntil([this] { return !sheet->model().isSubmitting(); }); }

    std::unique_ptr<CommissionActionSheet> sheet;
    int submits = 0;
    int cancels = 0;
};

// The methods are raw JSON array text placed into the answer as they stand. The currency is in
// lower case on purpose: the sheet must still show it with its usual symbol.
std::string optionsRule(const std::string& methods, int closed = 0) {
    return answer("user/comm/config", "GET",
                  R"({"withdraw_methods":)" + methods + R"(,"withdraw_close":)" + std::to_string(closed) +
                      R"(,"currency":"usd"})");
}

}  // namespace

TEST(commissionSheet, ADoubleClickTransfersOnce) {
    PanelFixture fixture(gatewayScript({optionsRule("[]"), answer("user/transfer", "POST", "true")}));
    ASSERT_EQ(fixture.failure(), QString());
    SheetRun run(fixture, CommissionAction::transfer, 10050);
    ASSERT_TRUE(run.loaded());
    EXPECT_EQ(run.sheet->model().optionsState(), OptionsState::loaded);
    EXPECT_EQ(run.sheet->balanceText(), QStringLiteral("$100.5"));
    // Once the options are there the amount field has the focus, so the user can type straight
    // away.
    EXPECT_EQ(run.sheet->focusWidget(), run.sheet->amountField());
    QTest::keyClicks(run.sheet->amountField(), QStringLiteral("12.5"));
    // Return in the field submits nothing.
    QTest::keyClick(run.sheet->amountField(), Qt::Key_Return);
    // A submission caused by the Return key could still be queued, so pending events run before
    // the count is read.
    drain();
    EXPECT_EQ(run.submits, 0);
    ASSERT_TRUE(run.sheet->submitButton()->isEnabled());
    // A double click followed by one more click: whatever comes after the first press meets a
    // submission under way and must be ignored, or the money would move twice.
    QTest::mouseDClick(run.sheet->submitButton(), Qt::LeftButton);
    run.sheet->submitButton()->click();
    EXPECT_TRUE(run.sheet->model().isSubmitting());
    EXPECT_FALSE(run.sheet->cancelButton()->isEnabled());
    // The progress indicator shows inside the submit button and nowhere
    // else; the amount field reads as disabled.
    EXPECT_TRUE(run.sheet->submitButton()->isBusy());
    // Hidden spinners may exist elsewhere in the sheet, so they are skipped. The visible one must
    // be a child of the button and lie inside its bounds.
    int spinning = 0;
    for (const ProgressSpinner* spinner : run.sheet->findChildren<ProgressSpinner*>()) {
        if (!spinner->isVisible()) continue;
        ++spinning;
        EXPECT_EQ(spinner->parentWidget(), run.sheet->submitButton());
        EXPECT_TRUE(run.sheet->submitButton()->rect().contains(spinner->geometry()));
    }
    EXPECT_EQ(spinning, 1);
    EXPECT_FALSE(run.sheet->amountField()->isEnabled());
    EXPECT_EQ(run.sheet->amountField()->palette().color(QPalette::Disabled, QPalette::Text),
              ThemeContext::palette(run.sheet.get()).muted);
    // Escape while submitting changes nothing.
    run.sheet->reject();
    EXPECT_EQ(run.cancels, 0);
    ASSERT_TRUE(run.idle());
    EXPECT_EQ(run.submits, 1);
    EXPECT_FALSE(run.sheet->submitButton()->isBusy());
    EXPECT_EQ(run.sheet->errorText(), QString());
    const auto sent = payloadsOf(fixture, QStringLiteral("user/transfer"));
    // A single request reached the panel, with the typed 12.5 as 1250 whole cents.
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].find("transfer_amount")->serialized(), "1250");
}

// 10000 cents are 100, so "100.01" is one cent too much and "100" is just allowed. The hint and
// the button must follow each edit at once, as no event loop turn lies between them.
TEST(commissionSheet, TheHintShowsForAnAmountBeyondTheBalance) {
    PanelFixture fixture(gatewayScript({optionsRule("[]")}));
    ASSERT_EQ(fixture.failure(), QString());
    SheetRun run(fixture, CommissionAction::transfer, 10000);
    ASSERT_TRUE(run.loaded());
    EXPECT_EQ(run.sheet->hintText(), QString());
    run.sheet->amountField()->setText(QStringLiteral("100.01"));
    EXPECT_FALSE(run.sheet->hintText().isEmpty());
    EXPECT_FALSE(run.sheet->submitButton()->isEnabled());
    run.sheet->amountField()->setText(QStringLiteral("100"));
    EXPECT_EQ(run.sheet->hintText(), QString());
    EXPECT_TRUE(run.sheet->submitButton()->isEnabled());
}

TEST(commissionSheet, AWithdrawalSendsTheTrimmedAccountAndARefusalNeverEchoesIt) {
    // Both withdrawal answers are used once and in this order: the first message is harmless,
    // while the second quotes the account.
    PanelFixture fixture(gatewayScript({
        optionsRule(R"(["Alipay","Bank"])"),
        R"({"path":"user/ticket/withdraw","method":"POST","times":1,"status":422,"ok":false,)"
        R"("code":"VALIDATION_ERROR","message":"Try later"})",
        R"({"path":"user/ticket/withdraw","method":"POST","times":1,"status":422,"ok":false,)"
        R"("code":"VALIDATION_ERROR","message":"alice@x is not allowed"})",
    }));
    ASSERT_EQ(fixture.failure(), QString());
    SheetRun run(fixture, CommissionAction::withdraw, 500);
    ASSERT_TRUE(run.loaded());
    // The first offered method is chosen without the user doing anything, so the focus goes to the
    // account, which is still empty.
    EXPECT_EQ(run.sheet->methodPicker()->currentText(), QStringLiteral("Alipay"));
    EXPECT_EQ(run.sheet->focusWidget(), run.sheet->accountField());
    run.sheet->methodPicker()->setCurrentIndex(1);
    run.sheet->accountField()->setText(QStringLiteral("  alice@x  "));
    run.sheet->submitButton()->click();
    ASSERT_TRUE(run.idle());
    // A refusal: shown, and the form may be sent again.
    EXPECT_EQ(run.sheet->errorText(), QStringLiteral("Try later"));
    // A refusal is a definite answer: nothing was carried out, so the user need not check
    // elsewhere before trying again.
    EXPECT_FALSE(run.sheet->model().needsVerification());
    ASSERT_TRUE(run.sheet->submitButton()->isEnabled());
    run.sheet->submitButton()->click();
    ASSERT_TRUE(run.idle());
    // A panel message quoting the account is never shown.
    EXPECT_FALSE(run.sheet->errorText().isEmpty());
    EXPECT_FALSE(run.sheet->errorText().contains(QStringLiteral("alice@x")));

    const auto sent = payloadsOf(fixture, QStringLiteral("user/ticket/withdraw"));
    ASSERT_EQ(sent.size(), 2);
    // The spaces typed around the account are gone, and the method is the one picked at index 1,
    // not the first.
    EXPECT_EQ(sent[0].find("withdraw_account")->toQString(), QStringLiteral("alice@x"));
    EXPECT_EQ(sent[0].find("withdraw_method")->toQString(), QStringLiteral("Bank"));
}

TEST(commissionSheet, OutcomeTextsOfEachKindOfFailure) {
    struct Case {
        const char* name;
        CommissionAction action;
        // An exception pointer lets one table hold failures of different types, panel errors and a
        // plain runtime error alike.
        std::exception_ptr failure;
        QString text;
        // True when sending again could repeat something already done, or when the session has
        // ended; the sheet then refuses further submissions.
        bool locks;
    };
    // A refusal's text is shown unless it contains the withdrawal account, in which case a fixed
    // text replaces it. The comparison respects letter case, so "ALICE@X" is shown although the
    // account is "alice@x". A transfer has no account of its own, so the same words pass
    // unchanged.
    const std::vector<Case> cases = {
        {"refusal quoting the account", CommissionAction::withdraw,
         std::make_exception_ptr(PanelError::rejected(QStringLiteral("account alice@x is blocked"))),
         QStringLiteral("Your withdrawal request was declined. Check your payment details."), false},
        {"refusal in other words", CommissionAction::withdraw,
         std::make_exception_ptr(PanelError::rejected(QStringLiteral("ALICE@X is blocked"))),
         QStringLiteral("ALICE@X is blocked"), false},
        {"transfer refusal", CommissionAction::transfer,
         std::make_exception_ptr(PanelError::rejected(QStringLiteral("alice@x"))), QStringLiteral("alice@x"), false},
        {"expired", CommissionAction::transfer, std::make_exception_ptr(PanelError::signInRequired()),
         QStringLiteral("Your session expired. Sign in again."), true},
        {"server status on a withdrawal", CommissionAction::withdraw,
         std::make_exception_ptr(PanelError::serverStatus(500)),
         QStringLiteral("We couldn't confirm your withdrawal request. Check your support tickets on the account "
                        "website first."),
         true},
        {"anything else on a transfer", CommissionAction::transfer, std::make_exception_ptr(std::runtime_error("x")),
         QStringLiteral("The transfer result couldn't be confirmed. Check your commission and account balances first."),
         true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        PanelCommissionOptions options;
        options.withdrawalMethods = {QStringLiteral("Alipay")};
        CommissionSheetModel model(
            row.action, PanelDecimal::fromInteger(5000),
            [options](std::stop_token) -> QCoro::Task<PanelCommissionOptions> { co_return options; },
            [failure = row.failure](CommissionSubmission) -> QCoro::Task<void> {
                // The co_return after the throw makes this lambda a coroutine, so the failure
                // travels inside the task. Without it the exception would leave the call itself,
                // before there was a task to wait for.
                std::rethrow_exception(failure);
                co_return;
            },
            kEnglish);
        model.start();
        ASSERT_TRUE(spinUntil([&] { return model.optionsState() == OptionsState::loaded; }));
        // Amount and account are both set so that the same steps suit either action: 1 is 100
        // cents of the 5000 available, and the only method is preselected. The account has outer
        // spaces, yet a message with the trimmed form must count as quoting it.
        model.setAmount(QStringLiteral("1"));
        model.setAccount(QStringLiteral(" alice@x "));
        ASSERT_TRUE(model.canSubmit());
        model.beginSubmission();
        ASSERT_TRUE(spinUntil([&] { return !model.isSubmitting(); }));
        EXPECT_EQ(model.submissionError(), row.text);
        EXPECT_EQ(model.needsVerification(), row.locks);
        // The form can be sent again exactly when the failure did not lock it.
        EXPECT_EQ(model.canSubmit(), !row.locks);
    }
}

// The connection is dropped without an answer, so the panel may or may not have moved the money.
// Sending again could transfer it twice, which is why this locks the sheet where a refusal does
// not.
TEST(commissionSheet, ALostConnectionLocksTheSheetButCancelStillWorks) {
    PanelFixture fixture(gatewayScript({
        optionsRule(R"(["Alipay"])"),
        R"({"path":"user/transfer","method":"POST","drop":true})",
    }));
    ASSERT_EQ(fixture.failure(), QString());
    SheetRun run(fixture, CommissionAction::transfer, 5000);
    ASSERT_TRUE(run.loaded());
    run.sheet->amountField()->setText(QStringLiteral("10"));
    run.sheet->submitButton()->click();
    ASSERT_TRUE(run.idle());
    EXPECT_TRUE(run.sheet->model().needsVerification());
    EXPECT_EQ(run.sheet->errorText(), QStringLiteral("The transfer result couldn't be confirmed. Check your commission "
                                                     "and account balances first."));
    EXPECT_FALSE(run.sheet->submitButton()->isEnabled());
    // Neither a new amount nor a direct call past the disabled button may start another
    // submission: the lock belongs to the model, not just to the button.
    run.sheet->amountField()->setText(QStringLiteral("11"));
    run.sheet->model().beginSubmission();
    EXPECT_FALSE(run.sheet->model().isSubmitting());
    EXPECT_TRUE(run.sheet->cancelButton()->isEnabled());
    run.sheet->cancelButton()->click();
    EXPECT_EQ(run.cancels, 1);
    EXPECT_EQ(run.submits, 1);
}

TEST(commissionSheet, AnExpiredSessionLocksWithItsOwnText) {
    PanelFixture fixture(gatewayScript({
        optionsRule(R"(["Alipay"])"),
        R"({"path":"user/ticket/withdraw","method":"POST","status":401,"ok":false,"code":"AUTH_INVALID"})",
    }));
    ASSERT_EQ(fixture.failure(), QString());
    SheetRun run(fixture, CommissionAction::withdraw, 5000);
    ASSERT_TRUE(run.loaded());
    run.sheet->accountField()->setText(QStringLiteral("acct"));
    run.sheet->submitButton()->click();
    ASSERT_TRUE(run.idle());
    // The panel turned the session down, so the text asks for a new sign-in instead of saying that
    // the outcome is unknown.
    EXPECT_EQ(run.sheet->errorText(), QStringLiteral("Your session expired. Sign in again."));
    EXPECT_FALSE(run.sheet->submitButton()->isEnabled());
}

// The first two methods are the same word, spelled once with a single accented letter and once
// with a plain e and a combining accent. The doubled backslashes pass these escapes on to the JSON
// parser. The picker lists the pair once, in the spelling that came first.
TEST(commissionSheet, EquivalentMethodSpellingsShowOnceAndRetryKeepsTheTypedText) {
    PanelFixture fixture(gatewayScript({
        R"({"path":"user/comm/config","method":"GET","times":1,"status":500})",
        optionsRule("[\"Caf\\u00e9\",\"Cafe\\u0301\",\"Bank\"]"),
    }));
    ASSERT_EQ(fixture.failure(), QString());
    SheetRun run(fixture, CommissionAction::withdraw, 5000);
    ASSERT_TRUE(run.loaded());
    EXPECT_EQ(run.sheet->model().optionsState(), OptionsState::failed);
    // While the options are missing the submit button is hidden, not merely disabled, and the
    // retry button is the way on.
    EXPECT_FALSE(run.sheet->submitButton()->isVisible());
    run.sheet->accountField()->setText(QStringLiteral("kept"));
    // The wait that follows relies on the click putting the state back to loading at once;
    // otherwise the earlier failure would end it.
    run.sheet->retryButton()->click();
    ASSERT_TRUE(run.loaded());
    ASSERT_EQ(run.sheet->model().optionsState(), OptionsState::loaded);
    ASSERT_EQ(run.sheet->methodPicker()->count(), 2);
    EXPECT_EQ(run.sheet->methodPicker()->itemText(0), QStringLiteral("Caf\u00e9"));
    EXPECT_EQ(run.sheet->methodPicker()->currentIndex(), 0);
    EXPECT_EQ(run.sheet->accountField()->text(), QStringLiteral("kept"));
    EXPECT_TRUE(run.sheet->submitButton()->isEnabled());
}

TEST(commissionSheet, ClosedWithdrawalsOrNoBalanceNeverSubmit) {
    // The first answer closes withdrawals and the second leaves them open, so the first sheet must
    // finish loading before the second one is built.
    PanelFixture fixture(gatewayScript({optionsRule(R"(["Alipay"])", 1), optionsRule(R"(["Alipay"])")}));
    ASSERT_EQ(fixture.failure(), QString());
    SheetRun closed(fixture, CommissionAction::withdraw, 5000);
    ASSERT_TRUE(closed.loaded());
    EXPECT_TRUE(closed.sheet->model().withdrawalsUnavailable());
    // Closed withdrawals leave the button visible but disabled, and the account field does not get
    // the focus.
    EXPECT_TRUE(closed.sheet->submitButton()->isVisible());
    EXPECT_FALSE(closed.sheet->submitButton()->isEnabled());
    EXPECT_NE(closed.sheet->focusWidget(), closed.sheet->accountField());

    SheetRun empty(fixture, CommissionAction::withdraw, 0);
    ASSERT_TRUE(empty.loaded());
    // With an account typed, a method offered and withdrawals open, the balance of zero is what
    // keeps the button disabled.
    empty.sheet->accountField()->setText(QStringLiteral("acct"));
    EXPECT_FALSE(empty.sheet->submitButton()->isEnabled());
}

TEST(commissionSheet, AMultiMegabyteAccountIsKeptWhole) {
    PanelFixture fixture(gatewayScript({optionsRule(R"(["Alipay"])")}));
    ASSERT_EQ(fixture.failure(), QString());
    SheetRun run(fixture, CommissionAction::withdraw, 5000);
    ASSERT_TRUE(run.loaded());
    // About three million characters, far beyond the 32,767 that a QLineEdit holds by default, so
    // the field must have a raised limit or the text would be cut without notice.
    const QString pasted(3 * 1024 * 1024, u'a');
    run.sheet->accountField()->setText(pasted);
    // The length is read from the model's form, so a cut made in the field or on the way to the
    // model would show here.
    EXPECT_EQ(run.sheet->model().form().account.size(), pasted.size());
    EXPECT_TRUE(run.sheet->submitButton()->isEnabled());
}
