/*
 * Two paths fill the updates sheet: a quiet check that opens it only for a found update, and a
 * requested check that runs in the open sheet. refresh() derives the key of each from the window,
 * and a check writes its result only if the state it started from still holds after the lookup.
 * Installing then runs through prepareUpdateInstallation(), the closing sheet, sheetDismissed()
 * and runHandOff(), with m_updateToInstall carrying the update between them. Code after a co_await
 * tests a QPointer before touching members, because the object may have been destroyed meanwhile.
 */
#include "app/WindowUpdates.h"

#include "service/UpdateVersion.h"
#include "ui/Cancellation.h"
#include "update/MacOSUpdateError.h"

#include <QPointer>

namespace tessiv {

namespace {

using Kind = UpdateCheckState::Kind;
using ErrorKind = MacOSUpdateError::Kind;

}  // namespace

// m_updateCheck is built from m_version, not from the moved-from parameter, which works because
// the header declares m_version first. The two keyed tasks capture this and are declared last, so
// they are destroyed before the state they use.
WindowUpdates::WindowUpdates(Window window, QString currentReleaseVersion, QObject* parent)
    : QObject(parent),
      m_window(std::move(window)),
      m_version(std::move(currentReleaseVersion)),
      m_updateCheck(checkingState(m_version)),
      m_startupCheck([this](StartupUpdateRequest request, std::stop_token token) {
          return checkStartupUpdate(std::move(request), std::move(token));
      }),
      m_sheetCheck([this](std::optional<QDateTime> key, std::stop_token token) {
          return checkForUpdates(std::move(key), std::move(token));
      }) {}

QString WindowUpdates::releaseVersion(const QVariantMap& info) { return UpdateVersion::bundleRelease(info).value_or(QString()); }

UpdateCheckState WindowUpdates::checkingState(const QString& version) {
    return UpdateCheckState::make(UpdateVersion::parse(version) ? Kind::checking : Kind::unavailable, version);
}

std::optional<StartupUpdateRequest> WindowUpdates::startupUpdateRequest() const {
    const auto since = m_window.connectionStart();
    if (m_notice.kind != StartupUpdateNotice::Kind::pending || m_window.isSigningOut() || !since) return std::nullopt;
    return StartupUpdateRequest{*since, m_window.session()};
}

std::optional<UpdateCheckState> WindowUpdates::startupUpdateToPresent() const {
    if (m_notice.kind != StartupUpdateNotice::Kind::ready || !m_notice.state || !sameSession(m_notice.session))
        return std::nullopt;
    // A failed test here leaves the notice ready, so a later refresh() can still present it, for
    // example once the user returns to the home page.
    if (!m_window.isHomeIdle() || m_updateToInstall || !m_window.connectionStart() || m_window.isSigningOut())
        return std::nullopt;
    return m_notice.state;
}

bool WindowUpdates::showsSheetContent() const { return !m_window.isSigningOut() && sameSession(m_updateSession); }

void WindowUpdates::refresh() {
    m_startupCheck.setKey(startupUpdateRequest());
    // The sheet's check runs while it shows a checking state, keyed by the connection start.
    std::optional<std::optional<QDateTime>> sheetKey;
    // The two optional levels differ: an empty outer one means no check, while an engaged one
    // holding no date means a check without a connection, which checkForUpdates() turns into
    // connectionRequired.
    if (m_window.isUpdatesSheetOpen() && m_updateCheck.kind == Kind::checking) sheetKey = m_window.connectionStart();
    m_sheetCheck.setKey(sheetKey);
    if (const auto present = startupUpdateToPresent()) {
        // Shown once: the notice is done for this session.
        m_notice = StartupUpdateNotice::finished();
        // The notice is already finished at this point, so neither the refresh() below nor one
        // made while the sheet opens can present the same update twice.
        m_updateSession = m_window.session();
        m_updateCheck = *present;
        m_window.openUpdatesSheet();
        Q_EMIT changed();
        refresh();
    }
}

void WindowUpdates::sessionChanged() {
    // Only the notice is reset. A sheet still open for the former account keeps its
    // m_updateSession, and showsSheetContent() turns false because the sessions now differ.
    m_notice = StartupUpdateNotice{};
    Q_EMIT changed();
    refresh();
}

UpdateCheckState WindowUpdates::lookedUp(const QString& version,
                                         const std::optional<RemoteConfiguration::MacOSUpdate>& release,
                                         bool failed) const {
    // A lookup that threw is kept apart from one that returned no release: the latter is still
    // judged by result().
    if (failed) return UpdateCheckState::make(Kind::unavailable, version);
    return UpdateCheckState::result(version, release);
}

QCoro::Task<void> WindowUpdates::checkStartupUpdate(StartupUpdateRequest request, std::stop_token token) {
    if (token.stop_requested() || startupUpdateRequest() != request) co_return;
    QPointer<WindowUpdates> self(this);
    const QString version = m_version;
    UpdateCheckState result = UpdateCheckState::make(Kind::unavailable, version);
    if (UpdateVersion::parse(version)) {
        std::optional<RemoteConfiguration::MacOSUpdate> release;
        bool failed = false;
        try {
            release = co_await m_window.latestRelease(request.session, false);
        } catch (...) {
            failed = true;
        }
        // The window may be gone; its tasks are stopped then.
        if (token.stop_requested() || !self) co_return;
        result = lookedUp(version, release, failed);
    }
    // A reconnect during the lookup changes the key. If the connection began at 10:00 and again at
    // 10:05, the 10:00 result is dropped and the notice stays pending for the 10:05 request.
    if (startupUpdateRequest() != request) co_return;
    // Failed lookups and up-to-date versions also finish the notice, silently, so this check is
    // not repeated until sessionChanged().
    m_notice = result.kind == Kind::available ? StartupUpdateNotice::ready(result, request.session)
                                              : StartupUpdateNotice::finished();
    Q_EMIT changed();
    refresh();
}

void WindowUpdates::requestUpdateCheck() {
    if (m_window.isSigningOut()) return;
    if (!m_window.connectionStart()) {
        // Without a connection only an open sheet has somewhere to show the reason; with the sheet
        // closed the request has no effect.
        if (m_window.isUpdatesSheetOpen()) {
            m_updateCheck = UpdateCheckState::make(Kind::connectionRequired, m_version);
            Q_EMIT changed();
            refresh();
        }
        return;
    }
    m_notice = StartupUpdateNotice::finished();
    // Session and state are set before the sheet opens, so it never shows the previous check's
    // result or account.
    m_updateSession = m_window.session();
    m_updateCheck = checkingState(m_version);
    if (!m_window.isUpdatesSheetOpen()) m_window.openUpdatesSheet();
    Q_EMIT changed();
    // A retry in an open sheet with the same key starts the check again.
    m_sheetCheck.setKey(std::nullopt);
    refresh();
}

QCoro::Task<void> WindowUpdates::checkForUpdates(std::optional<QDateTime> key, std::stop_token token) {
    // This reads members through this, so after the await it may be called only once self has been
    // found alive.
    const auto stillWanted = [this, &key, &token] {
        return !token.stop_requested() && m_window.connectionStart() == key && m_window.isUpdatesSheetOpen() &&
               !m_window.isSigningOut();
    };
    if (!stillWanted() || !sameSession(m_updateSession)) co_return;
    if (m_updateCheck.kind != Kind::checking) co_return;
    const QString version = m_updateCheck.currentVersion;
    if (!key) {
        m_updateCheck = UpdateCheckState::make(Kind::connectionRequired, version);
        Q_EMIT changed();
        co_return;
    }
    const auto session = m_window.session();
    QPointer<WindowUpdates> self(this);
    UpdateCheckState result = UpdateCheckState::make(Kind::unavailable, version);
    if (UpdateVersion::parse(version)) {
        std::optional<RemoteConfiguration::MacOSUpdate> release;
        bool failed = false;
        try {
            // The true asks for a refreshed lookup, where the start-up check passes false.
            release = co_await m_window.latestRelease(session, true);
        } catch (...) {
            failed = true;
        }
        if (token.stop_requested() || !self) co_return;
        result = lookedUp(version, release, failed);
    }
    // m_updateSession is compared too, because endUpdateSession() may have cleared it during the
    // lookup even if the window's session is unchanged.
    if (!stillWanted() || m_window.session() != session || m_updateSession != session) co_return;
    m_updateCheck = result;
    Q_EMIT changed();
    // The kind is no longer checking, so this refresh clears the sheet's key.
    refresh();
}

bool WindowUpdates::installPreconditionsHold() const {
    return m_window.isUpdatesSheetOpen() && !m_updateToInstall && !m_window.isSigningOut() &&
           sameSession(m_updateSession);
}

QCoro::Task<void> WindowUpdates::prepareUpdateInstallation(PreparedMacOSUpdate update, std::stop_token token) {
    throwIfCancelled(token);
    if (!installPreconditionsHold()) throw MacOSUpdateError(ErrorKind::install);
    QPointer<WindowUpdates> self(this);
    const bool down = co_await m_window.shutdownConnection();
    if (!self) throw Cancelled();
    throwIfCancelled(token);
    // Both the shutdown's own answer and the window's state must confirm the disconnection before
    // an installation goes on.
    if (!down || !m_window.isDisconnected()) throw MacOSUpdateError(ErrorKind::proxyRecoveryFailed);
    // Tested again because the user may have closed the sheet, signed out or changed account while
    // the shutdown was awaited.
    if (!installPreconditionsHold()) throw MacOSUpdateError(ErrorKind::install);
    // Must be stored before closeSheet(), since sheetDismissed() does nothing without a kept
    // update.
    m_updateToInstall = std::move(update);
    Q_EMIT changed();
    // The sheet goes away; its dismissal hands the update over.
    m_window.closeSheet();
}

void WindowUpdates::sheetDismissed() {
    // A hand-off already under way keeps the update; another dismissal starts no second one.
    if (!m_updateToInstall || (m_handOff && !m_handOff.isFinished())) return;
    const auto session = m_updateSession;
    m_updateSession.reset();
    Q_EMIT changed();
    // The task works on copies, while m_updateToInstall stays set to hold back another
    // installation and the start-up sheet. runHandOff() is static and takes its arguments by
    // value, so they live in its own coroutine frame and outlast both this lambda and the object.
    m_handOff = platform::TaskHandle::start([self = QPointer<WindowUpdates>(this), session,
                                             update = *m_updateToInstall](std::stop_token) {
        return runHandOff(self, session, update);
    });
}

void WindowUpdates::endUpdateSession() {
    // While an update is kept the session must stay, as sheetDismissed() passes it on for the
    // account comparison in runHandOff().
    if (m_updateToInstall || !m_updateSession) return;
    m_updateSession.reset();
    Q_EMIT changed();
}

QCoro::Task<void> WindowUpdates::runHandOff(QPointer<WindowUpdates> self, std::optional<AccountSession> session,
                                            PreparedMacOSUpdate update) {
    if (!self) {
        update.discard();
        co_return;
    }
    // The account may have changed between the dismissal and this task's start; the update is then
    // dropped without a message.
    if (self->m_window.isSigningOut() || !self->sameSession(session)) {
        self->m_updateToInstall.reset();
        update.discard();
        Q_EMIT self->changed();
        co_return;
    }
    std::optional<ErrorKind> failure;
    try {
        co_await self->m_window.installUpdate(update);
        co_return;  // the application is ending and the installer takes over
    } catch (const MacOSUpdateError& error) {
        failure = error.kind();
    } catch (...) {
        failure = ErrorKind::install;
    }
    // Discarded before the self test, so the prepared update is released even when the window has
    // gone.
    update.discard();
    if (!self) co_return;
    self->m_updateToInstall.reset();
    const QLocale locale = self->m_window.locale ? self->m_window.locale() : QLocale();
    self->m_window.showFeedback(
        OperationFeedback::make(MacOSUpdateError(*failure).message(locale), OperationFeedback::Kind::error));
    Q_EMIT self->changed();
    self->refresh();
}

}  // namespace tessiv
