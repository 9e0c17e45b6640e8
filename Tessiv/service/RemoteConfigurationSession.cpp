/*
 * Downloads one JSON document per call and reduces the many ways a transfer can end to a body, a
 * Cancelled or a RemoteConfigurationError. The head check judges status and headers before the
 * body is taken, and leaves its reason in a local that the switch reads once the transfer is over.
 * Timeouts and TLS settings are kept in the session; the rest lives in the call.
 */
#include "service/RemoteConfigurationSession.h"

#include "service/HttpFetch.h"
#include "service/RemoteConfigurationError.h"
#include "ui/Cancellation.h"

namespace tessiv {
namespace {

using Kind = RemoteConfigurationError::Kind;
using Ending = GatewayExchange::Ending;

}  // namespace

RemoteConfigurationSession::RemoteConfigurationSession(std::chrono::milliseconds idleTimeout,
                                                       std::chrono::milliseconds totalTimeout)
    : m_idleTimeout(idleTimeout), m_totalTimeout(totalTimeout) {}

RemoteConfigurationSession& RemoteConfigurationSession::shared() {
    static RemoteConfigurationSession session;
    return session;
}

QCoro::Task<QByteArray> RemoteConfigurationSession::readJSON(QUrl url, qsizetype limit, std::stop_token stop) {
    throwIfCancelled(stop);
    HttpFetch::Request request;
    request.url = url;
    request.fields = {{"Accept", "application/json"}};
    // Whatever ends the call, leaving this scope ends the transfer.
    HttpFetch fetch(request, {m_idleTimeout, m_totalTimeout, limit}, m_ssl);
    std::optional<Kind> refusal;
    fetch.exchange().setHeadCheck([&refusal, limit](const GatewayResponseReader& head) {
        // Status goes first, so a 404 with an oversized body counts as unavailable, not as an
        // invalid document.
        if (head.status() != 200) {
            refusal = Kind::unavailable;
        } else if (head.contentLength() > limit || !HttpFetch::isIdentity(head)) {
            refusal = Kind::invalidDocument;
        }
        return !refusal;
    });
    const Ending ending = co_await fetch.run(stop);
    // A stop wins over any ending: even a complete body is dropped.
    throwIfCancelled(stop);
    GatewayResponseReader& reader = fetch.exchange().reader();
    switch (ending) {
        case Ending::complete:
            co_return reader.takeBody();
        case Ending::cancelled:
        case Ending::none:
            throw Cancelled();
        case Ending::refused:
            throw RemoteConfigurationError(refusal.value_or(Kind::unavailable));
        case Ending::failed:
            // Catches a body that outgrows the limit without having declared it; other failures
            // fall through to unavailable.
            if (reader.failure() == GatewayResponseReader::Failure::bodyTooLarge) {
                throw RemoteConfigurationError(Kind::invalidDocument);
            }
            break;
        case Ending::redirect:
        case Ending::timedOut:
            break;
    }
    // An end without a whole answer of a server.
    throw RemoteConfigurationError(Kind::unavailable);
}

}  // namespace tessiv
