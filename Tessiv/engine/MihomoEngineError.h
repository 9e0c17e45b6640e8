#pragma once

#include <QLocale>
#include <QString>

#include <exception>
#include <optional>

namespace tessiv {

// What went wrong with the proxy core: finding, launching or feeding it,
// reaching its controller, choosing or probing a node, or its exit.
class MihomoEngineError final : public std::exception {
public:
    enum class Kind {
        missingExecutable,
        invalidExecutable,
        invalidConfiguration,
        launchFailed,
        noLocalPort,
        controllerUnavailable,
        proxyUnavailable,
        probeFailed,
        childExited,
        notRunning,
        busy,
    };

    explicit MihomoEngineError(Kind kind) : m_kind(kind) {}

    Kind kind() const { return m_kind; }

    // The user-facing text, looked up each time so that the interface
    // language in force at that moment decides.
    QString text(const std::optional<QLocale>& locale = std::nullopt) const;

    // The Chinese source text of a case (the key of the text lookup).
    static QString sourceText(Kind kind);

    const char* what() const noexcept override;

    bool operator==(const MihomoEngineError& other) const { return m_kind == other.m_kind; }

private:
    Kind m_kind;
};

}  // namespace tessiv
