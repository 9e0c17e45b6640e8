#pragma once

#include "HttpsServer.h"

#include <QByteArray>
#include <QStringList>

#include <optional>

namespace tessiv::testserver {

// The object-storage side: plain GET requests for the sealed remote
// configuration. Each source path answers the envelope; every other GET
// answers 404. Each request is logged as one JSON line.
class ConfigurationRoutes {
public:
    explicit ConfigurationRoutes(QStringList sourcePaths) : m_sourcePaths(std::move(sourcePaths)) {}

    // The envelope is sealed once the server knows its own port.
    void setEnvelope(QByteArray envelope) { m_envelope = std::move(envelope); }

    // An answer for a GET, or nothing for other methods.
    std::optional<HttpResponse> handle(const HttpRequest& request) const;

private:
    QStringList m_sourcePaths;
    QByteArray m_envelope;
};

}  // namespace tessiv::testserver
