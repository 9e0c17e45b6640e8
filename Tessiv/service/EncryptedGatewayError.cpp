/*
 * Puts each kind of gateway failure into words, in two separate forms: text() picks a Chinese or
 * English sentence for the user, and what() returns a fixed English phrase that ignores the
 * language.
 */
#include "service/EncryptedGatewayError.h"

#include "ui/Localization.h"

namespace tessiv {

QString EncryptedGatewayError::text(const std::optional<QLocale>& locale) const {
    switch (m_kind) {
    case Kind::invalidRequest:
        return localized(QStringLiteral("暂时无法提交请求，请稍后重试。"),
                         QStringLiteral("Couldn't send the request. Try again later."), locale);
    case Kind::unavailable:
        return localized(QStringLiteral("暂时无法连接网络，请稍后重试"),
                         QStringLiteral("Can't connect to the network right now. Try again later."), locale);
    case Kind::untrustedResponse:
        return localized(QStringLiteral("无法确认服务返回的信息，请稍后重试。"),
                         QStringLiteral("Couldn't verify the information from the service. Try again later."), locale);
    case Kind::responseTooLarge:
        return localized(QStringLiteral("服务返回的数据过多，暂时无法加载。请稍后重试。"),
                         QStringLiteral("The service returned too much data to load. Try again later."), locale);
    }
    // The switch has no default, so a compiler can warn when a new kind lacks its sentence.
    return {};
}

// Returns literals, so nothing is allocated under noexcept and the pointer stays valid after the
// exception is gone.
const char* EncryptedGatewayError::what() const noexcept {
    switch (m_kind) {
    case Kind::invalidRequest: return "gateway: invalid request";
    case Kind::unavailable: return "gateway: unavailable";
    case Kind::untrustedResponse: return "gateway: untrusted response";
    case Kind::responseTooLarge: return "gateway: response too large";
    }
    return "gateway error";
}

}  // namespace tessiv
