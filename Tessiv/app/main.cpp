#include "app/TessivApp.h"

int main(int argc, char** argv) {
    // Command-line modes are dispatched here, before any interface object exists.
    return tessiv::TessivApp::run(argc, argv);
}
