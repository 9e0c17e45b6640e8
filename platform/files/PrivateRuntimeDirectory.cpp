/*
 * Picks the first folder that passes a strict ownership and mode check, making it if needed. The
 * check runs after the attempt to make the folder, so one that was already there is held to the
 * same rule as a new one.
 */
#include "files/PrivateRuntimeDirectory.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace tessiv::platform {

bool PrivateRuntimeDirectory::isPrivate(const QString& path) {
    if (path.isEmpty() || !QDir::isAbsolutePath(path)) return false;
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) return false;
    // The mask takes in the setuid, setgid and sticky bits, so 01700 is refused just as 0750 is.
    return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 07777) == 0700;
}

bool PrivateRuntimeDirectory::ensure(const QString& path) {
    if (path.isEmpty() || !QDir::isAbsolutePath(path)) return false;
    // Made private here, or already there: anything else at the name is refused.
    ::mkdir(QFile::encodeName(path).constData(), 0700);
    return isPrivate(path);
}

QStringList PrivateRuntimeDirectory::candidates() {
    QStringList folders;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (isPrivate(runtime)) folders.push_back(QDir::cleanPath(runtime));
    // For user 1000 and a temporary folder of /tmp this gives /tmp/tessiv-runtime-1000.
    const QString fallback = QDir::cleanPath(QDir::tempPath()) + QStringLiteral("/tessiv-runtime-%1").arg(::geteuid());
    if (!folders.contains(fallback)) folders.push_back(fallback);
    return folders;
}

QString PrivateRuntimeDirectory::path() {
    for (const QString& folder : candidates())
        if (ensure(folder)) return folder;
    return {};
}

}  // namespace tessiv::platform
