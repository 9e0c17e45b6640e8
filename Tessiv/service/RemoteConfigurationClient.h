#pragma once

#include "service/RemoteConfiguration.h"
#include "service/RemoteConfigurationError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>
#include <stop_token>
#include <variant>

namespace tessiv {

class RemoteConfigurationSession;

// Holds the remote-configuration master key (or why none was found), opens
// sealed envelopes and downloads them from the brand's sources. The key is
// searched once, when the client is made; a changed environment, setting,
// keyring item or key file counts from the next client on.
class RemoteConfigurationClient {
public:
    static constexpr qsizetype kEnvelopeLimit = 131'072;
    static constexpr qsizetype kCiphertextLimit = 65'536;
    static constexpr qsizetype kSaltSize = 16;
    static constexpr char kAlgorithm[] = "A256GCM-HKDF-SHA256";

    // A downloaded envelope, still sealed, with the moment it was accepted.
    struct Snapshot {
        QByteArray envelope;
        QDateTime fetchedAt;

        // A binary property list {"envelope": data, "fetchedAt": date}.
        std::optional<QByteArray> encoded() const;
        // A binary or XML property list of that shape; nothing otherwise.
        static std::optional<Snapshot> decoded(const QByteArray& propertyList);

        friend bool operator==(const Snapshot&, const Snapshot&) = default;
    };

    struct Fetched {
        RemoteConfiguration configuration;
        Snapshot snapshot;
    };

    // Runs the master-key search over the environment, the key-file path
    // chosen in the settings and the installed master key.
    RemoteConfigurationClient(const QProcessEnvironment& environment, const QString& keyFilePath,
                              const std::optional<QByteArray>& installedMasterKey);

    // The 32-byte master key, or why there is none.
    const std::variant<QByteArray, RemoteConfigurationError>& key() const { return m_key; }

    // Opens and validates an envelope. Throws the key's error when there is
    // no key, and invalidDocument for anything wrong with the envelope, its
    // authentication or the document inside.
    RemoteConfiguration decode(QByteArrayView envelope) const;

    // Downloads from the sources in order until one gives an envelope that
    // opens; the last source's failure is the one reported. A requested stop
    // ends it with tessiv::Cancelled, also in the middle of a transfer.
    QCoro::Task<Fetched> fetch(QList<QUrl> sources, std::stop_token stop = {}) const;
    QCoro::Task<Fetched> fetch(QList<QUrl> sources, RemoteConfigurationSession* session, std::stop_token stop) const;

    // The private master-key file in the user's data folder, when it is a
    // regular file of this user closed to group and others.
    static std::optional<QString> localMasterKeyPath();

    // The additional authenticated data of every envelope.
    static QByteArray additionalData();
    // Seals a document into an envelope under a master key, with fresh salt
    // and nonce unless given. For the tools and tests that publish one.
    static QByteArray sealEnvelope(QByteArrayView masterKey, QByteArrayView document,
                                   std::optional<QByteArray> salt = std::nullopt,
                                   std::optional<QByteArray> nonce = std::nullopt);

private:
    static QByteArray loadKey(const QProcessEnvironment& environment, const QString& keyFilePath,
                              const std::optional<QByteArray>& installedMasterKey);

    std::variant<QByteArray, RemoteConfigurationError> m_key;
};

}  // namespace tessiv
