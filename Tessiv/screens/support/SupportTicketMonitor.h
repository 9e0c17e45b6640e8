#pragma once

#include "async/Sleep.h"
#include "async/TaskHandle.h"
#include "panel/PanelClient.h"
#include "panel/PanelSupportTicket.h"
#include "screens/support/SupportTicketReadState.h"
#include "service/AccountSession.h"
#include "settings/UserDefaults.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <stop_token>

namespace tessiv {

// The window-wide poller of the signed-in account's support tickets: loads
// the list at once and then one interval after each refresh has ended,
// fetches a few ticket details per refresh to find support replies the user
// has not read, and keeps that read state per panel origin and e-mail in the
// user defaults. Lives on the GUI thread; every signal fires only when its
// value changed (the unread set also when emptied on an expired session).
class SupportTicketMonitor final : public QObject {
    Q_OBJECT

public:
    struct LoadState {
        enum class Kind { idle, loading, loaded, expired, failed };
        Kind kind = Kind::idle;
        QList<PanelSupportTicket> tickets;  // loaded only, in ticket order

        static LoadState loaded(QList<PanelSupportTicket> tickets) { return {Kind::loaded, std::move(tickets)}; }
        friend bool operator==(const LoadState&, const LoadState&) = default;
    };

    // `timers` drive the pause between polls; tests hand in their own.
    SupportTicketMonitor(std::shared_ptr<platform::UserDefaults> defaults, quint64 pollIntervalNanoseconds,
                         platform::TimerFactory timers = platform::systemTimers(), QObject* parent = nullptr);
    ~SupportTicketMonitor() override;

    // Watches the account (nothing when either is absent or the session
    // belongs to another origin) and polls until `stop`, a newer watch, or an
    // expired session ends the loop.
    QCoro::Task<void> watch(std::optional<PanelClient> client, std::optional<AccountSession> session,
                            std::stop_token stop = {});
    // Loads the list now, or joins the refresh already running; returns when
    // that refresh (list and reply verification) has ended.
    QCoro::Task<void> refresh(std::stop_token stop = {});
    // After the user changed a ticket: waits for a running refresh, then
    // refreshes again unless the watched account changed meanwhile.
    QCoro::Task<void> refreshAfterChange(std::stop_token stop = {});

    // The published values, for the watched session only (idle and empty
    // for none or any other session).
    LoadState loadState(const std::optional<AccountSession>& session) const;
    QSet<qint64> unreadTicketIDs(const std::optional<AccountSession>& session) const;

    const LoadState& state() const { return m_state; }
    const QSet<qint64>& unreadTicketIDs() const { return m_unread; }
    bool isRefreshing() const { return m_isRefreshing; }

    // The conversation showed this detail to the user of `session`.
    void markRead(const PanelSupportTicketDetail& detail, const AccountSession& session);

Q_SIGNALS:
    void stateChanged();
    void unreadTicketIDsChanged();
    void isRefreshingChanged();

private:
    struct Context {
        std::shared_ptr<const PanelClient> client;
        AccountSession session;
        quint64 id = 0;
        QString storageKey;
    };

    void configure(const std::optional<PanelClient>& client, const std::optional<AccountSession>& session);
    void cancelRefresh();
    bool isCurrent(const Context& context, quint64 refreshID, const std::stop_token& stop) const;
    void setState(LoadState state);
    void setUnread(QSet<qint64> unread, bool always = false);
    void setRefreshing(bool refreshing);
    void publishUnread();
    void persist(const Context& context);
    bool watches(const std::optional<AccountSession>& session) const;

    static QCoro::Task<void> load(QPointer<SupportTicketMonitor> self, Context context, quint64 refreshID,
                                  std::stop_token stop);
    static QCoro::Task<void> verifyReplies(QPointer<SupportTicketMonitor> self, QList<PanelSupportTicket> tickets,
                                           Context context, quint64 refreshID, std::stop_token stop);

    LoadState m_state;
    QSet<qint64> m_unread;
    bool m_isRefreshing = false;
    std::shared_ptr<platform::UserDefaults> m_defaults;
    quint64 m_pollIntervalNanoseconds;
    platform::TimerFactory m_timers;
    std::optional<Context> m_context;
    quint64 m_contexts = 0;
    std::optional<quint64> m_watchID;
    quint64 m_watches = 0;
    platform::TaskHandle m_refreshTask;
    std::optional<quint64> m_refreshID;
    quint64 m_refreshes = 0;
    SupportTicketReadState m_evidence;
    SupportTicketReadState::Attempts m_lastAttempt;
    qint64 m_lastAttemptMs = 0;
};

}  // namespace tessiv
