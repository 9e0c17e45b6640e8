#pragma once

#if defined(HAVE_TESSIV_PANEL)

#include "panel/PanelClient.h"
#include "panel/PanelSettings.h"
#include "service/RemoteConfigurationSession.h"
#include "service/AccountSession.h"
#include "service/GatewaySession.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTextStream>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tessiv::devtool {

// A tessiv-test-server started in the background for one screen, answering
// from the given script rules, as its --print-env describes it. Stopped (by
// its process id) when it goes away.
struct LoopbackPanel {
    qint64 pid = 0;
    QString folder;
    QString port;
    QString caFile;
    QList<QUrl> sources;  // the remote-configuration sources it serves
    QString masterKey;    // of the sealed configuration, Base64URL
    std::unique_ptr<GatewaySession> gatewaySession;

    LoopbackPanel() = default;
    LoopbackPanel(const LoopbackPanel&) = delete;
    LoopbackPanel& operator=(const LoopbackPanel&) = delete;
    ~LoopbackPanel();

    // Starts the server with these rules (JSON objects joined by commas);
    // `name` prefixes what goes wrong on `err`.
    static std::shared_ptr<LoopbackPanel> start(const QByteArray& rules, const QString& name, QTextStream& err);

    QUrl origin() const;
    // A client of the server's panel that trusts its CA; none on failure.
    std::optional<PanelClient> client();
    // A signed-in session of that panel.
    AccountSession session() const;
    // The window's panel settings over the server's remote configuration
    // (not loaded yet: refreshRemoteConfiguration() brings the client).
    PanelSettings& settings();

private:
    std::unique_ptr<RemoteConfigurationSession> m_downloads;
    std::unique_ptr<GatewaySession> m_settingsGateway;
    std::unique_ptr<PanelSettings> m_settings;
};

// Waits until `reached` holds, up to a generous limit.
QCoro::Task<bool> until(std::function<bool()> reached);

}  // namespace tessiv::devtool

#endif
