#pragma once

namespace tessiv {

// The command-line mode "--import-service-keys <master-key file> [<gateway
// key file>]": argv[1] is the flag. Runs without any window or display on the
// real keyring and returns the process's exit status.
int runImportServiceKeys(int argc, char** argv);

}  // namespace tessiv
