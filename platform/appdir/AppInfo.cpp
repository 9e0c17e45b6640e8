/*
 * Turns a property-list file into a map and answers type-checked lookups on it. main() takes the
 * directory from ApplicationDirectory, loads that directory's file and keeps the result in statics
 * under a mutex until the directory changes.
 */
#include "appdir/AppInfo.h"

#include "appdir/ApplicationDirectory.h"
#include "plist/PropertyList.h"

#include <QFile>

#include <mutex>

namespace tessiv::platform {
namespace {

constexpr qint64 kMaximumInfoSize = 1024 * 1024;

}  // namespace

std::optional<AppInfo> AppInfo::load(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // Asks for one byte beyond the limit to tell a full file from an oversized one: 1048576 bytes
    // pass, 1048577 do not.
    const QByteArray bytes = file.read(kMaximumInfoSize + 1);
    if (bytes.size() > kMaximumInfoSize) return std::nullopt;
    const auto parsed = PropertyList::parse(bytes);
    if (!parsed || parsed->typeId() != QMetaType::QVariantMap) return std::nullopt;
    return AppInfo(parsed->toMap());
}

AppInfo AppInfo::main() {
    static std::mutex mutex;
    static std::optional<QString> loadedRoot;
    static AppInfo loaded;
    static bool hasLoaded = false;

    const auto root = ApplicationDirectory::current();
    std::lock_guard lock(mutex);
    if (!hasLoaded || loadedRoot != root) {
        hasLoaded = true;
        loadedRoot = root;
        // A failed load is kept as an empty AppInfo too, so the file is not tried again until the
        // root changes.
        loaded = root ? load(*root + QStringLiteral("/Info.plist")).value_or(AppInfo{}) : AppInfo{};
    }
    return loaded;
}

std::optional<QString> AppInfo::string(const QString& key) const {
    const auto it = m_values.constFind(key);
    if (it == m_values.cend() || it->typeId() != QMetaType::QString) return std::nullopt;
    return it->toString();
}

// Trimming is just for the test; the value goes back with its surrounding spaces.
std::optional<QString> AppInfo::nonBlankString(const QString& key) const {
    auto value = string(key);
    if (!value || value->trimmed().isEmpty()) return std::nullopt;
    return value;
}

}  // namespace tessiv::platform
