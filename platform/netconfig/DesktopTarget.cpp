/*
 * Vets a proxies configuration before a target plans changes: for the three kinds, an address that
 * is present must be text and a port that is present must pass the target's own test.
 */
#include "netconfig/DesktopTarget.h"

#include "netconfig/ProxyKeys.h"

#include <cerrno>

namespace tessiv::platform {

std::optional<bool> DesktopTarget::checkKinds(const QVariantMap& configuration,
                                              const std::function<bool(int kind, qint64 port)>& portAccepted,
                                              int& status) {
    bool anyEnabled = false;
    for (int i = 0; i < 3; ++i) {
        const auto& keys = proxykeys::kKindKeys[i];
        const auto address = configuration.value(keys.address);
        const auto port = configuration.value(keys.port);
        if ((address.isValid() && address.typeId() != QMetaType::QString) ||
            (port.isValid() && !portAccepted(i, port.toLongLong()))) {
            status = EINVAL;
            return std::nullopt;
        }
        // Enabled without a host does not count: enabled 1 with an absent address leaves the
        // result false, not refused.
        if (configuration.value(keys.enabled).toLongLong() == 1 && !address.toString().isEmpty()) anyEnabled = true;
    }
    return anyEnabled;
}

}  // namespace tessiv::platform
