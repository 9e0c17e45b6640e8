#pragma once

#include "panel/PanelSettings.h"
#include "service/GatewaySession.h"
#include "service/RemoteConfigurationSession.h"

#include <QSslConfiguration>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace tessiv::devtool {

// The options every area that talks to a panel shares: the verb, its own
// arguments, --source <url> (repeatable) and --ca <pem>, with defaults from
// TESSIV_FAKE_SOURCES (space-separated) and TESSIV_FAKE_CA as
// tessiv-test-server --print-env sets them; --fresh skips cached answers.
struct PanelOptions {
    QString verb;
    QStringList arguments;
    QList<QUrl> sources;
    QString caFile;
    bool fresh = false;
};

std::optional<PanelOptions> parsePanelOptions(QStringList arguments);

// The default trust plus the given CA, for every connection the verbs make.
std::optional<QSslConfiguration> trustFor(const PanelOptions& options);

// Panel settings' environment for those sources and that trust; `session`
// and `gatewaySession` must outlive the settings.
PanelSettings::Environment panelEnvironment(const PanelOptions& options, RemoteConfigurationSession& session,
                                            std::unique_ptr<GatewaySession>& gatewaySession);

}  // namespace tessiv::devtool
