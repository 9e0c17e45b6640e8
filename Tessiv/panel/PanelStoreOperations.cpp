/*
 * Maps each announcement, plan, order and checkout action onto one panel path and decodes the
 * reply into the caller's type. Functions that need nothing more hand back the client's task
 * directly, while the others are coroutines that check or convert the reply after awaiting it. An
 * order number returned by createOrder is the key that the detail, checkout, status and cancel
 * calls send. The website sign-in chains two steps: a proof from the panel, then its exchange for
 * a browser address.
 */
#include "panel/PanelStoreOperations.h"

#include "panel/PanelOperationSupport.h"
#include "panel/WebsiteHandoff.h"
#include "service/JsonValue.h"
#include "service/PanelError.h"

namespace tessiv {

namespace {

using panelops::kGet;
using panelops::kPost;
using panelops::replyText;
using panelops::request;

// The reply carries a single address, so it gets a far tighter limit than the other calls.
constexpr qint64 kQuickLoginLimit = 16'384;

// The double braces make nlohmann::json build an object with one key; single braces would give an
// array of two strings.
nlohmann::json tradeNumber(const QString& order) { return {{"trade_no", order.toStdString()}}; }

}  // namespace

QCoro::Task<PanelAnnouncementPage> announcements(const PanelClient& client, AccountSession session, qint64 page,
                                                 std::stop_token stop) {
    // Worked out once, because the page asked for and the page used to decide hasMore must be the
    // same number.
    const qint64 effective = PanelAnnouncementPage::effectivePage(page);
    auto reply = client.call<AnnouncementsPayload>(
        request(kGet, QStringLiteral("user/notice/fetch"), std::move(session),
                {{"current", std::to_string(effective)}, {"pageSize", std::to_string(PanelAnnouncementPage::kPageSize)}}),
        stop);
    co_return PanelAnnouncementPage::from(co_await std::move(reply), effective);
}

QCoro::Task<QList<PanelPlan>> plans(const PanelClient& client, AccountSession session, std::stop_token stop) {
    // Not a coroutine: the request is built during this call and the client's own task goes to the
    // caller.
    return client.callList<PanelPlan>(request(kGet, QStringLiteral("user/plan/fetch"), std::move(session)), stop);
}

QCoro::Task<QList<PanelOrder>> pendingOrders(const PanelClient& client, AccountSession session,
                                             std::stop_token stop) {
    // Status 0 is the code PanelOrderStatus::kind() reads as pending; here it travels as text.
    return client.callList<PanelOrder>(
        request(kGet, QStringLiteral("user/order/fetch"), std::move(session), {{"status", "0"}}), stop);
}

QCoro::Task<QList<PanelOrder>> orderHistory(const PanelClient& client, AccountSession session, std::stop_token stop) {
    return client.callList<PanelOrder>(request(kGet, QStringLiteral("orders"), std::move(session)), stop);
}

QCoro::Task<QString> createOrder(const PanelClient& client, PanelPlan plan, PanelPeriod period,
                                 AccountSession session, std::stop_token stop) {
    // PanelPlan::fromJson stores no entry for a missing or negative price, so such periods end
    // here. As this is a coroutine, the error reaches the caller when the task is awaited.
    if (!plan.prices.contains(period)) throw PanelError::rejected(QStringLiteral("该套餐不支持所选周期。"));
    auto reply = client.call(request(kPost, QStringLiteral("user/order/save"), std::move(session),
                                     {{"plan_id", plan.id}, {"period", rawValue(period).toStdString()}}),
                             replyText, stop);
    const QString number = co_await std::move(reply);
    if (number.isEmpty()) throw PanelError::invalidResponse();
    co_return number;
}

QCoro::Task<PanelOrder> orderDetails(const PanelClient& client, QString order, AccountSession session,
                                     std::stop_token stop) {
    return client.call<PanelOrder>(
        request(kGet, QStringLiteral("user/order/detail"), std::move(session), tradeNumber(order)), stop);
}

QCoro::Task<QList<PanelPaymentMethod>> paymentMethods(const PanelClient& client, AccountSession session,
                                                      std::stop_token stop) {
    return client.callList<PanelPaymentMethod>(
        request(kGet, QStringLiteral("user/order/getPaymentMethod"), std::move(session)), stop);
}

QCoro::Task<PanelCheckout> checkout(const PanelClient& client, QString order,
                                    std::optional<PanelPaymentMethod> method, AccountSession session,
                                    std::stop_token stop) {
    nlohmann::json parameters = tradeNumber(order);
    // Without a chosen method the key is left out altogether rather than sent as null.
    if (method) parameters["method"] = method->id;
    auto reply = client.call<CheckoutPayload>(
        request(kPost, QStringLiteral("user/order/checkout"), std::move(session), std::move(parameters)), stop);
    const CheckoutPayload payload = co_await std::move(reply);
    // The website address serves as the base for a redirect that the panel gives as a relative
    // path.
    co_return PanelCheckout::from(payload, client.websiteURL());
}

QCoro::Task<void> cancelOrder(const PanelClient& client, QString order, AccountSession session,
                              std::stop_token stop) {
    return client.confirm(request(kPost, QStringLiteral("user/order/cancel"), std::move(session), tradeNumber(order)),
                          QStringLiteral("订单取消失败，请稍后重试。"), stop);
}

QCoro::Task<PanelOrderStatus> orderStatus(const PanelClient& client, QString order, AccountSession session,
                                          std::stop_token stop) {
    auto reply = client.call<OrderStatusPayload>(
        request(kGet, QStringLiteral("user/order/check"), std::move(session), tradeNumber(order)), stop);
    co_return (co_await std::move(reply)).value;
}

QCoro::Task<QString> websiteLoginProof(const PanelClient& client, AccountSession session, std::stop_token stop) {
    // Copied before the session is moved into the request, since the proof step still needs the
    // token afterwards.
    const QString token = session.authorization;
    PanelClient::Request call = request(kPost, QStringLiteral("passport/auth/getQuickLoginUrl"), std::move(session));
    call.responseLimit = kQuickLoginLimit;
    auto reply = client.call(std::move(call), replyText, stop);
    const QString address = co_await std::move(reply);
    co_return WebsiteHandoff::proof(address, token);
}

// Both references are used again after the first suspension, so the client and requestSession must
// stay alive until the task finishes.
QCoro::Task<QUrl> signedInWebsiteURL(const PanelClient& client, AccountSession session,
                                     WebsiteHandoffSession& requestSession, std::stop_token stop) {
    const QString token = session.authorization;
    auto proofTask = websiteLoginProof(client, std::move(session), stop);
    const QString proof = co_await std::move(proofTask);
    // Reached only once the proof has arrived; a failure in the first step leaves requestSession
    // untouched.
    auto handoff = WebsiteHandoff::browserURL(client.websiteURL(), proof, token, requestSession, stop);
    co_return co_await std::move(handoff);
}

}  // namespace tessiv
