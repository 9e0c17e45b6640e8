#pragma once

#include "service/RemoteConfiguration.h"

#include <QString>

#include <optional>

namespace tessiv {

class JsonValue;

// The release part of the panel's "config" reply:
// {"versions": {"macos": {"version": …, "url": …}}}; other keys are ignored.
class GatewayUpdateConfiguration {
public:
    // A "macos" object without a text "version" or "url", a wrong type on the
    // way to it, or a repeated member throws PanelError::invalidResponse.
    static GatewayUpdateConfiguration decode(const JsonValue& data);

    // The published release, never mandatory; nothing when the record is
    // absent or its version or address is unusable.
    std::optional<RemoteConfiguration::MacOSUpdate> macOSRelease() const;

private:
    struct Release {
        QString version;
        QString url;
    };
    std::optional<Release> m_release;
};

}  // namespace tessiv
