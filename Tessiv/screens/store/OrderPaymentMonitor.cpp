/*
 * Polls a panel for the status of orders being paid and keeps the latest check for each order
 * number of one session. An order enters through start, which stores its check and launches a poll
 * coroutine for it. The poll feeds what it learns back through recordResult, recordProcessing or
 * stop, and each of these emits changed when it alters a check. Checks and tasks share the order
 * number as key, and a check outlives its task, so the outcome stays readable. A session must be
 * set before start or recordResult has any effect.
 */
#include "screens/store/OrderPaymentMonitor.h"

#include "panel/PanelStoreOperations.h"
#include "service/PanelError.h"

#include <algorithm>
#include <exception>

namespace tessiv {

namespace {

using std::chrono::milliseconds;
using Phase = OrderPaymentMonitor::Check::Phase;

bool isFinal(PanelOrderStatus status) {
    const auto kind = status.kind();
    return kind == PanelOrderStatus::Case::cancelled || kind == PanelOrderStatus::Case::completed ||
           kind == PanelOrderStatus::Case::discounted;
}

// The wait after a failed status request, or nothing when polling must end
// because the panel wants a new sign-in.
std::optional<milliseconds> waitAfter(const std::exception_ptr& failure) {
    // Rethrowing is the way to get at the type held in an exception_ptr; the pointer must not be
    // null. Anything other than a PanelError falls through to the ordinary failure wait.
    try {
        std::rethrow_exception(failure);
    } catch (const PanelError& error) {
        switch (error.kind()) {
        case PanelError::Kind::signInRequired: return std::nullopt;
        case PanelError::Kind::rejected: return OrderPaymentMonitor::kRefusedWait;
        case PanelError::Kind::serverStatus:
            return error.status() == 429 ? OrderPaymentMonitor::kRefusedWait : OrderPaymentMonitor::kFailureWait;
        default: return OrderPaymentMonitor::kFailureWait;
        }
    } catch (...) {
    }
    return OrderPaymentMonitor::kFailureWait;
}

}  // namespace

OrderPaymentMonitor::OrderPaymentMonitor(QObject* parent)
    : OrderPaymentMonitor(platform::systemTimers(), platform::systemUptime(), parent) {}

OrderPaymentMonitor::OrderPaymentMonitor(platform::TimerFactory timers, platform::UptimeClock uptime, QObject* parent)
    : QObject(parent), m_timers(std::move(timers)), m_uptime(std::move(uptime)) {}

// A poll may still be waiting for a reply at this point. It holds the monitor through a QPointer,
// so it finds null on resuming and returns.
OrderPaymentMonitor::~OrderPaymentMonitor() {
    for (const auto& task : std::as_const(m_tasks)) task.cancel();
}

void OrderPaymentMonitor::setSession(const std::optional<AccountSession>& session) {
    if (session == m_session) return;
    // The new session is stored before the tasks are cancelled, so a poll that resumes from here
    // on no longer counts as current and leaves the emptied tables alone.
    m_session = session;
    for (const auto& task : std::as_const(m_tasks)) task.cancel();
    m_tasks.clear();
    const bool hadChecks = !m_checks.isEmpty();
    m_checks.clear();
    if (hadChecks) Q_EMIT changed();
}

std::optional<OrderPaymentMonitor::Check> OrderPaymentMonitor::check(const QString& order,
                                                                     const AccountSession& session) const {
    if (!m_session || *m_session != session) return std::nullopt;
    const auto found = m_checks.constFind(order);
    if (found == m_checks.constEnd()) return std::nullopt;
    return *found;
}

bool OrderPaymentMonitor::recordResult(PanelOrderStatus status, const QString& order, const AccountSession& session) {
    if (!m_session || *m_session != session) return false;
    if (!isFinal(status)) return false;
    const auto existing = m_checks.constFind(order);
    // The first final status stands: a repeat, even with a different final status, is accepted but
    // neither counted nor signalled again.
    if (existing != m_checks.constEnd() && existing->phase == Phase::finished) return true;
    // When poll itself is the caller, the task cancelled here is its own, which is why poll
    // returns as soon as this method gives true.
    if (const auto task = m_tasks.constFind(order); task != m_tasks.constEnd()) {
        const platform::TaskHandle handle = *task;
        m_tasks.erase(task);
        handle.cancel();
    }
    m_checks.insert(order, Check{status, Phase::finished, std::nullopt});
    // A discounted order is final but no payment.
    if (status.kind() == PanelOrderStatus::Case::completed) ++m_completionRevision;
    Q_EMIT changed();
    return true;
}

void OrderPaymentMonitor::recordProcessing(const QString& order) {
    const auto found = m_checks.find(order);
    // Each poll that sees processing comes through here, so an unchanged status returns early and
    // emits nothing.
    if (found == m_checks.end() || found->status == PanelOrderStatus::processing()) return;
    found->status = PanelOrderStatus::processing();
    found->payment.reset();
    Q_EMIT changed();
}

void OrderPaymentMonitor::stop(const QString& order, Phase phase) {
    m_tasks.remove(order);
    const auto found = m_checks.find(order);
    if (found == m_checks.end()) return;
    found->phase = phase;
    // A paid outcome survives a pause; a payment page address does not.
    if (phase == Phase::expired || (found->payment && found->payment->kind != PanelCheckout::Kind::paid)) {
        found->payment.reset();
    }
    Q_EMIT changed();
}

void OrderPaymentMonitor::start(const QString& order, const PanelClient& client, const AccountSession& session,
                                PanelOrderStatus status, std::optional<PanelCheckout> payment) {
    if (!m_session || *m_session != session) return;
    if (!session.panelURL || *session.panelURL != client.gateway().origin()) return;
    const auto existing = m_checks.constFind(order);
    const bool known = existing != m_checks.constEnd();
    // Finished and expired checks block a restart until the session changes. A paused one passes
    // and gets a new poll with a full deadline of its own.
    if (known && (existing->phase == Phase::finished || existing->phase == Phase::expired)) return;

    // An order has at most one poll; a second call only updates the check of the running one.
    if (m_tasks.contains(order)) {
        if (status == PanelOrderStatus::processing()) {
            recordProcessing(order);
            return;
        }
        if (!payment) return;
        const auto check = m_checks.find(order);
        // A payment already held is never replaced while polling runs.
        if (check != m_checks.end() && check->status == PanelOrderStatus::pending() && !check->payment) {
            check->payment = std::move(payment);
            Q_EMIT changed();
        }
        return;
    }

    Check next;
    // Processing is not taken back to pending when a paused watch restarts with an older status
    // from the caller.
    next.status = known && existing->status == PanelOrderStatus::processing() ? PanelOrderStatus::processing() : status;
    next.phase = Phase::checking;
    next.payment = payment ? std::move(payment) : (known ? existing->payment : std::nullopt);
    // The check goes in before the poll starts, because stop and recordProcessing do nothing for
    // an order without one.
    m_checks.insert(order, next);
    m_tasks.insert(order, platform::TaskHandle::start(
                              [monitor = QPointer<OrderPaymentMonitor>(this), client, order, session,
                               timers = m_timers, uptime = m_uptime](std::stop_token stop) {
                                  return poll(monitor, client, order, session, timers, uptime, std::move(stop));
                              }));
    Q_EMIT changed();
}

QCoro::Task<void> OrderPaymentMonitor::poll(QPointer<OrderPaymentMonitor> monitor, PanelClient client, QString order,
                                            AccountSession session, platform::TimerFactory timers,
                                            platform::UptimeClock uptime, std::stop_token stop) {
    // The reply of a stopped request still arrives: after every suspension
    // the monitor is reached only when it still exists, watches this session
    // and did not stop this poll.
    const auto current = [&] { return !stop.stop_requested() && monitor && monitor->m_session == session; };
    const milliseconds deadline = uptime() + kDeadline;
    milliseconds interval = kFirstInterval;
    while (!stop.stop_requested() && uptime() < deadline) {
        std::optional<PanelOrderStatus> status;
        std::exception_ptr failure;
        try {
            status = co_await orderStatus(client, order, session, stop);
        } catch (...) {
            failure = std::current_exception();
        }
        // Checked for replies and failures alike, before anything is recorded.
        if (!current()) co_return;

        milliseconds wait = interval;
        if (status) {
            if (monitor->recordResult(*status, order, session)) co_return;
            if (*status == PanelOrderStatus::processing()) monitor->recordProcessing(order);
        } else {
            const auto failureWait = waitAfter(failure);
            if (!failureWait) {
                monitor->stop(order, Phase::expired);
                co_return;
            }
            wait = *failureWait;
        }

        // The time is read after the reply is handled, so a final status that arrives past the
        // deadline still counts.
        const milliseconds now = uptime();
        if (now >= deadline) break;
        // The last wait is cut short at the deadline; nothing is sent after it.
        if (!co_await platform::sleepFor(std::min(wait, deadline - now), stop, timers)) co_return;
        if (stop.stop_requested()) break;
        // The next interval grows from the wait just used: 3 s gives 5 s, 7 s gives 9 s, and 9 s
        // gives the 10 s ceiling. After a 60 s refusal wait it also returns to 10 s, not to the
        // first interval.
        interval = wait >= milliseconds(8'000) ? milliseconds(10'000) : wait + milliseconds(2'000);
    }
    // Reached at the deadline or after a stop; only a poll that is still current may mark its
    // order paused.
    if (current()) monitor->stop(order, Phase::paused);
}

}  // namespace tessiv
