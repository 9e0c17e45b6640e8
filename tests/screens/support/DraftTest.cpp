/*
 * Table-driven checks of the support ticket form's rules, from what is typed to what is shown
 * after a failed send. A draft's two texts go through validation, which yields a message or
 * nothing, and through canSubmit, which also weighs a running submission and the last issue. Those
 * issues come from classify, which reduces a caught exception to a refusal, an expired session or
 * an unconfirmed outcome, and message then words them for a locale. The tests share only constant
 * locales and texts, so they can run in any order.
 */
#include "screens/support/SubmissionIssue.h"
#include "screens/support/SupportTicketDraft.h"

#include "service/EncryptedGatewayError.h"
#include "service/PanelError.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace tessiv;

namespace {

// Locales are passed explicitly, so the expected texts do not depend on the language of the
// machine running the tests.
const QLocale kChinese(QLocale::Chinese, QLocale::China);
const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);
// One text answers both subject faults, excess length and a forbidden character, so a row
// expecting it does not tell which rule fired.
const QString kSubjectText = QStringLiteral("请缩短标题，并使用单行文字。");
const QString kMessageText = QStringLiteral("问题描述过长，请精简后提交。");

}  // namespace

TEST(TicketDraft, LimitsFollowThePanelClient) {
    const QString flag = QStringLiteral("\U0001F1E8\U0001F1F3");  // two scalars, one character
    // Three scalars, far below the length limit, so a rejection can only come from the zero-width
    // joiner U+200D in the middle.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469");
    struct Row {
        const char* name;
        QString subject;
        QString message;
        // Empty means there is nothing to complain about, not that the draft is complete: blank
        // fields give no message and still block submitting.
        std::optional<QString> validation;
        bool canSubmit;
    };
    // The subject limit is 255 Unicode scalars after trimming: 127 flags and a letter make 2 * 127
    // + 1 = 255 and pass, though they take 509 UTF-16 units, while 128 flags make 256 and fail.
    // The description limit is 65535 UTF-8 bytes after trimming: 21846 characters of three bytes
    // make 65538 and fail. An unpaired surrogate counts as three bytes, so 65532 + 3 just fits and
    // 65533 + 3 does not.
    const std::vector<Row> rows = {
        {"empty fields pass but cannot be sent", QString(), QString(), std::nullopt, false},
        {"a subject of blanks", QStringLiteral("   "), QStringLiteral("m"), std::nullopt, false},
        {"an empty description", QStringLiteral("s"), QString(), std::nullopt, false},
        {"255 scalars after trimming", QStringLiteral("  ") + QString(255, 'a') + QStringLiteral("\n"),
         QStringLiteral("m"), std::nullopt, true},
        {"256 scalars", QString(256, 'a'), QStringLiteral("m"), kSubjectText, false},
        {"127 flags and one letter", flag.repeated(127) + QStringLiteral("a"), QStringLiteral("m"), std::nullopt, true},
        {"128 flags", flag.repeated(128), QStringLiteral("m"), kSubjectText, false},
        {"a tab inside", QStringLiteral("a\tb"), QStringLiteral("m"), kSubjectText, false},
        {"a line break inside", QStringLiteral("a\nb"), QStringLiteral("m"), kSubjectText, false},
        {"a joined emoji", family, QStringLiteral("m"), kSubjectText, false},
        {"a right-to-left override", QStringLiteral("a\u202Eb"), QStringLiteral("m"), kSubjectText, false},
        {"a line separator passes", QStringLiteral("a\u2028b"), QStringLiteral("m"), std::nullopt, true},
        {"65535 bytes of description", QStringLiteral("s"), QStringLiteral("\n") + QString(65535, 'm') + QStringLiteral(" "),
         std::nullopt, true},
        {"65536 bytes", QStringLiteral("s"), QString(65536, 'm'), kMessageText, false},
        {"21846 Chinese characters are 65538 bytes", QStringLiteral("s"), QStringLiteral("中").repeated(21846),
         kMessageText, false},
        {"a lone surrogate counts as three bytes", QStringLiteral("s"),
         QString(65532, 'm') + QChar(0xD800), std::nullopt, true},
        {"and tips it over", QStringLiteral("s"), QString(65533, 'm') + QChar(0xD800), kMessageText, false},
        {"a lone surrogate in the subject is one scalar", QString(254, 'a') + QChar(0xDC00), QStringLiteral("m"),
         std::nullopt, true},
        {"both too long: the subject's text only", QString(256, 'a'), QString(65536, 'm'), kSubjectText, false},
        {"a megabyte paste", QStringLiteral("s"), QString(1 << 20, 'x'), kMessageText, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The draft receives the untrimmed text, so the rows with outer blanks show that the
        // checks themselves trim before measuring.
        const SupportTicketDraft draft{row.subject, row.message};
        EXPECT_EQ(draft.validation(kChinese), row.validation);
        // With no submission running and no earlier issue, the texts alone decide the result.
        EXPECT_EQ(draft.canSubmit(false, std::nullopt), row.canSubmit);
    }
    // Each English check breaks one field and leaves the other empty, so only one text can apply.
    // The outer parentheses keep the preprocessor from splitting the macro's arguments at the
    // comma inside the braces.
    EXPECT_EQ((SupportTicketDraft{QString(256, 'a'), QString()}.validation(kEnglish)),
              QStringLiteral("Shorten the subject and keep it to one line."));
    EXPECT_EQ((SupportTicketDraft{QString(), QString(65536, 'm')}.validation(kEnglish)),
              QStringLiteral("Shorten your description before submitting."));
}

TEST(TicketDraft, SubmittingAndTheLastIssueGateSubmit) {
    // Both fields are filled and short, so a refusal to submit in the rows below comes from the
    // state passed in, not from the text.
    const SupportTicketDraft draft{QStringLiteral("s"), QStringLiteral("m")};
    struct Row {
        const char* name;
        bool isSubmitting;
        std::optional<SubmissionIssue> issue;
        bool canSubmit;
    };
    // A refusal is a definite no, so the user may try again. An unconfirmed outcome may already
    // have created a ticket, so it blocks a resend that could duplicate it, and an expired session
    // blocks until a new sign-in.
    const std::vector<Row> rows = {
        {"fresh", false, std::nullopt, true},
        {"submitting", true, std::nullopt, false},
        {"after a refusal", false, SubmissionIssue::rejected(QStringLiteral("no")), true},
        {"after an expired session", false, SubmissionIssue::expired(), false},
        {"after an unconfirmed outcome", false, SubmissionIssue::unconfirmed(), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(draft.canSubmit(row.isSubmitting, row.issue), row.canSubmit);
    }
}

TEST(SubmissionIssue, SortsEveryFailureIntoThreeOutcomes) {
    struct Row {
        const char* name;
        std::exception_ptr failure;
        SubmissionIssue issue;
    };
    // Only an explicit refusal counts as one; a status such as 502 leaves open whether the ticket
    // arrived. The thrown int does not derive from std::exception, so it shows that classify needs
    // a catch-all and must not let such a failure escape.
    const std::vector<Row> rows = {
        {"a refusal keeps its text", std::make_exception_ptr(PanelError::rejected(QStringLiteral("工单提交失败，请稍后重试。"))),
         SubmissionIssue::rejected(QStringLiteral("工单提交失败，请稍后重试。"))},
        {"sign-in required", std::make_exception_ptr(PanelError::signInRequired()), SubmissionIssue::expired()},
        {"a server status", std::make_exception_ptr(PanelError::serverStatus(502)), SubmissionIssue::unconfirmed()},
        {"an invalid response", std::make_exception_ptr(PanelError::invalidResponse()), SubmissionIssue::unconfirmed()},
        {"an invalid address", std::make_exception_ptr(PanelError::invalidAddress()), SubmissionIssue::unconfirmed()},
        {"an unsupported checkout", std::make_exception_ptr(PanelError::unsupportedCheckout()),
         SubmissionIssue::unconfirmed()},
        {"any other error", std::make_exception_ptr(std::runtime_error("network")), SubmissionIssue::unconfirmed()},
        {"no exception object", std::make_exception_ptr(42), SubmissionIssue::unconfirmed()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SubmissionIssue::classify(row.failure), row.issue);
    }
}

TEST(SubmissionIssue, TextsInBothLanguages) {
    struct Row {
        SubmissionIssue issue;
        QString chinese;
        QString english;
    };
    // Comparison is exact down to the apostrophe: the unconfirmed text uses the curly U+2019, the
    // translated refusal the plain ASCII one.
    const std::vector<Row> rows = {
        {SubmissionIssue::expired(), QStringLiteral("登录已过期，请重新登录。"),
         QStringLiteral("Your session expired. Sign in again.")},
        {SubmissionIssue::unconfirmed(), QStringLiteral("暂时无法确认提交结果，请先在账户网站查看工单。"),
         QStringLiteral("The submission couldn\u2019t be confirmed. Check your tickets on the account website first.")},
        // A refusal the tables know is shown in English; any other as received.
        {SubmissionIssue::rejected(QStringLiteral("佣金划转失败。")), QStringLiteral("佣金划转失败。"),
         QStringLiteral("Couldn't transfer the commission.")},
        {SubmissionIssue::rejected(QStringLiteral("面板自己的话")), QStringLiteral("面板自己的话"),
         QStringLiteral("面板自己的话")},
    };
    for (const auto& row : rows) {
        // These rows have no name, so the Chinese text, converted to UTF-8, identifies the failing
        // one.
        SCOPED_TRACE(row.chinese.toStdString());
        // In Chinese a refusal comes back unchanged whether or not a translation of it exists.
        EXPECT_EQ(row.issue.message(kChinese), row.chinese);
        EXPECT_EQ(row.issue.message(kEnglish), row.english);
    }
}
