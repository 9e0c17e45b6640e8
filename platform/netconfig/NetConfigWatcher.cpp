/*
 * Turns folder notifications into one queued changed() signal. arm() works out which existing
 * folders stand for the wanted paths and adjusts the watcher to them; notice() runs it again on
 * each notification, then schedules the signal. Everything depends on the owning thread's event
 * loop.
 */
#include "netconfig/NetConfigWatcher.h"

#include "netconfig/NetConfig.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

namespace tessiv::platform {

NetConfigWatcher::NetConfigWatcher(QStringList paths, QObject* parent) : QObject(parent), m_paths(std::move(paths)) {
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &NetConfigWatcher::notice);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &NetConfigWatcher::notice);
    arm();
}

// The paths are asked for once and copied, so config need not outlive this call.
NetConfigWatcher::NetConfigWatcher(const NetConfig& config, QObject* parent)
    : NetConfigWatcher(config.watchPaths(), parent) {}

void NetConfigWatcher::arm() {
    QStringList wanted;
    for (const auto& path : m_paths) {
        // The folder itself once it exists, else the nearest one above it.
        QString existing = QDir::cleanPath(path);
        // With "/a/b/c" wanted and only "/a" there, "/a" is watched; once "b" appears the watch
        // moves down to it. The root is its own parent, which ends the climb.
        while (!QFileInfo(existing).isDir()) {
            const QString up = QFileInfo(existing).absolutePath();
            if (up == existing) break;
            existing = up;
        }
        if (QFileInfo(existing).isDir() && !wanted.contains(existing)) wanted.append(existing);
    }
    const QStringList current = m_watcher.directories();
    for (const auto& path : current) {
        if (!wanted.contains(path)) m_watcher.removePath(path);
    }
    for (const auto& path : wanted) {
        if (!current.contains(path)) m_watcher.addPath(path);
    }
}

void NetConfigWatcher::notice() {
    // A folder may have come into being (or gone): watch the right ones again.
    arm();
    if (m_pending) return;
    m_pending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before emitting, so a notification that arrives while a receiver runs schedules
        // another signal.
        m_pending = false;
        Q_EMIT changed();
    });
}

}  // namespace tessiv::platform
