/*
 * Turns a submission into the matching panel call and loads the commission options. Client,
 * session and submission are taken by value, so they live in the coroutine frame until the awaited
 * call ends.
 */
#include "screens/invite/CommissionRequests.h"

#include "panel/PanelInviteOperations.h"

namespace tessiv {

QCoro::Task<void> sendCommission(PanelClient client, AccountSession session, CommissionSubmission submission,
                                 std::stop_token stop) {
    if (const auto* transfer = std::get_if<CommissionTransfer>(&submission)) {
        auto call = transferCommission(client, transfer->cents, session, stop);
        co_await std::move(call);
        co_return;
    }
    // Whatever is not a transfer must be a withdrawal here: std::get throws for any other
    // alternative, so a new kind of submission needs its own branch above.
    const auto& withdrawal = std::get<CommissionWithdrawal>(submission);
    auto call = requestCommissionWithdrawal(client, withdrawal.method, withdrawal.account, session, stop);
    co_await std::move(call);
}

QCoro::Task<PanelCommissionOptions> loadCommissionOptions(PanelClient client, AccountSession session,
                                                          std::stop_token stop) {
    auto call = commissionOptions(client, session, stop);
    co_return co_await std::move(call);
}

}  // namespace tessiv
