/*
 * Turns a helper failure's kind into a sentence for the user, in Chinese or English. text() picks
 * the sentence from m_kind on each call, so it follows the locale passed in. Several sentences
 * have the display name joined in, and two kinds route a ready-made text through L() instead.
 * what() serves std::exception callers from the same text, stored as UTF-8 in m_what.
 */
#include "connection/HelperError.h"

#include "systemproxy/SystemProxyError.h"
#include "ui/Localization.h"

namespace tessiv {

QString HelperError::text(const std::optional<QLocale>& locale) const {
    const auto& name = m_name;
    // There is no default case, so a compiler that checks enum switches can point out a kind added
    // to the header without a text here.
    switch (m_kind) {
    case Kind::registrationFailed:
        return localized(QStringLiteral("无法启用网络授权。请确认 ") + name + QStringLiteral(" 已放在「应用程序」文件夹，再重新打开并连接。"),
                         QStringLiteral("Couldn't enable network authorization. Make sure ") + name +
                             QStringLiteral(" is in Applications, then reopen it and connect."),
                         locale);
    case Kind::serviceRejected:
        return L(m_serviceText, locale);
    case Kind::invalidPort:
        return L(SystemProxyError(SystemProxyError::Kind::invalidPort).text(), locale);
    case Kind::registrationCancelled:
        return localized(QStringLiteral("已取消网络授权。下次连接时请选择「继续」。"),
                         QStringLiteral("Network authorization was canceled. Choose Continue the next time you connect."),
                         locale);
    case Kind::registrationStateChanged:
        return localized(QStringLiteral("Linux 尚未完成网络授权，请稍后重新连接。"),
                         QStringLiteral("Linux hasn't finished granting network access. Try connecting again in a moment."),
                         locale);
    case Kind::approvalRequired:
        return localized(QStringLiteral("请在系统设置中允许 ") + name + QStringLiteral(" 在后台运行，然后回到客户端重试。"),
                         QStringLiteral("Allow ") + name +
                             QStringLiteral(" to run in the background in System Settings, then return to the app and try again."),
                         locale);
    case Kind::installationUnavailable:
        return localized(QStringLiteral("网络授权所需的组件不可用。请重新安装 ") + name + QStringLiteral("，将它放在「应用程序」文件夹后再连接。"),
                         QStringLiteral("A component needed for network authorization is unavailable. Reinstall ") + name +
                             QStringLiteral(" in Applications and connect again."),
                         locale);
    case Kind::communicationFailed:
        return localized(QStringLiteral("暂时无法更改系统代理。请确认系统设置中允许 ") + name + QStringLiteral(" 在后台运行，然后重试。"),
                         QStringLiteral("Couldn't change the system proxy. Make sure ") + name +
                             QStringLiteral(" can run in the background in System Settings, then try again."),
                         locale);
    case Kind::responseTimeout:
        return localized(QStringLiteral("更改系统代理超时，请稍后重试刚才的操作。"),
                         QStringLiteral("Changing the system proxy timed out. Try the same action again in a moment."), locale);
    case Kind::operationInProgress:
        return localized(QStringLiteral("上一次网络设置操作还未完成，请稍后重试。"),
                         QStringLiteral("The previous network settings change is still in progress. Try again in a moment."),
                         locale);
    }
    // Reached only if m_kind holds a value outside the enum; the caller then gets an empty string.
    return {};
}

const char* HelperError::what() const noexcept {
    // The caller receives a bare pointer, so the bytes must outlive this call; m_what holds them
    // as long as this object lives. The first call fixes the language: a later switch shows in
    // text() but not here.
    if (m_what.isEmpty()) m_what = text().toUtf8();
    return m_what.constData();
}

}  // namespace tessiv
