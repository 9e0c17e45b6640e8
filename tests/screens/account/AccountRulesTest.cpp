/*
 * Checks the account form's rules as plain functions of their arguments, with tables of cases run
 * in a loop. The rules cover what may be submitted, when saving a login is offered, which rows
 * show, the wording in Chinese and English, and the resend countdown. The panel's registration
 * demands are passed as an optional, where empty means they have not loaded, and several rules
 * answer differently for that than for loaded demands that ask for nothing.
 */
#include "screens/account/AccountRules.h"

#include <gtest/gtest.h>

namespace tessiv::account {
namespace {

// Locales are fixed here so the expected texts do not depend on the machine's settings.
const QLocale kEnglish(QLocale::English);
const QLocale kChinese(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);

// The submit cases set only the code and invite flags, so captcha defaults to off.
PanelRegistrationRequirements demands(bool code, bool invite, bool captcha = false) {
    return PanelRegistrationRequirements{code, invite, captcha, std::nullopt};
}

TEST(AccountRules, EmailIsTrimmedAndNeedsOneAtWithTextOnBothSides) {
    struct Case {
        QString typed;
        std::optional<QString> expected;
    };
    // Outer whitespace, line breaks included, is cut before the check, while whitespace inside is
    // refused, even a tab or the full-width space U+3000. The domain needs no dot, so a@b passes.
    const std::vector<Case> cases = {
        {"a@b.c", "a@b.c"},
        {"  a@b.c\n", "a@b.c"},
        {"\t a@b \r\n", "a@b"},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"ab.c", std::nullopt},
        {"a@@b.c", std::nullopt},
        {"a@b@c", std::nullopt},
        {"@b.c", std::nullopt},
        {"a@", std::nullopt},
        {"a b@c.d", std::nullopt},
        {"a@c.d e", std::nullopt},
        {"a@c\t.d", std::nullopt},
        {QString::fromUtf8("用户@例子.中国"), QString::fromUtf8("用户@例子.中国")},
        {QString::fromUtf8("a\u3000b@c"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        EXPECT_EQ(validEmail(c.typed), c.expected);
    }
}

TEST(AccountRules, SubmitChecksRunInOrderPerModeAndRequirements) {
    using R = std::optional<PanelRegistrationRequirements>;
    // checkSubmission takes no locale and words its failures in Chinese; the screen model tests
    // see English for the same failures.
    const auto email = CheckFailure{"请输入有效的邮箱地址。", Field::email};
    const auto code = CheckFailure{"请输入邮箱验证码。", Field::code};
    const auto password = CheckFailure{"请输入密码。", Field::password};
    const auto newPassword = CheckFailure{"请输入新密码。", Field::password};
    const auto invite = CheckFailure{"请输入邀请码。", Field::invite};
    struct Case {
        const char* name;
        Mode mode;
        R requirements;
        QString email, code, password, invite;
        std::optional<CheckFailure> expected;
    };
    // The first gap wins, in the order e-mail, code, password, invite. With code and invite both
    // demanded, an empty code and password report the code; once the code is 1, the password is
    // reported. A code or invite of blanks counts as missing, but a password of three blanks
    // passes, since it is not trimmed.
    const std::vector<Case> cases = {
        {"sign-in, all empty", Mode::signIn, {}, "", "", "", "", email},
        {"sign-in, no password", Mode::signIn, {}, "a@b", "", "", "", password},
        {"sign-in, blank password passes", Mode::signIn, {}, "a@b", "", "   ", "", std::nullopt},
        {"sign-in ignores code and invite", Mode::signIn, demands(true, true), "a@b", "", "pw", "", std::nullopt},
        {"reset: code before password", Mode::reset, {}, "a@b", "", "", "", code},
        {"reset: blank code", Mode::reset, {}, "a@b", " \n", "pw", "", code},
        {"reset: new password", Mode::reset, {}, "a@b", "1", "", "", newPassword},
        {"reset: e-mail first", Mode::reset, {}, "bad", "", "", "", email},
        {"reset: passes", Mode::reset, {}, "a@b", "1", "pw", "", std::nullopt},
        {"register, not loaded: nothing demanded", Mode::registration, {}, "a@b", "", "pw", "", std::nullopt},
        {"register, code demanded", Mode::registration, demands(true, false), "a@b", "", "pw", "", code},
        {"register, code before password", Mode::registration, demands(true, true), "a@b", "", "", "", code},
        {"register, password before invite", Mode::registration, demands(true, true), "a@b", "1", "", "", password},
        {"register, invite demanded", Mode::registration, demands(false, true), "a@b", "", "pw", " ", invite},
        {"register, invite optional", Mode::registration, demands(false, false), "a@b", "", "pw", "", std::nullopt},
        {"register, all given", Mode::registration, demands(true, true), "a@b", "1", "pw", "x", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(checkSubmission(c.mode, c.requirements, c.email, c.code, c.password, c.invite), c.expected);
    }
}

// Sending a filled login back unchanged leaves nothing new to save. The comparison is exact: a
// trailing space in the password or a capital A in the e-mail counts as a change. Without an
// origin there is no offer, even for a typed login.
TEST(AccountRules, SaveIsOfferedUnlessTheFilledSignInWentOutUnchanged) {
    const QUrl origin("https://panel.example");
    const SavedLogin filled{"a@b.c", "pw"};
    struct Case {
        const char* name;
        std::optional<QUrl> origin;
        std::optional<SavedLogin> filled;
        QString email, password;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"typed", origin, std::nullopt, "a@b.c", "pw", true},
        {"filled, unchanged", origin, filled, "a@b.c", "pw", false},
        {"filled, other e-mail", origin, filled, "x@b.c", "pw", true},
        {"filled, other password", origin, filled, "a@b.c", "pw ", true},
        {"filled, case differs", origin, filled, "A@b.c", "pw", true},
        {"no origin", std::nullopt, std::nullopt, "a@b.c", "pw", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(offersSave(c.origin, c.filled, c.email, c.password), c.expected);
    }
}

TEST(AccountRules, CodeRowAndRegistrationPanelFollowModeAndRequirements) {
    using R = std::optional<PanelRegistrationRequirements>;
    const std::optional<QUrl> site = QUrl("https://site.example/");
    struct Case {
        const char* name;
        Mode mode;
        R requirements;
        std::optional<QUrl> website;
        bool codeRow, blocksMail, webRegistration;
        QString codeLabel;
    };
    // Captcha stops code mail only in reset; in registration it leads to web registration instead,
    // provided a website is known. The code row shows in registration while the demands are
    // unknown, with a label saying the code may not be needed, and goes once they load without
    // asking for a code. Sign-in shows none of this, even with all demands on.
    const std::vector<Case> cases = {
        {"sign-in", Mode::signIn, demands(true, true, true), site, false, false, false, "邮箱验证码"},
        {"reset, not loaded", Mode::reset, {}, site, true, false, false, "邮箱验证码"},
        {"reset, captcha", Mode::reset, demands(false, false, true), site, true, true, false, "邮箱验证码"},
        {"reset, captcha, no site", Mode::reset, demands(false, false, true), {}, true, true, false, "邮箱验证码"},
        {"register, not loaded", Mode::registration, {}, site, true, false, false, "邮箱验证码（如需验证）"},
        {"register, no code", Mode::registration, demands(false, false), site, false, false, false,
         "邮箱验证码（如需验证）"},
        {"register, code", Mode::registration, demands(true, false), site, true, false, false, "邮箱验证码"},
        {"register, captcha", Mode::registration, demands(true, false, true), site, true, false, true, "邮箱验证码"},
        {"register, captcha, no site", Mode::registration, demands(true, false, true), {}, true, false, false,
         "邮箱验证码"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(showsCodeRow(c.mode, c.requirements), c.codeRow);
        EXPECT_EQ(captchaBlocksCodeMail(c.mode, c.requirements), c.blocksMail);
        EXPECT_EQ(showsWebRegistration(c.mode, c.requirements, c.website), c.webRegistration);
        EXPECT_EQ(codeLabel(c.mode, c.requirements, kChinese), c.codeLabel);
    }
}

TEST(AccountRules, TextsInBothLanguages) {
    struct Case {
        QString actual, expected;
    };
    // The invite hint has three wordings: a neutral one while the demands are unknown, 必填 when an
    // invite is required, and Optional when it is not. The reset title leaves out the app name it
    // is given.
    const std::vector<Case> cases = {
        {title(Mode::signIn, "Tessiv", kChinese), "登录 Tessiv"},
        {title(Mode::signIn, "Tessiv", kEnglish), "Sign in to Tessiv"},
        {title(Mode::registration, "Tessiv", kChinese), "创建 Tessiv 账号"},
        {title(Mode::registration, "Tessiv", kEnglish), "Create your Tessiv account"},
        {title(Mode::reset, "Tessiv", kChinese), "找回密码"},
        {title(Mode::reset, "Tessiv", kEnglish), "Reset password"},
        {detail(Mode::signIn, true, kChinese), "可填写示例邮箱与密码体验操作。"},
        {detail(Mode::signIn, false, kEnglish), "Sign in with your email to see plans and orders."},
        {invitePlaceholder(std::nullopt, kChinese), "输入邀请码"},
        {invitePlaceholder(demands(false, true), kChinese), "必填"},
        {invitePlaceholder(demands(false, false), kEnglish), "Optional"},
        {codeLabel(Mode::registration, std::nullopt, kEnglish), "Email code (if required)"},
        {passwordLabel(Mode::reset, kEnglish), "New password"},
        {passwordPlaceholder(Mode::signIn, kChinese), "输入密码"},
        {submitTitle(Mode::registration, kEnglish), "Create Account"},
        {countdownText(60, kChinese), "60 秒后重发"},
        {countdownText(7, kEnglish), "Resend in 7s"},
        {signUpPrompt("Tessiv", kChinese), "还没有账号？"},
        {signUpPrompt("Tessiv", kEnglish), "New to Tessiv?"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

// Times are in milliseconds and a started second counts in full: at 1 ms, 59,999 ms remain and
// give 60; at 1,000 ms, exactly 59,000 remain and give 59. Past the deadline, rounding up goes
// toward zero, so 500 ms late gives 0 and 2,000 ms late gives -2. Callers must therefore take zero
// or less as no wait, not test for zero alone.
TEST(AccountRules, SecondsLeftRoundsUpAndCountsPastAsNoWait) {
    struct Case {
        qint64 availableAt, now, expected;
    };
    const std::vector<Case> cases = {
        {60'000, 0, 60}, {60'000, 1, 60}, {60'000, 999, 60}, {60'000, 1'000, 59},
        {60'000, 59'001, 1}, {60'000, 60'000, 0}, {60'000, 60'500, 0}, {60'000, 62'000, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.now);
        EXPECT_EQ(secondsLeft(c.availableAt, c.now), c.expected);
    }
}

}  // namespace
}  // namespace tessiv::account
