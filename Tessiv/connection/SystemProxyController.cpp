/*
 * Changes the system proxy by one of two routes, picked when the controller is built: a helper
 * client if makeHelper can produce one, otherwise an in-process SystemProxy. The in-process object
 * exists in both cases, because restore and recoverIfNeeded run it besides the helper. Each
 * coroutine copies the shared pointers it needs into its own frame before the first co_await and
 * does not touch the controller afterwards, so the controller may go away while a call is
 * suspended.
 */
#include "connection/SystemProxyController.h"

#include "connection/ProxyHelperClient.h"
#include "systemproxy/SystemProxy.h"

#include "appdir/AppInfo.h"
#include "appdir/ApplicationDirectory.h"
#include "auth/Authorizer.h"
#include "netconfig/DesktopNetConfig.h"

namespace tessiv {

namespace {

// The helper client as the controller uses it.
class HelperClientAccess final : public ProxyHelperAccess {
public:
    explicit HelperClientAccess(std::unique_ptr<ProxyHelperClient> client) : m_client(std::move(client)) {}

    ProxyHelperClient* client() const { return m_client.get(); }

    QCoro::Task<bool> isEnabled() override { return m_client->isEnabled(); }
    QCoro::Task<void> enable(qint64 port) override { return m_client->enable(port); }
    QCoro::Task<void> restore(bool openSettingsIfNeeded) override { return m_client->restore(openSettingsIfNeeded); }
    QCoro::Task<bool> isApplied() override { return m_client->isApplied(); }
    QCoro::Task<void> prepareForConnection() override { return m_client->prepareForConnection(); }

private:
    std::unique_ptr<ProxyHelperClient> m_client;
};

// Null when there is no application directory or no configuration, which puts the controller in
// process. For a service named abc the registration covers the unit abc.socket.
std::shared_ptr<HelperClientAccess> makeHelper(const QString& displayName) {
    const auto root = platform::ApplicationDirectory::current();
    if (!root) return nullptr;
    const auto configuration = ProxyHelperClient::configuration(platform::AppInfo::main(), *root, displayName);
    if (!configuration) return nullptr;
    auto registration = std::make_shared<platform::SystemdServiceRegistration>(
        configuration->machService + QStringLiteral(".socket"), ProxyHelperClient::unitFiles(*configuration));
    return std::make_shared<HelperClientAccess>(std::make_unique<ProxyHelperClient>(*configuration, registration));
}

}  // namespace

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
    auto helper = makeHelper(displayName);
    auto controller = std::make_shared<SystemProxyController>(std::move(direct), helper);
    // The raw pointer stays valid because the controller's own m_helper keeps the
    // HelperClientAccess, and with it the client, alive.
    if (helper) controller->m_client = helper->client();
    return controller;
}

QCoro::Task<void> SystemProxyController::prepareForConnection() {
    auto helper = m_helper;
    if (helper) co_await helper->prepareForConnection();
}

QCoro::Task<void> SystemProxyController::enable(qint64 port) {
    auto helper = m_helper;
    auto direct = m_direct;
    // A failing helper throws out of here; there is no second attempt in process.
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
    // Passing false keeps recovery from sending the user to the settings. A helper that is not
    // enabled is left alone.
    if (helper && co_await helper->isEnabled()) co_await helper->restore(false);
}

QCoro::Task<bool> SystemProxyController::isApplied() {
    auto helper = m_helper;
    auto direct = m_direct;
    if (!helper) co_return co_await direct->isAppliedToActiveServices();
    try {
        // The co_await has to stay inside the try: a failure in the helper's task is rethrown
        // there, and the handler turns it into false.
        co_return co_await helper->isApplied();
    } catch (...) {
        co_return false;
    }
}

}  // namespace tessiv
