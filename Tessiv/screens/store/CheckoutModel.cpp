/*
 * Takes one order from creation or reload through to payment or cancellation and tells its
 * listeners by signal. User actions go through perform(), which admits one at a time; the task
 * started on first appearance runs beside it, and the busy message keeps their bracketed
 * operations from overlapping. Operations that show a busy text copy their inputs, sit between
 * beginAction() and endAction(), and check for cancellation or a destroyed model after a network
 * reply. The payment monitor's news of the order takes precedence over the loaded order. State
 * changes are announced through publish(), and close() ends the whole flow.
 */
#include "screens/store/CheckoutModel.h"

#include "panel/PanelDecimal.h"
#include "panel/PanelFailureText.h"
#include "panel/PanelStoreOperations.h"
#include "service/EncryptedGatewayError.h"
#include "service/PanelError.h"
#include "ui/Cancellation.h"
#include "ui/Localization.h"

#include <limits>

namespace tessiv {

namespace {

// Ceiling at which fees and totals stop instead of wrapping round.
constexpr qint64 kMaxAmount = std::numeric_limits<qint64>::max();

// After a reply: stop before changing anything when the task was cancelled
// or the sheet is gone.
void throwIfGone(const QPointer<CheckoutModel>& model, const std::stop_token& stop) {
    throwIfCancelled(stop);
    // A suspended coroutine can outlive the model, leaving its this pointer dangling; the QPointer
    // turns null when the model is destroyed, so it is tested before members are touched.
    if (!model) throw Cancelled();
}

// The failure must not be null, since rethrowing a null exception_ptr is undefined. Exceptions
// other than PanelError count as false.
bool isSignInRequired(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const PanelError& error) {
        return error.kind() == PanelError::Kind::signInRequired;
    } catch (...) {
    }
    return false;
}

}  // namespace

QString checkoutErrorText(const std::exception_ptr& failure, const QLocale& locale) {
    return panelFailureText(failure, locale);
}

// The monitor and the order block are read from m_inputs, not from the parameter, which has
// already been moved from by then.
CheckoutModel::CheckoutModel(Inputs inputs, QObject* parent)
    : QObject(parent), m_inputs(std::move(inputs)), m_monitor(m_inputs.paymentMonitor), m_orderBlock(m_inputs.orderBlock) {
    if (m_monitor) connect(m_monitor, &OrderPaymentMonitor::changed, this, &CheckoutModel::monitorChanged);
}

// Stops both tasks, so a coroutine that resumes later sees the stop request or the null QPointer
// and leaves the model alone.
CheckoutModel::~CheckoutModel() {
    m_actionTask.cancel();
    m_appearTask.cancel();
}

void CheckoutModel::setSelectedMethod(std::optional<qint64> id) {
    m_selectedMethod = id;
    publish();
}

void CheckoutModel::setConfirmCancel(bool shown) {
    m_confirmCancel = shown;
    publish();
}

// Empty when nothing is selected or when the selected id is not among the loaded methods, so a
// stale id never yields a method.
std::optional<PanelPaymentMethod> CheckoutModel::method() const {
    if (!m_selectedMethod) return std::nullopt;
    for (const PanelPaymentMethod& candidate : m_methods) {
        if (candidate.id == *m_selectedMethod) return candidate;
    }
    return std::nullopt;
}

// Basis of status(), payment() and canCancel(). Empty until the order number is known, and also
// without a session or a monitor.
std::optional<OrderPaymentMonitor::Check> CheckoutModel::monitorCheck() const {
    if (!m_orderNumber || !m_inputs.session || !m_monitor) return std::nullopt;
    return m_monitor->check(*m_orderNumber, *m_inputs.session);
}

std::optional<PanelOrderStatus> CheckoutModel::status() const {
    // The monitor comes first because m_order changes only when loadDetails() runs and may lag
    // behind.
    if (const auto check = monitorCheck()) return check->status;
    if (m_order) return m_order->status;
    return std::nullopt;
}

std::optional<PanelCheckout> CheckoutModel::payment() const {
    if (const auto check = monitorCheck()) return check->payment;
    return std::nullopt;
}

