#pragma once

#include "async/TaskHandle.h"
#include "panel/PanelClient.h"
#include "service/AccountSession.h"
#include "ui/OperationFeedback.h"

#include <QLocale>
#include <QObject>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <stop_token>

namespace tessiv {

namespace platform {
class UrlOpener;
}

class WebsiteHandoffSession;

// The sidebar's website entry: opens the service website in the default
// browser, signed in when an account is. One hand-off runs at a time; it
// opens nothing for an account, client or session that is no longer the
// window's. The signed-in address carries a one-time credential and is
// never logged. Main thread only.
class WebsiteHandoffAction final : public QObject {
    Q_OBJECT

public:
    struct Window {
        std::function<bool()> isSigningOut;
        std::function<std::optional<QUrl>()> websiteURL;
        std::function<std::optional<PanelClient>()> client;
        std::function<std::optional<AccountSession>()> session;
        std::function<void(OperationFeedback)> showFeedback;
        std::function<std::optional<QLocale>()> locale;
    };

    // The opener and the request session must outlive the action.
    WebsiteHandoffAction(Window window, platform::UrlOpener& opener, WebsiteHandoffSession& requestSession,
                         QObject* parent = nullptr);
    ~WebsiteHandoffAction() override;

    // The entry's action: nothing while a hand-off runs, during a sign-out or
    // without a website; the plain website when signed out or without a panel
    // client; otherwise the signed-in hand-off.
    void openOfficialWebsite();
    // Opens an address; a refusal by the desktop shows a warning.
    void openWebsite(const QUrl& url);
    // Stops a running hand-off (sign-out, another session or client, the
    // window going away); it then opens and shows nothing, and the action
    // counts as not running from this moment.
    void cancel();

    // A hand-off runs: the entry shows its busy title and is disabled.
    bool isRunning() const { return static_cast<bool>(m_task); }

Q_SIGNALS:
    void runningChanged();

private:
    struct Captured {
        PanelClient client;
        AccountSession session;
        QUrl website;
    };
    QCoro::Task<void> handoff(Captured captured, std::stop_token stop);
    bool isCurrent(const Captured& captured, const std::stop_token& stop) const;
    void finish(const std::stop_token& stop);
    void openSignedIn(const QUrl& url);
    void showBrowserRefused();

    Window m_window;
    platform::UrlOpener& m_opener;
    WebsiteHandoffSession& m_requestSession;
    platform::TaskHandle m_task;
};

}  // namespace tessiv
