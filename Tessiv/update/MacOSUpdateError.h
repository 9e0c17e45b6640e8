#pragma once

#include <QLocale>
#include <QString>

#include <exception>
#include <optional>

namespace tessiv {

// The one error of software update: every failure of downloading, checking,
// staging, handing over and installing a release is one of these, each with
// a fixed text in both languages. Errors compare by kind only.
class MacOSUpdateError final : public std::exception {
public:
    enum class Kind {
        download,
        invalidImage,
        invalidSignature,
        wrongApplication,
        wrongVersion,
        incompatible,
        installationLocation,
        install,
        connectionRequired,
        proxyRecoveryFailed,
    };

    explicit MacOSUpdateError(Kind kind) : m_kind(kind) {}

    Kind kind() const { return m_kind; }
    QString message(const std::optional<QLocale>& locale = std::nullopt) const;
    const char* what() const noexcept override;

    friend bool operator==(const MacOSUpdateError& lhs, const MacOSUpdateError& rhs) { return lhs.m_kind == rhs.m_kind; }

private:
    Kind m_kind;
};

}  // namespace tessiv
