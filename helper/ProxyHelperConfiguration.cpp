/*
 * Builds the daemon's display name, service name and client requirement text from constants, with
 * only the leaf digest supplied by the caller.
 */
#include "ProxyHelperConfiguration.h"

#include <QStringDecoder>

namespace tessiv::helper {

namespace {
constexpr char kDisplayNameBase64[] = "RmVud29sZA==";
}

const QString& ProxyHelperConfiguration::displayName() {
    // Built once on first use, even with several threads, so the returned reference stays valid
    // until static destruction.
    static const QString name = [] {
        // Invalid sequences become U+FFFD rather than failing.
        QStringDecoder decoder(QStringDecoder::Utf8);
        return QString(decoder.decode(QByteArray::fromBase64(kDisplayNameBase64)));
    }();
    return name;
}

QString ProxyHelperConfiguration::machService() {
    return QStringLiteral("local.fenwold.macos.proxy.v54.2.1");
}

QString ProxyHelperConfiguration::clientCodeRequirement(const QString& leafSha1Hex) {
    // The caller passes bare hex digits; the H and the quotes are added here.
    return QStringLiteral(R"(anchor tessiv and certificate leaf = H"%1" and identifier "local.fenwold.macos" )"
                          R"(and info[CFBundleVersion] = "54.2.1")")
        .arg(leafSha1Hex);
}

}  // namespace tessiv::helper
