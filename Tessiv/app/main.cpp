#include "app/TessivApp.h"
#include "service/ServiceKeysCommand.h"

#include <cstring>

int main(int argc, char** argv) {
    // Command-line modes are dispatched here, before any interface object exists.
    if (argc > 1 && std::strcmp(argv[1], "--import-service-keys") == 0) return tessiv::runImportServiceKeys(argc, argv);
    return tessiv::TessivApp::run(argc, argv);
}
