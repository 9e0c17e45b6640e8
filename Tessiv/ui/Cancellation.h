#pragma once

#include <exception>
#include <stop_token>

namespace tessiv {

// Thrown by a coroutine whose work was cancelled through its stop token. It
// is never shown to the user: callers that cancelled simply drop it.
class Cancelled final : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

// Throws Cancelled when a stop was requested.
inline void throwIfCancelled(const std::stop_token& token) {
    if (token.stop_requested()) throw Cancelled();
}

}  // namespace tessiv
