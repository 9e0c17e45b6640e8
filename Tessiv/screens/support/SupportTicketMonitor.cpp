#include "screens/support/SupportTicketMonitor.h"

#include "async/Notifier.h"
#include "panel/PanelSupportOperations.h"
#include "service/PanelError.h"

#include <QCoreApplication>
#include <QDateTime>

#include <chrono>
#include <deque>

namespace tessiv {

SupportTicketMonitor::SupportTicketMonitor(std::shared_ptr<platform::UserDefaults> defaults,
                                           quint64 pollIntervalNanoseconds, platform::TimerFactory timers,
                                           QObject* parent)
    : QObject(parent),
      m_defaults(std::move(defaults)),
      m_pollIntervalNanoseconds(pollIntervalNanoseconds),
      m_timers(std::move(timers)) {}

SupportTicketMonitor::~SupportTicketMonitor() { m_refreshTask.cancel(); }

QCoro::Task<void> SupportTicketMonitor::watch(std::optional<PanelClient> client, std::optional<AccountSession> session,
                                              std::stop_token stop) {
    if (stop.stop_requested()) co_return;
    QPointer<SupportTicketMonitor> self(this);
    const quint64 loop = ++m_watches;
    m_watchID = loop;
    configure(client, session);
    if (!m_context) co_return;
    // The stop may come from any thread; the refresh is cancelled on ours.
    std::stop_callback onStop(stop, [self, loop] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, loop] {
                if (self && self->m_watchID == loop) self->cancelRefresh();
            },
            Qt::QueuedConnection);
    });
    const auto interval = std::chrono::ceil<std::chrono::milliseconds>(
        std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(
            std::min<quint64>(m_pollIntervalNanoseconds, std::chrono::nanoseconds::max().count()))));
    for (;;) {
        if (stop.stop_requested() || !self || self->m_watchID != loop) co_return;
        co_await self->refresh(stop);
        if (!self || self->m_state.kind == LoadState::Kind::expired || self->m_watchID != loop) co_return;
        const bool slept = co_await platform::sleepFor(interval, stop, self->m_timers);
        if (!slept) co_return;
    }
}

QCoro::Task<void> SupportTicketMonitor::refresh(std::stop_token stop) {
    if (!m_context || stop.stop_requested()) co_return;
    if (m_refreshTask) {
        const platform::TaskHandle running = m_refreshTask;
        co_await running.finished();
        co_return;
    }
    const quint64 refreshID = ++m_refreshes;
    m_refreshID = refreshID;
    setRefreshing(true);
    if (m_state.kind == LoadState::Kind::idle) setState(LoadState{LoadState::Kind::loading, {}});
    QPointer<SupportTicketMonitor> self(this);
    const Context context = *m_context;
    m_refreshTask = platform::TaskHandle::start([self, context, refreshID](std::stop_token token) {
        return load(self, context, refreshID, token);
    });
    const platform::TaskHandle running = m_refreshTask;
    co_await running.finished();
}

QCoro::Task<void> SupportTicketMonitor::refreshAfterChange(std::stop_token stop) {
    QPointer<SupportTicketMonitor> self(this);
    const std::optional<quint64> remembered = m_context ? std::optional(m_context->id) : std::nullopt;
    if (m_refreshTask) {
        const platform::TaskHandle running = m_refreshTask;
        co_await running.finished();
        if (!self) co_return;
    }
    const std::optional<quint64> now = self->m_context ? std::optional(self->m_context->id) : std::nullopt;
    if (now == remembered) co_await self->refresh(stop);
}

SupportTicketMonitor::LoadState SupportTicketMonitor::loadState(const std::optional<AccountSession>& session) const {
    return watches(session) ? m_state : LoadState{};
}

QSet<qint64> SupportTicketMonitor::unreadTicketIDs(const std::optional<AccountSession>& session) const {
    return watches(session) ? m_unread : QSet<qint64>{};
}

void SupportTicketMonitor::markRead(const PanelSupportTicketDetail& detail, const AccountSession& session) {
    if (!m_context || m_context->session != session) return;
    if (m_evidence.record(detail, true)) persist(*m_context);
    publishUnread();
}

bool SupportTicketMonitor::watches(const std::optional<AccountSession>& session) const {
    return session && m_context && m_context->session == *session;
}

void SupportTicketMonitor::configure(const std::optional<PanelClient>& client,
                                     const std::optional<AccountSession>& session) {
    std::optional<Context> next;
    if (client && session && client->isOwnSession(*session)) {
        next = Context{std::make_shared<const PanelClient>(*client), *session, 0,
                       SupportTicketReadState::storageKey(client->gateway().origin(), session->email)};
    }
    if (m_context && next && next->session == m_context->session && *next->client == *m_context->client) return;
    cancelRefresh();
    if (next) next->id = ++m_contexts;
    m_context = std::move(next);
    setState(LoadState{});
    setUnread({});
    m_lastAttempt.clear();
    m_evidence.clear();
    if (m_context && m_defaults) {
        if (const auto stored = m_defaults->data(m_context->storageKey)) {
            m_evidence = SupportTicketReadState::decode(*stored);
        }
    }
}

