/*
 * Runs the key import as a small console program, installing the secret store before the import
 * and dropping it afterwards.
 */
#include "service/ServiceKeysCommand.h"

#include "secrets/SecretServiceStore.h"
#include "service/ServiceConfigurationKeys.h"

#include <QCoreApplication>
#include <QStringList>

#include <memory>

namespace tessiv {

int runImportServiceKeys(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    platform::SecretStore::setStandard(std::make_shared<platform::SecretServiceStore>());
    QStringList arguments = QCoreApplication::arguments();
    // The program and the flag itself.
    arguments = arguments.mid(2);
    // Spins the event loop until the coroutine finishes.
    const int status = QCoro::waitFor(ServiceConfigurationKeys::importFromCommandLine(arguments));
    // Releases the store while the application object still exists.
    platform::SecretStore::setStandard(nullptr);
    return status;
}

}  // namespace tessiv
