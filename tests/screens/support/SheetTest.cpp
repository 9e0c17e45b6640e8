/*
 * Drives the new-ticket dialog with synthesized keys, button clicks and text set on its fields,
 * while a PanelFixture with scripted rules plays the panel. Each test builds its fixture, checks
 * that failure() is empty and then opens the sheet through SheetRun, which records the calls of
 * the submission callback. Outcomes are read from two sides: the state the sheet shows, and the
 * payloads the fixture received, which tell what was really sent. Answers arrive through the event
 * loop, so a test has to pump it before it looks at a result.
 */
#include "panel/OperationTesting.h"
#include "panel/PanelFixture.h"
#include "panel/PanelTestSupport.h"

#include "screens/support/SupportTicketSheet.h"
#include "support/RecordingUrlOpener.h"
#include "ui/ThemePalette.h"
#include "ui/widgets/ThemeContext.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace tessiv;
using namespace tessiv::testing;

namespace {

const QLocale kChinese(QLocale::Chinese, QLocale::China);

// Sends the events straight to the target, so they are handled before press() returns. Return
// carries "\r" as its text, other keys carry none. Qt offers a key event that its target ignores
// to the parent widgets, which is how Escape pressed in the editor can reach the sheet.
void press(QWidget* target, int key) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Return ? QStringLiteral("\r") : QString());
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &up);
}

// A sheet on the fixture's panel, shown, with what the page would hand it.
struct SheetRun {
    // The callback captures `this` and reads `sheet`, which is still being built when the lambda
    // is made. That relies on the callback not running before a submission, and on the SheetRun
    // staying where it was constructed: a copied or moved one would leave the callback pointing at
    // the old object.
    explicit SheetRun(PanelFixture& fixture)
        : client(clientOf(fixture)),
          sheet(client, sessionFor(fixture), [this] {
              // Called after the dismissal, while the sheet still counts as submitting.
              submissions.append({sheet.isVisible(), sheet.isSubmitting()});
          }, opener, kChinese) {
        sheet.show();
        settle();
    }

    // Replaces both texts whole. The setters emit the change signals that typing would, so checks
    // that follow the text run here too.
    void type(const QString& subject, const QString& message) {
        sheet.subjectField()->setText(subject);
        sheet.messageEditor()->setPlainText(message);
    }

    // Counts over all the fixture has received so far, so a test that sends twice compares two
    // readings. Every payload must carry "_method", because the result of find is used directly.
    int posts(PanelFixture& fixture) const {
        int count = 0;
        for (const auto& payload : fixture.payloads()) count += payload.find("_method")->toQString() == u"POST";
        return count;
    }

    // Members are built in the order of declaration, not of the initialiser list. The sheet takes
    // the opener, the client and a callback that writes to `submissions`, so it stands last: it is
    // built after them and destroyed before them.
    RecordingUrlOpener opener;
    PanelClient client;
    // Both values are sampled inside the callback, because isSubmitting() is false again by the
    // time a test could ask.
    struct Submission {
        bool visible;
        bool submitting;
    };
    QList<Submission> submissions;
    SupportTicketSheet sheet;
};

}  // namespace

