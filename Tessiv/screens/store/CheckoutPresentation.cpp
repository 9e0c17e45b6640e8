/*
 * Reduces the checkout model to a plain set of facts and works out from them what the sheet draws:
 * its title and height, the footer with its primary button, the status panel and the payment
 * section. CheckoutFacts::of is the one place that reads a model instance; the functions after it
 * work from the facts or from an enum value and keep no state. A button is chosen by primaryAction
 * and then passed to isFilled and primaryTitle, and a panel chosen by statusPanel is passed to
 * statusText in the same way. Where several facts hold at once, the order of the tests decides.
 */
#include "screens/store/CheckoutPresentation.h"

#include "screens/store/CheckoutModel.h"
#include "ui/Localization.h"

namespace tessiv {

// Copies everything out of the model, so the facts do not follow later changes and must be taken
// again after each one. For an existing order the variant holds no StorePlanPurchase, so isPlan
// and isDemo both end up false.
CheckoutFacts CheckoutFacts::of(const CheckoutModel& model) {
    CheckoutFacts facts;
    const auto* plan = std::get_if<StorePlanPurchase>(&model.purchase());
    facts.isPlan = plan != nullptr;
    facts.isDemo = plan && plan->isDemo;
    facts.hasOrderNumber = model.orderNumber().has_value();
    facts.order = model.order();
    facts.orderBlock = model.orderBlock();
    facts.hasOpenOrders = model.hasOpenOrders();
    facts.hasMethods = !model.methods().isEmpty();
    facts.hasMethod = model.method().has_value();
    facts.isBusy = model.busyMessage().has_value();
    facts.hasError = model.errorMessage().has_value();
    facts.status = model.status();
    facts.payment = model.payment();
    // Without a check from the monitor the phase stays empty, and the status panel then follows
    // the order status alone.
    if (const auto check = model.monitorCheck()) facts.phase = check->phase;
    facts.canCancel = model.canCancel();
    return facts;
}

namespace checkoutPresentation {

namespace {

using Case = PanelOrderStatus::Case;
using Phase = OrderPaymentMonitor::Check::Phase;

}  // namespace

QString sheetTitle(const CheckoutFacts& facts, const QLocale& locale) {
    // Tested first because a sample plan without an order number would also meet the next
    // condition.
    if (facts.isDemoPlan()) return L(QStringLiteral("套餐预览"), locale);
    if (facts.isPlan && !facts.hasOrderNumber) return L(QStringLiteral("确认套餐"), locale);
    return L(QStringLiteral("订单详情"), locale);
}

int sheetHeight(const CheckoutFacts& facts) {
    if (facts.isDemoPlan()) return 310;
    // Tests for the order itself, not its number, so the height stays at 500 between creating the
    // order and reading it back. An error adds 50 only once this case is past: 395 becomes 445.
    if (facts.isPlan && !facts.order) return 500;
    return facts.hasError ? 445 : 395;
}

// The tests run from strongest to weakest: a sample plan, then an expired sign-in, then the order
// status, and only without a status the state of the purchase.
bool showsFooter(const CheckoutFacts& facts) {
    if (facts.isDemoPlan()) return false;
    if (facts.isExpired()) return false;
    if (facts.status) {
        switch (facts.status->kind()) {
        case Case::unknown:
            return true;
        case Case::pending:
            return facts.canCancel;
        default:
            return false;
        }
    }
    // No status means no order has been read. A plan still to be ordered needs its button at once,
    // while an order whose number is known gets the footer only after an error, so none appears
    // during a first load that has not failed.
    if (facts.isPlan && !facts.hasOrderNumber) return true;
    return facts.hasError;
}

// Without a status the choice is between creating an order, leaving for the orders page when
// creation is blocked, and reading a known order again. With a status, only a pending or unknown
// order has anything left to do.
CheckoutPrimary primaryAction(const CheckoutFacts& facts) {
    if (!facts.status) {
        if (facts.isPlan && !facts.hasOrderNumber) {
            if (!facts.orderBlock) return CheckoutPrimary::createOrder;
            return facts.hasOpenOrders ? CheckoutPrimary::viewOrders : CheckoutPrimary::none;
        }
        return CheckoutPrimary::reloadOrder;
    }
    switch (facts.status->kind()) {
    case Case::pending:
        // A payment target already obtained comes before the amount and the method, so the button
        // reopens that target instead of asking for another one.
        if (facts.payment) {
            switch (facts.payment->kind) {
            case PanelCheckout::Kind::redirect:
            case PanelCheckout::Kind::paymentLink:
                return CheckoutPrimary::reopenPaymentPage;
            case PanelCheckout::Kind::panelWebsite:
                return CheckoutPrimary::reopenWebsite;
            case PanelCheckout::Kind::paid:
                return CheckoutPrimary::none;
            }
        }
        if (!facts.order) return CheckoutPrimary::none;
        // Has to come before the method test, since an order with nothing due needs no method. An
        // amountDue of 0 gives completeOrder even when no method is selected, while 1999 with a
        // selected method gives continueToPayment.
        if (facts.order->amountDue < 1) return CheckoutPrimary::completeOrder;
        if (facts.hasMethod) return CheckoutPrimary::continueToPayment;
        // While an action runs the methods may still be on their way, so loading them is offered
        // only when the sheet is idle.
        return facts.isBusy ? CheckoutPrimary::none : CheckoutPrimary::loadMethods;
    case Case::unknown:
        return CheckoutPrimary::refreshStatus;
    default:
        return CheckoutPrimary::none;
    }
}

bool isFilled(CheckoutPrimary action) {
    return action == CheckoutPrimary::createOrder || action == CheckoutPrimary::viewOrders ||
           action == CheckoutPrimary::completeOrder || action == CheckoutPrimary::continueToPayment;
}

QString primaryTitle(CheckoutPrimary action, const QLocale& locale) {
    switch (action) {
    case CheckoutPrimary::none:
        return {};
    case CheckoutPrimary::createOrder:
        return L(QStringLiteral("创建订单"), locale);
    case CheckoutPrimary::viewOrders:
        return L(QStringLiteral("查看订单记录"), locale);
    case CheckoutPrimary::reloadOrder:
        return L(QStringLiteral("重新读取订单"), locale);
    case CheckoutPrimary::reopenPaymentPage:
        return L(QStringLiteral("重新打开支付页面"), locale);
    case CheckoutPrimary::reopenWebsite:
        return L(QStringLiteral("重新打开账户网站"), locale);
    case CheckoutPrimary::completeOrder:
        return L(QStringLiteral("完成订单"), locale);
    case CheckoutPrimary::continueToPayment:
        return L(QStringLiteral("继续支付"), locale);
    case CheckoutPrimary::loadMethods:
        return L(QStringLiteral("加载支付方式"), locale);
    case CheckoutPrimary::refreshStatus:
        return L(QStringLiteral("刷新状态"), locale);
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new enumerator is left out.
    return {};
}

// The monitor's phase outranks the order status: a pending order that is being checked shows
// checking, not the empty panel its status alone would give.
CheckoutStatusPanel statusPanel(const CheckoutFacts& facts) {
    if (!facts.order) return CheckoutStatusPanel::none;
    if (facts.phase) {
        switch (*facts.phase) {
        case Phase::checking:
            return CheckoutStatusPanel::checking;
        case Phase::paused:
            return CheckoutStatusPanel::notConfirmed;
        case Phase::expired:
            return CheckoutStatusPanel::expired;
        case Phase::finished:
            // Leaves only the inner switch, so a finished check falls through to the order status
            // below.
            break;
        }
    }
    if (!facts.status) return CheckoutStatusPanel::none;
    switch (facts.status->kind()) {
    case Case::pending:
        // A pending order has no panel here because showsPaymentSection covers that status.
        return CheckoutStatusPanel::none;
    case Case::unknown:
        return CheckoutStatusPanel::unknown;
    case Case::processing:
        return CheckoutStatusPanel::processing;
    case Case::cancelled:
        return CheckoutStatusPanel::cancelled;
    case Case::completed:
        return CheckoutStatusPanel::completed;
    case Case::discounted:
        return CheckoutStatusPanel::discounted;
    }
    return CheckoutStatusPanel::none;
}

QString statusText(CheckoutStatusPanel panel, const CheckoutFacts& facts, const QLocale& locale) {
    switch (panel) {
    case CheckoutStatusPanel::none:
        return {};
    case CheckoutStatusPanel::checking:
        // A processing order that is still being checked has already been paid, so the text speaks
        // of activation. An empty status compares unequal and gets the payment text.
        return facts.status == PanelOrderStatus::processing()
                   ? localized(QStringLiteral("支付已确认，正在开通套餐…"),
                               QStringLiteral("Payment confirmed. Activating your plan…"), locale)
                   : localized(QStringLiteral("正在自动查询支付结果…"), QStringLiteral("Checking payment automatically…"),
                               locale);
    case CheckoutStatusPanel::notConfirmed:
        return localized(QStringLiteral("暂未确认支付结果。"), QStringLiteral("Payment hasn't been confirmed yet."),
                         locale);
    case CheckoutStatusPanel::expired:
        return L(QStringLiteral("登录已过期，请重新登录。"), locale);
    case CheckoutStatusPanel::unknown:
        return L(QStringLiteral("暂时无法确认订单状态。"), locale);
    case CheckoutStatusPanel::processing:
        return L(QStringLiteral("订单处理中"), locale);
    case CheckoutStatusPanel::cancelled:
        return L(QStringLiteral("订单已取消"), locale);
    case CheckoutStatusPanel::completed:
        return L(QStringLiteral("支付已完成"), locale);
    case CheckoutStatusPanel::discounted:
        return L(QStringLiteral("订单已折抵"), locale);
    }
    return {};
}

bool showsPaymentSection(const CheckoutFacts& facts) {
    // An empty status compares unequal to pending, so the section stays hidden until a status is
    // known.
    return facts.order && facts.status == PanelOrderStatus::pending() && !facts.isExpired();
}

// With 1999 fen due, 3 percent and no fixed fee, the fee is 59.97, rounded to 60 fen, and the
// total is 2059 fen. Both amounts go through yuan, so they share one format.
QString feeLine(const PanelPaymentMethod& method, qint64 amountDue, const QLocale& locale) {
    const qint64 fee = CheckoutModel::paymentFee(method, amountDue);
    if (fee < 1) return {};
    const QString feeText = yuan(fee, locale);
    const QString totalText = yuan(CheckoutModel::total(amountDue, fee), locale);
    return localized(QStringLiteral("支付手续费 %1 · 合计 %2"), QStringLiteral("Fee %1 · Total %2"), locale)
        .arg(feeText, totalText);
}

}  // namespace checkoutPresentation
}  // namespace tessiv
