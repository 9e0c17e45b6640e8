#pragma once

#include "app/StartupPhase.h"
#include "panel/PanelClient.h"
#include "service/AccountSession.h"

#include <QUrl>
#include <QtGlobal>

#include <optional>

namespace tessiv {

// Identities of the main window's keyed tasks. Each compares member-wise; a
// changed key restarts its task, and a finished result is applied only while
// its key is still the current one.

// The session restore, re-run for a new panel origin or a raised revision.
struct SessionRestoreKey {
    std::optional<QUrl> origin;
    qint64 revision = 0;

    friend bool operator==(const SessionRestoreKey&, const SessionRestoreKey&) = default;
};

// The node and profile load; also the record of the last finished load and
// the key of the empty-profile warning.
struct NodeLoadKey {
    std::optional<QUrl> url;
    std::optional<AccountSession> session;
    bool isDemo = true;
    qint64 revision = 0;
    qint64 paymentRevision = 0;

    friend bool operator==(const NodeLoadKey&, const NodeLoadKey&) = default;
};

// Ticket watching for a signed-in session of a configured panel. Two clients
// count as the same when their website and gateway (origins in order, key) are.
struct TicketMonitorRequest {
    PanelClient client;
    AccountSession session;

    friend bool operator==(const TicketMonitorRequest& a, const TicketMonitorRequest& b) {
        return a.client.websiteURL() == b.client.websiteURL() && a.client.gateway() == b.client.gateway() &&
               a.session == b.session;
    }
};

// Values the window derives from its state on every read; never stored.
namespace windowstate {

// The published session, but only when it belongs to the configured panel
// (two absent origins count as the same).
inline std::optional<AccountSession> session(const std::optional<AccountSession>& published,
                                             const std::optional<QUrl>& panelURL) {
    if (!published || published->panelURL != panelURL) return std::nullopt;
    return published;
}

// Without a session nothing loads; otherwise a load is due until the
// current key has finished.
inline bool nodesLoading(const std::optional<AccountSession>& session, const std::optional<NodeLoadKey>& completed,
                         const NodeLoadKey& current) {
    return session.has_value() && completed != current;
}

// The first load for this session has not finished (as opposed to a reload).
inline bool loadingInitialNodes(const std::optional<AccountSession>& session,
                                const std::optional<NodeLoadKey>& completed, const NodeLoadKey& current) {
    const std::optional<AccountSession> completedSession = completed ? completed->session : std::nullopt;
    return nodesLoading(session, completed, current) && completedSession != session;
}

// The empty-profile warning is due only for the current load and waits while
// a plan notice exists or the account's subscription is loading.
inline std::optional<NodeLoadKey> emptyProfileFeedbackKey(const std::optional<NodeLoadKey>& unreported,
                                                          const NodeLoadKey& current, bool hasPlanNotice,
                                                          bool subscriptionLoading) {
    if (!unreported || *unreported != current || hasPlanNotice || subscriptionLoading) return std::nullopt;
    return unreported;
}

inline std::optional<TicketMonitorRequest> ticketMonitorRequest(StartupPhase phase,
                                                                const std::optional<AccountSession>& session,
                                                                const std::optional<PanelClient>& client) {
    if (phase != StartupPhase::ready || !session || !client) return std::nullopt;
    return TicketMonitorRequest{*client, *session};
}

inline std::optional<SessionRestoreKey> sessionRestoreTaskKey(StartupPhase phase, const std::optional<QUrl>& origin,
                                                              qint64 revision) {
    if (phase == StartupPhase::configuring) return std::nullopt;
    return SessionRestoreKey{origin, revision};
}

inline std::optional<NodeLoadKey> nodeLoadTaskKey(StartupPhase phase, const NodeLoadKey& current) {
    if (phase == StartupPhase::configuring || phase == StartupPhase::restoringSession) return std::nullopt;
    return current;
}

}  // namespace windowstate

}  // namespace tessiv
