/*
 * Supplies the wording and one rule that the store screens share: money text, billing period
 * labels, and whether existing orders stand in the way of a new one together with the sentence
 * that explains it. The functions keep no state, and each text depends only on its arguments and
 * the given locale.
 */
#include "screens/store/Commerce.h"

#include "ui/LocaleFormat.h"
#include "ui/Localization.h"

#include <algorithm>

namespace tessiv {

// The currency is fixed to CNY; the locale changes only how the amount is written.
QString yuan(qint64 fen, const QLocale& locale) {
    return LocaleFormat::currencyFromHundredths(fen, QStringLiteral("CNY"), locale);
}

std::optional<OrderCreationBlock> orderCreationBlock(const QList<PanelOrder>& orders) {
    const auto any = [&orders](PanelOrderStatus status) {
        return std::any_of(orders.begin(), orders.end(), [&](const PanelOrder& order) { return order.status == status; });
    };
    // Two passes, so the position in the list does not matter: processing followed by pending
    // still gives pending. An empty list passes both tests and blocks nothing.
    if (any(PanelOrderStatus::pending())) return OrderCreationBlock::pending;
    if (any(PanelOrderStatus::processing())) return OrderCreationBlock::processing;
    return std::nullopt;
}

QString detail(OrderCreationBlock block, const QLocale& locale) {
    switch (block) {
    case OrderCreationBlock::pending:
        return localized(QStringLiteral("请先完成支付或取消待支付订单，再创建新订单。"),
                         QStringLiteral("Pay or cancel your unpaid order before creating a new one."), locale);
    case OrderCreationBlock::processing:
        return localized(QStringLiteral("有订单正在开通。请等待开通完成后再创建新订单。"),
                         QStringLiteral("An order is being activated. Wait for it to finish before creating a new one."),
                         locale);
    }
    return {};
}

QString title(PanelPeriod period, const QLocale& locale) {
    switch (period) {
    case PanelPeriod::month: return L(QStringLiteral("月付"), locale);
    case PanelPeriod::quarter: return L(QStringLiteral("季付"), locale);
    case PanelPeriod::halfYear: return L(QStringLiteral("半年付"), locale);
    case PanelPeriod::year: return L(QStringLiteral("年付"), locale);
    case PanelPeriod::twoYears: return L(QStringLiteral("两年付"), locale);
    case PanelPeriod::threeYears: return L(QStringLiteral("三年付"), locale);
    case PanelPeriod::oneTime: return L(QStringLiteral("一次性"), locale);
    case PanelPeriod::resetTraffic: return L(QStringLiteral("重置流量"), locale);
    }
    // Only a value outside the enumerators gets here, and its label is empty.
    return {};
}

}  // namespace tessiv
