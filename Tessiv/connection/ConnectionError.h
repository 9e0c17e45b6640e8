#pragma once

#include <QLocale>
#include <QString>

#include <exception>
#include <optional>

namespace tessiv {

// The connection model's own failure: the core was gone when the connection
// was about to be reported up.
class ConnectionError final : public std::exception {
public:
    enum class Kind { engineStopped };

    explicit ConnectionError(Kind kind) : m_kind(kind) {}

    Kind kind() const { return m_kind; }
    QString text(const std::optional<QLocale>& locale = std::nullopt) const;
    const char* what() const noexcept override;

private:
    Kind m_kind;
};

// The user-facing text of a caught failure in the source language (Chinese),
// as its own type words it; shown through the text lookup.
QString errorText(const std::exception_ptr& error);

}  // namespace tessiv
