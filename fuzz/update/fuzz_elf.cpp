// Reads a program's C library needs from arbitrary bytes: never reads past
// them, never loops without end.
#include "update/ExecutableRequirements.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)tessiv::update::minimumLibraryVersion(bytes, tessiv::update::runningMachine());
    (void)tessiv::update::minimumLibraryVersion(bytes, 183);
    return 0;
}
