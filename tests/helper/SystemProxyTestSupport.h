#pragma once

#include "systemproxy/SystemProxy.h"

#include "netconfig/FileNetConfig.h"
#include "support/FakeAuthorizer.h"
#include "support/RecordingNetConfig.h"
#include "support/TestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace tessiv::testing {

// A file-backed network configuration in a temporary folder, with a state
// directory beside it for the journal and the lock.
class ProxyStore {
public:
    ProxyStore();

    QString netDirectory() const { return m_root.path() + QStringLiteral("/net"); }
    QString stateDirectory() const { return m_root.path() + QStringLiteral("/state"); }
    QString journalPath() const { return stateDirectory() + QStringLiteral("/system-proxy.plist"); }

    // One service with the given proxies configuration (nullopt: none).
    static QJsonObject service(const QString& id, const std::optional<QJsonObject>& configuration,
                               bool enabled = true, bool proxiesEnabled = true);
    void writeServices(const QJsonArray& services);
    void writeState(const QJsonObject& primary, const QJsonObject& proxies = {});
    // The stored configuration of a service; nullopt when it has none.
    std::optional<QJsonObject> configuration(const QString& id) const;
    QJsonObject effectiveProxies() const;

    std::shared_ptr<RecordingNetConfig> config;
    std::shared_ptr<FakeAuthorizer> authorizer;

    std::unique_ptr<SystemProxy> makeProxy(SystemProxy::Mode mode = SystemProxy::Mode::Helper) const;

private:
    QTemporaryDir m_root;
};

// The error a task threw, or nothing when it succeeded.
std::optional<SystemProxyError> errorOf(QCoro::Task<void>&& task);

// The configuration a test service starts with.
QJsonObject userProxies();

}  // namespace tessiv::testing
