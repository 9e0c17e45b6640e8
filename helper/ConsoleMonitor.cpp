/*
 * Finds the user id at the console from one of two sources, logind's active session on seat0 or a
 * JSON file, and reports when it may have changed. The change signal carries no value: a listener
 * asks for the user again, and the answer is worked out anew from the source. Anything unreadable
 * or out of range gives no user.
 */
#include "ConsoleMonitor.h"

#include "files/AtomicFile.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include <systemd/sd-login.h>

#include <cstdlib>

namespace tessiv::helper {

ConsoleMonitor::~ConsoleMonitor() = default;

LogindConsoleMonitor::~LogindConsoleMonitor() {
    if (m_monitor) sd_login_monitor_unref(m_monitor);
}

std::optional<uid_t> LogindConsoleMonitor::activeConsoleUID() const {
    char* session = nullptr;
    uid_t uid = 0;
    if (sd_seat_get_active("seat0", &session, &uid) < 0 || !session) return std::nullopt;
    char* sessionClass = nullptr;
    // A session whose class cannot be read is not taken for a login screen; its user id still
    // decides.
    const bool greeter = sd_session_get_class(session, &sessionClass) >= 0 && sessionClass &&
                         QByteArray(sessionClass) == "greeter";
    std::free(sessionClass);
    std::free(session);
    // The login screen stands for nobody at the console, and so does root.
    if (greeter || uid == 0) return std::nullopt;
    return uid;
}

bool LogindConsoleMonitor::start() {
    if (sd_login_monitor_new("session", &m_monitor) < 0) return false;
    const int fd = sd_login_monitor_get_fd(m_monitor);
    if (fd < 0) return false;
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        // The descriptor stays readable until the monitor is flushed, so without this the notifier
        // would fire again and again for the same change.
        sd_login_monitor_flush(m_monitor);
        Q_EMIT changed();
    });
    return true;
}

FileConsoleMonitor::FileConsoleMonitor(QString path, QObject* parent) : ConsoleMonitor(parent), m_path(std::move(path)) {}

std::optional<uid_t> FileConsoleMonitor::activeConsoleUID() const {
    int status = 0;
    const auto bytes = platform::AtomicFile::read(m_path, 4096, status);
    if (!bytes) return std::nullopt;
    const auto object = QJsonDocument::fromJson(*bytes).object();
    const auto uid = object.value(QStringLiteral("uid")).toVariant();
    // A missing uid, a string or a fraction such as 1000.5 is not a LongLong and is refused. The
    // upper bound leaves out 0xffffffff, which as a uid_t is -1, the value that stands for no
    // user.
    if (uid.typeId() != QMetaType::LongLong || uid.toLongLong() <= 0 || uid.toLongLong() > 0xfffffffeLL) {
        return std::nullopt;
    }
    if (object.value(QStringLiteral("class")).toString() == u"greeter") return std::nullopt;
    return uid_t(uid.toLongLong());
}

bool FileConsoleMonitor::start() {
    auto* watcher = new QFileSystemWatcher(this);
    // The folder is watched too, since the file is replaced rather than edited.
    if (!watcher->addPath(QFileInfo(m_path).absolutePath())) return false;
    // This may fail when the file does not exist yet; the folder's watch then reports its arrival,
    // and rewatch adds it.
    watcher->addPath(m_path);
    auto rewatch = [this, watcher] {
        // The watcher drops a file that was removed or renamed over, so its replacement has to be
        // added again for later edits to be seen.
        if (!watcher->files().contains(m_path) && QFileInfo::exists(m_path)) watcher->addPath(m_path);
        Q_EMIT changed();
    };
    connect(watcher, &QFileSystemWatcher::fileChanged, this, rewatch);
    connect(watcher, &QFileSystemWatcher::directoryChanged, this, rewatch);
    return true;
}

}  // namespace tessiv::helper
