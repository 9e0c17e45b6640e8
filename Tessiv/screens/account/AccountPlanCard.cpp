/*
 * Turns a subscription state into plain data for the plan card, with no widgets involved. planCard
 * picks the body from the state and, for an available plan, takes the rows from planRows and the
 * button from the subscription's purchase action. The same `now` serves both, so the issue row and
 * the button are judged at one moment.
 */
#include "AccountPlanCard.h"

#include "ui/LocaleFormat.h"
#include "ui/Localization.h"

namespace tessiv::account {

std::vector<PlanRow> planRows(const PanelSubscription& subscription, const QDateTime& now,
                              const std::optional<QLocale>& locale, const QTimeZone& zone) {
    // A name or an ID alone is enough to count as a plan. This early return also guarantees that
    // planID holds a value wherever the name is missing below, which its dereference relies on.
    if (!subscription.planName && !subscription.planID)
        return {PlanRow{PlanRow::Kind::noPlan, localized(QStringLiteral("还没有套餐"), QStringLiteral("No plan yet"), locale), {}}};

    std::vector<PlanRow> rows;
    const QString name = subscription.planName
                             ? *subscription.planName
                             : localized(QStringLiteral("套餐 #"), QStringLiteral("Plan #"), locale) +
                                   QString::number(*subscription.planID);
    rows.push_back({PlanRow::Kind::planName, name, {}});
    if (const auto issue = subscription.issue(now)) rows.push_back({PlanRow::Kind::issue, title(*issue, locale), {}});

    std::vector<PlanMetric> metrics;
    if (subscription.expirationDate) {
        metrics.push_back({localized(QStringLiteral("到期日期"), QStringLiteral("Expires"), locale),
                           LocaleFormat::mediumDate(*subscription.expirationDate, locale, zone)});
    }
    // An absent, zero or negative limit gives no figure. Without an expiry date as well, metrics
    // stays empty and the divider is left out too, so the rows do not end in a bare line.
    if (subscription.trafficLimitBytes && *subscription.trafficLimitBytes > 0) {
        metrics.push_back({localized(QStringLiteral("套餐流量"), QStringLiteral("Plan allowance"), locale),
                           LocaleFormat::byteCount(*subscription.trafficLimitBytes, locale)});
    }
    if (!metrics.empty()) {
        rows.push_back({PlanRow::Kind::divider, {}, {}});
        rows.push_back({PlanRow::Kind::metrics, {}, std::move(metrics)});
    }
    return rows;
}

PlanCard planCard(const AccountSubscriptionState& state, bool canOpenPlans, const QDateTime& now,
                  const std::optional<QLocale>& locale, const QTimeZone& zone) {
    PlanCard card;
    card.title = localized(QStringLiteral("当前套餐"), QStringLiteral("Current plan"), locale);
    switch (state.kind) {
    case AccountSubscriptionState::Kind::loading:
        card.body = PlanCard::Body::spinner;
        card.message = localized(QStringLiteral("正在加载套餐…"), QStringLiteral("Loading plan…"), locale);
        break;
    case AccountSubscriptionState::Kind::expired:
        card.body = PlanCard::Body::message;
        card.message = L(QStringLiteral("登录已过期，请重新登录。"), locale);
        break;
    case AccountSubscriptionState::Kind::unavailable:
        card.body = PlanCard::Body::message;
        card.message = localized(QStringLiteral("暂时无法读取套餐信息。"),
                                 QStringLiteral("Plan details are temporarily unavailable."), locale);
        // Title and action are set together, so a button has a purchase to hand on. The loading
        // and expired cases leave both empty even when canOpenPlans is true.
        if (canOpenPlans) {
            card.buttonTitle = localized(QStringLiteral("购买套餐"), QStringLiteral("Buy a Plan"), locale);
            card.action = SubscriptionPurchaseAction::purchase();
        }
        break;
    case AccountSubscriptionState::Kind::available: {
        card.body = PlanCard::Body::rows;
        // An available state put together without a subscription falls back to a default one
        // instead of reading an empty optional.
        const PanelSubscription subscription = state.subscription.value_or(PanelSubscription{});
        card.rows = planRows(subscription, now, locale, zone);
        if (canOpenPlans) {
            const SubscriptionPurchaseAction action = subscription.purchaseAction(subscription.issue(now));
            card.buttonTitle = action.title(locale);
            card.action = action;
        }
        break;
    }
    }
    return card;
}

}  // namespace tessiv::account
