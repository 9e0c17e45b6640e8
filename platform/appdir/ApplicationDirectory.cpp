/*
 * Finds the directory the program's files belong to. current() prefers the root stored by use()
 * and otherwise falls back on located(), which works out the answer from the executable's path
 * once and keeps it; resourcePath() builds on current(). The override lives in one mutex-guarded
 * State for the process.
 */
#include "appdir/ApplicationDirectory.h"

#include "appdir/AppInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <mutex>

namespace tessiv::platform {
namespace {

struct State {
    std::mutex mutex;
    // Separate from root because an override may itself be nothing, which makes current() answer
    // nothing instead of falling back.
    bool overridden = false;
    std::optional<QString> root;
};

State& state() {
    static State instance;
    return instance;
}

std::optional<QString> locateFromExecutable() {
    // Resolves the link to the real file, so a start through a symlink elsewhere still leads to
    // bin/: /opt/tessiv/bin/x gives /opt/tessiv.
    QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (executable.isEmpty() && QCoreApplication::instance()) {
        executable = QCoreApplication::applicationFilePath();
    }
    if (executable.isEmpty()) return std::nullopt;
    const QDir binDir = QFileInfo(executable).absoluteDir();
    if (binDir.dirName() != QLatin1String("bin")) return std::nullopt;
    QDir root = binDir;
    if (!root.cdUp()) return std::nullopt;
    const QString path = root.absolutePath();
    if (!ApplicationDirectory::isApplicationDirectory(path)) return std::nullopt;
    return path;
}

}  // namespace

std::optional<QString> ApplicationDirectory::located() {
    static const std::optional<QString> cached = locateFromExecutable();
    return cached;
}

std::optional<QString> ApplicationDirectory::current() {
    {
        // The block ends the lock before located(), whose first call reads files.
        std::lock_guard lock(state().mutex);
        if (state().overridden) return state().root;
    }
    return located();
}

void ApplicationDirectory::use(const std::optional<QString>& root) {
    std::lock_guard lock(state().mutex);
    state().overridden = true;
    state().root = root;
}

bool ApplicationDirectory::isApplicationDirectory(const QString& root) {
    const auto info = AppInfo::load(root + QStringLiteral("/Info.plist"));
    return info && info->string(QStringLiteral("CFBundlePackageType")) == QLatin1String("APPL");
}

std::optional<QString> ApplicationDirectory::resourcePath(const QString& name) {
    const auto root = current();
    if (!root) return std::nullopt;
    return *root + QStringLiteral("/share/tessiv/") + name;
}

}  // namespace tessiv::platform
