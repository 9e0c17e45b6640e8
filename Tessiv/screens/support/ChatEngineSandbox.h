#pragma once

#include <QByteArray>

namespace tessiv {

// The web engine ends the whole process when it starts as root with its
// sandbox on. It is off only when asked for by name: a non-zero
// QTWEBENGINE_DISABLE_SANDBOX or a "--no-sandbox" among
// QTWEBENGINE_CHROMIUM_FLAGS. The chat turns itself off instead, and
// never turns the sandbox off on its own.
struct ChatEngineSandbox {
    bool root = false;
    QByteArray disableSandbox;  // QTWEBENGINE_DISABLE_SANDBOX
    QByteArray chromiumFlags;   // QTWEBENGINE_CHROMIUM_FLAGS

    // The running process and its environment.
    static ChatEngineSandbox current();

    // True when starting the engine here would end the process.
    bool refusesStart() const;
};

}  // namespace tessiv
