/*
 * Answers GET requests for the configured source paths with the stored envelope and logs each one;
 * other methods go back to the caller as an empty optional. Until setEnvelope() has supplied a
 * non-empty envelope, known paths answer 404 too.
 */
#include "ConfigurationRoutes.h"

namespace tessiv::testserver {

std::optional<HttpResponse> ConfigurationRoutes::handle(const HttpRequest& request) const {
    if (request.method != "GET") return std::nullopt;
    // The whole target is compared, so a query after a known path makes it unknown.
    const bool known = m_sourcePaths.contains(QString::fromUtf8(request.target)) && !m_envelope.isEmpty();
    HttpResponse response;
    response.status = known ? 200 : 404;
    response.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "application/json"));
    response.body = known ? m_envelope : QByteArray(R"({"error":"not found"})");
    logLine(R"({"event":"source","connection":)" + QByteArray::number(request.connection) + R"(,"target":)" +
            quoted(request.target) + R"(,"status":)" +
            QByteArray::number(response.status) + "}");
    return response;
}

}  // namespace tessiv::testserver
