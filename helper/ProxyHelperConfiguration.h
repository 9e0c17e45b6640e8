#pragma once

#include <QByteArray>
#include <QString>

namespace tessiv::helper {

// The constants built into the daemon, which the application's directory
// must agree with.
struct ProxyHelperConfiguration {
    // "Fenwold", kept as Base64 and decoded once as UTF-8.
    static const QString& displayName();
    static QString machService();
    // anchor, leaf digest, identifier and version of the application.
    static QString clientCodeRequirement(const QString& leafSha1Hex);
    static QString socketPath(const QString& service) { return QStringLiteral("/run/") + service + QStringLiteral(".sock"); }
    static QString stateDirectory() { return QStringLiteral("/var/lib/local.tessiv.macos.proxy"); }
    // The largest client executable whose signature is checked; anything
    // larger is refused unread. Ours are a few tens of MiB in a release
    // build; address-checked builds with debug information run to several
    // hundred, so their cap is wider. Hashing the largest still takes well
    // under the admission deadline.
#if defined(__SANITIZE_ADDRESS__)
    static constexpr qint64 kMaximumClientExecutableBytes = qint64(1) << 30;
#else
    static constexpr qint64 kMaximumClientExecutableBytes = qint64(256) << 20;
#endif
};

// The daemon's text lookup: its texts are Chinese only and come back as given.
inline QString L(const QString& text) { return text; }

}  // namespace tessiv::helper
