#pragma once

#include "async/TaskHandle.h"
#include "desktop/UrlOpener.h"
#include "panel/PanelCheckout.h"
#include "panel/PanelClient.h"
#include "panel/PanelOrder.h"
#include "panel/PanelPlan.h"
#include "screens/store/Commerce.h"
#include "screens/store/OrderPaymentMonitor.h"
#include "service/AccountSession.h"

#include <QList>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <stop_token>
#include <variant>

namespace tessiv {

// What the checkout sheet acts on: a plan and billing period not yet ordered
// (the amount is what the user was shown, never sent), or an existing order.
struct StorePlanPurchase {
    PanelPlan plan;
    PanelPeriod period = PanelPeriod::month;
    qint64 amount = 0;
    bool isDemo = false;
};
using StorePurchase = std::variant<StorePlanPurchase, PanelOrder>;

// The checkout sheet without its layout: it creates the order once no unpaid
// or activating order is in the way, reads it back, offers the payment
// methods with their fees, asks the panel for the payment target, hands the
// order to the window's payment monitor and opens the payment page. One
// action runs at a time; while it runs the sheet shows its busy text and
// cannot be dismissed. Closing the sheet cancels the action, and no reply
// that arrives later changes anything. Main thread only.
class CheckoutModel final : public QObject {
    Q_OBJECT

public:
    struct Inputs {
        StorePurchase purchase;
        std::optional<PanelClient> client;
        std::optional<AccountSession> session;
        OrderPaymentMonitor* paymentMonitor = nullptr;  // the window's; outlives the sheet
        std::function<void()> openOrders;               // offered in the blocked state when set
        std::optional<OrderCreationBlock> orderBlock;   // the store's own verdict
        QLocale locale;
        platform::UrlOpener* urlOpener = nullptr;       // outlives the sheet
    };

    explicit CheckoutModel(Inputs inputs, QObject* parent = nullptr);
    ~CheckoutModel() override;

    // State.
    const StorePurchase& purchase() const { return m_inputs.purchase; }
    std::optional<OrderCreationBlock> orderBlock() const { return m_orderBlock; }
    const QList<PanelPaymentMethod>& methods() const { return m_methods; }
    const std::optional<QString>& orderNumber() const { return m_orderNumber; }
    const std::optional<PanelOrder>& order() const { return m_order; }
    std::optional<qint64> selectedMethod() const { return m_selectedMethod; }
    void setSelectedMethod(std::optional<qint64> id);
    const std::optional<QString>& busyMessage() const { return m_busyMessage; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    bool confirmCancel() const { return m_confirmCancel; }
    void setConfirmCancel(bool shown);
    bool isActionRunning() const { return static_cast<bool>(m_actionTask); }
    bool isClosed() const { return m_closed; }
    const QLocale& locale() const { return m_inputs.locale; }
    // Whether the blocked state offers the way to the orders page, and that way.
    bool hasOpenOrders() const { return static_cast<bool>(m_inputs.openOrders); }
    void openOrders() const {
        if (m_inputs.openOrders) m_inputs.openOrders();
    }

    // Derived values, read afresh each time.
    std::optional<PanelPaymentMethod> method() const;
    std::optional<OrderPaymentMonitor::Check> monitorCheck() const;
    std::optional<PanelOrderStatus> status() const;
    std::optional<PanelCheckout> payment() const;
    bool canCancel() const;

    // The fee in fen the method adds to `subtotal` fen: subtotal × percent
    // ÷ 100 + fixed fee in decimal arithmetic, rounded half away from zero;
    // a negative fee is 0 and a fee beyond the 64-bit range stops at its top.
    static qint64 paymentFee(const PanelPaymentMethod& method, qint64 subtotal);
    // amountDue + fee, stopping at the largest 64-bit amount.
    static qint64 total(qint64 amountDue, qint64 fee);

    // Starts `operation` as the one action task; dropped while one runs.
    using Operation = std::function<QCoro::Task<void>(std::stop_token)>;
    void perform(Operation operation);

    // The actions. Each reports failure only through errorMessage().
    QCoro::Task<void> createOrder(std::stop_token stop);
    QCoro::Task<bool> checkExistingOrders(PanelClient client, AccountSession session, std::stop_token stop);
    QCoro::Task<void> loadDetails(std::stop_token stop);
    QCoro::Task<void> checkout(PanelOrder order, std::optional<PanelPaymentMethod> method, std::stop_token stop);
    void openPaymentPage(const QUrl& url);
    QCoro::Task<void> cancelOrder(std::stop_token stop);

    // The controls of the sheet, each through perform where the sheet does so.
    void createOrderAction();
    void loadDetailsAction();
    void checkoutAction();  // with the selected method, or none when nothing is due
    void cancelOrderAction();
    void checkAgain();

    // The sheet was shown: starts the appear task.
    void appear();
    // The sheet went away: cancels the running action and the appear task.
    void close();

Q_SIGNALS:
    void changed();
    // The sheet should close itself (a completed payment, a cancelled order).
    void dismissRequested();

private:
    bool beginAction(const QString& busyKey, const std::stop_token& stop);
    void endAction(const std::exception_ptr& failure, const std::stop_token& stop);
    void setError(std::optional<QString> message);
    void publish();
    void monitorChanged();
    QCoro::Task<void> appearTask(std::stop_token stop);
    static QCoro::Task<void> runGuarded(QPointer<CheckoutModel> model, Operation body, bool isAction,
                                        std::stop_token stop);

    Inputs m_inputs;
    QPointer<OrderPaymentMonitor> m_monitor;
    std::optional<OrderCreationBlock> m_orderBlock;
    QList<PanelPaymentMethod> m_methods;
    std::optional<QString> m_orderNumber;
    std::optional<PanelOrder> m_order;
    std::optional<qint64> m_selectedMethod;
    std::optional<QString> m_busyMessage;
    std::optional<QString> m_errorMessage;
    bool m_confirmCancel = false;
    platform::TaskHandle m_actionTask;
    platform::TaskHandle m_appearTask;
    std::optional<PanelOrderStatus> m_shownStatus;
    // The monitor's check of this order when the model last published.
    std::optional<OrderPaymentMonitor::Check> m_seenCheck;
    bool m_closed = false;
};

// The user text of a failure of a panel call, in the locale.
QString checkoutErrorText(const std::exception_ptr& failure, const QLocale& locale);

}  // namespace tessiv
