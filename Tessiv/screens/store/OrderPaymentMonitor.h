#pragma once

#include "async/Sleep.h"
#include "async/TaskHandle.h"
#include "async/Uptime.h"
#include "panel/PanelCheckout.h"
#include "panel/PanelClient.h"
#include "panel/PanelOrder.h"
#include "service/AccountSession.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <optional>
#include <stop_token>

namespace tessiv {

// The window-wide watcher of orders being paid. For every order handed to it
// it polls the panel's order status with a growing interval (3, 5, 7, 9, then
// every 10 seconds; 60 after a refusal or HTTP 429, 10 after other failures)
// for at most 15 minutes of uptime, keeps one check per order number, and
// counts completed payments. Polling is tied to no sheet: it ends on a final
// status, at the deadline, when the panel wants a new sign-in, or when the
// session changes. Main thread only; nothing is kept on disk.
class OrderPaymentMonitor final : public QObject {
    Q_OBJECT

public:
    struct Check {
        enum class Phase { checking, paused, expired, finished };

        PanelOrderStatus status = PanelOrderStatus::pending();
        Phase phase = Phase::checking;
        // The checkout outcome that reopens the payment page, or paid.
        std::optional<PanelCheckout> payment;

        friend bool operator==(const Check&, const Check&) = default;
    };

    static constexpr std::chrono::milliseconds kDeadline{900'000};
    static constexpr std::chrono::milliseconds kFirstInterval{3'000};
    static constexpr std::chrono::milliseconds kRefusedWait{60'000};
    static constexpr std::chrono::milliseconds kFailureWait{10'000};

    explicit OrderPaymentMonitor(QObject* parent = nullptr);
    // Waits on `timers`; the deadline reads `uptime`.
    OrderPaymentMonitor(platform::TimerFactory timers, platform::UptimeClock uptime, QObject* parent = nullptr);
    ~OrderPaymentMonitor() override;

    // Completed payments recorded since the monitor was made; only rises.
    qint64 completionRevision() const { return m_completionRevision; }

    // Switches the watched session. Another session (or none) cancels every
    // poll and forgets every check; the revision stays.
    void setSession(const std::optional<AccountSession>& session);
    // The order's check, for a caller with the monitor's own session only.
    std::optional<Check> check(const QString& order, const AccountSession& session) const;
    // Starts watching an order, or feeds a running watch with news: a
    // processing status, or the payment of a checkout just made.
    void start(const QString& order, const PanelClient& client, const AccountSession& session,
               PanelOrderStatus status, std::optional<PanelCheckout> payment);
    // A status the caller learned itself. True when it is final (cancelled,
    // completed, discounted) for the monitor's session; a completed order
    // counts once.
    bool recordResult(PanelOrderStatus status, const QString& order, const AccountSession& session);

    // How many orders are polled now.
    int pollingCount() const { return static_cast<int>(m_tasks.size()); }

Q_SIGNALS:
    // A check or the revision changed.
    void changed();

private:
    void recordProcessing(const QString& order);
    void stop(const QString& order, Check::Phase phase);
    static QCoro::Task<void> poll(QPointer<OrderPaymentMonitor> monitor, PanelClient client, QString order,
                                  AccountSession session, platform::TimerFactory timers,
                                  platform::UptimeClock uptime, std::stop_token stop);

    platform::TimerFactory m_timers;
    platform::UptimeClock m_uptime;
    qint64 m_completionRevision = 0;
    QHash<QString, Check> m_checks;
    std::optional<AccountSession> m_session;
    QHash<QString, platform::TaskHandle> m_tasks;
};

}  // namespace tessiv