void SupportTicketMonitor::cancelRefresh() {
    m_refreshTask.cancel();
    m_refreshTask = {};
    m_refreshID.reset();
    setRefreshing(false);
}

bool SupportTicketMonitor::isCurrent(const Context& context, quint64 refreshID, const std::stop_token& stop) const {
    return !stop.stop_requested() && m_context && m_context->id == context.id && m_refreshID == refreshID;
}

void SupportTicketMonitor::setState(LoadState state) {
    if (m_state == state) return;
    m_state = std::move(state);
    Q_EMIT stateChanged();
}

void SupportTicketMonitor::setUnread(QSet<qint64> unread, bool always) {
    if (!always && m_unread == unread) return;
    m_unread = std::move(unread);
    Q_EMIT unreadTicketIDsChanged();
}

void SupportTicketMonitor::setRefreshing(bool refreshing) {
    if (m_isRefreshing == refreshing) return;
    m_isRefreshing = refreshing;
    Q_EMIT isRefreshingChanged();
}

void SupportTicketMonitor::publishUnread() {
    if (m_state.kind != LoadState::Kind::loaded) return;
    setUnread(m_evidence.unreadIDs(m_state.tickets));
}

void SupportTicketMonitor::persist(const Context& context) {
    if (!m_defaults) return;
    if (const auto bytes = m_evidence.encode()) m_defaults->setValue(context.storageKey, *bytes);
}

QCoro::Task<void> SupportTicketMonitor::load(QPointer<SupportTicketMonitor> self, Context context, quint64 refreshID,
                                             std::stop_token stop) {
    if (!self) co_return;
    std::optional<QList<PanelSupportTicket>> tickets;
    bool signInRequired = false;
    try {
        auto request = supportTickets(*context.client, context.session, stop);
        tickets = co_await std::move(request);
    } catch (const PanelError& error) {
        signInRequired = error.kind() == PanelError::Kind::signInRequired;
    } catch (...) {
    }
    if (!self) co_return;
    if (self->isCurrent(context, refreshID, stop)) {
        if (tickets) {
            SupportTicketReadState::sort(*tickets);
            self->setState(LoadState::loaded(*tickets));
            self->publishUnread();
            co_await verifyReplies(self, std::move(*tickets), context, refreshID, stop);
            if (!self) co_return;
        } else if (signInRequired) {
            self->setState(LoadState{LoadState::Kind::expired, {}});
            self->setUnread({}, true);
        } else if (self->m_state.kind != LoadState::Kind::loaded) {
            self->setState(LoadState{LoadState::Kind::failed, {}});
        }
    }
    if (self->m_refreshID == refreshID) {
        self->m_refreshTask = {};
        self->m_refreshID.reset();
        self->setRefreshing(false);
    }
}

QCoro::Task<void> SupportTicketMonitor::verifyReplies(QPointer<SupportTicketMonitor> self,
                                                      QList<PanelSupportTicket> tickets, Context context,
                                                      quint64 refreshID, std::stop_token stop) {
    const QList<qint64> batch = self->m_evidence.verificationBatch(tickets, self->m_lastAttempt);
    if (batch.isEmpty()) co_return;
    // One time for the whole batch, later than any before it, so that the
    // batch moves behind the untried tickets of the next refresh.
    const qint64 nowMs = std::max(QDateTime::currentMSecsSinceEpoch(), self->m_lastAttemptMs + 1);
    self->m_lastAttemptMs = nowMs;
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(nowMs, Qt::UTC);
    for (const qint64 id : batch) self->m_lastAttempt.insert(id, now);

    // The fetches run on the pass's own stop source and report in the order
    // they finish.
    struct Pass {
        std::stop_source source;
        std::deque<std::optional<PanelSupportTicketDetail>> finished;
        platform::Notifier wake;
    };
    auto pass = std::make_shared<Pass>();
    std::stop_callback linked(stop, [pass] { pass->source.request_stop(); });
    for (const qint64 id : batch) {
        platform::TaskHandle::start([pass, client = context.client, session = context.session,
                                     id](std::stop_token) -> QCoro::Task<void> {
            std::optional<PanelSupportTicketDetail> detail;
            try {
                auto request = supportTicket(*client, id, session, pass->source.get_token());
                detail = co_await std::move(request);
            } catch (...) {
                // A failed fetch only leaves its attempt time.
            }
            pass->finished.push_back(std::move(detail));
            pass->wake.notify();
        });
    }
    bool changed = false;
    for (qsizetype remaining = batch.size(); remaining > 0;) {
        if (pass->finished.empty()) co_await pass->wake.wait();
        while (!pass->finished.empty()) {
            std::optional<PanelSupportTicketDetail> detail = std::move(pass->finished.front());
            pass->finished.pop_front();
            --remaining;
            if (!self || !self->isCurrent(context, refreshID, stop)) {
                pass->source.request_stop();
                co_return;
            }
            if (detail && self->m_evidence.record(*detail, false)) {
                changed = true;
                self->publishUnread();
            }
        }
    }
    if (changed && self && self->isCurrent(context, refreshID, stop)) self->persist(context);
}

}  // namespace tessiv
