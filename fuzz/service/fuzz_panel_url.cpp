// The panel-origin rule on arbitrary text: an accepted origin is canonical,
// so running the rule on its own result gives it back unchanged.
#include "service/PanelOrigin.h"
#include "service/RemoteConfiguration.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (const auto url = tessiv::validatedPanelURL(text)) {
        const auto again = tessiv::validatedPanelURL(url->toString(QUrl::FullyEncoded));
        if (!again || *again != *url) std::abort();
    }
    if (const auto host = tessiv::RemoteConfiguration::normalizedNodeHost(text)) {
        if (tessiv::RemoteConfiguration::normalizedNodeHost(*host) != host) std::abort();
    }
    return 0;
}