TEST(SupportTicketSheet, ReturnInTheSubjectMovesOnAndNothingSubmits) {
    ScopedLanguage language("zh");
    PanelFixture fixture(gatewayScript({answer("tickets", "POST", "true")}));
    ASSERT_EQ(fixture.failure(), QString());
    SheetRun run(fixture);
    EXPECT_EQ(run.sheet.width(), 500);
    EXPECT_EQ(run.sheet.windowModality(), Qt::WindowModal);
    EXPECT_TRUE(run.sheet.subjectField()->hasFocus());
    run.type(QStringLiteral("Slow"), QStringLiteral("Tokyo"));
    // Submit has to be enabled here. If it were not, the zero POST count further down would hold
    // even with a Return that presses the button.
    ASSERT_TRUE(run.sheet.submitButton()->isEnabled());
    run.sheet.subjectField()->setFocus();
    press(run.sheet.subjectField(), Qt::Key_Return);
    settle();
    EXPECT_TRUE(run.sheet.messageEditor()->hasFocus());
    // Return in the editor is a line break.
    run.sheet.messageEditor()->moveCursor(QTextCursor::End);
    press(run.sheet.messageEditor(), Qt::Key_Return);
    settle();
    EXPECT_EQ(run.sheet.messageEditor()->toPlainText(), QStringLiteral("Tokyo\n"));
    EXPECT_TRUE(run.sheet.isVisible());
    EXPECT_EQ(run.posts(fixture), 0);
    // A QPushButton inside a QDialog is autoDefault unless told otherwise, and the dialog then
    // clicks it on Return. One button left that way would bring back submission by keyboard.
    for (QPushButton* button : run.sheet.findChildren<QPushButton*>()) {
        EXPECT_FALSE(button->autoDefault()) << button->text().toStdString();
    }
    // Escape outside a submission closes without sending.
    press(run.sheet.messageEditor(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(run.sheet.isVisible());
    EXPECT_EQ(run.sheet.result(), QDialog::Rejected);
    EXPECT_EQ(run.posts(fixture), 0);
}

TEST(SupportTicketSheet, OneSubmissionAtATimeThatEscapeCannotInterrupt) {
    ScopedLanguage language("zh");
    // The delay of 400 ms keeps the request open while the test tries a second click, Escape,
    // reject() and submit(). The single payload and the single recorded submission at the end show
    // that none of them had an effect.
    PanelFixture fixture(gatewayScript({R"({"path":"tickets","method":"POST","delay_ms":400,"data":true})"}));
    ASSERT_EQ(fixture.failure(), QString());
    SheetRun run(fixture);
    // Blanks and line breaks around the texts are to be dropped and those inside kept: "  Slow
    // nodes \n" must arrive as "Slow nodes".
    run.type(QStringLiteral("  Slow nodes \n"), QStringLiteral("\n Tokyo is slow. \t"));
    run.sheet.submitButton()->click();
    run.sheet.submitButton()->click();
    EXPECT_TRUE(run.sheet.isSubmitting());
    EXPECT_EQ(run.sheet.submitButton()->text(), QStringLiteral("正在提交…"));
    EXPECT_FALSE(run.sheet.subjectField()->isEnabled());
    EXPECT_FALSE(run.sheet.cancelButton()->isEnabled());
    // No widget may pick up the focus that the disabled fields gave up, or keys typed during the
    // submission would act on it.
    EXPECT_EQ(QApplication::focusWidget(), nullptr);
    // Three ways round the disabled buttons: the Escape key, a direct reject() and a direct
    // submit(). The sheet itself has to refuse them, as a disabled button stops none of these
    // calls.
    press(&run.sheet, Qt::Key_Escape);
    run.sheet.reject();
    run.sheet.submit();
    EXPECT_TRUE(run.sheet.isVisible());
    ASSERT_TRUE(pumpUntil([&] { return !run.submissions.isEmpty(); }));
    settle();
    ASSERT_EQ(run.submissions.size(), 1);
    EXPECT_FALSE(run.submissions[0].visible);
    EXPECT_TRUE(run.submissions[0].submitting);
    EXPECT_FALSE(run.sheet.isSubmitting());
    EXPECT_EQ(run.sheet.result(), QDialog::Accepted);
    const auto sent = fixture.payloads();
    // The whole map is compared, so an extra member fails as surely as a missing one. Values are
    // JSON text: strings keep their quotes, and the level is the bare number 0.
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sentMembers(sent[0]), (std::map<std::string, std::string>{{"_path", R"("tickets")"},
                                                                        {"_method", R"("POST")"},
                                                                        {"subject", R"("Slow nodes")"},
                                                                        {"message", R"("Tokyo is slow.")"},
                                                                        {"level", "0"}}));
}

TEST(SupportTicketSheet, FailuresStayInTheSheetAndOnlyARefusalMaySendAgain) {
    ScopedLanguage language("zh");
    // `text` is the issue shown, `website` whether the website button is offered, `sendsAgain`
    // whether Submit works after the failure. An answer of false is a definite refusal and may be
    // repeated. After a dropped connection or a 502 the ticket may exist already, so a repeat
    // could create a second one.
    struct Row {
        const char* name;
        std::string rule;
        QString text;
        bool website;
        bool sendsAgain;
    };
    const std::vector<Row> rows = {
        {"refused by the panel", answer("tickets", "POST", "false"), QStringLiteral("工单提交失败，请稍后重试。"), false,
         true},
        {"session no longer accepted",
         R"({"path":"tickets","method":"POST","status":401,"ok":false,"code":"AUTH_INVALID"})",
         QStringLiteral("登录已过期，请重新登录。"), false, false},
        {"connection dropped after the request", R"({"path":"tickets","method":"POST","drop":true})",
         QStringLiteral("暂时无法确认提交结果，请先在账户网站查看工单。"), true, false},
        {"a server error", R"({"path":"tickets","method":"POST","status":502})",
         QStringLiteral("暂时无法确认提交结果，请先在账户网站查看工单。"), true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fixture of its own for each row starts the POST count at zero and lets one rule answer
        // both submissions.
        PanelFixture fixture(gatewayScript({row.rule}));
        ASSERT_EQ(fixture.failure(), QString());
        SheetRun run(fixture);
        run.type(QStringLiteral("Slow"), QStringLiteral("Tokyo"));
        run.sheet.submitButton()->click();
        ASSERT_TRUE(pumpUntil([&] { return !run.sheet.isSubmitting(); }));
        EXPECT_TRUE(run.sheet.isVisible());
        EXPECT_TRUE(run.submissions.isEmpty());
        EXPECT_EQ(run.sheet.issueText(), row.text);
        EXPECT_EQ(run.sheet.websiteButton()->isVisible(), row.website);
        EXPECT_EQ(run.sheet.subjectField()->text(), QStringLiteral("Slow"));
        EXPECT_TRUE(run.sheet.cancelButton()->isEnabled());
        // (The gateway may itself try a dropped request again.)
        const int firstPosts = run.posts(fixture);
        EXPECT_GE(firstPosts, 1);
        // Editing does not bring Submit back after an unknown outcome.
        run.type(QStringLiteral("Slow again"), QStringLiteral("Tokyo"));
        EXPECT_EQ(run.sheet.submitButton()->isEnabled(), row.sendsAgain);
        // click() does nothing on a disabled button. For the rows that may not send again this
        // therefore shows that no submission starts, and the count below that no request left.
        run.sheet.submitButton()->click();
        EXPECT_EQ(run.sheet.isSubmitting(), row.sendsAgain);
        // A new submission hides the old refusal at once.
        if (row.sendsAgain) {
            EXPECT_EQ(run.sheet.issueText(), QString());
        }
        ASSERT_TRUE(pumpUntil([&] { return !run.sheet.isSubmitting(); }));
        // A refusal goes from 1 POST to 2. A dropped request that the gateway tried twice stands
        // at 2 and must still stand at 2.
        EXPECT_EQ(run.posts(fixture), row.sendsAgain ? firstPosts + 1 : firstPosts);
        if (row.website) {
            run.sheet.websiteButton()->click();
            EXPECT_EQ(run.opener.opened, QList<QUrl>({kTestWebsite}));
        }
    }
}

TEST(SupportTicketSheet, LimitsShowLiveAndTheDescriptionPlaceholderOnlyWhileEmpty) {
    ScopedLanguage language("zh");
    PanelFixture fixture(gatewayScript({}));
    ASSERT_EQ(fixture.failure(), QString());
    SheetRun run(fixture);
    // Empty fields disable Submit without a complaint: the validation text is for limits that were
    // passed, not for missing input.
    EXPECT_EQ(run.sheet.validationText(), QString());
    EXPECT_FALSE(run.sheet.submitButton()->isEnabled());
    // Both texts are one character too long here, and the subject's complaint comes first. With a
    // short subject the message's own complaint shows, and at 65535 characters it goes and Submit
    // is enabled.
    run.type(QString(256, 'a'), QString(65536, 'm'));
    EXPECT_EQ(run.sheet.validationText(), QStringLiteral("请缩短标题，并使用单行文字。"));
    run.type(QStringLiteral("ok"), QString(65536, 'm'));
    EXPECT_EQ(run.sheet.validationText(), QStringLiteral("问题描述过长，请精简后提交。"));
    EXPECT_FALSE(run.sheet.submitButton()->isEnabled());
    run.type(QStringLiteral("ok"), QString(65535, 'm'));
    EXPECT_EQ(run.sheet.validationText(), QString());
    EXPECT_TRUE(run.sheet.submitButton()->isEnabled());
    EXPECT_EQ(run.sheet.messageEditor()->placeholderText(), QStringLiteral("请描述问题和发生时间"));
    EXPECT_EQ(run.posts(fixture), 0);
}

TEST(SupportTicketSheet, DrawsOnTheThemeCanvasWithTheWarningInItsColour) {
    ScopedLanguage language("zh");
    PanelFixture fixture(gatewayScript({}));
    ASSERT_EQ(fixture.failure(), QString());
    for (const ThemeColor theme : {ThemeColor::mint, ThemeColor::violet}) {
        SCOPED_TRACE(static_cast<int>(theme));
        SheetRun run(fixture);
        const ThemePalette& palette = ThemePalette::forTheme(theme);
        ThemeContext::set(&run.sheet, palette);
        // 300 characters pass the subject's limit, which brings up the limit text whose colour is
        // checked below.
        run.type(QString(300, 'a'), QStringLiteral("m"));
        settle();
        const QImage image = run.sheet.grab().toImage();
        EXPECT_EQ(image.pixelColor(3, 3).rgb(), palette.canvas.rgb());
        // Some pixel of the limit text carries the warning colour.
        QLabel* label = nullptr;
        // validationText() gives a string, not a widget, so the label is found by what it shows.
        for (auto* candidate : run.sheet.findChildren<QLabel*>()) {
            if (candidate->text() == run.sheet.validationText()) label = candidate;
        }
        ASSERT_NE(label, nullptr);
        const QImage text = label->grab().toImage();
        bool warned = false;
        // Antialiasing blends many text pixels with the background, so one exact match is enough,
        // and both loops stop at it.
        for (int y = 0; y < text.height() && !warned; ++y) {
            for (int x = 0; x < text.width() && !warned; ++x) warned = text.pixelColor(x, y).rgb() == palette.warning.rgb();
        }
        EXPECT_TRUE(warned);
    }
}
