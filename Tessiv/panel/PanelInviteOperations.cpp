/*
 * Builds the invitation and commission requests and turns their replies into records. The write
 * operations check their own arguments, then await the panel's confirmation. The overview runs
 * three requests side by side: the codes decide success, while the link prefix and the commission
 * options may fail and are then left out. Its two side tasks share one stop source, so a failure
 * of the codes or the caller's stop reaches both.
 */
#include "panel/PanelInviteOperations.h"

#include "panel/PanelOperationSupport.h"
#include "panel/PanelText.h"
#include "service/PanelError.h"
#include "ui/Cancellation.h"
#include "ui/Localization.h"

#include <exception>

namespace tessiv {

namespace {

using panelops::kGet;
using panelops::kPost;
using panelops::request;

// Never throws: a failure of the options only leaves them out.
QCoro::Task<std::optional<PanelCommissionOptions>> optionalCommissionOptions(const PanelClient& client,
                                                                             AccountSession session,
                                                                             std::stop_token stop) {
    // Both the call and the await stand inside the try, because commissionOptions is no coroutine
    // itself and can throw before it hands back a task.
    try {
        auto reply = commissionOptions(client, std::move(session), stop);
        co_return co_await std::move(reply);
    } catch (...) {
        // A cancellation ends here too, so the caller has to check its own stop token afterwards.
        co_return std::nullopt;
    }
}

}  // namespace

QCoro::Task<std::optional<QString>> invitationLinkPrefix(const PanelClient& client, std::stop_token stop) {
    try {
        // The empty last field stands where the other requests carry their session.
        auto reply = client.call<InviteLinkConfiguration>(
            {kGet, QStringLiteral("config"), nlohmann::json::object(), std::nullopt}, stop);
        const InviteLinkConfiguration configuration = co_await std::move(reply);
        co_return configuration.links ? configuration.links->invite : std::nullopt;
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<PanelInviteOverview> inviteOverview(const PanelClient& client, AccountSession session,
                                                std::stop_token stop) {
    // The session first: a refused session must not cause any traffic, the
    // anonymous "config" request included.
    client.authorization(session);

    // A separate source lets this function stop the two side requests by itself, which the
    // caller's token does not allow. The callback passes the caller's stop on; declared after the
    // source, it is destroyed first and never refers to a dead one.
    std::stop_source children;
    std::stop_callback forward(stop, [&children] { children.request_stop(); });
    // Eager tasks: both requests are under way from here on.
    auto prefixTask = invitationLinkPrefix(client, children.get_token());
    // The session is copied here because the "invites" request below still needs it.
    auto optionsTask = optionalCommissionOptions(client, session, children.get_token());

    // A handler cannot co_await, so the failure is kept and rethrown once the side tasks have been
    // awaited.
    std::exception_ptr failure;
    std::optional<InviteCodesPayload> payload;
    try {
        auto reply = client.call<InviteCodesPayload>(request(kGet, QStringLiteral("invites"), session), stop);
        payload = co_await std::move(reply);
    } catch (...) {
        failure = std::current_exception();
        children.request_stop();
    }
    // Both children end before the overview does, whatever happened.
    const std::optional<QString> prefix = co_await std::move(prefixTask);
    std::optional<PanelCommissionOptions> options = co_await std::move(optionsTask);
    // This comes before any use of the payload, which is empty when "invites" failed.
    if (failure) std::rethrow_exception(failure);
    // The side tasks turn a cancellation into an empty result. Without this check, a stop after
    // "invites" succeeded would give an overview that merely seems to lack its links and options.
    throwIfCancelled(stop);

    co_return PanelInviteOverview{PanelInviteOverview::inviteCodes(payload->codes, prefix), payload->statistics,
                                  std::move(options)};
}

QCoro::Task<void> createInviteCode(const PanelClient& client, AccountSession session, std::stop_token stop) {
    // The reply brings no code back to the caller; the new one is seen by reading the overview
    // again.
    auto reply = client.confirm(request(kPost, QStringLiteral("invites"), std::move(session)),
                          QStringLiteral("邀请码生成失败，请稍后重试。"), stop);
    co_await std::move(reply);
}

QCoro::Task<PanelCommissionOptions> commissionOptions(const PanelClient& client, AccountSession session,
                                                      std::stop_token stop) {
    return client.call<PanelCommissionOptions>(request(kGet, QStringLiteral("user/comm/config"), std::move(session)),
                                               stop);
}

QCoro::Task<void> transferCommission(const PanelClient& client, qint64 cents, AccountSession session,
                                     std::stop_token stop) {
    // Thrown inside a coroutine, the refusal reaches the caller when the task is awaited, not at
    // the call.
    if (cents <= 0) throw PanelError::rejected(QStringLiteral("请输入有效的划转金额。"));
    auto reply = client.confirm(
        request(kPost, QStringLiteral("user/transfer"), std::move(session), {{"transfer_amount", cents}}),
        QStringLiteral("佣金划转失败。"), stop);
    co_await std::move(reply);
}

QCoro::Task<void> requestCommissionWithdrawal(const PanelClient& client, QString method, QString account,
                                              AccountSession session, std::stop_token stop) {
    // The checks run on the trimmed account, the same text that is sent. The method is trimmed
    // only to test for blankness and goes out unchanged, matching the spelling kept in
    // PanelCommissionOptions.
    const QString trimmedAccount = trimmedText(account);
    if (trimmedText(method).isEmpty() || trimmedAccount.isEmpty() || hasControlCharacter(trimmedAccount)) {
        throw PanelError::rejected(QStringLiteral("请选择提现方式并填写收款账号。"));
    }
    auto reply = client.confirm(request(kPost, QStringLiteral("user/ticket/withdraw"), std::move(session),
                                  {{"withdraw_method", method.toStdString()},
                                   {"withdraw_account", trimmedAccount.toStdString()}}),
                          QStringLiteral("提现申请提交失败。"), stop);
    co_await std::move(reply);
}

QCoro::Task<PanelCommissionPage> commissionDetails(const PanelClient& client, qint64 page, AccountSession session,
                                                   std::stop_token stop) {
    if (page <= 0) throw PanelError::rejected(localized(QStringLiteral("页码无效。"), QStringLiteral("Invalid page.")));
    auto reply = client.callList<PanelCommissionRecord>(
        request(kGet, QStringLiteral("user/invite/details"), std::move(session),
                {{"current", page}, {"page_size", PanelCommissionPage::kPageSize}}),
        stop);
    // The page size asked for is the one from() uses to judge whether more records follow, so the
    // two must stay the same constant.
    co_return PanelCommissionPage::from(co_await std::move(reply));
}

}  // namespace tessiv
