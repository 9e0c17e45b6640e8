#include "app/WebsiteHandoffAction.h"

#include "desktop/UrlOpener.h"
#include "panel/PanelStoreOperations.h"
#include "panel/WebsiteHandoff.h"
#include "ui/Localization.h"

#include <QPointer>

namespace tessiv {

WebsiteHandoffAction::WebsiteHandoffAction(Window window, platform::UrlOpener& opener,
                                           WebsiteHandoffSession& requestSession, QObject* parent)
    : QObject(parent), m_window(std::move(window)), m_opener(opener), m_requestSession(requestSession) {}

WebsiteHandoffAction::~WebsiteHandoffAction() { m_task.cancel(); }

void WebsiteHandoffAction::openOfficialWebsite() {
    if (m_task || m_window.isSigningOut()) return;
    const auto website = m_window.websiteURL();
    if (!website) return;
    const auto session = m_window.session();
    const auto client = m_window.client();
    if (!session || !client) {
        openWebsite(*website);
        return;
    }
    Captured captured{*client, *session, *website};
    QPointer<WebsiteHandoffAction> self(this);
    m_task = platform::TaskHandle::start([self, captured](std::stop_token stop) -> QCoro::Task<void> {
        if (!self) co_return;
        co_await self->handoff(captured, stop);
    });
    Q_EMIT runningChanged();
}

bool WebsiteHandoffAction::isCurrent(const Captured& captured, const std::stop_token& stop) const {
    return !stop.stop_requested() && m_window.session() == captured.session && m_window.client() == captured.client;
}

QCoro::Task<void> WebsiteHandoffAction::handoff(Captured captured, std::stop_token stop) {
    QPointer<WebsiteHandoffAction> self(this);
    std::optional<QUrl> address;
    try {
        auto proofCall = websiteLoginProof(captured.client, captured.session, stop);
        const QString proof = co_await std::move(proofCall);
        if (!self) co_return;
        if (isCurrent(captured, stop)) {
            auto browser =
                WebsiteHandoff::browserURL(captured.website, proof, captured.session.authorization, m_requestSession, stop);
            address = co_await std::move(browser);
            if (!self) co_return;
        }
    } catch (...) {
        // Every failure ends the same way: the plain website, after a warning.
        if (!self) co_return;
        if (isCurrent(captured, stop)) {
            m_window.showFeedback(OperationFeedback::make(
                localized(QStringLiteral("暂时无法自动登录，请在网站登录。"),
                          QStringLiteral("Automatic sign-in is unavailable. Sign in on the website."), m_window.locale()),
                OperationFeedback::Kind::warning));
        }
        // The warning may have run window code that changed the account.
        if (self && isCurrent(captured, stop)) openWebsite(captured.website);
        if (self) finish(stop);
        co_return;
    }
    if (address && isCurrent(captured, stop)) openSignedIn(*address);
    finish(stop);
}

void WebsiteHandoffAction::openSignedIn(const QUrl& url) {
    // The address holds a one-time ticket: it must not stand on any command line.
    if (m_opener.openSecret(url)) return;
    showBrowserRefused();
}

void WebsiteHandoffAction::finish(const std::stop_token& stop) {
    // Only the hand-off that is still the running one clears it: a cancelled
    // one was let go already, and a later press may have started another.
    if (!m_task || m_task.token() != stop) return;
    m_task = {};
    Q_EMIT runningChanged();
}

void WebsiteHandoffAction::openWebsite(const QUrl& url) {
    if (m_opener.open(url)) return;
    showBrowserRefused();
}

void WebsiteHandoffAction::showBrowserRefused() {
    m_window.showFeedback(OperationFeedback::make(
        localized(QStringLiteral("无法打开网站，请检查默认浏览器。"),
                  QStringLiteral("Couldn’t open the website. Check your default browser."), m_window.locale()),
        OperationFeedback::Kind::warning));
}

void WebsiteHandoffAction::cancel() {
    if (!m_task) return;
    // The hand-off opens and shows nothing from here on, and the entry is
    // free at once, not when the panel answers.
    m_task.cancel();
    m_task = {};
    Q_EMIT runningChanged();
}

}  // namespace tessiv
