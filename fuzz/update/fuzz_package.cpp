// Unpacks arbitrary archives, signed here so that they get past the
// signature: nothing may be written outside the private folder, and every
// refusal is the update's own error.
#include "update/MacOSUpdateError.h"
#include "update/TreeOperations.h"
#include "update/UpdatePackage.h"

#include "codesign/Ed25519.h"
#include "codesign/SignedPackage.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

struct Setup {
    QTemporaryDir dir;
    QByteArray key = tessiv::platform::Ed25519::generatePrivateKeyPem().value();
    std::vector<QByteArray> trusted{tessiv::platform::Ed25519::publicKeyOf(key).value()};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    const QString payload = setup.dir.filePath("payload.tar");
    const QString package = setup.dir.filePath("update.tsvpkg");
    const QString volume = setup.dir.filePath("work/volume");
    QFile out(payload);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    out.write(reinterpret_cast<const char*>(data), qint64(size));
    out.close();
    QString error;
    if (!tessiv::platform::SignedPackage::write(package, payload, "local.tessiv.macos", "1.1.0", setup.key, &error)) {
        std::abort();
    }
    QDir().mkpath(setup.dir.filePath("work"));
    try {
        tessiv::UpdatePackage::extract(package, volume, setup.trusted, {1000, 1 << 20, 16});
    } catch (const tessiv::MacOSUpdateError&) {
    }
    // Only the work folder may have changed.
    const auto entries = QDir(setup.dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    if (entries != QStringList({"payload.tar", "update.tsvpkg", "work"})) std::abort();
    if (!tessiv::update::removeTree(setup.dir.filePath("work"))) std::abort();
    return 0;
}
