#pragma once

#include "ConsoleMonitor.h"

#include "netconfig/NetConfig.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace tessiv::helper {

// What differs between the daemon and its test bed; the code path is one.
struct HelperSetup {
    QString machService;
    QString stateDirectory;
    QString socketPath;  // bound by hand when systemd hands over no listener
    QString clientRequirement;
    QByteArray anchorKey;
    std::function<std::unique_ptr<ConsoleMonitor>()> makeConsole;
    std::function<std::shared_ptr<platform::NetConfig>(ConsoleMonitor&)> makeNetConfig;
};

// Blocks SIGTERM in every thread; call first thing in main, before any thread
// exists, so that only the signalfd sees it.
void blockTermination();

// Starts, serves and stops the helper; returns the process's exit status.
int runHelper(const HelperSetup& setup);

}  // namespace tessiv::helper
