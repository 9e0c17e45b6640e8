/*
 * Maps the route modes to their display names and to the core's mode words; the reverse lookup
 * compares against rawValue(), so both directions use the same names.
 */
#include "engine/RouteMode.h"

#include <QHashFunctions>

namespace tessiv {

std::optional<RouteMode> routeModeFromRawValue(const QString& text) {
    for (const RouteMode mode : allRouteModes) {
        if (rawValue(mode) == text) return mode;
    }
    return std::nullopt;
}

QString rawValue(RouteMode mode) {
    switch (mode) {
        case RouteMode::smart:
            return QStringLiteral("智能分流");
        case RouteMode::global:
            return QStringLiteral("全局模式");
    }
    return {};
}

QString coreModeName(RouteMode mode) {
    switch (mode) {
        case RouteMode::smart:
            return QStringLiteral("rule");
        case RouteMode::global:
            return QStringLiteral("global");
    }
    return {};
}

// Hashes the display name, so equal modes give equal hashes for the same seed.
size_t qHash(RouteMode mode, size_t seed) noexcept {
    return ::qHash(rawValue(mode), seed);
}

}  // namespace tessiv
