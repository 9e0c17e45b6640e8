// Readers of the account records from a panel reply's data.
#include "panel/PanelNode.h"
#include "panel/PanelObjectReader.h"
#include "panel/PanelSubscription.h"
#include "panel/PanelTrafficQuota.h"
#include "panel/RegistrationPayload.h"
#include "service/PanelError.h"

namespace tessiv {

// The three counts stand or fall together: one that cannot be read throws, so no half-filled quota
// comes out. PanelSubscription relies on this to leave its own quota unset.
PanelTrafficQuota PanelTrafficQuota::fromJson(const JsonValue& value) {
    const PanelObjectReader reader(value);
    PanelTrafficQuota quota;
    quota.uploadedBytes = reader.requiredNonnegativeInteger("u");
    quota.downloadedBytes = reader.requiredNonnegativeInteger("d");
    quota.limitBytes = reader.requiredNonnegativeInteger("transfer_enable");
    return quota;
}

PanelNode PanelNode::fromJson(const JsonValue& value) {
    const PanelObjectReader reader(value);
    PanelNode node;
    node.type = reader.requiredText("type");
    // The number is prefixed with the type, so equal numbers of two types stay apart: type "a"
    // with id 7 gives "a-7", type "b" gives "b-7".
    node.id = node.type + QLatin1Char('-') + QString::number(reader.requiredInteger("id"));
    node.name = reader.requiredText("name");
    node.tags = reader.defaultedTextList("tags");
    node.isOnline = reader.flag("is_online", PanelFlagVariant::nonZeroMeansYes);
    return node;
}

PanelSubscription::Plan PanelSubscription::Plan::fromJson(const JsonValue& value) {
    const PanelObjectReader reader(value);
    Plan plan;
    plan.id = reader.integer("id");
    plan.name = reader.lenientText("name");
    plan.allowsRenewal = reader.flag("renew", PanelFlagVariant::strictZeroOne);
    plan.isListed = reader.flag("show", PanelFlagVariant::strictZeroOne);
    return plan;
}

PanelSubscription PanelSubscription::fromJson(const JsonValue& value) {
    const PanelObjectReader reader(value);
    // One of the two keys must be present, whatever its value; a reply with neither is refused as
    // a whole instead of giving an empty subscription.
    if (!reader.contains("plan_id") && !reader.contains("plan")) {
        throw PanelError::invalidResponse();
    }
    std::optional<Plan> plan;
    if (const JsonValue* member = reader.member("plan"); member && member->isObject()) plan = Plan::fromJson(*member);

    PanelSubscription subscription;
    // A value in "plan_id" settles the matter, even when it is unusable: with "plan_id" 0 and a
    // plan whose id is 5, planID stays unset, because the nested id is tried only when "plan_id"
    // has no value.
    if (reader.hasValue("plan_id")) {
        const qint64 id = reader.requiredInteger("plan_id");
        if (id >= 1) subscription.planID = id;
    } else if (plan && plan->id && *plan->id >= 1) {
        subscription.planID = plan->id;
    }
    if (plan && plan->name) {
        const QString name = plan->name->trimmed();
        if (!name.isEmpty()) subscription.planName = name;
    }
    subscription.expirationDate = reader.timestamp("expired_at");
    // The limit is read apart from the quota, which needs it too. A reply with "transfer_enable"
    // but no "u" thus still gives a limit, only without a quota.
    try {
        subscription.trafficLimitBytes = reader.requiredNonnegativeInteger("transfer_enable");
    } catch (const PanelDecodingError&) {
    }
    try {
        subscription.quota = PanelTrafficQuota::fromJson(value);
    } catch (const PanelDecodingError&) {
    }
    // Without a plan object both fields keep the defaults of PanelSubscription.
    if (plan) {
        subscription.allowsRenewal = plan->allowsRenewal;
        subscription.isListed = plan->isListed;
    }
    return subscription;
}

RegistrationPayload RegistrationPayload::fromJson(const JsonValue& value) {
    const PanelObjectReader reader(value);
    RegistrationPayload payload;
    // These dereferences need flag() to return a value for oneMeansYes; a variant that can come
    // back empty must not be used here.
    payload.value.requiresEmailCode = *reader.flag("is_email_verify", PanelFlagVariant::oneMeansYes);
    payload.value.requiresInviteCode = *reader.flag("is_invite_force", PanelFlagVariant::oneMeansYes);
    payload.value.requiresCaptcha = *reader.flag("is_recaptcha", PanelFlagVariant::oneMeansYes);
    payload.value.captchaSiteKey = reader.optionalText("recaptcha_site_key");
    return payload;
}

}  // namespace tessiv
