/*
 * Converts a saved sign-in to a JSON object and back; decoding turns each parse error or mismatch
 * into an empty result instead of an exception.
 */
#include "service/SavedLogin.h"

#include "service/JsonValue.h"

namespace tessiv {

QByteArray SavedLogin::encoded() const {
    const JsonValue object = JsonValue::object({
        {"email", JsonValue::string(email.toStdString())},
        {"password", JsonValue::string(password.toStdString())},
    });
    return QByteArray::fromStdString(object.serialized());
}

std::optional<SavedLogin> SavedLogin::decoded(const QByteArray& json) {
    try {
        const JsonValue object = JsonValue::parse(json);
        // With a repeated "password" it would be unclear which one counts.
        if (!object.isObject() || object.hasDuplicateMembers()) return std::nullopt;
        const JsonValue* email = object.find("email");
        const JsonValue* password = object.find("password");
        const auto emailText = email ? email->toQString() : std::nullopt;
        const auto passwordText = password ? password->toQString() : std::nullopt;
        // Tests for presence, not content: {"email":"a","password":""} passes, a missing password
        // does not.
        if (!emailText || !passwordText) return std::nullopt;
        return SavedLogin{*emailText, *passwordText};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace tessiv
