#pragma once

#include "app/QuitCoordinator.h"

#include <QLocale>
#include <QObject>
#include <QPointer>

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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QuitCoordinator m_quit;
    QPointer<QWidget> m_mainWindow;
    QSystemTrayIcon* m_statusItem = nullptr;
    QMenu* m_menu = nullptr;
    QLocale m_menuLocale;
    bool m_quitBySignal = false;
};

}  // namespace tessiv
