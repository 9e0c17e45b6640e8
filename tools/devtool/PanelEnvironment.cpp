/*
 * Turns a devtool command line into the environment that panel settings run in. parsePanelOptions
 * separates the verb, the shared options and the remaining arguments, and falls back to the
 * environment variables for sources or a CA the command line left out. panelEnvironment starts
 * from the standard environment, replaces the brand's addresses when there are sources, and sets
 * up trust when trustFor yields a configuration. The result points into both sessions the caller
 * passes in.
 */
#if HAVE_TESSIV_PANEL

#include "PanelEnvironment.h"

#include "ui/BrandConfiguration.h"

#include <QSslCertificate>

namespace tessiv::devtool {

std::optional<PanelOptions> parsePanelOptions(QStringList arguments) {
    PanelOptions options;
    if (arguments.isEmpty()) return std::nullopt;
    options.verb = arguments.takeFirst();
    while (!arguments.isEmpty()) {
        const QString argument = arguments.takeFirst();
        // An option that ends the line without its value fails this test and lands in
        // options.arguments, as an unknown one does.
        if (argument == QLatin1String("--source") && !arguments.isEmpty()) {
            options.sources << QUrl(arguments.takeFirst());
        } else if (argument == QLatin1String("--ca") && !arguments.isEmpty()) {
            options.caFile = arguments.takeFirst();
        } else if (argument == QLatin1String("--fresh")) {
            options.fresh = true;
        } else {
            options.arguments << argument;
        }
    }
    if (options.sources.isEmpty()) {
        for (const QString& source :
             qEnvironmentVariable("TESSIV_FAKE_SOURCES").split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            options.sources << QUrl(source);
        }
    }
    if (options.caFile.isEmpty()) options.caFile = qEnvironmentVariable("TESSIV_FAKE_CA");
    return options;
}

std::optional<QSslConfiguration> trustFor(const PanelOptions& options) {
    if (options.caFile.isEmpty()) return std::nullopt;
    // Works on a copy, so the added CA reaches the connections given this configuration and the
    // process default stays as it was.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QSslCertificate::fromPath(options.caFile));
    return tls;
}

PanelSettings::Environment panelEnvironment(const PanelOptions& options, RemoteConfigurationSession& session,
                                            std::unique_ptr<GatewaySession>& gatewaySession) {
    auto environment = PanelSettings::Environment::standard();
    if (!options.sources.isEmpty()) {
        const auto base = BrandConfiguration::current();
        BrandConfiguration brand = base.value_or(BrandConfiguration{QStringLiteral("Tessiv"), {}});
        brand.ossURLs = options.sources;
        // Captures the brand by value, because the callback is called after this function has
        // returned.
        environment.brandConfiguration = [brand] { return std::optional(brand); };
    }
    if (const auto tls = trustFor(options)) {
        session.setSslConfiguration(*tls);
        GatewaySession::Options gatewayOptions;
        gatewayOptions.sslConfiguration = tls;
        gatewaySession = std::make_unique<GatewaySession>(gatewayOptions);
        environment.gateway.transport = gatewaySession->transport();
    }
    environment.session = &session;
    return environment;
}

}  // namespace tessiv::devtool

#endif
