#pragma once

#include <QLocale>
#include <QString>

#include <exception>
#include <optional>

namespace tessiv {

// Why the encrypted gateway could not carry a call. The text is an inline
// pair picked by the interface language when it is read.
class EncryptedGatewayError final : public std::exception {
public:
    enum class Kind { invalidRequest, unavailable, untrustedResponse, responseTooLarge };

    explicit EncryptedGatewayError(Kind kind) : m_kind(kind) {}
    Kind kind() const { return m_kind; }
    QString text(const std::optional<QLocale>& locale = std::nullopt) const;
    const char* what() const noexcept override;

    friend bool operator==(const EncryptedGatewayError& a, const EncryptedGatewayError& b) {
        return a.m_kind == b.m_kind;
    }

private:
    Kind m_kind;
};

}  // namespace tessiv
