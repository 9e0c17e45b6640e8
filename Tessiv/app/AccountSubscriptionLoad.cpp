/*
 * Loads the plan for one account request and turns the outcome into a state to store, or into
 * nothing. load() confirms that the request is current, leaves the panel call to fetch(), maps
 * exceptions to states and then checks again. fetch() makes a second attempt only when
 * isRetryable() accepts the first failure.
 */
#include "app/AccountSubscriptionLoad.h"

#include "async/Sleep.h"
#include "service/EncryptedGatewayError.h"
#include "service/PanelError.h"
#include "ui/Cancellation.h"

namespace tessiv {

AccountSubscriptionLoad::AccountSubscriptionLoad(Window window) : m_window(std::move(window)) {
    // Filled in once here so that fetch() can call the hook without testing it.
    if (!m_window.sleep) {
        m_window.sleep = [](std::chrono::milliseconds delay, std::stop_token stop) {
            return platform::sleepFor(delay, std::move(stop));
        };
    }
}

bool AccountSubscriptionLoad::isCurrent(const AccountSubscriptionRequest& request) const {
    return m_window.currentRequest() == request;
}

// An exception_ptr cannot be inspected directly, so it is rethrown and sorted by type. A
// serverStatus error with 503 is retryable, one with 404 is not.
bool AccountSubscriptionLoad::isRetryable(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const EncryptedGatewayError& error) {
        return error.kind() == EncryptedGatewayError::Kind::unavailable;
    } catch (const PanelError& error) {
        return error.kind() == PanelError::Kind::serverStatus && error.status() >= 500 && error.status() <= 599;
    } catch (...) {
        return false;
    }
}

QCoro::Task<PanelSubscription> AccountSubscriptionLoad::fetch(PanelClient client, AccountSubscriptionRequest request,
                                                              std::stop_token stop) const {
    // The failure is carried out of the handler because co_await is not allowed inside a catch
    // block, and the retry has to wait.
    std::exception_ptr failure;
    try {
        auto first = client.subscription(request.session, stop);
        co_return co_await std::move(first);
    } catch (...) {
        failure = std::current_exception();
    }
    if (stop.stop_requested() || !isRetryable(failure)) std::rethrow_exception(failure);
    auto wait = m_window.sleep(kRetryDelay, stop);
    if (!co_await std::move(wait)) throw Cancelled();
    if (!isCurrent(request)) throw Cancelled();
    // Outside any try block: a second failure goes straight to the caller.
    auto second = client.subscription(request.session, stop);
    co_return co_await std::move(second);
}

QCoro::Task<std::optional<AccountSubscriptionState>> AccountSubscriptionLoad::load(AccountSubscriptionRequest request,
                                                                                   std::stop_token stop) const {
    if (stop.stop_requested() || !isCurrent(request)) co_return std::nullopt;
    const auto client = m_window.client();
    // Keeps a session from being sent to a panel other than its own.
    if (!client || client->gateway().origin() != request.session.panelURL) co_return std::nullopt;
    AccountSubscriptionState state;
    try {
        auto call = fetch(*client, request, stop);
        state = AccountSubscriptionState::available(co_await std::move(call));
    } catch (const PanelError& error) {
        state = error.kind() == PanelError::Kind::signInRequired ? AccountSubscriptionState::expired()
                                                                  : AccountSubscriptionState::unavailable();
    } catch (...) {
        state = AccountSubscriptionState::unavailable();
    }
    // Also discards the unavailable state made from a Cancelled that fetch() threw for a stopped
    // or superseded request.
    if (stop.stop_requested() || !isCurrent(request)) co_return std::nullopt;
    co_return state;
}

}  // namespace tessiv
