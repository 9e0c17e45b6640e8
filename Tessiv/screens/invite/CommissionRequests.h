#pragma once

#include "panel/PanelClient.h"
#include "screens/invite/CommissionAction.h"
#include "service/AccountSession.h"

#include "panel/PanelInvite.h"

#include <qcoro/qcorotask.h>

#include <stop_token>

namespace tessiv {

// Sends what the commission sheet submitted: POST "user/transfer" for a
// transfer, POST "user/ticket/withdraw" for a withdrawal request. The client
// is held by the call itself, so a caller's copy may go away meanwhile. The
// sheet never stops a submission; a caller that ends its gateway may.
QCoro::Task<void> sendCommission(PanelClient client, AccountSession session, CommissionSubmission submission,
                                 std::stop_token stop = {});

// Loads the panel's commission settings (GET "user/comm/config") with a
// client held by the call itself.
QCoro::Task<PanelCommissionOptions> loadCommissionOptions(PanelClient client, AccountSession session,
                                                          std::stop_token stop = {});

}  // namespace tessiv