// Needs a pending order. A target of kind paid rules cancelling out even while the status still
// reads pending, and so does an expired check; having no check at all does not.
bool CheckoutModel::canCancel() const {
    const auto check = monitorCheck();
    const auto target = payment();
    return status() == PanelOrderStatus::pending() && !(target && target->kind == PanelCheckout::Kind::paid) &&
           !(check && check->phase == OrderPaymentMonitor::Check::Phase::expired);
}

// The percentage is in whole percent and the result is never negative. For example, a subtotal of
// 1000 at 2.5 percent with a fixed fee of 30 gives 2500, then 25, then 55.
qint64 CheckoutModel::paymentFee(const PanelPaymentMethod& method, qint64 subtotal) {
    // The multiplication comes before the division, so no digit is lost to
    // an early rounding.
    const auto product = PanelDecimal::multiplyRounded(PanelDecimal::fromInteger(subtotal), method.percentageFee);
    // With no product to inspect, the sign is worked out from the factors: differing signs mean a
    // hugely negative fee, which becomes 0, and equal signs mean a hugely positive one, which
    // becomes the ceiling.
    if (!product) {
        // Beyond the decimal range: far beyond any 64-bit amount either way.
        const bool negative = (subtotal < 0) != method.percentageFee.isNegative();
        return negative ? 0 : kMaxAmount;
    }
    // Multiplying by 0.01 stands in for dividing by 100.
    const auto hundredth = *PanelDecimal::parse("0.01");
    const auto share = PanelDecimal::multiplyRounded(*product, hundredth);
    const auto sum = share ? PanelDecimal::add(*share, PanelDecimal::fromInteger(method.fixedFee)) : std::nullopt;
    if (!sum) return product->isNegative() ? 0 : kMaxAmount;
    const PanelDecimal fee = sum->roundedToWhole();
    if (fee.isNegative()) return 0;
    // A fee beyond the 64-bit range stops at its top, so the total saturates
    // instead of hiding an absurd fee.
    return fee.toInt64().value_or(kMaxAmount);
}

qint64 CheckoutModel::total(qint64 amountDue, qint64 fee) {
    qint64 result = 0;
    // The builtin reports overflow without the undefined behaviour of a signed addition. The sign
    // of the fee tells which end was passed: an amount 10 below the maximum plus a fee of 25 gives
    // the maximum.
    if (__builtin_add_overflow(amountDue, fee, &result)) return fee > 0 ? kMaxAmount : std::numeric_limits<qint64>::min();
    return result;
}

void CheckoutModel::monitorChanged() {
    // The monitor speaks for every order it follows; only news of this one counts.
    if (monitorCheck() == m_seenCheck) return;
    publish();
}

// Call after changing visible state. It records the monitor check so that monitorChanged() can
// skip repeats, then emits changed(), and asks for dismissal when the status has just turned to
// completed.
void CheckoutModel::publish() {
    m_seenCheck = monitorCheck();
    const auto current = status();
    const bool completedNow =
        current != m_shownStatus && current && current->kind() == PanelOrderStatus::Case::completed;
    // Stored before the signals go out, so a publish() called from a changed() listener does not
    // see the same completion as new and ask for dismissal twice.
    m_shownStatus = current;
    Q_EMIT changed();
    if (completedNow && !m_closed) Q_EMIT dismissRequested();
}

// Does not publish; listeners learn of the message at the next publish().
void CheckoutModel::setError(std::optional<QString> message) {
    m_errorMessage = std::move(message);
}

// Static, with the model as a QPointer and the body taken by value: the coroutine frame then owns
// the callable and its captures while the operation is suspended, and needs no live model to
// finish.
QCoro::Task<void> CheckoutModel::runGuarded(QPointer<CheckoutModel> model, Operation body, bool isAction,
                                            std::stop_token stop) {
    // A task may be stopped, or the sheet gone, before its body first runs.
    if (!model || stop.stop_requested()) co_return;
    co_await body(stop);
    // Clearing the handle lets perform() accept the next action, and it happens before publish()
    // so listeners already find the model free. The appear task keeps its handle, which makes
    // appear() a one-time call.
    if (isAction && model && !stop.stop_requested()) {
        model->m_actionTask = {};
        model->publish();
    }
}

// An action requested while another runs, or after close(), is dropped, not queued.
void CheckoutModel::perform(Operation operation) {
    if (m_actionTask || m_closed) return;
    m_actionTask = platform::TaskHandle::start(
        [self = QPointer<CheckoutModel>(this), operation = std::move(operation)](std::stop_token stop) {
            return runGuarded(self, operation, true, std::move(stop));
        });
    publish();
}

