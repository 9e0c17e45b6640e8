#include "settings/FileUserDefaults.h"

#include "plist/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace tessiv::platform {
namespace {

constexpr qint64 kMaximumFileSize = 16 * 1024 * 1024;

}  // namespace

FileUserDefaults::FileUserDefaults(QString path) : m_path(std::move(path)) {
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) return;
    const QByteArray bytes = file.read(kMaximumFileSize + 1);
    if (bytes.size() > kMaximumFileSize) return;
    if (auto parsed = PropertyList::parse(bytes); parsed && parsed->typeId() == QMetaType::QVariantMap) {
        m_values = parsed->toMap();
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
    if (m_values.remove(key) > 0) m_lastWriteFailed = !writeLocked();
}

bool FileUserDefaults::sync() {
    std::lock_guard lock(m_mutex);
    if (m_lastWriteFailed) m_lastWriteFailed = !writeLocked();
    return !m_lastWriteFailed;
}

bool FileUserDefaults::writeLocked() {
    const auto bytes = PropertyList::serialize(m_values, PropertyList::Format::Xml);
    if (!bytes) return false;
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(*bytes) != bytes->size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

}  // namespace tessiv::platform
