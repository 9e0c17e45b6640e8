/*
 * Gives each kind of keyring failure two wordings: a Chinese and English pair for the user, chosen
 * by locale, and a fixed English string for what(). The status code appears in neither, so two
 * unavailable errors with different codes read alike.
 */
#include "service/LoginKeychainError.h"

#include "ui/Localization.h"

namespace tessiv {

QString LoginKeychainError::text(const std::optional<QLocale>& locale) const {
    switch (m_kind) {
    case Kind::unavailable:
        return localized(QStringLiteral("暂时无法访问 Linux 钥匙环。"), QStringLiteral("The Linux keyring is unavailable."),
                         locale);
    case Kind::invalidOrigin:
        return localized(QStringLiteral("无法使用已保存的登录信息，请重新登录。"),
                         QStringLiteral("The saved login can't be used. Sign in again."), locale);
    case Kind::invalidItem:
        return localized(QStringLiteral("无法读取已保存的登录信息。"), QStringLiteral("The saved login could not be read."),
                         locale);
    case Kind::invalidSession:
        return localized(QStringLiteral("登录会话无效，无法保存或恢复。"),
                         QStringLiteral("The login session cannot be saved or restored."), locale);
    }
    // Reached only if m_kind holds a value outside the cases above; the caller then gets an empty
    // text.
    return {};
}

// Returns string literals, so nothing is allocated and the pointer outlives the error.
const char* LoginKeychainError::what() const noexcept {
    switch (m_kind) {
    case Kind::unavailable:
        return "keyring unavailable";
    case Kind::invalidOrigin:
        return "invalid origin";
    case Kind::invalidItem:
        return "invalid keyring item";
    case Kind::invalidSession:
        return "invalid session";
    }
    return "keyring error";
}

}  // namespace tessiv
