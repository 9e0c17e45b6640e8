#pragma once

#include <QLocale>
#include <QString>

#include <exception>
#include <optional>

namespace tessiv {

// Why a subscription profile gave no usable profile.
class MihomoProfileError : public std::exception {
public:
    enum class Kind {
        // Too large, not UTF-8, not one YAML document with a mapping at its
        // root, or over the node budget.
        invalidProfile,
        // No usable proxy list, or no entry survived the checks.
        noNodes,
    };

    explicit MihomoProfileError(Kind kind) : m_kind(kind) {}

    Kind kind() const { return m_kind; }
    // The user-facing text in the given locale (none: the interface language).
    QString text(const std::optional<QLocale>& locale = std::nullopt) const;
    const char* what() const noexcept override;

private:
    Kind m_kind;
};

}  // namespace tessiv
