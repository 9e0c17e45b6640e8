#pragma once

#include "app/QuitCoordinator.h"
#include "ui/widgets/TessivAlert.h"

#include "async/Sleep.h"
#include "async/Uptime.h"
#include "update/MacOSUpdateInstaller.h"
#include "update/PreparedMacOSUpdate.h"

#include <QLocale>
#include <QObject>
#include <QPointer>

#include <functional>
#include <stop_token>

#include <qcoro/qcorotask.h>

class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace tessiv {

// The application's side of the main window: the tray item and its menu,
// closing that only hides while the tray item exists, bringing the window
// forward on a reopen, and quitting through the quit coordinator (tray menu,
// Ctrl+Q, and termination signals).
class TessivAppDelegate : public QObject {
    Q_OBJECT

public:
    explicit TessivAppDelegate(QObject* parent = nullptr);
    ~TessivAppDelegate() override;

    QuitCoordinator& quit() { return m_quit; }

    // Makes the tray item once, when the desktop has a tray; true when it exists.
    bool addStatusItem();
    bool hasStatusItem() const { return m_statusItem != nullptr; }
    QSystemTrayIcon* statusItem() const { return m_statusItem; }
    // Whether the desktop shows a tray; by default the platform's answer.
    void setTrayAvailable(std::function<bool()> available) { m_trayAvailable = std::move(available); }
    // Rebuilds the tray menu in the menu language.
    void updateStatusMenu();
    QMenu* statusMenu() const { return m_menu; }
    void setMenuLocale(const QLocale& locale);
    const QLocale& menuLocale() const { return m_menuLocale; }

    // Remembers the main window and hides it, rather than closing it, while
    // the tray item exists.
    void registerMainWindow(QWidget* window);
    QWidget* mainWindow() const { return m_mainWindow; }
    void bringMainWindowForward();

    // From the tray, Ctrl+Q or the window: asks the coordinator.
    void requestQuit();
    // From a termination signal: the same, but nobody can answer an alert.
    void requestQuitBySignal(int signalNumber);

    // The pending-restore alert; true for "quit anyway". A quit that a signal
    // asked for cannot wait for the user and answers true at once (the proxy
    // journal keeps the restore for the next start).
    QCoro::Task<bool> confirmQuitWithPendingRestore();
    // The pending-restore alert while it is up.
    TessivAlert* pendingRestoreAlert() const { return m_restoreAlert; }

    // What the update hand-off uses of the system; tests put in their own.
    struct UpdateHandOff {
        std::function<MacOSUpdateInstaller::Child(const PreparedMacOSUpdate&)> launch;
        platform::UptimeClock uptime;
        platform::TimerFactory timers;
        // Whether the main window shows a sheet or the application a modal window.
        std::function<bool()> isPresentingModal;
    };
    void setUpdateHandOff(UpdateHandOff handOff) { m_handOff = std::move(handOff); }

    // Starts the installer child for a prepared update and quits at once.
    // Returns only by throwing: MacOSUpdateError::install when sheets stay
    // open for 3 s, a quit is already under way or the application does not
    // end; the installer's own errors unchanged; Cancelled when `stop` is set.
    QCoro::Task<void> installUpdate(PreparedMacOSUpdate update, std::stop_token stop = {});

    static constexpr std::chrono::milliseconds kModalWait{3000};
    static constexpr std::chrono::milliseconds kModalPoll{50};
    static constexpr std::chrono::milliseconds kTerminationWatchdog{5000};

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QuitCoordinator m_quit;
    QPointer<QWidget> m_mainWindow;
    QPointer<TessivAlert> m_restoreAlert;
    QSystemTrayIcon* m_statusItem = nullptr;
    QMenu* m_menu = nullptr;
    QLocale m_menuLocale;
    bool m_quitBySignal = false;
    UpdateHandOff m_handOff;
    std::function<bool()> m_trayAvailable;
};

}  // namespace tessiv
