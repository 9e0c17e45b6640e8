/*
 * Keeps the main window reachable from the tray and routes quit requests through one coordinator.
 * Closing the registered window passes through the event filter, which hides it while a tray item
 * exists; the tray menu, a tray click and a cancelled quit bring it forward again. A quit by
 * signal leaves a mark that the pending-restore question reads later, so it is answered without an
 * alert. Installing an update waits for sheets to close, starts the installer child, then quits,
 * and takes the child down again if the application is still running after the watchdog time.
 */
#include "app/TessivAppDelegate.h"

#include "process/ProcessIdentity.h"
#include "ui/BrandConfiguration.h"
#include "ui/Localization.h"
#include "ui/widgets/BrandMark.h"
#include "ui/widgets/SheetFrame.h"
#include "ui/widgets/SymbolIcon.h"
#include "ui/widgets/TessivAlert.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/ThemeContext.h"

#include "ui/Cancellation.h"
#include "update/MacOSUpdateError.h"

#include <QApplication>
#include <QDialog>
#include <QCloseEvent>
#include <QLoggingCategory>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QWidget>

#include <qcoro/qcorosignal.h>

#include <csignal>
#include <unistd.h>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcAppDelegate, "tessiv.app")

namespace tessiv {

namespace {

constexpr int kStatusIconSize = 18;

// The image is made at twice the nominal size, 36 by 36 pixels for an 18-point icon, so it stays
// sharp on dense screens. Without a logo, the symbol is painted in the palette's text colour at
// the moment of the call.
QIcon statusIcon() {
    if (const auto& logo = BrandMark::logo())
        return QIcon(QPixmap::fromImage(logo->scaled(kStatusIconSize * 2, kStatusIconSize * 2, Qt::KeepAspectRatio,
                                                     Qt::SmoothTransformation)));
    QPixmap pixmap(kStatusIconSize * 2, kStatusIconSize * 2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    SymbolIcon::paint(painter, u"infinity"_s, QRectF(pixmap.rect()), QApplication::palette().windowText().color());
    return QIcon(pixmap);
}

}  // namespace

// A cancelled quit clears the signal mark. Otherwise a later quit from the tray would skip the
// restore question, as if a signal had asked for it.
TessivAppDelegate::TessivAppDelegate(QObject* parent)
    : QObject(parent), m_menuLocale(AppLocalization::locale()) {
    connect(&m_quit, &QuitCoordinator::terminate, this, [] { QCoreApplication::quit(); });
    connect(&m_quit, &QuitCoordinator::quitCancelled, this, [this] {
        m_quitBySignal = false;
        bringMainWindowForward();
    });
}

// QSystemTrayIcon does not take ownership of its context menu, and the menu is made without a
// parent, so it is deleted here.
TessivAppDelegate::~TessivAppDelegate() { delete m_menu; }

namespace {

// A sheet (a dialog window) of the main window still on screen.
bool hasAttachedSheet(const QWidget* window) {
    if (!window) return false;
    for (const auto* dialog : window->findChildren<QDialog*>())
        if (dialog->isVisible() && dialog->isWindow()) return true;
    return false;
}

// A sheet of the main window, or any application-modal window.
bool presentsModal(const QWidget* window) { return QApplication::activeModalWidget() || hasAttachedSheet(window); }

}  // namespace

QCoro::Task<void> TessivAppDelegate::installUpdate(PreparedMacOSUpdate update, std::stop_token stop) {
    using Kind = MacOSUpdateError::Kind;
    const auto& uptime = m_handOff.uptime ? m_handOff.uptime : platform::systemUptime();
    const auto& timers = m_handOff.timers ? m_handOff.timers : platform::systemTimers();
    QPointer<TessivAppDelegate> self(this);
    const auto isPresentingModal = [this] {
        return m_handOff.isPresentingModal ? m_handOff.isPresentingModal() : presentsModal(m_mainWindow);
    };

    // Sheets that are still closing get up to 3 s; the limit is a deadline, not a count of looks.
    const auto start = uptime();
    // The condition is tested before the first wait, so with no sheet open there is no delay.
    // Otherwise it looks about every 50 ms, and the first look at or after 3000 ms that still
    // finds a sheet gives up.
    while (isPresentingModal()) {
        if (uptime() - start >= kModalWait) throw MacOSUpdateError(Kind::install);
        co_await platform::sleepFor(kModalPoll, stop, timers);
        // The delegate may have been destroyed during the wait, so this test comes before the loop
        // reads any member again.
        if (!self) throw Cancelled();
        throwIfCancelled(stop);
    }
    throwIfCancelled(stop);
    // Tested after the waiting, because a quit may have begun meanwhile. The ready flag also
    // refuses a second installation while the first one is inside its watchdog time.
    if (m_quit.isQuitting() || m_quit.updateReadyToQuit()) throw MacOSUpdateError(Kind::install);

    const auto child = m_handOff.launch ? m_handOff.launch(update) : MacOSUpdateInstaller::launch(update);
    // The flag is set before the request, so the coordinator already sees it when it handles the
    // quit. If the launch above throws, neither line runs and the application carries on.
    m_quit.setUpdateReadyToQuit(true);
    m_quit.requestQuit();

    // Quitting ends the event loop; if it still runs a while later, the
    // application did not end and the child must not take over.
    co_await platform::sleepFor(kTerminationWatchdog, {}, timers);
    // That wait takes an empty stop token: once the child is started, the caller's cancellation no
    // longer cuts the watchdog short.
    if (!self) co_return;
    qCWarning(lcAppDelegate, "The application did not end after starting the update installer");
    m_quit.setUpdateReadyToQuit(false);
    // A negative descriptor means there is no child to signal or close. The descriptor is closed
    // whether or not the child still runs.
    if (child.pidfd >= 0) {
        if (platform::ProcessIdentity::isRunning(child.pidfd)) platform::ProcessIdentity::signal(child.pidfd, SIGTERM);
        ::close(child.pidfd);
    }
    throw MacOSUpdateError(Kind::install);
}

bool TessivAppDelegate::addStatusItem() {
    if (m_statusItem) return true;
    if (!(m_trayAvailable ? m_trayAvailable() : QSystemTrayIcon::isSystemTrayAvailable())) return false;
    m_statusItem = new QSystemTrayIcon(statusIcon(), this);
    m_statusItem->setToolTip(BrandConfiguration::name());
    connect(m_statusItem, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) bringMainWindowForward();
    });
    updateStatusMenu();
    m_statusItem->show();
    return true;
}

