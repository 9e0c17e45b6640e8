/*
 * Widget-free rules for the settings page: reading and showing the proxy port, and composing the
 * version line.
 */
#include "screens/settings/SettingsRules.h"

#include "service/UpdateVersion.h"

#include <algorithm>

namespace tessiv {

PortEntry PortEntry::parse(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return {Kind::automatic, 0};
    // Tested before the conversion because toLongLong accepts a sign: "+80" is invalid here, while
    // "0080" becomes port 80.
    const bool digitsOnly =
        std::all_of(trimmed.cbegin(), trimmed.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (!digitsOnly) return {};
    bool fits = false;
    const qlonglong value = trimmed.toLongLong(&fits);
    if (!fits || value < 1 || value > 65535) return {};
    return {Kind::port, static_cast<int>(value)};
}

QString portFieldText(std::optional<int> port) { return port ? QString::number(*port) : QString(); }

// Compares text, not numbers: "08080" against a stored 8080 still counts as something to save.
bool portSaveIsRedundant(const QString& text, std::optional<int> storedPort) {
    return text.trimmed() == portFieldText(storedPort);
}

std::optional<QString> installedVersionLine(const QVariantMap& info, bool english) {
    const std::optional<QString> release = UpdateVersion::bundleRelease(info);
    if (!release || release->isEmpty()) return std::nullopt;
    return (english ? QStringLiteral("Installed version ") : QStringLiteral("当前版本 ")) + *release;
}

}  // namespace tessiv
