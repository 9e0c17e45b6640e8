// Release versions on arbitrary text: precedence is a strict order on
// whatever parses, and reading a bundle's release never throws.
#include "service/UpdateCheckState.h"
#include "service/UpdateVersion.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // One input gives two versions to compare: a text of 5 UTF-16 units is cut into 2 for a and 3
    // for b.
    const qsizetype half = text.size() / 2;
    const auto a = tessiv::UpdateVersion::parse(text.left(half));
    const auto b = tessiv::UpdateVersion::parse(text.mid(half));
    const auto whole = tessiv::UpdateVersion::parse(text);
    if (whole && *whole < *whole) std::abort();
    if (a && b && *a < *b && *b < *a) std::abort();
    // The results of this call and the next are dropped. What counts is that they return at all:
    // nothing here catches an exception, so one that escaped would end the run.
    tessiv::UpdateVersion::bundleRelease(
        {{QStringLiteral("CFBundleShortVersionString"), text.left(half)}, {QStringLiteral("TessivReleaseVersion"), text.mid(half)}});
    tessiv::UpdateCheckState::result(text.left(half), tessiv::RemoteConfiguration::MacOSUpdate{
                                                          text.mid(half), QUrl(QStringLiteral("https://d.example/a")), text, {}, false});
    return 0;
}
