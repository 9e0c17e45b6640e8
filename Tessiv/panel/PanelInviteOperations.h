#pragma once

#include "panel/PanelClient.h"
#include "panel/PanelInvite.h"
#include "service/AccountSession.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <stop_token>

namespace tessiv {

// The panel operations behind the invitation page, its commission sheet and
// the commission records. Each takes the signed-in session and follows the
// token rule; the checks of their own arguments come first. The client must
// outlive the call.

// GET "invites", with the anonymous GET "config" (the link prefix) and the
// commission options beside it. The session is checked before anything is
// sent; only a failure of "invites" fails the overview, and it is reported
// after both other requests have ended.
QCoro::Task<PanelInviteOverview> inviteOverview(const PanelClient& client, AccountSession session,
                                                std::stop_token stop = {});
// POST "invites"; false: "邀请码生成失败，请稍后重试。".
QCoro::Task<void> createInviteCode(const PanelClient& client, AccountSession session, std::stop_token stop = {});
// GET "user/comm/config".
QCoro::Task<PanelCommissionOptions> commissionOptions(const PanelClient& client, AccountSession session,
                                                      std::stop_token stop = {});
// POST "user/transfer" {transfer_amount: cents}; 0 or less is refused first.
QCoro::Task<void> transferCommission(const PanelClient& client, qint64 cents, AccountSession session,
                                     std::stop_token stop = {});
// POST "user/ticket/withdraw" {withdraw_method: as given, withdraw_account:
// trimmed}; an empty method or account, or an account with control
// characters, is refused first.
QCoro::Task<void> requestCommissionWithdrawal(const PanelClient& client, QString method, QString account,
                                              AccountSession session, std::stop_token stop = {});
// GET "user/invite/details" {current: page, page_size: 10}; pages below 1
// are refused first, in the interface language of the moment.
QCoro::Task<PanelCommissionPage> commissionDetails(const PanelClient& client, qint64 page, AccountSession session,
                                                   std::stop_token stop = {});

// The anonymous "config" reply's invitation-link prefix; every failure is none.
QCoro::Task<std::optional<QString>> invitationLinkPrefix(const PanelClient& client, std::stop_token stop = {});

}  // namespace tessiv
