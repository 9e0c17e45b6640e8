#pragma once

#include <optional>

namespace tessiv {

// The main window's start-up progress; the start-up card shows raw value / 5
// and gives way to the workspace at `ready`.
enum class StartupPhase { configuring = 0, restoringSession, requestingTicket, fetchingProfile, preparingNodes, ready };

inline constexpr int kStartupPhaseTotal = 5;

inline constexpr int rawValue(StartupPhase phase) { return static_cast<int>(phase); }

// The phase with that raw value for 0 to 5, none for any other value.
inline constexpr std::optional<StartupPhase> startupPhaseFromRawValue(int raw) {
    if (raw < 0 || raw > kStartupPhaseTotal) return std::nullopt;
    return static_cast<StartupPhase>(raw);
}

}  // namespace tessiv
