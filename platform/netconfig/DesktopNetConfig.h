#pragma once

#include "netconfig/DesktopTarget.h"
#include "netconfig/NetConfig.h"

#include <QStringList>

#include <chrono>
#include <memory>
#include <vector>

namespace tessiv::platform {

// The user's desktop proxy settings as network services: one service per
// desktop target ("gnome", "kde"). Linux keeps one proxy setting per user, not
// per interface, so the first target stands for IPv4's primary service and the
// last for IPv6's, and the effective proxies are the first target read back.
// Every call into a target has a deadline; one that passes fails with
// ETIMEDOUT.
class DesktopNetConfig final : public NetConfig {
public:
    DesktopNetConfig(std::vector<std::shared_ptr<DesktopTarget>> targets, QString lockPath,
                     std::chrono::milliseconds deadline = std::chrono::seconds(5));

    // The running user's desktops: the names given ("gnome", "kde"), else those
    // XDG_CURRENT_DESKTOP names, else GNOME when its schema is installed and
    // KDE when kioslaverc exists. Settings live under XDG_CONFIG_HOME.
    static std::unique_ptr<DesktopNetConfig> forCurrentUser(const QStringList& desktops = {});
    static QStringList detectDesktops();

    OpenedPrefs openPrefs() override;
    std::unique_ptr<NetState> openState() override;
    QStringList watchPaths() const override;

    // Runs a target call on its own thread and waits at most the deadline.
    static bool withDeadline(std::function<bool(int&)> call, std::chrono::milliseconds deadline, int& status);

private:
    std::vector<std::shared_ptr<DesktopTarget>> m_targets;
    QString m_lockPath;
    std::chrono::milliseconds m_deadline;
};

}  // namespace tessiv::platform
