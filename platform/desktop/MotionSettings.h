#pragma once

namespace tessiv::platform {

// The desktop's motion preference. On GNOME, "enable-animations" of
// org.gnome.desktop.interface; where that setting does not exist animations
// stay on.
class MotionSettings {
public:
    static bool reduceMotion();
};

}  // namespace tessiv::platform