// On true the caller owns the busy state and must release it with endAction(). On false nothing
// has changed and the operation must not go on.
bool CheckoutModel::beginAction(const QString& busyKey, const std::stop_token& stop) {
    const QString busy = L(busyKey, m_inputs.locale);
    // The busy message doubles as a lock: loadDetails() can also run from the appear task, which
    // perform() does not guard against.
    if (m_busyMessage || stop.stop_requested() || m_closed) return false;
    m_busyMessage = busy;
    m_errorMessage.reset();
    publish();
    return true;
}

// A null failure means success. A message set during the operation, such as the one for missing
// payment methods, is kept in that case. Cancellation is not reported as an error.
void CheckoutModel::endAction(const std::exception_ptr& failure, const std::stop_token& stop) {
    if (failure && !stop.stop_requested()) {
        bool cancelled = false;
        try {
            std::rethrow_exception(failure);
        } catch (const Cancelled&) {
            cancelled = true;
        } catch (...) {
        }
        if (!cancelled) m_errorMessage = checkoutErrorText(failure, m_inputs.locale);
    }
    m_busyMessage.reset();
    publish();
}

// Returns true when the account's orders block a new one, and leaves the block in m_orderBlock.
// Sign-in failures are thrown on to the caller.
QCoro::Task<bool> CheckoutModel::checkExistingOrders(PanelClient client, AccountSession session, std::stop_token stop) {
    QPointer<CheckoutModel> self(this);
    QList<PanelOrder> orders;
    std::exception_ptr failure;
    try {
        orders = co_await orderHistory(client, session, stop);
    } catch (...) {
        failure = std::current_exception();
    }
    // Handled outside the catch block, as the failures further down are, because C++ forbids
    // co_await inside a handler and later steps may have to wait.
    if (failure) {
        if (isSignInRequired(failure)) throw PanelError::signInRequired();
        // A history that cannot be read does not block creation.
        throwIfGone(self, stop);
        co_return false;
    }
    throwIfGone(self, stop);
    m_orderBlock = orderCreationBlock(orders);
    publish();
    co_return m_orderBlock.has_value();
}

