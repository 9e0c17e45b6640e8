/*
 * Answers the account form's questions about input checks, visible rows and wording. Much of it
 * turns on registration requirements that may not have loaded: the checks treat a missing set as
 * demanding nothing, while the code row and its label treat it as possibly demanding a code. A
 * registration sent early is therefore not stopped here for a blank code, though the row is
 * offered. checkSubmission returns its messages as untranslated keys, whereas the text functions
 * word theirs for the locale passed in.
 */
#include "screens/account/AccountRules.h"

#include "panel/PanelFailureText.h"
#include "service/EncryptedGatewayError.h"
#include "service/LoginKeychainError.h"
#include "service/PanelError.h"
#include "ui/Localization.h"

namespace tessiv::account {

namespace {

// The member pointer selects the flag to test. Requirements that are not loaded give false, so a
// caller that needs the opposite default, such as showsCodeRow, tests the optional itself.
bool loadedAndDemands(const std::optional<PanelRegistrationRequirements>& requirements,
                      bool PanelRegistrationRequirements::*flag) {
    return requirements && (*requirements).*flag;
}

}  // namespace

std::optional<QString> validEmail(const QString& typed) {
    const QString trimmed = typed.trimmed();
    // Empty parts are kept so that a missing side still counts: "@b" splits into "" and "b" and is
    // refused for its empty piece, while "a@b@c" gives three pieces and "ab" gives one.
    const QStringList pieces = trimmed.split(QLatin1Char('@'), Qt::KeepEmptyParts);
    if (pieces.size() != 2 || pieces[0].isEmpty() || pieces[1].isEmpty()) return std::nullopt;
    // Trimming has dealt with the ends, so a space found here lies inside the text, as in "a @b".
    for (const QChar c : trimmed) {
        if (c.isSpace()) return std::nullopt;
    }
    return trimmed;
}

std::optional<CheckFailure> checkSubmission(Mode mode, const std::optional<PanelRegistrationRequirements>& requirements,
                                            const QString& email, const QString& code, const QString& password,
                                            const QString& invite) {
    // Just the verdict is used here. The trimmed address is not handed back, so a caller that
    // wants it calls validEmail itself.
    if (!validEmail(email)) return CheckFailure{QStringLiteral("请输入有效的邮箱地址。"), Field::email};
    const bool needsCode = mode == Mode::reset ||
                           (mode == Mode::registration &&
                            loadedAndDemands(requirements, &PanelRegistrationRequirements::requiresEmailCode));
    if (needsCode && code.trimmed().isEmpty()) return CheckFailure{QStringLiteral("请输入邮箱验证码。"), Field::code};
    // A password made of spaces passes, since the spaces may belong to it; a code or invite code
    // made of spaces counts as blank.
    if (password.isEmpty()) {
        return CheckFailure{mode == Mode::reset ? QStringLiteral("请输入新密码。") : QStringLiteral("请输入密码。"),
                            Field::password};
    }
    const bool needsInvite =
        mode == Mode::registration && loadedAndDemands(requirements, &PanelRegistrationRequirements::requiresInviteCode);
    if (needsInvite && invite.trimmed().isEmpty()) return CheckFailure{QStringLiteral("请输入邀请码。"), Field::invite};
    return std::nullopt;
}

bool offersSave(const std::optional<QUrl>& loginOrigin, const std::optional<SavedLogin>& filledLogin,
                const QString& sentEmail, const QString& sentPassword) {
    if (!loginOrigin) return false;
    // With nothing filled in from storage, the login is offered for saving. Otherwise one
    // difference is enough, even in letter case alone. The first test must stay in front, as it
    // guards the dereferences after it.
    return !filledLogin || filledLogin->email != sentEmail || filledLogin->password != sentPassword;
}

bool showsCodeRow(Mode mode, const std::optional<PanelRegistrationRequirements>& requirements) {
    switch (mode) {
        case Mode::signIn:
            return false;
        case Mode::reset:
            return true;
        case Mode::registration:
            return !requirements || requirements->requiresEmailCode;
    }
    return false;
}

// Requirements that have not loaded do not block the mail.
bool captchaBlocksCodeMail(Mode mode, const std::optional<PanelRegistrationRequirements>& requirements) {
    return mode == Mode::reset && loadedAndDemands(requirements, &PanelRegistrationRequirements::requiresCaptcha);
}

// A demanded captcha without a known website gives false, as there is no page to open.
bool showsWebRegistration(Mode mode, const std::optional<PanelRegistrationRequirements>& requirements,
                          const std::optional<QUrl>& websiteURL) {
    return mode == Mode::registration &&
           loadedAndDemands(requirements, &PanelRegistrationRequirements::requiresCaptcha) && websiteURL.has_value();
}

qint64 secondsLeft(qint64 availableAtMs, qint64 nowMs) {
    const qint64 remaining = availableAtMs - nowMs;
    // Rounded up: a wait of 59.2 s still reads 60.
    if (remaining > 0) return (remaining + 999) / 1000;
    // Integer division drops the fraction, so times already past round up as well: 1500 ms ago
    // gives -(1500 / 1000) = -1, and 400 ms ago gives 0.
    return -((-remaining) / 1000);
}

// The name is joined in separately for each language because its place in the sentence differs.
// The reset title contains no name, so a plain key lookup is enough.
QString title(Mode mode, const QString& name, const std::optional<QLocale>& locale) {
    const bool english = AppLocalization::isEnglish(locale);
    switch (mode) {
        case Mode::signIn:
            return english ? QStringLiteral("Sign in to ") + name : QStringLiteral("登录 ") + name;
        case Mode::registration:
            return english ? QStringLiteral("Create your ") + name + QStringLiteral(" account")
                           : QStringLiteral("创建 ") + name + QStringLiteral(" 账号");
        case Mode::reset:
            return L(QStringLiteral("找回密码"), locale);
    }
    // The cases above all return, so this is reached just by a value outside the enumerators.
    return {};
}

QString detail(Mode mode, bool isPreview, const std::optional<QLocale>& locale) {
    switch (mode) {
        case Mode::signIn:
            return L(isPreview ? QStringLiteral("可填写示例邮箱与密码体验操作。")
                               : QStringLiteral("使用邮箱登录，查看套餐与订单。"),
                     locale);
        case Mode::registration:
            return L(QStringLiteral("使用邮箱注册，开始管理你的订阅。"), locale);
        case Mode::reset:
            return L(QStringLiteral("输入邮箱和验证码，设置新的登录密码。"), locale);
    }
    return {};
}

QString codeLabel(Mode mode, const std::optional<PanelRegistrationRequirements>& requirements,
                  const std::optional<QLocale>& locale) {
    // Goes with showsCodeRow: while the requirements are unknown the row is visible but may not be
    // needed, and the label says so.
    if (mode == Mode::registration && (!requirements || !requirements->requiresEmailCode)) {
        return L(QStringLiteral("邮箱验证码（如需验证）"), locale);
    }
    return L(QStringLiteral("邮箱验证码"), locale);
}

QString invitePlaceholder(const std::optional<PanelRegistrationRequirements>& requirements,
                          const std::optional<QLocale>& locale) {
    // Until the requirements are known, the placeholder claims neither that the code is required
    // nor that it is optional.
    if (!requirements) return L(QStringLiteral("输入邀请码"), locale);
    return L(requirements->requiresInviteCode ? QStringLiteral("必填") : QStringLiteral("选填"), locale);
}

QString passwordLabel(Mode mode, const std::optional<QLocale>& locale) {
    return L(mode == Mode::reset ? QStringLiteral("新密码") : QStringLiteral("密码"), locale);
}

QString passwordPlaceholder(Mode mode, const std::optional<QLocale>& locale) {
    return L(mode == Mode::reset ? QStringLiteral("输入新密码") : QStringLiteral("输入密码"), locale);
}

QString submitTitle(Mode mode, const std::optional<QLocale>& locale) {
    switch (mode) {
        case Mode::signIn:
            return L(QStringLiteral("登录"), locale);
        case Mode::registration:
            return L(QStringLiteral("注册账号"), locale);
        case Mode::reset:
            return L(QStringLiteral("重置密码"), locale);
    }
    return {};
}

// The number is inserted as given: 60 reads "Resend in 60s", and zero or a negative result of
// secondsLeft would still read as a wait, so the caller has to test for that first.
QString countdownText(qint64 seconds, const std::optional<QLocale>& locale) {
    const QString number = QString::number(seconds);
    return localized(number + QStringLiteral(" 秒后重发"), QStringLiteral("Resend in ") + number + QStringLiteral("s"),
                     locale);
}

// The name appears in the English wording alone; the Chinese sentence does without it.
QString signUpPrompt(const QString& name, const std::optional<QLocale>& locale) {
    return localized(QStringLiteral("还没有账号？"), QStringLiteral("New to ") + name + QStringLiteral("?"), locale);
}

Field refusedField(Mode mode, std::optional<Field> focused) {
    if (focused) return *focused;
    switch (mode) {
        case Mode::signIn:
            return Field::password;
        case Mode::reset:
            return Field::code;
        case Mode::registration:
            return Field::email;
    }
    return Field::email;
}

QString failureText(const std::exception_ptr& failure, const std::optional<QLocale>& locale) {
    try {
        // Rethrowing is how the type held by an exception_ptr is found out. The pointer must not
        // be null, because rethrow_exception requires a real exception.
        std::rethrow_exception(failure);
    } catch (const LoginKeychainError& error) {
        return error.text(locale);
    } catch (...) {
    }
    // Other error types end up here: the empty catch swallows the rethrown exception, and
    // `failure` still holds it for panelFailureText to word.
    return panelFailureText(failure, locale);
}

}  // namespace tessiv::account
