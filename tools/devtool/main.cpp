#include "DevtoolArea.h"

#include <QCoreApplication>
#include <QTextStream>

#include <openssl/crypto.h>

namespace tessiv::devtool {

std::map<QString, std::pair<QString, AreaMain>>& areas() {
    static std::map<QString, std::pair<QString, AreaMain>> registry;
    return registry;
}

}  // namespace tessiv::devtool

namespace {

int usage() {
    QTextStream err(stderr);
    err << "usage: tessiv-devtool <area> <verb> [options]\n";
    for (const auto& [name, entry] : tessiv::devtool::areas()) {
        err << "  " << name << ' ' << entry.first << '\n';
    }
    return 2;
}

}  // namespace

// Areas create the Qt application object they need (a display or not), so
// main only dispatches.
int main(int argc, char** argv) {
    // Qt's network thread may still hold OpenSSL state when the process
    // exits; OpenSSL's own exit-time clean-up would then free it twice.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);

    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    if (arguments.isEmpty()) return usage();
    const auto it = tessiv::devtool::areas().find(arguments.takeFirst());
    if (it == tessiv::devtool::areas().end()) return usage();
    return it->second.second(arguments);
}
