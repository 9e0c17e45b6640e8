#pragma once

#include <QLocale>
#include <QString>

#include <exception>
#include <optional>

namespace tessiv {

// Why the remote configuration is unavailable. Every case shows the same
// text, picked inline by the interface language rather than looked up.
class RemoteConfigurationError final : public std::exception {
public:
    enum class Kind { missingKey, invalidKey, unavailable, invalidDocument };

    explicit RemoteConfigurationError(Kind kind) : m_kind(kind) {}
    Kind kind() const { return m_kind; }
    QString text(const std::optional<QLocale>& locale = std::nullopt) const;
    const char* what() const noexcept override;

    friend bool operator==(const RemoteConfigurationError& a, const RemoteConfigurationError& b) {
        return a.m_kind == b.m_kind;
    }

private:
    Kind m_kind;
};

}  // namespace tessiv
