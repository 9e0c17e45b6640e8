#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QStringList>

namespace tessiv::platform {

class NetConfig;

// Tells when the settings in force may have changed: watches the folders a
// configuration names (NetConfig::watchPaths). A folder that does not exist
// yet is waited for through the nearest folder above it that does. Changes
// come as one `changed` per event loop turn at most; readers then read the
// settings afresh. Lives on the thread that made it.
class NetConfigWatcher final : public QObject {
    Q_OBJECT

public:
    explicit NetConfigWatcher(QStringList paths, QObject* parent = nullptr);
    explicit NetConfigWatcher(const NetConfig& config, QObject* parent = nullptr);

    // The folders watched right now.
    QStringList watched() const { return m_watcher.directories(); }

Q_SIGNALS:
    void changed();

private:
    void arm();
    void notice();

    QStringList m_paths;
    QFileSystemWatcher m_watcher;
    bool m_pending = false;
};

}  // namespace tessiv::platform
