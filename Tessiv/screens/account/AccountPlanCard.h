#pragma once

#include "panel/PanelSubscription.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <optional>
#include <vector>

namespace tessiv {

// The signed-in account's plan as the window has loaded it.
struct AccountSubscriptionState {
    enum class Kind {
        available,    // loaded for the current session
        loading,      // the load for the current session has not delivered yet
        unavailable,  // no panel client, or the load failed (not for the sign-in)
        expired,      // the panel wants a new sign-in
    };

    Kind kind = Kind::loading;
    // Present exactly when available.
    std::optional<PanelSubscription> subscription;

    static AccountSubscriptionState available(PanelSubscription subscription) {
        return {Kind::available, std::move(subscription)};
    }
    static AccountSubscriptionState loading() { return {Kind::loading, std::nullopt}; }
    static AccountSubscriptionState unavailable() { return {Kind::unavailable, std::nullopt}; }
    static AccountSubscriptionState expired() { return {Kind::expired, std::nullopt}; }

    friend bool operator==(const AccountSubscriptionState&, const AccountSubscriptionState&) = default;
};

namespace account {

// One labelled figure of the plan card.
struct PlanMetric {
    QString title;
    QString value;

    friend bool operator==(const PlanMetric&, const PlanMetric&) = default;
};

// One row of an available plan, top to bottom.
struct PlanRow {
    enum class Kind { noPlan, planName, issue, divider, metrics };

    Kind kind = Kind::noPlan;
    QString text;                     // noPlan, planName, issue
    std::vector<PlanMetric> metrics;  // metrics: expiry, then allowance

    friend bool operator==(const PlanRow&, const PlanRow&) = default;
};

// Everything the plan card shows for one state at one moment.
struct PlanCard {
    enum class Body { spinner, message, rows };

    QString title;
    // The header button and the purchase it hands to the store.
    std::optional<QString> buttonTitle;
    std::optional<SubscriptionPurchaseAction> action;
    Body body = Body::spinner;
    // The spinner's label, or the message of an unavailable or expired plan.
    QString message;
    std::vector<PlanRow> rows;

    friend bool operator==(const PlanCard&, const PlanCard&) = default;
};

// The rows of an available plan at `now`. Dates are the days of `zone`.
std::vector<PlanRow> planRows(const PanelSubscription& subscription, const QDateTime& now,
                              const std::optional<QLocale>& locale, const QTimeZone& zone);

// The plan card for a state; without a store to open there is no button.
PlanCard planCard(const AccountSubscriptionState& state, bool canOpenPlans, const QDateTime& now,
                  const std::optional<QLocale>& locale = std::nullopt,
                  const QTimeZone& zone = QTimeZone::systemTimeZone());

}  // namespace account
}  // namespace tessiv
