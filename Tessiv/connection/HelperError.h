#pragma once

#include <QByteArray>
#include <QLocale>
#include <QString>

#include <exception>
#include <optional>

namespace tessiv {

// The helper client's one error. Its text is chosen when asked for, by the
// interface language; a daemon's own text goes through the English tables.
class HelperError final : public std::exception {
public:
    enum class Kind {
        registrationFailed,
        serviceRejected,
        invalidPort,
        registrationCancelled,
        registrationStateChanged,
        approvalRequired,
        installationUnavailable,
        communicationFailed,
        responseTimeout,
        operationInProgress,
    };

    // name: the application's display name, joined into some texts.
    HelperError(Kind kind, QString name, QString serviceText = {})
        : m_kind(kind), m_name(std::move(name)), m_serviceText(std::move(serviceText)) {}

    Kind kind() const { return m_kind; }
    // The daemon's text of serviceRejected, as received.
    const QString& serviceText() const { return m_serviceText; }

    QString text(const std::optional<QLocale>& locale = std::nullopt) const;
    const char* what() const noexcept override;

private:
    Kind m_kind;
    QString m_name;
    QString m_serviceText;
    mutable QByteArray m_what;
};

}  // namespace tessiv
