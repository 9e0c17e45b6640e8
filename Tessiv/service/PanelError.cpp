/*
 * Turns a panel failure into user text, passed through L with a Chinese key, and into a fixed
 * English string for what(). Only rejected supplies its own text; the status number shows up in
 * neither, so 500 and 503 read the same.
 */
#include "service/PanelError.h"

#include "ui/Localization.h"

namespace tessiv {

QString PanelError::text(const std::optional<QLocale>& locale) const {
    switch (m_kind) {
    case Kind::rejected: return L(m_message, locale);
    case Kind::serverStatus: return L(QStringLiteral("服务暂时无法完成请求，请稍后重试。"), locale);
    case Kind::invalidAddress: return L(QStringLiteral("当前登录无法使用，请重新登录。"), locale);
    case Kind::invalidResponse: return L(QStringLiteral("暂时无法读取服务数据，请稍后重试。"), locale);
    case Kind::signInRequired: return L(QStringLiteral("登录已过期，请重新登录。"), locale);
    case Kind::unsupportedCheckout: return L(QStringLiteral("请在账户网站完成付款。"), locale);
    }
    return {};
}

// Names the kind alone: a rejected message is left out and has to be read through message() or
// text().
const char* PanelError::what() const noexcept {
    switch (m_kind) {
    case Kind::rejected: return "panel error: rejected";
    case Kind::serverStatus: return "panel error: server status";
    case Kind::invalidAddress: return "panel error: invalid address";
    case Kind::invalidResponse: return "panel error: invalid response";
    case Kind::signInRequired: return "panel error: sign-in required";
    case Kind::unsupportedCheckout: return "panel error: unsupported checkout";
    }
    return "panel error";
}

}  // namespace tessiv
