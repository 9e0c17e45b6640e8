#pragma once

#include <QString>

#include <array>
#include <cstddef>
#include <optional>

namespace tessiv {

// The core's routing mode. The raw value is the Chinese display name, shown
// through L(); the core knows the modes by their core names.
enum class RouteMode { smart, global };

inline constexpr std::array<RouteMode, 2> allRouteModes{RouteMode::smart, RouteMode::global};

// Accepts exactly the two display names "智能分流" and "全局模式".
std::optional<RouteMode> routeModeFromRawValue(const QString& rawValue);
QString rawValue(RouteMode mode);
// "rule" or "global": the value of the core's "mode" setting.
QString coreModeName(RouteMode mode);

size_t qHash(RouteMode mode, size_t seed = 0) noexcept;

}  // namespace tessiv
