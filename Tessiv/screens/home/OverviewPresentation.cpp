/*
 * Answers the home page's questions by switching on the connection state, with demo mode, sign-in,
 * node selection and the helper flag refining some cases. The class methods are const and read
 * only the inputs taken at construction, so they can be called in any order and answers from one
 * object belong to the same moment. Fixed texts go through L() by their Chinese key, while others
 * carry a Chinese and English pair into localized(). Two free functions at the end apply the same
 * style of decision to the rate task's key and the route-mode choices.
 */
#include "screens/home/OverviewPresentation.h"

#include "ui/Localization.h"

namespace tessiv {

using Kind = ConnectionState::Kind;

QString OverviewPresentation::marker(const QLocale& locale) const {
    if (m_inputs.isDemo) return L(QStringLiteral("模拟连接"), locale);
    return localized(QStringLiteral("连接状态"), QStringLiteral("Connection status"), locale);
}

// Returns a pointer to a palette member rather than a colour, so no theme is needed here and the
// choice stays valid when the theme changes. The three active states leave the switch and share
// the signal colour.
OverviewPresentation::Color OverviewPresentation::markerColor() const {
    switch (state()) {
    case Kind::restorationRequired: return &ThemePalette::warning;
    case Kind::disconnected: return &ThemePalette::muted;
    case Kind::connected:
    case Kind::connecting:
    case Kind::disconnecting: break;
    }
    return &ThemePalette::signal;
}

QString OverviewPresentation::headlineKey() const {
    switch (state()) {
    case Kind::connected: return QStringLiteral("已连接");
    case Kind::disconnected: return QStringLiteral("已断开");
    case Kind::connecting: return QStringLiteral("正在连接");
    case Kind::disconnecting: return QStringLiteral("正在断开");
    case Kind::restorationRequired: return QStringLiteral("需要恢复代理设置");
    }
    // Reached only by a state value the switch does not name; the key is then empty.
    return {};
}

QString OverviewPresentation::headline(const QLocale& locale) const { return L(headlineKey(), locale); }

// Fills the line under the headline. A connected session outside demo mode returns a clock with
// its prefix, and the caller supplies the start time. Connecting and disconnecting return a
// default Detail, whose kind is none.
OverviewPresentation::Detail OverviewPresentation::detail(const QLocale& locale) const {
    const auto text = [](QString value) { return Detail{Detail::Kind::text, std::move(value)}; };
    switch (state()) {
    case Kind::connected:
        if (m_inputs.isDemo)
            return text(localized(QStringLiteral("演示连接使用示例节点。"),
                                  QStringLiteral("This preview uses a sample node."), locale));
        return {Detail::Kind::clock,
                localized(QStringLiteral("累计连接时间 "), QStringLiteral("Connected for "), locale)};
    case Kind::disconnected:
        // The order matters: signing in comes before picking a node, so a signed-out user without
        // a node is told to sign in. Demo mode skips the sign-in test but not the node test.
        if (!m_inputs.isDemo && !m_inputs.signedIn) return text(L(QStringLiteral("登录后可同步套餐下的节点。"), locale));
        if (!m_inputs.hasSelectedNode) return text(L(QStringLiteral("暂无可用节点"), locale));
        if (!m_inputs.isDemo)
            return text(localized(QStringLiteral("点击右侧按钮建立安全连接"),
                                  QStringLiteral("Click the button on the right to connect securely"), locale));
        return text(localized(QStringLiteral("点击电源按钮，体验示例节点连接。"),
                              QStringLiteral("Use the power button to try a sample connection."), locale));
    case Kind::connecting:
    case Kind::disconnecting: return {};
    case Kind::restorationRequired:
        if (m_inputs.hasHelper)
            return text(localized(QStringLiteral("点击「重试恢复」。若打开系统设置，请允许后台运行，再回来重试。"),
                                  QStringLiteral("Choose Retry Restore. If System Settings opens, allow the app to "
                                                 "run in the background, then retry here."),
                                  locale));
        return text(L(QStringLiteral("点击右侧「重试恢复」，还原连接前的代理设置。仍失败时，请联系客服。"), locale));
    }
    return {};
}

QString OverviewPresentation::actionKey() const {
    // These two cases come before the switch because they replace the plain connect label. Signed
    // out gives the login key even if a node is selected, and signed in without a node gives the
    // node list key. Demo mode goes straight to the switch.
    if (state() == Kind::disconnected && !m_inputs.isDemo) {
        if (!m_inputs.signedIn) return QStringLiteral("登录账户");
        if (!m_inputs.hasSelectedNode) return QStringLiteral("查看节点");
    }
    switch (state()) {
    case Kind::disconnected: return QStringLiteral("连接节点");
    case Kind::connecting: return QStringLiteral("取消连接");
    case Kind::disconnecting: return QStringLiteral("正在断开");
    case Kind::restorationRequired: return QStringLiteral("重试恢复");
    case Kind::connected: return QStringLiteral("断开连接");
    }
    return {};
}

QString OverviewPresentation::action(const QLocale& locale) const { return L(actionKey(), locale); }

QString OverviewPresentation::symbol() const {
    switch (state()) {
    case Kind::disconnected:
        // Tests the same conditions in the same order as actionKey(), so the icon and the label
        // agree. Change both together.
        if (!m_inputs.isDemo && !m_inputs.signedIn) return QStringLiteral("person.crop.circle");
        if (!m_inputs.isDemo && !m_inputs.hasSelectedNode) return QStringLiteral("list.bullet");
        return QStringLiteral("power");
    case Kind::connecting: return QStringLiteral("xmark");
    case Kind::restorationRequired: return QStringLiteral("arrow.clockwise");
    case Kind::disconnecting:
    case Kind::connected: break;
    }
    return QStringLiteral("power");
}

OverviewPresentation::Color OverviewPresentation::tint() const {
    return state() == Kind::restorationRequired ? &ThemePalette::warning : &ThemePalette::accent;
}

bool OverviewPresentation::highlighted(bool hovering) const { return state() != Kind::disconnected || hovering; }

bool OverviewPresentation::busy() const { return state() == Kind::disconnecting; }

bool OverviewPresentation::showsRates() const { return !m_inputs.isDemo && state() == Kind::connected; }

// The demo title needs both demo mode and a connection; a disconnected demo shows the ordinary
// session title.
QString OverviewPresentation::sessionTitle(const QLocale& locale) const {
    if (m_inputs.isDemo && state() == Kind::connected)
        return localized(QStringLiteral("模拟连接时长"), QStringLiteral("Preview time"), locale);
    return localized(QStringLiteral("本次连接时长"), QStringLiteral("Session time"), locale);
}

// The start time serves as the key, so a reconnection with a new start time yields a different
// key, while other changes during one connection leave it alone.
std::optional<QDateTime> networkRatesKey(const ConnectionState& connection, bool hasLiveProfile, bool isDemo) {
    if (isDemo || !hasLiveProfile || !connection.isConnected()) return std::nullopt;
    return connection.since();
}

// Follows the order of allRouteModes, which the screen also uses to create its buttons, so choice
// and button can be matched by index. The mode's raw value doubles as the localization key of its
// title.
QList<RouteModeChoice> routeModeChoices(RouteMode current, bool canChangeSelection, const QLocale& locale) {
    QList<RouteModeChoice> choices;
    for (const RouteMode mode : allRouteModes) {
        const bool smart = mode == RouteMode::smart;
        choices.append({mode, L(rawValue(mode), locale),
                        L(smart ? QStringLiteral("仅代理国外流量") : QStringLiteral("代理全部流量"), locale),
                        smart ? QStringLiteral("point.3.connected.trianglepath.dotted") : QStringLiteral("globe"),
                        mode == current, canChangeSelection});
    }
    return choices;
}

}  // namespace tessiv
