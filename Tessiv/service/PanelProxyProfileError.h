/*
 * Declares an exception that carries nothing but its kind, from which both the user text and the
 * diagnostic string are derived.
 */
#pragma once

#include <QLocale>
#include <QString>

#include <exception>
#include <optional>

namespace tessiv {

// Failures particular to fetching the subscription profile; shown through
// the English tables.
class PanelProxyProfileError final : public std::exception {
public:
    enum class Kind { invalidTicket, inactiveSubscription, invalidProfile, responseTooLarge };

    explicit PanelProxyProfileError(Kind kind) : m_kind(kind) {}
    Kind kind() const { return m_kind; }
    QString text(const std::optional<QLocale>& locale = std::nullopt) const;
    const char* what() const noexcept override;

    // The kind is the whole state, so two errors of one kind are equal wherever they were thrown.
    friend bool operator==(const PanelProxyProfileError& a, const PanelProxyProfileError& b) {
        return a.m_kind == b.m_kind;
    }

private:
    Kind m_kind;
};

}  // namespace tessiv
