#pragma once

#include "service/RemoteConfiguration.h"

#include <QString>

#include <optional>

namespace tessiv {

// The outcome of a release check. Every case carries the installed version
// text exactly as the caller gave it.
struct UpdateCheckState {
    enum class Kind { checking, connectionRequired, current, unpublished, unavailable, available };

    Kind kind = Kind::checking;
    QString currentVersion;
    std::optional<RemoteConfiguration::MacOSUpdate> release;  // available only, as received
    bool required = false;                                    // available only

    static UpdateCheckState make(Kind kind, const QString& currentVersion) { return {kind, currentVersion, {}, false}; }
    static UpdateCheckState available(const QString& currentVersion, const RemoteConfiguration::MacOSUpdate& release,
                                      bool required) {
        return {Kind::available, currentVersion, release, required};
    }

    // current, unpublished, unavailable or available from the installed
    // version and the published release. An installed version that does not
    // parse gives unavailable even when nothing is published.
    static UpdateCheckState result(const QString& currentVersion,
                                   const std::optional<RemoteConfiguration::MacOSUpdate>& release);

    friend bool operator==(const UpdateCheckState&, const UpdateCheckState&) = default;
};

}  // namespace tessiv
