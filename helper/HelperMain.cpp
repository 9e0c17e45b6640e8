/*
 * Runs the daemon from start-up to exit. runHelper() checks the configuration, builds the proxy,
 * controller and server on one event loop, and serves until SIGTERM arrives through a signalfd.
 * Its handler stops listening and lets stopAndExit() restore the proxy before the loop ends.
 * blockTermination() must have run first, or SIGTERM would by default kill the process before that
 * restore.
 */
#include "HelperMain.h"

#include "PeerCheck.h"
#include "ProxyController.h"
#include "ProxyHelperConfiguration.h"
#include "ProxyServer.h"
#include "RetryScheduler.h"

#include "systemproxy/SystemProxy.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QSocketNotifier>

#include <systemd/sd-daemon.h>

#include <cerrno>
#include <csignal>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessiv::helper {

Q_LOGGING_CATEGORY(lcHelper, "local.tessiv.macos.proxy.helper")

namespace {

// Creates the state directory 0700 and accepts only a real directory owned by
// root with exactly those bits; anything else is refused, not repaired.
bool privateStateDirectory(const QString& path) {
    const auto name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info {};
    // lstat does not follow a symbolic link, so a link fails the directory test even when its
    // target would pass.
    if (::lstat(name.constData(), &info) != 0) return false;
    // The mask 07777 takes in the setuid, setgid and sticky bits too, so 01700 is refused like
    // 0755.
    return info.st_uid == 0 && S_ISDIR(info.st_mode) && (info.st_mode & 07777) == 0700;
}

QCoro::Task<void> stopAndExit(ProxyController* controller, bool exitWithFailure) {
    // Set before waiting for the chain, so an enable still queued ahead is refused instead of
    // applied.
    controller->setShuttingDown();
    const bool restored = co_await controller->shutdown();
    QCoreApplication::exit(exitWithFailure || !restored ? 1 : 0);
}

}  // namespace

void blockTermination() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int runHelper(const HelperSetup& setup) {
    // QCoreApplication keeps a reference to argc and uses argv, so both must outlive app.
    int argc = 1;
    char name[] = "tessiv-proxy-helper";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    const auto requirement = platform::CodeRequirement::compile(setup.clientRequirement, setup.anchorKey);
    if (::geteuid() != 0 || setup.machService.isEmpty() || !requirement ||
        !privateStateDirectory(setup.stateDirectory)) {
        qCCritical(lcHelper, "Invalid proxy helper configuration or state directory.");
        return 1;
    }

    auto console = setup.makeConsole();
    SystemProxy proxy(SystemProxy::Mode::Helper, setup.stateDirectory, setup.makeNetConfig(*console), nullptr,
                      ProxyHelperConfiguration::displayName());
    TimerRetryScheduler scheduler;
    ProxyController controller(proxy, [&console] { return console->activeConsoleUID(); }, scheduler,
                               ProxyHelperConfiguration::displayName());

    if (!console->start()) {
        qCCritical(lcHelper, "Unable to monitor the active console user.");
        stopAndExit(&controller, true);
        return app.exec();
    }
    // Not awaited: each reconcile runs in the controller's chain.
    QObject::connect(console.get(), &ConsoleMonitor::changed, &controller, [&controller] { controller.reconcile(); });

    ProxyServer server(controller, *console,
                       std::make_shared<const PeerCheck>(*requirement,
                                                         ProxyHelperConfiguration::kMaximumClientExecutableBytes));
    // Only the first descriptor systemd passes is used; a count of zero or an error code falls
    // back to the path.
    const bool listening = sd_listen_fds(1) >= 1 ? server.listenOnDescriptor(SD_LISTEN_FDS_START)
                                                 : server.listenOnPath(setup.socketPath);
    if (!listening) {
        qCCritical(lcHelper, "Invalid proxy helper configuration or state directory.");
        return 1;
    }

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    const int termination = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    QSocketNotifier notifier(termination, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &controller, [&] {
        // The signalfd is not read, so it stays readable; without this the handler would run again
        // and again.
        notifier.setEnabled(false);
        server.close();
        stopAndExit(&controller, false);
    });

    // The controller starts with its recovery flag set, so this first pass asks for recovery
    // without waiting for a client.
    controller.reconcile();
    const int status = app.exec();
    ::close(termination);
    return status;
}

}  // namespace tessiv::helper
