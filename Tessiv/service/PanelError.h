#pragma once

#include <QLocale>
#include <QString>

#include <exception>
#include <optional>

namespace tessiv {

// The error of every panel call. signInRequired is the sign that the user is
// signed out.
class PanelError final : public std::exception {
public:
    enum class Kind { rejected, serverStatus, invalidAddress, invalidResponse, signInRequired, unsupportedCheckout };

    static PanelError rejected(const QString& message) { return PanelError(Kind::rejected, message, 0); }
    static PanelError serverStatus(int status) { return PanelError(Kind::serverStatus, {}, status); }
    static PanelError invalidAddress() { return PanelError(Kind::invalidAddress, {}, 0); }
    static PanelError invalidResponse() { return PanelError(Kind::invalidResponse, {}, 0); }
    static PanelError signInRequired() { return PanelError(Kind::signInRequired, {}, 0); }
    static PanelError unsupportedCheckout() { return PanelError(Kind::unsupportedCheckout, {}, 0); }

    Kind kind() const { return m_kind; }
    // The payload of rejected: a client text given as its Chinese key, or a
    // server message that passed the gateway's filter.
    const QString& message() const { return m_message; }
    // The payload of serverStatus.
    int status() const { return m_status; }

    // The text to show in the locale (none: the interface language). A
    // rejected message goes through the English tables like any key, so a
    // server message is shown as the server wrote it.
    QString text(const std::optional<QLocale>& locale = std::nullopt) const;
    const char* what() const noexcept override;

    friend bool operator==(const PanelError& a, const PanelError& b) {
        return a.m_kind == b.m_kind && a.m_message == b.m_message && a.m_status == b.m_status;
    }

private:
    PanelError(Kind kind, QString message, int status) : m_kind(kind), m_message(std::move(message)), m_status(status) {}

    Kind m_kind;
    QString m_message;
    int m_status;
};

}  // namespace tessiv
