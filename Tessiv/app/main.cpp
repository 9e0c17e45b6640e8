#include "app/CommandLine.h"
#include "app/TessivApp.h"
#include "service/ServiceKeysCommand.h"

#include <openssl/crypto.h>

int main(int argc, char** argv) {
    // Qt's network thread may still hold OpenSSL state when the process
    // exits; OpenSSL's own exit-time clean-up would then free it twice.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);

    // Command-line modes are dispatched here, before any interface object exists.
    switch (tessiv::commandLineMode(argc, argv)) {
    case tessiv::CommandLineMode::importServiceKeys: return tessiv::runImportServiceKeys(argc, argv);
    case tessiv::CommandLineMode::applyMacOSUpdate: return tessiv::runApplyMacOSUpdate(argc, argv);
    case tessiv::CommandLineMode::windowed: break;
    }
    return tessiv::TessivApp::run(argc, argv);
}
