/*
 * Holds all settings in memory after one read in the constructor and rewrites the whole file on
 * each change. One mutex covers both the map and the write, so files land in the order of the
 * changes. A failed write keeps the new value in memory and sets a flag that sync() uses to try
 * again.
 */
#include "settings/FileUserDefaults.h"

#include "files/AtomicFile.h"
#include "plist/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

namespace tessiv::platform {
namespace {

constexpr qint64 kMaximumFileSize = 16 * 1024 * 1024;

}  // namespace

FileUserDefaults::FileUserDefaults(QString path) : m_path(std::move(path)) {
    int status = 0;
    // Links are followed: a settings file kept elsewhere and linked here is the user's choice.
    const auto bytes = AtomicFile::read(m_path, kMaximumFileSize, status, AtomicFile::Links::follow);
    if (!bytes) {
        if (status == EINVAL) {
            m_loadError = QStringLiteral("not a regular file");
        } else if (status == EFBIG) {
            m_loadError = QStringLiteral("larger than 16 MiB");
        } else if (status != ENOENT) {
            m_loadError = QString::fromLocal8Bit(std::strerror(status));
        }
        return;
    }
    // An empty file is an empty set of settings, not a load error.
    if (bytes->isEmpty()) return;
    if (auto parsed = PropertyList::parse(*bytes); parsed && parsed->typeId() == QMetaType::QVariantMap) {
        m_values = parsed->toMap();
    } else {
        m_loadError = QStringLiteral("not a property list");
    }
}

QString FileUserDefaults::defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/tessiv/local.tessiv.macos.plist");
}

std::optional<QVariant> FileUserDefaults::value(const QString& key) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_values.constFind(key);
    if (it == m_values.cend()) return std::nullopt;
    return it.value();
}

void FileUserDefaults::setValue(const QString& key, const QVariant& value) {
    std::lock_guard lock(m_mutex);
    m_values.insert(key, value);
    m_lastWriteFailed = !writeLocked();
}

void FileUserDefaults::remove(const QString& key) {
    std::lock_guard lock(m_mutex);
    // Removing a key that is not there leaves the file untouched.
    if (m_values.remove(key) > 0) m_lastWriteFailed = !writeLocked();
}

bool FileUserDefaults::sync() {
    std::lock_guard lock(m_mutex);
    // Writes again only after a failure; otherwise the file already holds the map.
    if (m_lastWriteFailed) m_lastWriteFailed = !writeLocked();
    return !m_lastWriteFailed;
}

// The caller must hold m_mutex, which is not recursive, so this must not lock it again.
bool FileUserDefaults::writeLocked() {
    // Serializing comes before the file is opened, so values that cannot be written leave the old
    // file in place.
    const auto bytes = PropertyList::serialize(m_values, PropertyList::Format::Xml);
    if (!bytes) return false;
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    // Access is limited to the owner before any setting is written.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(*bytes) != bytes->size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

}  // namespace tessiv::platform
