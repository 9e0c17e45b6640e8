/*
 * Turns release version text into four numbers and a list of pre-release identifiers, and orders
 * such values by precedence. Parsing matches the whole text against one pattern before it splits
 * anything, so the splitting steps can rely on the shape. The ordering relies in turn on what
 * parsing has refused. The bundle lookup uses parsing to compare two property list entries, and
 * the download check hands over to the HTTPS rule of UrlComponents.
 */
#include "service/UpdateVersion.h"

#include "service/UrlComponents.h"

#include <QRegularExpression>

#include <charconv>

namespace tessiv {

namespace {

// True for an empty text too, but the pattern lets no empty identifier through to the callers.
bool isNumeric(const QString& identifier) {
    for (const QChar c : identifier) {
        if (c.unicode() < u'0' || c.unicode() > u'9') return false;
    }
    return true;
}

// "$" would also match before a final line feed, so the pattern is anchored
// at the very end of the text.
const QRegularExpression& versionPattern() {
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral(R"([vV]?[0-9]+(?:\.[0-9]+){0,3}(?:-[0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*)?)"
                       R"((?:\+[0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*)?)")));
    return pattern;
}

}  // namespace

std::optional<UpdateVersion> UpdateVersion::parse(const QString& text) {
    if (!versionPattern().match(text).hasMatch()) return std::nullopt;
    QStringView rest(text);
    if (rest.startsWith(u'v') || rest.startsWith(u'V')) rest = rest.sliced(1);
    // Build metadata is cut first because it may hold a dash: in "1.0+a-b" the dash search below
    // would otherwise take "b" for a pre-release.
    if (const qsizetype plus = rest.indexOf(u'+'); plus >= 0) rest = rest.first(plus);
    QStringView core = rest;
    QStringView prerelease;
    if (const qsizetype dash = rest.indexOf(u'-'); dash >= 0) {
        core = rest.first(dash);
        prerelease = rest.sliced(dash + 1);
    }

    UpdateVersion version;
    int index = 0;
    // The pattern allows at most four pieces, which keeps index inside the array. "1.2" gives {1,
    // 2, 0, 0}.
    for (const QStringView piece : core.split(u'.')) {
        const QByteArray digits = piece.toLatin1();
        qint64 value = 0;
        const auto [end, error] = std::from_chars(digits.constData(), digits.constData() + digits.size(), value);
        // The pattern sets no limit on digits, so a number too large for qint64 is caught here.
        if (error != std::errc() || end != digits.constData() + digits.size()) return std::nullopt;
        version.m_components[static_cast<size_t>(index++)] = value;
    }
    if (!prerelease.isEmpty()) {
        for (const QStringView identifier : prerelease.split(u'.')) {
            const QString name = identifier.toString();
            // Refuses "01" but keeps "0" and "0a". The length comparison in operator< needs
            // numeric identifiers without leading zeros.
            if (name.size() >= 2 && isNumeric(name) && name.startsWith(u'0')) return std::nullopt;
            version.m_prerelease.append(name);
        }
    }
    return version;
}

bool operator<(const UpdateVersion& lhs, const UpdateVersion& rhs) {
    if (lhs.m_components != rhs.m_components) return lhs.m_components < rhs.m_components;
    // With equal numbers, a version without pre-release identifiers ranks highest: "1.0-beta"
    // comes before "1.0".
    if (lhs.m_prerelease.isEmpty()) return false;
    if (rhs.m_prerelease.isEmpty()) return true;
    const qsizetype common = std::min(lhs.m_prerelease.size(), rhs.m_prerelease.size());
    for (qsizetype i = 0; i < common; ++i) {
        const QString& a = lhs.m_prerelease[i];
        const QString& b = rhs.m_prerelease[i];
        if (a == b) continue;
        const bool aNumeric = isNumeric(a);
        const bool bNumeric = isNumeric(b);
        // Without leading zeros the longer number is the larger, so "9" sorts before "10" and no
        // length of digits can overflow.
        if (aNumeric && bNumeric) return a.size() != b.size() ? a.size() < b.size() : a < b;
        if (aNumeric != bNumeric) return aNumeric;
        return a < b;
    }
    // All shared identifiers are equal, so the shorter list comes first: "1.0-rc" before
    // "1.0-rc.1".
    return lhs.m_prerelease.size() < rhs.m_prerelease.size();
}

std::optional<QString> UpdateVersion::bundleRelease(const QVariantMap& info) {
    if (info.isEmpty()) return std::nullopt;
    const auto textValue = [&info](const QString& key) -> std::optional<QString> {
        const auto it = info.constFind(key);
        if (it == info.cend() || it->typeId() != QMetaType::QString) return std::nullopt;
        return it->toString();
    };
    const auto shortVersion = textValue(QStringLiteral("CFBundleShortVersionString"));
    if (!info.contains(QStringLiteral("TessivReleaseVersion"))) return shortVersion;

    // Once the key exists there is no falling back: a value that is not a string gives nothing,
    // even beside a good short version.
    const auto release = textValue(QStringLiteral("TessivReleaseVersion"));
    if (!release || !shortVersion) return std::nullopt;
    const auto releaseVersion = parse(*release);
    const auto bundleVersion = parse(*shortVersion);
    // Release "1.2.0-beta.1" fits short version "1.2", since both have the numbers {1, 2, 0, 0}.
    if (!releaseVersion || !bundleVersion || !bundleVersion->prerelease().isEmpty() ||
        releaseVersion->components() != bundleVersion->components()) {
        return std::nullopt;
    }
    return release;
}

bool isUpdateDownloadURL(const UrlComponents& components) {
    return components.isHttpsAddress();
}

}  // namespace tessiv
