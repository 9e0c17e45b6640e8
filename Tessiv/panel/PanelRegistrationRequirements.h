#pragma once

#include <QString>

#include <optional>

namespace tessiv {

// What the panel demands of a registration (from "guest/comm/config").
struct PanelRegistrationRequirements {
    bool requiresEmailCode = false;
    bool requiresInviteCode = false;
    bool requiresCaptcha = false;
    std::optional<QString> captchaSiteKey;

    friend bool operator==(const PanelRegistrationRequirements&, const PanelRegistrationRequirements&) = default;
};

}  // namespace tessiv
