/*
 * Decodes the macOS release record from a panel reply and checks it in two stages. decode() is
 * strict about shape and throws on wrong types, but keeps the two texts unchecked. macOSRelease()
 * judges their content later and answers with nothing instead of throwing, so a bad version or
 * address does not fail the decoding.
 */
#include "service/GatewayUpdateConfiguration.h"

#include "service/JsonValue.h"
#include "service/PanelError.h"
#include "service/UpdateVersion.h"
#include "service/UrlComponents.h"

namespace tessiv {

namespace {

// Both limits are inclusive and count UTF-8 bytes after trimming, not characters: "é" counts as
// two.
constexpr qsizetype kMaxVersionSize = 64;
constexpr qsizetype kMaxURLSize = 4096;

// The member as an object; nothing when absent or null.
const JsonValue* optionalObject(const JsonValue& parent, std::string_view name) {
    const JsonValue* value = parent.find(name);
    if (!value || value->isNull()) return nullptr;
    // Duplicates are refused at each level on the way down, so which of two "macos" records wins
    // never matters.
    if (!value->isObject() || value->hasDuplicateMembers()) throw PanelError::invalidResponse();
    return value;
}

QString requiredString(const JsonValue& parent, std::string_view name) {
    const JsonValue* value = parent.find(name);
    // Unlike an optional object, a null here is an error, the same as an absent member.
    if (!value || !value->isString()) throw PanelError::invalidResponse();
    return *value->toQString();
}

}  // namespace

GatewayUpdateConfiguration GatewayUpdateConfiguration::decode(const JsonValue& data) {
    if (!data.isObject() || data.hasDuplicateMembers()) throw PanelError::invalidResponse();
    GatewayUpdateConfiguration configuration;
    const JsonValue* versions = optionalObject(data, "versions");
    const JsonValue* macos = versions ? optionalObject(*versions, "macos") : nullptr;
    if (macos) configuration.m_release = Release{requiredString(*macos, "version"), requiredString(*macos, "url")};
    return configuration;
}

std::optional<RemoteConfiguration::MacOSUpdate> GatewayUpdateConfiguration::macOSRelease() const {
    if (!m_release) return std::nullopt;
    const QString version = m_release->version.trimmed();
    if (version.toUtf8().size() > kMaxVersionSize || !UpdateVersion::parse(version)) return std::nullopt;
    const QString url = m_release->url.trimmed();
    if (url.toUtf8().size() > kMaxURLSize) return std::nullopt;
    const auto components = UrlComponents::parse(url);
    if (!components || !isUpdateDownloadURL(*components)) return std::nullopt;
    // Strict mode rejects a malformed address where the default mode would try to repair it.
    const QUrl downloadURL(url, QUrl::StrictMode);
    if (!downloadURL.isValid()) return std::nullopt;
    return RemoteConfiguration::MacOSUpdate{version, downloadURL, std::nullopt, std::nullopt, false};
}

}  // namespace tessiv
