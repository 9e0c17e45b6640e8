/*
 * Decides without any widgets what the chat may load, what a load report means for the phase, and
 * whether a press is fresh enough to open a link. The first two keep no state of their own; the
 * gate remembers a single press until it is consumed.
 */
#include "screens/support/CrispNavigationPolicy.h"

namespace tessiv {

CrispNavigationPolicy::CrispNavigationPolicy(QString chatHost) : m_chatHost(chatHost.toLower()) {}

CrispNavigationPolicy::Decision CrispNavigationPolicy::decide(const Navigation& navigation) const {
    const QUrl& url = navigation.url;
    if (url.isEmpty() || !url.isValid()) return Decision::cancel;
    const QString scheme = url.scheme().toLower();
    if (scheme.isEmpty()) return Decision::cancel;
    switch (navigation.frame) {
    case Frame::embedded:
        if (scheme == u"https" || scheme == u"about") return Decision::allow;
        break;
    case Frame::main:
        // The stored host is in lower case, so this one is lowered too. An empty chat host matches
        // nothing, which keeps every page out of the main frame.
        if (scheme == u"https" && !m_chatHost.isEmpty() && url.host(QUrl::FullyDecoded).toLower() == m_chatHost) {
            return Decision::allow;
        }
        break;
    case Frame::none: break;
    }
    const bool external = scheme == u"https" || scheme == u"http" || scheme == u"mailto";
    return navigation.linkActivated && external ? Decision::cancelAndOpen : Decision::cancel;
}

std::optional<CrispLoadPhase> phaseAfter(const CrispLoadEvent& event) {
    using Status = CrispLoadEvent::Status;
    using Domain = CrispLoadEvent::Domain;
    // Checked before the status, so an error page that finished loading, say with code 404, still
    // counts as failed.
    if (event.domain == Domain::http && !CrispNavigationPolicy::acceptsStatus(event.code)) {
        return CrispLoadPhase::failed;
    }
    switch (event.status) {
    case Status::started:
    case Status::stopped: return std::nullopt;
    case Status::succeeded: return CrispLoadPhase::ready;
    case Status::failed:
        // The engine's ERR_ABORTED: a stop or a navigation we cancelled.
        if (event.domain == Domain::internal && event.code == -3) return std::nullopt;
        return CrispLoadPhase::failed;
    }
    return std::nullopt;
}

bool CrispActivationGate::consume(qint64 nowMs) {
    if (!m_pressMs) return false;
    const qint64 age = nowMs - *m_pressMs;
    // Spent even when too old. An age of 1000 ms passes and 1001 does not.
    m_pressMs.reset();
    return age >= 0 && age <= kWindowMs;
}

}  // namespace tessiv
