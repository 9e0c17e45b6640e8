#pragma once

#include "appdir/AppInfo.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <exception>
#include <optional>

namespace tessiv {

// Why a brand configuration document could not be decoded. Never shown to
// the user: a document that fails simply gives no configuration.
class BrandConfigurationError final : public std::exception {
public:
    enum class Kind { invalidDocument, missingKey, typeMismatch, dataCorrupted };

    BrandConfigurationError(Kind kind, QString key, QString description);

    Kind kind() const { return m_kind; }
    const QString& key() const { return m_key; }
    const QString& description() const { return m_description; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    Kind m_kind;
    QString m_key;
    QString m_description;
    QByteArray m_what;
};

// The brand configuration of this build (config.json among the resources):
// the display name and the remote-configuration sources.
struct BrandConfiguration {
    // Kept exactly as stored, surrounding white space included.
    QString displayName;
    // HTTPS addresses in the given order, at least one, no two with the same text.
    QList<QUrl> ossURLs;

    // The largest config.json that is read.
    static constexpr qint64 kMaximumFileSize = 16384;

    // Decodes a document; throws BrandConfigurationError.
    static BrandConfiguration decode(const QByteArray& json);

    // Reads and checks one file: absent when it is missing, unreadable, larger
    // than kMaximumFileSize, not a valid document or has a blank display name.
    static std::optional<BrandConfiguration> load(const QString& path);

    // The source rule: https (any letter case) with a host, no user, password
    // or fragment, and a port in 1...65535 when one is given.
    static bool isAcceptableSource(const QUrl& url);

    // This process's configuration, loaded once from the application
    // directory's resources on first use.
    static const std::optional<BrandConfiguration>& current();

    // The application name shown to the user: the configuration's display
    // name, else Info.plist's CFBundleDisplayName, then CFBundleName, else
    // "Client". Worked out anew on each call.
    static QString name();
    static QString name(const std::optional<BrandConfiguration>& configuration, const platform::AppInfo& info);

    friend bool operator==(const BrandConfiguration&, const BrandConfiguration&) = default;
};

}  // namespace tessiv
