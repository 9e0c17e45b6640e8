#pragma once

#include <exception>

namespace tessiv {

// Why the gateway cipher refused its input. It carries no user text: the
// gateway turns every failure to open a reply into its own untrusted-response
// error.
class GatewayCryptoError final : public std::exception {
public:
    enum class Kind { invalidKey, invalidEnvelope, authenticationFailed, invalidEncoding, payloadTooLarge };

    explicit GatewayCryptoError(Kind kind) : m_kind(kind) {}
    Kind kind() const { return m_kind; }
    const char* what() const noexcept override;

    friend bool operator==(const GatewayCryptoError& a, const GatewayCryptoError& b) { return a.m_kind == b.m_kind; }

private:
    Kind m_kind;
};

}  // namespace tessiv
