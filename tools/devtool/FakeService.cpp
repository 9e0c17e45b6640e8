/*
 * Points the tool's panel and gateway code at a substitute service. Values already set win over
 * the environment variables. trust() yields a TLS configuration only when a CA file is named, and
 * panelEnvironment() applies it to both downloads and gateway calls. completeFromEnvironment() has
 * to run first if the variables are to count.
 */
#include "FakeService.h"

#if defined(HAVE_TESSIV_PANEL)

#include "ui/BrandConfiguration.h"

#include <QSslCertificate>

namespace tessiv::devtool {

void FakeService::completeFromEnvironment() {
    if (sources.isEmpty()) {
        for (const QString& source :
             qEnvironmentVariable("TESSIV_FAKE_SOURCES").split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            sources << QUrl(source);
        }
    }
    if (caFile.isEmpty()) caFile = qEnvironmentVariable("TESSIV_FAKE_CA");
}

std::optional<QSslConfiguration> FakeService::trust() const {
    if (caFile.isEmpty()) return std::nullopt;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QSslCertificate::fromPath(caFile));
    return tls;
}

PanelSettings::Environment FakeService::panelEnvironment(RemoteConfigurationSession& downloads,
                                                         std::unique_ptr<GatewaySession>& gateway) const {
    auto environment = PanelSettings::Environment::standard();
    if (!sources.isEmpty()) {
        const auto base = BrandConfiguration::current();
        // Without a current brand a minimal one is used, so the sources can still be replaced.
        BrandConfiguration brand = base.value_or(BrandConfiguration{QStringLiteral("Tessiv"), {}});
        brand.ossURLs = sources;
        // Captures a copy, because the function outlives this local.
        environment.brandConfiguration = [brand] { return std::optional(brand); };
    }
    if (const auto tls = trust()) {
        downloads.setSslConfiguration(*tls);
        GatewaySession::Options gatewayOptions;
        gatewayOptions.sslConfiguration = tls;
        gateway = std::make_unique<GatewaySession>(gatewayOptions);
        environment.gateway.transport = gateway->transport();
    }
    environment.session = &downloads;
    return environment;
}

}  // namespace tessiv::devtool

#endif
