#pragma once

#include "connection/SystemProxyControl.h"

#include <memory>

namespace tessiv {

class ProxyHelperClient;
class SystemProxy;

// What the controller needs of the helper client.
class ProxyHelperAccess {
public:
    virtual ~ProxyHelperAccess() = default;

    virtual QCoro::Task<bool> isEnabled() = 0;
    virtual QCoro::Task<void> enable(qint64 port) = 0;
    virtual QCoro::Task<void> restore(bool openSettingsIfNeeded) = 0;
    virtual QCoro::Task<bool> isApplied() = 0;
    virtual QCoro::Task<void> prepareForConnection() = 0;
};

// The application's one way to change the system proxy: through the helper
// daemon when a client exists, else in process. Whatever the mode, a restore
// also puts back what the application's own journal holds, so a change made
// in process by an earlier run is never left behind. The mode is fixed at
// creation; errors pass through unchanged.
class SystemProxyController final : public SystemProxyControl {
public:
    SystemProxyController(std::shared_ptr<SystemProxy> direct, std::shared_ptr<ProxyHelperAccess> helper);

    // A helper client when the application directory's Info.plist names the
    // helper service and the client can be made, else in process on the
    // user's desktop settings; the own journal lives in the user's data
    // folder either way.
    static std::shared_ptr<SystemProxyController> makeDefault();

    // The helper client behind the helper, if any: the application sets its
    // registration question and settings hint.
    ProxyHelperClient* helperClient() const { return m_client; }

    bool hasHelper() const override { return m_helper != nullptr; }
    QCoro::Task<void> prepareForConnection() override;
    QCoro::Task<void> enable(qint64 port) override;
    // The helper first, then the own journal; a failed helper restore leaves
    // the journal for the next request.
    QCoro::Task<void> restore(bool openSettingsIfNeeded) override;
    // The own journal first, then the helper when it is enabled.
    QCoro::Task<void> recoverIfNeeded() override;
    QCoro::Task<bool> isApplied() override;

private:
    std::shared_ptr<SystemProxy> m_direct;
    std::shared_ptr<ProxyHelperAccess> m_helper;
    ProxyHelperClient* m_client = nullptr;
};

}  // namespace tessiv
