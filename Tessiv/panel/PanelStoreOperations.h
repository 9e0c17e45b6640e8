#pragma once

#include "panel/PanelAnnouncement.h"
#include "panel/PanelCheckout.h"
#include "panel/PanelClient.h"
#include "panel/PanelOrder.h"
#include "panel/PanelPlan.h"
#include "panel/WebsiteHandoff.h"
#include "service/AccountSession.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <stop_token>

namespace tessiv {

// The panel operations behind the announcements sheet, the store, the
// checkout sheet, the orders page and the payment monitor, and the proof for
// the signed-in website. Each takes the signed-in session, sends one gateway
// request with the 2 MiB limit after the token rule, and reports the
// gateway's and the panel's failures unchanged. The client must outlive the
// call.

// GET "user/notice/fetch" {current: the page (below 2 sent as "1"), pageSize: "5"}.
QCoro::Task<PanelAnnouncementPage> announcements(const PanelClient& client, AccountSession session, qint64 page,
                                                 std::stop_token stop = {});
// GET "user/plan/fetch".
QCoro::Task<QList<PanelPlan>> plans(const PanelClient& client, AccountSession session, std::stop_token stop = {});
// GET "user/order/fetch" {status: "0"}.
QCoro::Task<QList<PanelOrder>> pendingOrders(const PanelClient& client, AccountSession session,
                                             std::stop_token stop = {});
// GET "orders".
QCoro::Task<QList<PanelOrder>> orderHistory(const PanelClient& client, AccountSession session,
                                            std::stop_token stop = {});
// POST "user/order/save" {plan_id: number, period: raw value}; the new order
// number. A period the plan does not price is refused before the token is
// looked at; an empty reply text is an invalid response.
QCoro::Task<QString> createOrder(const PanelClient& client, PanelPlan plan, PanelPeriod period,
                                 AccountSession session, std::stop_token stop = {});
// GET "user/order/detail" {trade_no}.
QCoro::Task<PanelOrder> orderDetails(const PanelClient& client, QString order, AccountSession session,
                                     std::stop_token stop = {});
// GET "user/order/getPaymentMethod".
QCoro::Task<QList<PanelPaymentMethod>> paymentMethods(const PanelClient& client, AccountSession session,
                                                      std::stop_token stop = {});
// POST "user/order/checkout" {trade_no[, method: the method's id as a number]}.
QCoro::Task<PanelCheckout> checkout(const PanelClient& client, QString order,
                                    std::optional<PanelPaymentMethod> method, AccountSession session,
                                    std::stop_token stop = {});
// POST "user/order/cancel" {trade_no}; false: "订单取消失败，请稍后重试。".
QCoro::Task<void> cancelOrder(const PanelClient& client, QString order, AccountSession session,
                              std::stop_token stop = {});
// GET "user/order/check" {trade_no}.
QCoro::Task<PanelOrderStatus> orderStatus(const PanelClient& client, QString order, AccountSession session,
                                          std::stop_token stop = {});

// POST "passport/auth/getQuickLoginUrl" (16 KiB limit): the proof taken from
// the panel's quick sign-in address (WebsiteHandoff::proof).
QCoro::Task<QString> websiteLoginProof(const PanelClient& client, AccountSession session, std::stop_token stop = {});

// The whole hand-off: the proof from the panel, swapped at the client's
// website for the browser address that signs the user in there. Throws what
// either step throws.
QCoro::Task<QUrl> signedInWebsiteURL(const PanelClient& client, AccountSession session,
                                     WebsiteHandoffSession& requestSession, std::stop_token stop = {});

}  // namespace tessiv
