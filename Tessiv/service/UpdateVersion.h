#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <array>
#include <optional>

namespace tessiv {

struct UrlComponents;

// A release version: one optional leading "v"/"V", up to four numeric
// components (missing ones are 0), optional pre-release identifiers and build
// metadata. Ordered by semantic-versioning precedence; build metadata is
// checked but ignored. Precedence is its one operation: there is no equality.
class UpdateVersion {
public:
    // Nothing when the whole text (untrimmed) is not a valid version or a
    // component does not fit in 64 signed bits.
    static std::optional<UpdateVersion> parse(const QString& text);

    const std::array<qint64, 4>& components() const { return m_components; }
    const QStringList& prerelease() const { return m_prerelease; }

    friend bool operator<(const UpdateVersion& lhs, const UpdateVersion& rhs);

    // The application's release version from its Info.plist dictionary:
    // "TessivReleaseVersion" when it parses and its four numbers equal those of
    // a pre-release-free "CFBundleShortVersionString"; without that key the
    // short version; otherwise nothing.
    static std::optional<QString> bundleRelease(const QVariantMap& info);

private:
    std::array<qint64, 4> m_components{};
    QStringList m_prerelease;
};

// An update download address: https in any case, a host, no user or
// password, a port (if any) from 1 to 65535.
bool isUpdateDownloadURL(const UrlComponents& components);

}  // namespace tessiv
