#pragma once

#include "panel/PanelCheckout.h"
#include "panel/PanelOrder.h"
#include "panel/PanelPlan.h"
#include "screens/store/Commerce.h"
#include "screens/store/OrderPaymentMonitor.h"

#include <QLocale>
#include <QString>

#include <optional>

namespace tessiv {

class CheckoutModel;

// What the checkout sheet draws follows from these facts of its model and of
// the monitor's check of its order; the sheet reads them afresh on every
// change.
struct CheckoutFacts {
    bool isPlan = true;
    bool isDemo = false;
    bool hasOrderNumber = false;
    std::optional<PanelOrder> order;
    std::optional<OrderCreationBlock> orderBlock;
    bool hasOpenOrders = false;
    bool hasMethods = false;
    bool hasMethod = false;
    bool isBusy = false;
    bool hasError = false;
    std::optional<PanelOrderStatus> status;
    std::optional<PanelCheckout> payment;
    std::optional<OrderPaymentMonitor::Check::Phase> phase;
    bool canCancel = false;

    static CheckoutFacts of(const CheckoutModel& model);

    bool isDemoPlan() const { return isPlan && isDemo; }
    bool isExpired() const { return phase == OrderPaymentMonitor::Check::Phase::expired; }
};

// The sheet's one primary footer button.
enum class CheckoutPrimary {
    none,
    createOrder,
    viewOrders,
    reloadOrder,
    reopenPaymentPage,
    reopenWebsite,
    completeOrder,
    continueToPayment,
    loadMethods,
    refreshStatus,
};

// What the status panel shows.
enum class CheckoutStatusPanel {
    none,
    checking,
    notConfirmed,
    expired,
    unknown,
    processing,
    cancelled,
    completed,
    discounted,
};

namespace checkoutPresentation {

constexpr int kWidth = 480;

QString sheetTitle(const CheckoutFacts& facts, const QLocale& locale);
int sheetHeight(const CheckoutFacts& facts);
// Whether the footer is drawn (never for a sample plan).
bool showsFooter(const CheckoutFacts& facts);
CheckoutPrimary primaryAction(const CheckoutFacts& facts);
// Primary (filled) or secondary look of the primary button.
bool isFilled(CheckoutPrimary action);
QString primaryTitle(CheckoutPrimary action, const QLocale& locale);
CheckoutStatusPanel statusPanel(const CheckoutFacts& facts);
// The status panel's text (the first checking line for checking); empty for none.
QString statusText(CheckoutStatusPanel panel, const CheckoutFacts& facts, const QLocale& locale);
// Whether the payment section (instructions or the options card) shows.
bool showsPaymentSection(const CheckoutFacts& facts);

// "支付手续费 ¥0.6 · 合计 ¥20.59"; empty when the fee is below 1 fen.
QString feeLine(const PanelPaymentMethod& method, qint64 amountDue, const QLocale& locale);

}  // namespace checkoutPresentation
}  // namespace tessiv
