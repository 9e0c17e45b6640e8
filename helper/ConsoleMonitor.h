#pragma once

#include <QObject>

#include <optional>
#include <sys/types.h>

struct sd_login_monitor;

namespace tessiv::helper {

// The user at the console: nobody at the login screen (a greeter session)
// and never root. Read afresh on every call.
class ConsoleMonitor : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ConsoleMonitor() override;

    virtual std::optional<uid_t> activeConsoleUID() const = 0;
    // Starts reporting changes; false when they cannot be watched.
    virtual bool start() = 0;

Q_SIGNALS:
    void changed();
};

// systemd-logind's active session on seat0, watched through a login monitor.
class LogindConsoleMonitor final : public ConsoleMonitor {
    Q_OBJECT
public:
    using ConsoleMonitor::ConsoleMonitor;
    ~LogindConsoleMonitor() override;
    std::optional<uid_t> activeConsoleUID() const override;
    bool start() override;

private:
    ::sd_login_monitor* m_monitor = nullptr;
};

// A stand-in where no logind runs: a JSON file {"uid": 1000} (optionally with
// "class": "greeter"); a missing file or no uid means nobody.
class FileConsoleMonitor final : public ConsoleMonitor {
    Q_OBJECT
public:
    FileConsoleMonitor(QString path, QObject* parent = nullptr);
    std::optional<uid_t> activeConsoleUID() const override;
    bool start() override;

private:
    QString m_path;
};

}  // namespace tessiv::helper
