#include "connection/SystemProxyController.h"

#include "systemproxy/SystemProxy.h"

#include "appdir/AppInfo.h"
#include "auth/Authorizer.h"
#include "netconfig/DesktopNetConfig.h"

namespace tessiv {

SystemProxyController::SystemProxyController(std::shared_ptr<SystemProxy> direct,
                                             std::shared_ptr<ProxyHelperAccess> helper)
    : m_direct(std::move(direct)), m_helper(std::move(helper)) {}

std::shared_ptr<SystemProxyController> SystemProxyController::makeDefault() {
    const auto displayName = platform::AppInfo::main()
                                 .nonBlankString(QStringLiteral("CFBundleDisplayName"))
                                 .value_or(QStringLiteral("Tessiv"));
    auto direct = std::make_shared<SystemProxy>(SystemProxy::Mode::InProcess, SystemProxy::inProcessDirectory(),
                                                platform::DesktopNetConfig::forCurrentUser(),
                                                std::make_shared<platform::LocalAuthorizer>(), displayName);
    return std::make_shared<SystemProxyController>(std::move(direct), nullptr);
}

QCoro::Task<void> SystemProxyController::prepareForConnection() {
    auto helper = m_helper;
    if (helper) co_await helper->prepareForConnection();
}

QCoro::Task<void> SystemProxyController::enable(qint64 port) {
    auto helper = m_helper;
    auto direct = m_direct;
    if (helper) co_await helper->enable(port);
    else co_await direct->enable(port, true);
}

QCoro::Task<void> SystemProxyController::restore(bool openSettingsIfNeeded) {
    auto helper = m_helper;
    auto direct = m_direct;
    if (helper) co_await helper->restore(openSettingsIfNeeded);
    co_await direct->restore();
}

QCoro::Task<void> SystemProxyController::recoverIfNeeded() {
    auto helper = m_helper;
    auto direct = m_direct;
    co_await direct->restore();
    if (helper && co_await helper->isEnabled()) co_await helper->restore(false);
}

QCoro::Task<bool> SystemProxyController::isApplied() {
    auto helper = m_helper;
    auto direct = m_direct;
    if (!helper) co_return co_await direct->isAppliedToActiveServices();
    try {
        co_return co_await helper->isApplied();
    } catch (...) {
        co_return false;
    }
}

}  // namespace tessiv
