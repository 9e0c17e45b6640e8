/*
 * Maps each profile failure to a Chinese key that L resolves for the given locale, and to a fixed
 * English string for what().
 */
#include "service/PanelProxyProfileError.h"

#include "ui/Localization.h"

namespace tessiv {

QString PanelProxyProfileError::text(const std::optional<QLocale>& locale) const {
    switch (m_kind) {
    case Kind::invalidTicket: return L(QStringLiteral("暂时无法获取线路，请重新登录后重试。"), locale);
    case Kind::inactiveSubscription: return L(QStringLiteral("暂时没有可用线路，请稍后重试。"), locale);
    case Kind::invalidProfile: return L(QStringLiteral("暂时无法读取线路配置，请稍后重试。"), locale);
    case Kind::responseTooLarge: return L(QStringLiteral("线路配置超过允许大小。"), locale);
    }
    return {};
}

// A new Kind needs a case here and in text(); without one, this falls through to the generic
// string and text() returns an empty one.
const char* PanelProxyProfileError::what() const noexcept {
    switch (m_kind) {
    case Kind::invalidTicket: return "profile: invalid ticket";
    case Kind::inactiveSubscription: return "profile: inactive subscription";
    case Kind::invalidProfile: return "profile: invalid profile";
    case Kind::responseTooLarge: return "profile: response too large";
    }
    return "profile error";
}

}  // namespace tessiv
