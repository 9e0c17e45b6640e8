#pragma once

#include "service/PanelError.h"

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <exception>
#include <optional>

namespace tessiv {

// An attempt that failed in a way that may allow the next origin. It never
// leaves the gateway: the request routine either moves on or throws the
// underlying error.
struct GatewayRetryableFailure final : std::exception {
    std::exception_ptr underlying;
    bool requestWasNotSent = false;
    std::optional<int> unverifiedResponseStatus;  // a reply that arrived but failed opening

    GatewayRetryableFailure(std::exception_ptr error, bool notSent, std::optional<int> status = std::nullopt)
        : underlying(std::move(error)), requestWasNotSent(notSent), unverifiedResponseStatus(status) {}
    const char* what() const noexcept override { return "gateway: retryable failure"; }
    [[noreturn]] void rethrowUnderlying() const { std::rethrow_exception(underlying); }
};

// Which panel error a refusal becomes, and the filter that decides whether
// the panel's own message may be shown: short, plain, free of the caller's
// secrets and of technical terms.
class GatewayOutcome {
public:
    // status, code and message of a reply with ok false; the logical path,
    // whether a token was sent, and the call's inner payload.
    static PanelError panelError(int status, const std::optional<QString>& code, const std::optional<QString>& message,
                                 const QString& path, bool authenticated, const nlohmann::json& payload);

    // A refusal that another origin may serve: serverStatus 408 or 5xx with no
    // code, "UPSTREAM_ERROR" or "GATEWAY_ERROR".
    static bool isRetryableRefusal(const PanelError& error, const std::optional<QString>& code);

    // The parameter names whose text values a shown message must not contain.
    static bool isPrivateParameter(const std::string& name);
};

}  // namespace tessiv
