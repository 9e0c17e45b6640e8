#pragma once

#include "service/TessivCrypto.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace tessiv {

// The service key pair: the 32-byte remote-configuration master key and the
// optional gateway site key. A pair is installed in the keyring by the
// command-line import, or built into the application as a sealed resource.
struct ServiceConfigurationKeys {
    QByteArray masterKey;
    std::optional<QString> gatewaySiteKey;

    // The built-in pair, ready to use.
    struct Bundled {
        QByteArray masterKey;
        TessivCrypto gatewayCrypto;
    };

    static constexpr qsizetype kMasterKeySize = 32;
    static constexpr qsizetype kMasterKeyFileLimit = 256;
    static constexpr qsizetype kSiteKeyFileLimit = 512;
    static constexpr qsizetype kItemLimit = 2048;
    static constexpr qsizetype kSealedLimit = 2076;
    static constexpr char kAccount[] = "local";
    static constexpr char kResourceName[] = "service-keys.sealed";

    // A binary property list {"masterKey": data, "gatewaySiteKey": string};
    // the site key is left out when there is none.
    std::optional<QByteArray> encoded() const;
    // A binary or XML property list; masterKey is required, gatewaySiteKey
    // taken when present. Nothing when either has the wrong type.
    static std::optional<ServiceConfigurationKeys> decoded(const QByteArray& propertyList);

    // The installed pair; nothing when there is none or it is unusable. Never
    // throws and never asks the user to unlock the keyring.
    static QCoro::Task<std::optional<ServiceConfigurationKeys>> load();

    // One line of the command-line mode and whether it goes to standard error.
    using OutputLine = std::function<void(const QByteArray& line, bool isError)>;
    static void writeToStandardStreams(const QByteArray& line, bool isError);
    // The import of --import-service-keys: the arguments after the flag are
    // the master-key file and, optionally, the gateway site-key file. Writes
    // one line and returns the exit status, 0 or 1. Never prints a key.
    static QCoro::Task<int> importFromCommandLine(QStringList arguments, OutputLine output = writeToStandardStreams);

    // The built-in pair of this process, worked out once on first use from
    // the application directory's sealed resource.
    static const std::optional<Bundled>& bundled();
    // Opens a sealed resource for a bundle identifier; nothing on any failure.
    static std::optional<Bundled> openSealed(const QString& path, const QString& bundleIdentifier);
    // Seals a pair for a bundle identifier with the built-in key: nonce,
    // ciphertext and tag. For the tool that prepares a deployment's resource.
    static std::optional<QByteArray> seal(const ServiceConfigurationKeys& keys, const QString& bundleIdentifier);

    // The keyring service of the installed pair: the bundle identifier and
    // ".service-configuration"; nothing without a bundle identifier.
    static std::optional<QString> keychainService();

    // Reads a whole key file of 1 to limit bytes without following a link in
    // its last component and without blocking on a pipe. With
    // requirePrivateFile the file must belong to this user and be closed to
    // group and others. Every refusal throws
    // RemoteConfigurationError::invalidKey; a failing read throws
    // std::system_error.
    static QByteArray readBoundedFile(const QString& path, qsizetype limit, bool requirePrivateFile);
    // The same file as UTF-8 text; bytes that are not UTF-8 throw
    // RemoteConfigurationError::invalidKey as well.
    static QString readKeyText(const QString& path, qsizetype limit, bool requirePrivateFile);

    // The path made absolute against the current directory with every link
    // in it resolved (realpath); when that fails, just the absolute path, so
    // that the read refuses it.
    static QString resolvedPath(const QString& path);
    // The bytes as UTF-8 text; nothing when they are not UTF-8.
    static std::optional<QString> utf8Text(QByteArrayView bytes);

    friend bool operator==(const ServiceConfigurationKeys&, const ServiceConfigurationKeys&) = default;
};

}  // namespace tessiv