// The new menu is attached before the old one is deleted, so the tray item does not point at a
// destroyed menu in between. Without a tray item nothing is built; addStatusItem calls this again
// once there is one.
void TessivAppDelegate::updateStatusMenu() {
    if (!m_statusItem) return;
    auto* menu = new QMenu;
    const QString name = BrandConfiguration::name();
    QAction* open = menu->addAction(localized(u"打开主窗口"_s, u"Open Main Window"_s, m_menuLocale));
    connect(open, &QAction::triggered, this, &TessivAppDelegate::bringMainWindowForward);
    menu->addSeparator();
    QAction* quit = menu->addAction(localized(u"退出 "_s, u"Quit "_s, m_menuLocale) + name);
    connect(quit, &QAction::triggered, this, &TessivAppDelegate::requestQuit);
    m_statusItem->setContextMenu(menu);
    delete m_menu;
    m_menu = menu;
}

void TessivAppDelegate::setMenuLocale(const QLocale& locale) {
    if (locale == m_menuLocale) return;
    m_menuLocale = locale;
    updateStatusMenu();
}

void TessivAppDelegate::registerMainWindow(QWidget* window) {
    if (m_mainWindow == window) return;
    if (m_mainWindow) m_mainWindow->removeEventFilter(this);
    m_mainWindow = window;
    if (window) window->installEventFilter(this);
}

bool TessivAppDelegate::eventFilter(QObject* watched, QEvent* event) {
    // Without a tray item the event goes on to Qt and the window really closes.
    if (event->type() == QEvent::Close && watched == m_mainWindow && m_statusItem) {
        // The window, its content and its state survive; a reopen shows it again.
        m_mainWindow->hide();
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void TessivAppDelegate::bringMainWindowForward() {
    if (!m_mainWindow) return;
    // show() would leave a minimized window minimized; showNormal() clears that state.
    if (m_mainWindow->isMinimized())
        m_mainWindow->showNormal();
    else
        m_mainWindow->show();
    m_mainWindow->raise();
    m_mainWindow->activateWindow();
}

void TessivAppDelegate::requestQuit() { m_quit.requestQuit(); }

void TessivAppDelegate::requestQuitBySignal(int signalNumber) {
    qCInfo(lcAppDelegate, "Quit requested by signal %d", signalNumber);
    m_quitBySignal = true;
    m_quit.requestQuit();
}

QCoro::Task<bool> TessivAppDelegate::confirmQuitWithPendingRestore() {
    // Decided before any window is raised or any alert is made.
    if (m_quitBySignal) {
        qCWarning(lcAppDelegate, "Quitting on a signal with the system proxy still to be restored");
        co_return true;
    }
    bringMainWindowForward();
    const bool english = AppLocalization::isEnglish(m_menuLocale);
    // Held weakly because the main window is its parent and may take it along while this coroutine
    // waits. A vanished alert then counts as "do not quit".
    QPointer<TessivAlert> alert = new TessivAlert(
        english ? u"Proxy Settings Haven\u2019t Been Restored"_s : u"代理设置尚未恢复"_s,
        english ? u"Your network may be unavailable after quitting. Your previous settings are saved so you can "
                  u"resume recovery when you reopen the app."_s
                : u"退出后，网络可能暂时无法使用。恢复记录会保留，重新打开客户端后可以继续恢复。"_s,
        m_mainWindow);
    // It opens on going back, so Return at once and Escape both go back;
    // "Quit Anyway" is pressed only with the focus on it.
    TessivButton* back = alert->addButton(english ? u"Return to Recovery"_s : u"返回恢复"_s, TessivAlert::Role::cancel);
    TessivButton* quitAnyway = alert->addButton(english ? u"Quit Anyway"_s : u"仍要退出"_s, TessivAlert::Role::normal);
    alert->setDefaultButton(back);
    // A sheet on the window, unless the window already shows one: then it
    // stands over the whole application.
    const bool asSheet = m_mainWindow && !hasAttachedSheet(m_mainWindow);
    m_restoreAlert = alert;
    if (asSheet) {
        SheetFrame::open(alert);
    } else {
        // open() would make it window-modal again.
        alert->setWindowModality(Qt::ApplicationModal);
        alert->show();
    }
    co_await qCoro(alert.data(), &QDialog::finished);
    const bool chosen = alert && alert->clickedButton() == quitAnyway;
    if (alert) alert->deleteLater();
    co_return chosen;
}

}  // namespace tessiv
