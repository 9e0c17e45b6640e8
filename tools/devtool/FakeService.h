#pragma once

#if defined(HAVE_TESSIV_PANEL)

#include "panel/PanelSettings.h"
#include "service/GatewaySession.h"
#include "service/RemoteConfigurationSession.h"

#include <QList>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace tessiv::devtool {

// Where the tool finds its service: the remote-configuration sources and an
// extra CA to trust, by default from TESSIV_FAKE_SOURCES (space-separated)
// and TESSIV_FAKE_CA as tessiv-test-server --print-env sets them.
struct FakeService {
    QList<QUrl> sources;
    QString caFile;

    // Fills what was not given from the environment.
    void completeFromEnvironment();
    // The default trust plus the CA, for every connection the tool makes.
    std::optional<QSslConfiguration> trust() const;
    // The panel settings' surroundings for these sources: the brand's
    // sources replaced, and downloads and gateway calls trusting the CA.
    // `downloads` and `gateway` must outlive the settings.
    PanelSettings::Environment panelEnvironment(RemoteConfigurationSession& downloads,
                                                std::unique_ptr<GatewaySession>& gateway) const;
};

}  // namespace tessiv::devtool

#endif
