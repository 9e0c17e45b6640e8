#pragma once

namespace tessiv {

// What the process is, decided from argv[1] alone before any interface object exists.
enum class CommandLineMode { windowed, importServiceKeys, applyMacOSUpdate };

// argv[1] compared exactly and case-sensitively; anything else, or no
// argument, is the windowed application.
CommandLineMode commandLineMode(int argc, const char* const* argv);

// True when any argument, argv[0] included, is exactly "--update-install-failed":
// the window then starts with the install-failure notice pending.
bool hasUpdateInstallFailedFlag(int argc, const char* const* argv);

// The update installer child: the arguments after the mode go to the
// installer; its exit status is the process's.
int runApplyMacOSUpdate(int argc, const char* const* argv);

}  // namespace tessiv
