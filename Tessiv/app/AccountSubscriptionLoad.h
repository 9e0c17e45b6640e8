#pragma once

#include "app/PlanNotice.h"
#include "panel/PanelClient.h"
#include "panel/PanelSubscription.h"
#include "screens/account/AccountPlanCard.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stop_token>

namespace tessiv {

// The account's plan as the window loads it for one request: one panel call,
// retried once two seconds later after a network failure or a server error
// 500 to 599. The window's current request and client are read afresh before
// the call, before the retry and after it, so an answer for an older session
// or payment is never kept. Main thread only.
class AccountSubscriptionLoad {
public:
    static constexpr std::chrono::milliseconds kRetryDelay{2'000};

    // Waits on the caller's thread; false when stopped first.
    using Sleep = std::function<QCoro::Task<bool>(std::chrono::milliseconds, std::stop_token)>;

    struct Window {
        std::function<std::optional<AccountSubscriptionRequest>()> currentRequest;
        std::function<std::optional<PanelClient>()> client;
        // platform::sleepFor by default.
        Sleep sleep;
    };

    explicit AccountSubscriptionLoad(Window window);

    // The state to store for `request`, or none when nothing is to be stored
    // (stopped, superseded, no client, or a client of another origin).
    // Failures become states: a refused session expired, the rest
    // unavailable. Never throws.
    QCoro::Task<std::optional<AccountSubscriptionState>> load(AccountSubscriptionRequest request,
                                                              std::stop_token stop) const;

    // The call with its one retry. Throws the call's error, or Cancelled when
    // stopped during the wait or when the request changed meanwhile.
    QCoro::Task<PanelSubscription> fetch(PanelClient client, AccountSubscriptionRequest request,
                                         std::stop_token stop) const;

    // Network failures that are not cancellations, and server errors 500–599.
    static bool isRetryable(const std::exception_ptr& failure);

private:
    bool isCurrent(const AccountSubscriptionRequest& request) const;

    Window m_window;
};

}  // namespace tessiv
