#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <exception>
#include <optional>

namespace tessiv {

// The one error of the system-proxy component. Its text is the Chinese
// source text; the application looks it up for the interface language, the
// helper daemon sends it as it is.
class SystemProxyError final : public std::exception {
public:
    enum class Kind {
        unavailableService,
        automaticProxyActive,
        authorization,
        configFailure,
        rollbackFailed,
        invalidPort,
        noActiveService,
        configurationUnavailable,
        journalUnavailable,
        alreadyInUse,
        recoveryRequired,
    };

    // The steps of a preferences session that configFailure names.
    static const QString kOpenOperation;
    static const QString kLockOperation;
    static const QString kStageOperation;
    static const QString kRestoreOperation;
    static const QString kCommitOperation;
    static const QString kApplyOperation;

    explicit SystemProxyError(Kind kind) : m_kind(kind) {}

    static SystemProxyError unavailableService(std::optional<QString> serviceName);
    static SystemProxyError automaticProxyActive(std::optional<QString> serviceName);
    static SystemProxyError authorization(std::int32_t status);
    static SystemProxyError configFailure(const QString& operation, std::int32_t status);
    static SystemProxyError rollbackFailed(const QString& failureText, const QString& rollbackText);
    // displayName: the program's display name, joined into the text.
    static SystemProxyError alreadyInUse(const QString& displayName);

    Kind kind() const { return m_kind; }
    const std::optional<QString>& serviceName() const { return m_serviceName; }
    std::int32_t status() const { return m_status; }
    const QString& operation() const { return m_operation; }
    const QString& failureText() const { return m_failureText; }
    const QString& rollbackText() const { return m_rollbackText; }

    // The user-facing text, in Chinese.
    QString text() const;
    const char* what() const noexcept override;

private:
    Kind m_kind;
    std::optional<QString> m_serviceName;
    std::int32_t m_status = 0;
    QString m_operation;
    QString m_failureText;
    QString m_rollbackText;
    QString m_displayName;
    mutable QByteArray m_what;
};

}  // namespace tessiv