QCoro::Task<void> CheckoutModel::createOrder(std::stop_token stop) {
    const auto* plan = std::get_if<StorePlanPurchase>(&m_inputs.purchase);
    // An order number already present means creation succeeded, so a repeated call cannot create a
    // second order.
    if (m_orderBlock || m_orderNumber || !m_inputs.client || !m_inputs.session || !plan) co_return;
    // Copies live in the coroutine frame and stay valid across the waits even if the model and its
    // m_inputs are destroyed.
    const PanelClient client = *m_inputs.client;
    const AccountSession session = *m_inputs.session;
    const StorePlanPurchase purchase = *plan;
    QPointer<CheckoutModel> self(this);

    if (beginAction(QStringLiteral("正在创建订单…"), stop)) {
        std::exception_ptr failure;
        try {
            if (!co_await checkExistingOrders(client, session, stop)) {
                std::exception_ptr createFailure;
                try {
                    // The namespace is spelled out because the member function of the same name
                    // hides the free one.
                    const QString created = co_await tessiv::createOrder(client, purchase.plan, purchase.period, session, stop);
                    throwIfGone(self, stop);
                    m_orderNumber = created;
                } catch (...) {
                    createFailure = std::current_exception();
                }
                if (createFailure) {
                    // A sign-in failure goes straight to the outer handler, without a second
                    // history request.
                    if (isSignInRequired(createFailure)) std::rethrow_exception(createFailure);
                    throwIfGone(self, stop);
                    // The order may exist although the reply was lost: a block
                    // found now is shown instead of the create error.
                    bool blocked = false;
                    try {
                        blocked = co_await checkExistingOrders(client, session, stop);
                    } catch (...) {
                    }
                    // When a block was found, failure stays null, so endAction() shows no error.
                    // With no order number set either, loadDetails() is not reached.
                    if (!blocked) std::rethrow_exception(createFailure);
                }
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) co_return;
        endAction(failure, stop);
    }
    // Runs after endAction(), since loadDetails() calls beginAction() itself and would be refused
    // while the busy message is still set.
    if (self && m_orderNumber && !stop.stop_requested()) co_await loadDetails(stop);
}

QCoro::Task<void> CheckoutModel::loadDetails(std::stop_token stop) {
    if (!m_inputs.client || !m_inputs.session || !m_orderNumber) co_return;
    const PanelClient client = *m_inputs.client;
    const AccountSession session = *m_inputs.session;
    const QString number = *m_orderNumber;
    QPointer<CheckoutModel> self(this);
    if (!beginAction(QStringLiteral("正在读取订单…"), stop)) co_return;

    std::exception_ptr failure;
    try {
        const PanelOrder loaded = co_await orderDetails(client, number, session, stop);
        throwIfGone(self, stop);
        m_order = loaded;
        if (m_monitor) {
            // Recorded before publish(), because status() prefers the monitor's view and listeners
            // should see the status just loaded.
            m_monitor->recordResult(loaded.status, number, session);
            // An order being activated is followed until it is done.
            if (loaded.status == PanelOrderStatus::processing()) {
                m_monitor->start(number, client, session, PanelOrderStatus::processing(), std::nullopt);
            }
        }
        publish();
        // Methods are fetched when there is something to pay and none are loaded yet. With an
        // amount due of 0 the request is skipped, and checkoutAction() then goes ahead without a
        // method. The first method offered becomes the selection.
        if (status() == PanelOrderStatus::pending() && loaded.amountDue >= 1 && m_methods.isEmpty() && !payment()) {
            const QList<PanelPaymentMethod> offered = co_await paymentMethods(client, session, stop);
            throwIfGone(self, stop);
            m_methods = offered;
            m_selectedMethod = offered.isEmpty() ? std::nullopt : std::optional<qint64>(offered.first().id);
            if (offered.isEmpty()) m_errorMessage = L(QStringLiteral("暂无可用的支付方式。"), m_inputs.locale);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    endAction(failure, stop);
}

// Does nothing if a payment target already exists, the order is no longer pending or its check has
// expired.
QCoro::Task<void> CheckoutModel::checkout(PanelOrder order, std::optional<PanelPaymentMethod> method,
                                          std::stop_token stop) {
    const auto check = monitorCheck();
    if (!m_inputs.client || !m_inputs.session || status() != PanelOrderStatus::pending() || payment() ||
        (check && check->phase == OrderPaymentMonitor::Check::Phase::expired)) {
        co_return;
    }
    const PanelClient client = *m_inputs.client;
    const AccountSession session = *m_inputs.session;
    QPointer<CheckoutModel> self(this);
    if (!beginAction(QStringLiteral("正在准备支付…"), stop)) co_return;

    std::exception_ptr failure;
    try {
        std::optional<PanelCheckout> target;
        std::exception_ptr checkoutFailure;
        try {
            target = co_await tessiv::checkout(client, order.orderNumber, method, session, stop);
        } catch (const PanelError& error) {
            // Other errors go on to the outer handler and end up as the error message.
            if (error.kind() != PanelError::Kind::unsupportedCheckout) throw;
            // No target the client can use: the user pays on the website.
            target = PanelCheckout::panelWebsite(client.websiteURL());
        }
        throwIfGone(self, stop);
        // Must come before the comparison below, which reads the target back through payment().
        // Without a monitor payment() is empty and cannot match a set target, so no page opens.
        if (m_monitor) m_monitor->start(order.orderNumber, client, session, PanelOrderStatus::pending(), target);
        // Opened only when the monitor took the order on; paid needs no page.
        if (payment() == target && target->kind != PanelCheckout::Kind::paid &&
            status() == PanelOrderStatus::pending()) {
            openPaymentPage(target->url);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    endAction(failure, stop);
}

// A refused scheme, a missing opener and a failed launch all lead to the same message. For
// instance, a file: address is never passed to the opener.
void CheckoutModel::openPaymentPage(const QUrl& url) {
    if (status() != PanelOrderStatus::pending()) return;
    m_errorMessage.reset();
    const QString scheme = url.scheme().toLower();
    // Only web addresses go to the browser; anything else could start
    // another program.
    const bool web = url.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
    const bool accepted = web && m_inputs.urlOpener && m_inputs.urlOpener->open(url);
    // The status is read again because the order may have left pending while the page was being
    // opened, and then the message would be pointless.
    if (!accepted && status() == PanelOrderStatus::pending()) {
        m_errorMessage = L(QStringLiteral("无法打开支付页面，请重试。"), m_inputs.locale);
    }
    publish();
}

QCoro::Task<void> CheckoutModel::cancelOrder(std::stop_token stop) {
    if (!m_inputs.client || !m_inputs.session || !m_order || !canCancel()) co_return;
    const PanelClient client = *m_inputs.client;
    const AccountSession session = *m_inputs.session;
    const QString number = m_order->orderNumber;
    QPointer<CheckoutModel> self(this);
    if (!beginAction(QStringLiteral("正在取消订单…"), stop)) co_return;

    std::exception_ptr failure;
    try {
        co_await tessiv::cancelOrder(client, number, session, stop);
        throwIfGone(self, stop);
        // Makes status() report cancelled at once, without loading the order again.
        if (m_monitor) m_monitor->recordResult(PanelOrderStatus::cancelled(), number, session);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    endAction(failure, stop);
    // Sent after endAction(), so listeners find the model no longer busy. publish() asks for
    // dismissal on completed orders, not on cancelled ones, so it is done here.
    if (!failure && !stop.stop_requested()) Q_EMIT dismissRequested();
}

void CheckoutModel::createOrderAction() {
    perform([this](std::stop_token stop) { return createOrder(std::move(stop)); });
}

void CheckoutModel::loadDetailsAction() {
    perform([this](std::stop_token stop) { return loadDetails(std::move(stop)); });
}

// Below 1 there is nothing to charge and no method is passed; from 1 upwards a selected method is
// required. Order and method are copied now, so a later change of selection does not affect the
// running checkout.
void CheckoutModel::checkoutAction() {
    if (!m_order) return;
    const PanelOrder current = *m_order;
    const std::optional<PanelPaymentMethod> chosen = current.amountDue < 1 ? std::nullopt : method();
    if (current.amountDue >= 1 && !chosen) return;
    perform([this, current, chosen](std::stop_token stop) { return checkout(current, chosen, std::move(stop)); });
}

void CheckoutModel::cancelOrderAction() {
    perform([this](std::stop_token stop) { return cancelOrder(std::move(stop)); });
}

// Restarts the monitor from the current status without a payment target. It bypasses perform(), so
// a running action does not hold it back.
void CheckoutModel::checkAgain() {
    const auto current = status();
    if (!m_monitor || !m_inputs.client || !m_inputs.session || !m_orderNumber || !current) return;
    m_monitor->start(*m_orderNumber, *m_inputs.client, *m_inputs.session, *current, std::nullopt);
}

void CheckoutModel::appear() {
    if (m_appearTask || m_closed) return;
    m_appearTask = platform::TaskHandle::start([self = QPointer<CheckoutModel>(this)](std::stop_token stop) {
        // The inner lambda may dereference the model because runGuarded() tests it immediately
        // before calling the body.
        return runGuarded(
            self, [model = self](std::stop_token token) { return model->appearTask(std::move(token)); }, false,
            std::move(stop));
    });
}

// An existing order is loaded straight away. For a new purchase, the history is read again if the
// model was given a block.
QCoro::Task<void> CheckoutModel::appearTask(std::stop_token stop) {
    QPointer<CheckoutModel> self(this);
    if (const auto* existing = std::get_if<PanelOrder>(&m_inputs.purchase)) {
        // Set first, since loadDetails() returns at once without an order number.
        m_orderNumber = existing->orderNumber;
        publish();
        co_await loadDetails(stop);
        co_return;
    }
    // Without a block there is nothing to clear, and createOrder() reads the history itself before
    // creating.
    if (!m_orderBlock || !m_inputs.client || !m_inputs.session) co_return;
    const PanelClient client = *m_inputs.client;
    const AccountSession session = *m_inputs.session;
    try {
        const QList<PanelOrder> orders = co_await orderHistory(client, session, stop);
        if (!self || stop.stop_requested()) co_return;
        // Clears the store's block once the blocking order is gone.
        m_orderBlock = orderCreationBlock(orders);
        publish();
    } catch (...) {
    }
}

// Final and safe to repeat. Afterwards perform(), appear() and beginAction() refuse new work, and
// publish() no longer asks for dismissal.
void CheckoutModel::close() {
    if (m_closed) return;
    m_closed = true;
    m_actionTask.cancel();
    m_appearTask.cancel();
}

}  // namespace tessiv
