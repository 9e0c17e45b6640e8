/*
 * Reads the brand's display name and source addresses from a JSON document and works out the
 * application name. Decoding is all or nothing: the first missing, mistyped or unacceptable value
 * throws. Loading turns those errors into an absent result and adds the limits on file size and
 * blank names. The process-wide configuration is loaded once, and the name lookup falls back to
 * Info.plist when there is none.
 */
#include "ui/BrandConfiguration.h"

#include "appdir/ApplicationDirectory.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace tessiv {
namespace {

using namespace Qt::Literals::StringLiterals;
using Kind = BrandConfigurationError::Kind;

const QString kSourcesKey = u"ossURLs"_s;
const QString kSourcesDescription = u"Expected one or more HTTPS configuration sources."_s;

QString requiredString(const QJsonObject& object, const QString& key) {
    const auto it = object.constFind(key);
    // An explicit null counts as a missing key, not as a wrong type.
    if (it == object.constEnd() || it->isNull()) throw BrandConfigurationError(Kind::missingKey, key, u"No value."_s);
    if (!it->isString()) throw BrandConfigurationError(Kind::typeMismatch, key, u"Expected a string."_s);
    return it->toString();
}

// A text that does not parse as an address is a decoding error, like any
// other value of the wrong shape.
QUrl url(const QString& text, const QString& key) {
    // Strict mode reports malformed text as invalid where the tolerant default would try to repair
    // it.
    QUrl parsed(text, QUrl::StrictMode);
    if (text.isEmpty() || !parsed.isValid()) {
        throw BrandConfigurationError(Kind::dataCorrupted, key, u"Invalid URL string."_s);
    }
    return parsed;
}

}  // namespace

BrandConfigurationError::BrandConfigurationError(Kind kind, QString key, QString description)
    : m_kind(kind), m_key(std::move(key)), m_description(std::move(description)) {
    // Built from the members because the parameters have been moved from. Stored as a field so
    // that the pointer from what() stays valid as long as the exception.
    m_what = (m_key + u": "_s + m_description).toUtf8();
}

BrandConfiguration BrandConfiguration::decode(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        throw BrandConfigurationError(Kind::invalidDocument, QString(), u"The data is not a JSON object."_s);
    }
    const QJsonObject object = document.object();

    BrandConfiguration configuration;
    configuration.displayName = requiredString(object, u"displayName"_s);

    // ossURL is looked at only when ossURLs is missing or null.
    QList<QPair<QString, QUrl>> sources;
    const auto list = object.constFind(kSourcesKey);
    // Any other value of ossURLs, even an empty array, settles the matter: it is used or fails,
    // without a look at ossURL.
    if (list != object.constEnd() && !list->isNull()) {
        if (!list->isArray()) throw BrandConfigurationError(Kind::typeMismatch, kSourcesKey, u"Expected an array."_s);
        for (const auto& entry : list->toArray()) {
            if (!entry.isString()) {
                throw BrandConfigurationError(Kind::typeMismatch, kSourcesKey, u"Expected a string."_s);
            }
            sources.append({entry.toString(), url(entry.toString(), kSourcesKey)});
        }
    } else {
        const QString single = requiredString(object, u"ossURL"_s);
        sources.append({single, url(single, u"ossURL"_s)});
    }

    if (sources.isEmpty()) throw BrandConfigurationError(Kind::dataCorrupted, kSourcesKey, kSourcesDescription);
    // Repeats go by the full text as written; the first occurrence keeps its place.
    QSet<QString> seen;
    for (const auto& [text, source] : sources) {
        // Tested before the repeat check, and one unacceptable source fails the whole document
        // instead of being skipped.
        if (!isAcceptableSource(source)) {
            throw BrandConfigurationError(Kind::dataCorrupted, kSourcesKey, kSourcesDescription);
        }
        if (seen.contains(text)) continue;
        seen.insert(text);
        configuration.ossURLs.append(source);
    }
    return configuration;
}

bool BrandConfiguration::isAcceptableSource(const QUrl& url) {
    if (!url.isValid()) return false;
    if (url.scheme().toLower() != u"https"_s) return false;
    if (url.host().isEmpty()) return false;
    if (!url.userName().isEmpty() || !url.password().isEmpty() || !url.userInfo().isEmpty()) return false;
    // "https://a@host" has an (empty) user in its authority; reject it too.
    if (url.authority(QUrl::FullyEncoded).contains(u'@')) return false;
    // True for a bare "#" at the end as well, so an empty fragment is refused too.
    if (url.hasFragment()) return false;
    const int port = url.port();
    // QUrl gives -1 when the address names no port.
    return port == -1 || (port >= 1 && port <= 65535);
}

std::optional<BrandConfiguration> BrandConfiguration::load(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // One byte past the limit tells an oversized file without reading all of it.
    const QByteArray bytes = file.read(kMaximumFileSize + 1);
    // A file of 16384 bytes passes; a larger one yields 16385 bytes from the read and is refused.
    if (file.error() != QFileDevice::NoError || bytes.size() > kMaximumFileSize) return std::nullopt;
    try {
        auto configuration = decode(bytes);
        // decode accepts a blank name, so the rule is applied here. Trimming serves the test
        // alone; the stored name keeps its spaces.
        if (configuration.displayName.trimmed().isEmpty()) return std::nullopt;
        return configuration;
    } catch (const BrandConfigurationError&) {
        return std::nullopt;
    }
}

const std::optional<BrandConfiguration>& BrandConfiguration::current() {
    // An absent result is kept as well: a file that appears or changes after the first call is not
    // noticed until the next start.
    static const std::optional<BrandConfiguration> loaded = [] {
        const auto path = platform::ApplicationDirectory::resourcePath(u"config.json"_s);
        return path ? load(*path) : std::nullopt;
    }();
    return loaded;
}

QString BrandConfiguration::name(const std::optional<BrandConfiguration>& configuration,
                                 const platform::AppInfo& info) {
    // Returned without a blank check: load has already refused blank names, but a configuration
    // taken straight from decode may carry one.
    if (configuration) return configuration->displayName;
    // A blank Info.plist name would blank every text that names the application.
    if (auto display = info.nonBlankString(u"CFBundleDisplayName"_s)) return *display;
    if (auto bundle = info.nonBlankString(u"CFBundleName"_s)) return *bundle;
    return u"Client"_s;
}

// Only the configuration is cached; the choice between the names is made again here.
QString BrandConfiguration::name() { return name(current(), platform::AppInfo::main()); }

}  // namespace tessiv
