/*
 * Gives each kind of cipher failure a fixed English phrase; being literals, they need no
 * allocation under noexcept and outlive the exception that returned them.
 */
#include "service/GatewayCryptoError.h"

namespace tessiv {

const char* GatewayCryptoError::what() const noexcept {
    switch (m_kind) {
    case Kind::invalidKey: return "gateway cipher: invalid key";
    case Kind::invalidEnvelope: return "gateway cipher: invalid envelope";
    case Kind::authenticationFailed: return "gateway cipher: authentication failed";
    case Kind::invalidEncoding: return "gateway cipher: invalid encoding";
    case Kind::payloadTooLarge: return "gateway cipher: payload too large";
    }
    return "gateway cipher error";
}

}  // namespace tessiv
