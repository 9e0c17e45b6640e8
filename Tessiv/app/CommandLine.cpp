/*
 * Picks the process's mode from its raw arguments and passes the update child's remaining
 * arguments to the installer.
 */
#include "app/CommandLine.h"

#include "update/MacOSUpdateInstaller.h"

#include <QStringList>

#include <cstring>

namespace tessiv {

CommandLineMode commandLineMode(int argc, const char* const* argv) {
    // std::strcmp must not be given a null pointer.
    if (argc < 2 || argv[1] == nullptr) return CommandLineMode::windowed;
    if (std::strcmp(argv[1], "--import-service-keys") == 0) return CommandLineMode::importServiceKeys;
    if (std::strcmp(argv[1], "--apply-macos-update") == 0) return CommandLineMode::applyMacOSUpdate;
    return CommandLineMode::windowed;
}

bool hasUpdateInstallFailedFlag(int argc, const char* const* argv) {
    for (int i = 0; i < argc; ++i)
        if (argv[i] != nullptr && std::strcmp(argv[i], "--update-install-failed") == 0) return true;
    return false;
}

int runApplyMacOSUpdate(int argc, const char* const* argv) {
    QStringList arguments;
    // Index 0 is the program and 1 the mode, so "--apply-macos-update a b" hands over a and b.
    for (int i = 2; i < argc; ++i) arguments.push_back(QString::fromUtf8(argv[i]));
    return MacOSUpdateInstaller::run(arguments);
}

}  // namespace tessiv
