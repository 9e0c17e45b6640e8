#pragma once

#include <QLocale>
#include <QString>

#include <cstdint>
#include <exception>
#include <optional>

namespace tessiv {

// The error of the keyring stores: the service keys, the sessions and the
// saved sign-in.
class LoginKeychainError final : public std::exception {
public:
    enum class Kind { unavailable, invalidOrigin, invalidItem, invalidSession };

    explicit LoginKeychainError(Kind kind, std::int32_t status = 0) : m_kind(kind), m_status(status) {}
    static LoginKeychainError unavailable(std::int32_t status) { return LoginKeychainError(Kind::unavailable, status); }

    Kind kind() const { return m_kind; }
    // The keyring's result code of an unavailable keyring; kept for the
    // caller, never shown.
    std::int32_t status() const { return m_status; }

    // The user text in the interface language (or the given locale).
    QString text(const std::optional<QLocale>& locale = std::nullopt) const;
    const char* what() const noexcept override;

    friend bool operator==(const LoginKeychainError& a, const LoginKeychainError& b) {
        return a.m_kind == b.m_kind && a.m_status == b.m_status;
    }

private:
    Kind m_kind;
    std::int32_t m_status;
};

}  // namespace tessiv
