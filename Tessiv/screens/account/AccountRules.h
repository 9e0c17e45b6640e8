#pragma once

#include "panel/PanelRegistrationRequirements.h"
#include "service/SavedLogin.h"

#include <QLocale>
#include <QString>
#include <QUrl>

#include <exception>
#include <optional>

namespace tessiv {

// The account form's modes and inputs, and the rules that decide what the
// form shows and accepts. Pure functions of their arguments; the page state
// lives in AccountScreenModel.
namespace account {

enum class Mode { signIn, registration, reset };
enum class Field { email, password, code, invite };

// The trimmed e-mail when it is an address: exactly one "@" with text on both
// sides and no white space anywhere inside; otherwise nothing.
std::optional<QString> validEmail(const QString& typed);

// The first check of a submit that fails: its message (a text key) and the
// input that takes the focus.
struct CheckFailure {
    QString message;
    Field field;

    friend bool operator==(const CheckFailure&, const CheckFailure&) = default;
};

// The submit checks in their order: e-mail, code (reset; registration when
// the panel demands one), password (never trimmed), invite code
// (registration when the panel demands one). Requirements not loaded demand
// nothing.
std::optional<CheckFailure> checkSubmission(Mode mode, const std::optional<PanelRegistrationRequirements>& requirements,
                                            const QString& email, const QString& code, const QString& password,
                                            const QString& invite);

// The field a refused submit puts the focus back on: the one that had it
// when the form was sent, else the one the panel most often refuses in the
// mode (the password of a sign-in, the code of a reset, the e-mail of a
// registration).
Field refusedField(Mode mode, std::optional<Field> focused);

// Whether a sign-in should be followed by the offer to save it: only where
// saved sign-in applies, and not when the form was filled from the keyring
// and sent unchanged (exact comparison of the sent e-mail and password).
bool offersSave(const std::optional<QUrl>& loginOrigin, const std::optional<SavedLogin>& filledLogin,
                const QString& sentEmail, const QString& sentPassword);

// Where a registration needs the code row: always while the requirements are
// not loaded.
bool showsCodeRow(Mode mode, const std::optional<PanelRegistrationRequirements>& requirements);
// A captcha keeps the code mail from being sent here only in reset mode.
bool captchaBlocksCodeMail(Mode mode, const std::optional<PanelRegistrationRequirements>& requirements);
// Registration moves to the browser when the panel demands a captcha and the
// website is known.
bool showsWebRegistration(Mode mode, const std::optional<PanelRegistrationRequirements>& requirements,
                          const std::optional<QUrl>& websiteURL);
// Whole seconds until another code may be asked for, rounded up; 0 or less
// means now.
qint64 secondsLeft(qint64 availableAtMs, qint64 nowMs);

// Texts in the given language.
QString title(Mode mode, const QString& name, const std::optional<QLocale>& locale);
QString detail(Mode mode, bool isPreview, const std::optional<QLocale>& locale);
QString codeLabel(Mode mode, const std::optional<PanelRegistrationRequirements>& requirements,
                  const std::optional<QLocale>& locale);
QString invitePlaceholder(const std::optional<PanelRegistrationRequirements>& requirements,
                          const std::optional<QLocale>& locale);
QString passwordLabel(Mode mode, const std::optional<QLocale>& locale);
QString passwordPlaceholder(Mode mode, const std::optional<QLocale>& locale);
QString submitTitle(Mode mode, const std::optional<QLocale>& locale);
QString countdownText(qint64 seconds, const std::optional<QLocale>& locale);
QString signUpPrompt(const QString& name, const std::optional<QLocale>& locale);

// The text of a failed panel, gateway or keyring call in the given language.
// Every error type of these calls words its own text; anything else reads as
// data the client could not use rather than showing an internal code.
QString failureText(const std::exception_ptr& failure, const std::optional<QLocale>& locale);

}  // namespace account
}  // namespace tessiv
