#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace tessiv::platform {

// One desktop's proxy setting store of the user, seen as a proxies
// configuration. A value the store holds but that cannot be read exactly is
// given as a non-text, non-number value, so that readers refuse it rather than
// guess.
class DesktopTarget {
public:
    virtual ~DesktopTarget() = default;
    virtual QString id() const = 0;
    virtual QString name() const = 0;
    virtual std::optional<QVariantMap> read(int& status) = 0;
    // Writes the kinds' keys of the configuration (an absent key resets the
    // setting) and the proxy mode that follows from them.
    virtual bool write(const QVariantMap& configuration, int& status) = 0;
    // Tells running programs to pick up the written settings.
    virtual bool notify(int& status) = 0;

protected:
    // Checks every kind's address and port before the first write, so that a
    // refused value leaves the settings as they were. Gives whether some kind
    // is enabled with a host, or nothing (EINVAL in status) when a value is
    // refused. portAccepted is asked for each kind index (http, https, socks).
    static std::optional<bool> checkKinds(const QVariantMap& configuration,
                                          const std::function<bool(int kind, qint64 port)>& portAccepted,
                                          int& status);
};

}  // namespace tessiv::platform
