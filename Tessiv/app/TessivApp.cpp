#include "app/TessivApp.h"

#include "app/CommandLine.h"
#include "app/QuitSignals.h"
#include "app/SingleInstance.h"
#include "app/SystemProxyResolver.h"
#include "app/TessivAppDelegate.h"
#include "app/TessivWindow.h"
#include "connection/ConnectionModel.h"
#include "desktop/RedirectPage.h"
#include "files/PrivateRuntimeDirectory.h"
#include "netconfig/DesktopNetConfig.h"
#include "secrets/SecretServiceStore.h"
#include "settings/FileUserDefaults.h"
#include "ui/AppPreferences.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLoggingCategory>
#include <QShortcut>
#include <QThreadPool>

#include <cstdio>
#include <memory>

Q_LOGGING_CATEGORY(lcApp, "tessiv.app")

namespace tessiv {

namespace {

// A later launch hands its request to the running instance and ends; it
// needs no display for that.
int reopenRunningInstance(int argc, char** argv, const SingleInstance& instance) {
    QCoreApplication application(argc, argv);
    const SingleInstance::Reopen request{hasUpdateInstallFailedFlag(argc, argv),
                                         qEnvironmentVariable("XDG_ACTIVATION_TOKEN")};
    if (instance.sendReopen(request)) return 0;
    std::fputs("Tessiv is already running but did not answer.\n", stderr);
    return 1;
}

// Hand-off pages hold one-time sign-in tickets; a run that was killed left
// its own behind. They go at start, on a worker of their own, so the window
// does not wait for a folder listing; a page whose maker still runs stays.
void removeStaleHandoffPages() {
    static QThreadPool* const pool = [] {
        auto* p = new QThreadPool;
        p->setObjectName(QStringLiteral("tessiv.handoff-pages"));
        p->setMaxThreadCount(1);
        return p;
    }();
    pool->start([] {
        for (const QString& folder : platform::PrivateRuntimeDirectory::candidates()) {
            if (!platform::PrivateRuntimeDirectory::isPrivate(folder)) continue;
            if (const int removed = platform::RedirectPage::removeStale(folder))
                qCInfo(lcApp, "Removed %d stale hand-off page(s) from %s", removed, qUtf8Printable(folder));
        }
    });
}

}  // namespace

int TessivApp::run(int argc, char** argv) {
    SingleInstance instance;
    const SingleInstance::Role role = instance.claim();
    if (role == SingleInstance::Role::secondary) return reopenRunningInstance(argc, argv, instance);

    QApplication application(argc, argv);
    removeStaleHandoffPages();
    QApplication::setApplicationName(QStringLiteral("Tessiv"));
    QGuiApplication::setDesktopFileName(QStringLiteral("local.tessiv.macos"));
    // Closing the window only hides it while the tray item exists; quitting
    // goes through the quit coordinator.
    QApplication::setQuitOnLastWindowClosed(false);
    // Before the socket tells later launches that this instance runs, a quit
    // signal must already take the quit path; until the event loop runs it
    // waits in the signal pipe.
    QuitSignals signals_;
    if (role == SingleInstance::Role::unavailable || !instance.listen())
        qCWarning(lcApp, "Could not set up the single-instance socket in %s; running on its own",
                  qPrintable(instance.directory()));

    auto defaults = std::make_shared<platform::FileUserDefaults>(platform::FileUserDefaults::defaultPath());
    if (defaults->loadError()) {
        qWarning("settings file %s not read: %s", qUtf8Printable(defaults->path()), qUtf8Printable(*defaults->loadError()));
    }
    platform::UserDefaults::setStandard(defaults);
    // Sessions and installed service keys live in the desktop's keyring.
    platform::SecretStore::setStandard(std::make_shared<platform::SecretServiceStore>());
    AppPreferences preferences(defaults);
    ConnectionModel model;

    TessivAppDelegate delegate;
    QObject::connect(&signals_, &QuitSignals::quitRequested, &delegate, &TessivAppDelegate::requestQuitBySignal);

    TessivWindow window(delegate, model, preferences);
    window.setPendingUpdateInstallFailure(hasUpdateInstallFailedFlag(argc, argv));
    delegate.registerMainWindow(&window);
    delegate.setMenuLocale(preferences.locale());
    QObject::connect(&preferences, &AppPreferences::languageChanged, &delegate,
                     [&delegate, &preferences] { delegate.setMenuLocale(preferences.locale()); });
    auto* quitShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), &window);
    quitShortcut->setContext(Qt::ApplicationShortcut);
    QObject::connect(quitShortcut, &QShortcut::activated, &delegate, &TessivAppDelegate::requestQuit);

    QObject::connect(&instance, &SingleInstance::reopenRequested, &delegate,
                     [&delegate, &window](const SingleInstance::Reopen& request) {
                         qCInfo(lcApp, "Reopen requested%s",
                                request.updateInstallFailed ? " after a failed update install" : "");
                         if (!request.activationToken.isEmpty())
                             qputenv("XDG_ACTIVATION_TOKEN", request.activationToken.toUtf8());
                         if (request.updateInstallFailed) window.setPendingUpdateInstallFailure(true);
                         delegate.bringMainWindowForward();
                     });

    // The window installs the quit preparation when its start-up begins.
    // Showing maps it at once; what it does not need to draw comes after.
    window.show();
    // The application's own traffic follows the desktop's proxy settings (so
    // it goes through the core while connected); installed before the event
    // loop runs, so before any client's first request.
    SystemProxyResolver::installForApplication(platform::DesktopNetConfig::forCurrentUser(), &application);
    if (!delegate.addStatusItem()) {
        // Without a tray nothing could bring a hidden window back: closing it quits.
        QObject::connect(&application, &QGuiApplication::lastWindowClosed, &delegate, &TessivAppDelegate::requestQuit);
    }
    const int status = QApplication::exec();
    defaults->sync();
    platform::SecretStore::setStandard(nullptr);
    return status;
}

}  // namespace tessiv
