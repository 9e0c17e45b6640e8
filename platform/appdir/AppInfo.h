#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace tessiv::platform {

// An application's Info.plist dictionary.
class AppInfo {
public:
    AppInfo() = default;
    explicit AppInfo(QVariantMap values) : m_values(std::move(values)) {}

    // Reads a binary or XML Info.plist (at most 1 MiB); nothing when the file
    // is missing, too large or not a dictionary.
    static std::optional<AppInfo> load(const QString& path);

    // The Info.plist of the application directory in use (read once per
    // directory); empty when there is none.
    static AppInfo main();

    // A text value; nothing when absent or not text.
    std::optional<QString> string(const QString& key) const;
    // A text value that is absent, not text or blank after trimming gives nothing.
    std::optional<QString> nonBlankString(const QString& key) const;

    const QVariantMap& values() const { return m_values; }

private:
    QVariantMap m_values;
};

}  // namespace tessiv::platform
