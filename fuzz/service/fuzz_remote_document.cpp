// Decodes arbitrary remote documents: a configuration or invalidDocument,
// nothing else.
#include "service/RemoteConfigurationDocument.h"
#include "service/RemoteConfigurationError.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const auto configuration = tessiv::RemoteConfigurationDocument::configuration(
            QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
        // A decoded configuration must hold one to eight domains, so an empty list or a ninth
        // domain that got through decoding ends the run.
        if (configuration.domains.isEmpty() || configuration.domains.size() > 8) std::abort();
    } catch (const tessiv::RemoteConfigurationError& error) {
        // The type alone is not enough: this error with another kind aborts as well.
        if (error.kind() != tessiv::RemoteConfigurationError::Kind::invalidDocument) std::abort();
    }
    return 0;
}
