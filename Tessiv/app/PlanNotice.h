#pragma once

#include "panel/SubscriptionPlanIssue.h"
#include "service/AccountSession.h"

#include <QtGlobal>

namespace tessiv {

// The key of the account's subscription load: a new session, a confirmed
// payment or a node refresh asks for the plan again.
struct AccountSubscriptionRequest {
    AccountSession session;
    qint64 paymentRevision = 0;
    qint64 nodesRevision = 0;

    friend bool operator==(const AccountSubscriptionRequest&, const AccountSubscriptionRequest&) = default;
};

// One plan problem as put in front of the user. The window remembers the
// last one shown and never shows an equal one again, so the sheet comes back
// only for another session, payment, issue or purchase.
struct PlanNotice {
    AccountSession session;
    qint64 paymentRevision = 0;
    SubscriptionPlanIssue issue = SubscriptionPlanIssue::noPlan;
    SubscriptionPurchaseAction action;

    friend bool operator==(const PlanNotice&, const PlanNotice&) = default;
};

}  // namespace tessiv
