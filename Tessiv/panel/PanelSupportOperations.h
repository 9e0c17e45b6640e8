#pragma once

#include "panel/PanelClient.h"
#include "panel/PanelSupportTicket.h"
#include "panel/PanelTrafficQuota.h"
#include "panel/PanelTrafficRecord.h"
#include "service/AccountSession.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <stop_token>

namespace tessiv {

// The panel operations of the support tickets and the usage page. Their own
// refusals are inline pairs picked by the interface language at the moment of
// failure; the argument checks come before the session is looked at. The
// client must outlive the call.

// The largest ticket detail reply accepted: 8 MiB and 1 KiB.
inline constexpr qint64 kSupportTicketResponseLimit = 8'389'632;

// POST "tickets" {subject, message (both trimmed), level: number}.
QCoro::Task<void> submitSupportTicket(const PanelClient& client, QString subject, QString message, qint64 level,
                                      AccountSession session, std::stop_token stop = {});
// GET "tickets".
QCoro::Task<QList<PanelSupportTicket>> supportTickets(const PanelClient& client, AccountSession session,
                                                      std::stop_token stop = {});
// GET "tickets" {id: number}; a detail of another ticket is an invalid response.
QCoro::Task<PanelSupportTicketDetail> supportTicket(const PanelClient& client, qint64 id, AccountSession session,
                                                    std::stop_token stop = {});
// POST "tickets/<id>/messages" {message: trimmed}.
QCoro::Task<void> replyToSupportTicket(const PanelClient& client, qint64 id, QString message, AccountSession session,
                                       std::stop_token stop = {});
// POST "tickets/<id>/close".
QCoro::Task<void> closeSupportTicket(const PanelClient& client, qint64 id, AccountSession session,
                                     std::stop_token stop = {});
// GET "user/getSubscribe": the allowance figures alone.
QCoro::Task<PanelTrafficQuota> trafficQuota(const PanelClient& client, AccountSession session,
                                            std::stop_token stop = {});
// GET "user/stat/getTrafficLog".
QCoro::Task<QList<PanelTrafficRecord>> trafficRecords(const PanelClient& client, AccountSession session,
                                                      std::stop_token stop = {});

}  // namespace tessiv
