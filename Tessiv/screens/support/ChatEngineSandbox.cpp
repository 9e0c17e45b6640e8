#include "screens/support/ChatEngineSandbox.h"

#include <QList>
#include <QtGlobal>

#include <unistd.h>

namespace tessiv {

ChatEngineSandbox ChatEngineSandbox::current() {
    return {::getuid() == 0 || ::geteuid() == 0, qgetenv("QTWEBENGINE_DISABLE_SANDBOX"),
            qgetenv("QTWEBENGINE_CHROMIUM_FLAGS")};
}

bool ChatEngineSandbox::refusesStart() const {
    if (!root) return false;
    // Only what the engine surely reads as "off" counts; anything in doubt
    // keeps the chat closed rather than risk the process.
    bool number = false;
    if (disableSandbox.trimmed().toInt(&number) != 0 && number) return false;
    for (const QByteArray& flag : chromiumFlags.split(' ')) {
        if (flag == "--no-sandbox") return false;
    }
    return true;
}

}  // namespace tessiv
