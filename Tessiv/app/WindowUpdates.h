#pragma once

#include "async/TaskHandle.h"
#include "service/AccountSession.h"
#include "service/RemoteConfiguration.h"
#include "service/UpdateCheckState.h"
#include "ui/KeyedTask.h"
#include "ui/OperationFeedback.h"
#include "update/PreparedMacOSUpdate.h"

#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <stop_token>

namespace tessiv {

// What starts the release check after a session's first connection.
struct StartupUpdateRequest {
    QDateTime connectedSince;
    std::optional<AccountSession> session;

    friend bool operator==(const StartupUpdateRequest&, const StartupUpdateRequest&) = default;
};

// Where that check stands: waiting for a connection, a found update waiting
// to be shown to its session, or done for this session.
struct StartupUpdateNotice {
    enum class Kind { pending, ready, finished };

    Kind kind = Kind::pending;
    std::optional<UpdateCheckState> state;   // ready
    std::optional<AccountSession> session;   // ready

    static StartupUpdateNotice ready(UpdateCheckState state, std::optional<AccountSession> session) {
        return {Kind::ready, std::move(state), std::move(session)};
    }
    static StartupUpdateNotice finished() { return {Kind::finished, std::nullopt, std::nullopt}; }

    friend bool operator==(const StartupUpdateNotice&, const StartupUpdateNotice&) = default;
};

// The main window's side of software update, free of widgets: when the
// newest release is looked up (after a session's first connection, and on
// request), what the update sheet is given, and the road of an installation
// (shut the connection down, keep the update, close the sheet, then hand it
// to the application once the sheet has gone). The window supplies what it
// knows through `Window` and calls refresh() after any change of the
// connection, the session, sign-out, the open sheet, the page or start-up.
class WindowUpdates : public QObject {
    Q_OBJECT

public:
    using ReleaseLookup = std::function<QCoro::Task<std::optional<RemoteConfiguration::MacOSUpdate>>(
        std::optional<AccountSession> session, bool refresh)>;

    struct Window {
        // The live connection's start; absent while not connected.
        std::function<std::optional<QDateTime>()> connectionStart;
        // The window's session for the configured panel.
        std::function<std::optional<AccountSession>()> session;
        std::function<bool()> isSigningOut;
        std::function<bool()> isUpdatesSheetOpen;
        std::function<void()> openUpdatesSheet;
        // Closes whatever sheet is open (the window's open sheet becomes none).
        std::function<void()> closeSheet;
        // Start-up ready, the home page shown, no sheet open and no page waiting for one.
        std::function<bool()> isHomeIdle;
        ReleaseLookup latestRelease;
        // The connection model's shutdown in its update form (never asks).
        std::function<QCoro::Task<bool>()> shutdownConnection;
        std::function<bool()> isDisconnected;
        // The application delegate's installUpdate.
        std::function<QCoro::Task<void>(PreparedMacOSUpdate)> installUpdate;
        std::function<void(OperationFeedback)> showFeedback;
        std::function<QLocale()> locale;
    };

    WindowUpdates(Window window, QString currentReleaseVersion, QObject* parent = nullptr);

    // The installed release version from an Info.plist dictionary; empty when unreadable.
    static QString releaseVersion(const QVariantMap& info);
    // checking for a version that parses, else unavailable.
    static UpdateCheckState checkingState(const QString& version);

    const UpdateCheckState& updateCheck() const { return m_updateCheck; }
    const std::optional<AccountSession>& updateSession() const { return m_updateSession; }
    const std::optional<PreparedMacOSUpdate>& updateToInstall() const { return m_updateToInstall; }
    const StartupUpdateNotice& startupUpdateNotice() const { return m_notice; }

    // The key of the start-up check: a pending notice, no sign-out, connected.
    std::optional<StartupUpdateRequest> startupUpdateRequest() const;
    // A found update ready to be shown now; also holds back the home plan notice.
    std::optional<UpdateCheckState> startupUpdateToPresent() const;
    // Whether the updates sheet may show its content (never another account's update).
    bool showsSheetContent() const;
    // The settings page's check-for-updates availability.
    bool canCheckForUpdates() const { return m_window.connectionStart().has_value(); }

    // Re-reads the window: restarts or stops the check tasks and opens the
    // start-up sheet when its time has come.
    void refresh();
    // The window's session changed: the start-up check is due again.
    void sessionChanged();

    // The settings page's check and the sheet's retry.
    void requestUpdateCheck();
    // The sheet's install: shuts the connection down, keeps the update and
    // closes the sheet. Throws MacOSUpdateError (install, proxyRecoveryFailed) or Cancelled.
    QCoro::Task<void> prepareUpdateInstallation(PreparedMacOSUpdate update, std::stop_token token = {});
    // The updates sheet went away: a kept update is handed over (once).
    void sheetDismissed();
    // A sheet was closed without another taking its place and no update is
    // kept: the sheet's session ends.
    void endUpdateSession();

    // The two checks, run by the tasks refresh() keeps; public for tests.
    QCoro::Task<void> checkStartupUpdate(StartupUpdateRequest request, std::stop_token token);
    QCoro::Task<void> checkForUpdates(std::optional<QDateTime> key, std::stop_token token);
    // The hand-off's task, once it runs; empty before.
    const platform::TaskHandle& handOff() const { return m_handOff; }

Q_SIGNALS:
    void changed();

private:
    bool sameSession(const std::optional<AccountSession>& session) const { return session == m_window.session(); }
    UpdateCheckState lookedUp(const QString& version, const std::optional<RemoteConfiguration::MacOSUpdate>& release,
                              bool failed) const;
    bool installPreconditionsHold() const;
    static QCoro::Task<void> runHandOff(QPointer<WindowUpdates> self, std::optional<AccountSession> session,
                                        PreparedMacOSUpdate update);

    Window m_window;
    QString m_version;
    UpdateCheckState m_updateCheck;
    std::optional<AccountSession> m_updateSession;
    std::optional<PreparedMacOSUpdate> m_updateToInstall;
    StartupUpdateNotice m_notice;
    platform::TaskHandle m_handOff;
    KeyedTask<StartupUpdateRequest> m_startupCheck;
    KeyedTask<std::optional<QDateTime>> m_sheetCheck;
};

}  // namespace tessiv
