#pragma once

#include <qcoro/qcorotask.h>

namespace tessiv {

// The connection model's view of the system proxy: enable for a port,
// restore, recover at start-up, and whether the change is still in place.
// Every failure is thrown as the underlying component's own error.
class SystemProxyControl {
public:
    virtual ~SystemProxyControl() = default;

    // Whether the privileged helper does the work.
    virtual bool hasHelper() const = 0;
    // Makes sure the helper is registered and allowed; nothing without one.
    virtual QCoro::Task<void> prepareForConnection() = 0;
    virtual QCoro::Task<void> enable(qint64 port) = 0;
    virtual QCoro::Task<void> restore(bool openSettingsIfNeeded) = 0;
    virtual QCoro::Task<void> recoverIfNeeded() = 0;
    // Never throws: a failing check is the answer false.
    virtual QCoro::Task<bool> isApplied() = 0;
};

}  // namespace tessiv
