#pragma once

#include "settings/UserDefaults.h"

#include <QVariantMap>

#include <mutex>
#include <optional>

namespace tessiv::platform {

// Settings kept in one property-list file, by default
// $XDG_CONFIG_HOME/tessiv/local.tessiv.macos.plist. Every change is written
// through at once by an atomic replace, so a crash never leaves half a file.
// An unreadable file is treated as empty and left in place until the first
// write replaces it; loadError() says why it was not read. Only a regular
// file is read, so a FIFO or device in its place never blocks the reader.
class FileUserDefaults final : public UserDefaults {
public:
    explicit FileUserDefaults(QString path);

    static QString defaultPath();

    std::optional<QVariant> value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;
    bool sync() override;

    const QString& path() const { return m_path; }
    // Why the file that exists at the path could not be read ("not a regular
    // file", "larger than 16 MiB", "not a property list", or the system's
    // text); none when it was read or does not exist.
    const std::optional<QString>& loadError() const { return m_loadError; }

private:
    bool writeLocked();

    QString m_path;
    mutable std::mutex m_mutex;
    QVariantMap m_values;
    std::optional<QString> m_loadError;
    bool m_lastWriteFailed = false;
};

}  // namespace tessiv::platform
