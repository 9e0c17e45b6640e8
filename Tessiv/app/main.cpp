#include "app/TessivApp.h"
#include "service/ServiceKeysCommand.h"

#include <cstring>

#include <openssl/crypto.h>

int main(int argc, char** argv) {
    // Qt's network thread may still hold OpenSSL state when the process
    // exits; OpenSSL's own exit-time clean-up would then free it twice.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);

    // Command-line modes are dispatched here, before any interface object exists.
    if (argc > 1 && std::strcmp(argv[1], "--import-service-keys") == 0) return tessiv::runImportServiceKeys(argc, argv);
    return tessiv::TessivApp::run(argc, argv);
}
