/*
 * Turns the decrypted JSON text into a RemoteConfiguration, or refuses the whole document with one
 * kind of error. The root is parsed and checked for repeated members, then wrapped in a Reader
 * that does the type checks, and one helper per section applies that section's rules and limits.
 * The helpers throw through refuse, so a partly filled configuration never reaches the caller. The
 * two public checks, for addresses and versions, report failure by their return value instead and
 * leave the refusal to the helpers.
 */
#include "service/RemoteConfigurationDocument.h"

#include "service/JsonValue.h"
#include "service/PanelOrigin.h"
#include "service/RemoteConfigurationError.h"
#include "service/UrlComponents.h"

#include <QRegularExpression>

namespace tessiv {

namespace {

constexpr qsizetype kMaxDomains = 8;
constexpr qsizetype kMaxAddressSize = 2048;
constexpr size_t kMaxHiddenNodeIDs = 4096;
constexpr qsizetype kMaxHiddenNodeIDSize = 256;
constexpr size_t kMaxReplacementMembers = 1024;
constexpr qsizetype kMaxReleaseNotesSize = 16384;
constexpr qsizetype kMaxVersionSize = 64;

[[noreturn]] void refuse() {
    throw RemoteConfigurationError(RemoteConfigurationError::Kind::invalidDocument);
}

// Limits are counted in UTF-8 bytes, not in QString's 16-bit units: "é" has size 1 as a QString
// but counts as 2 here.
qsizetype utf8Size(const QString& text) {
    return text.toUtf8().size();
}

// Typed reads of one object's members. A null member counts as absent; a
// missing required member or a wrong type refuses the document.
class Reader {
public:
    explicit Reader(const JsonValue& value) : m_value(value) {
        if (!value.isObject()) refuse();
    }

    const JsonValue* optional(std::string_view name) const {
        const JsonValue* value = m_value.find(name);
        return value && !value->isNull() ? value : nullptr;
    }
    const JsonValue& required(std::string_view name) const {
        const JsonValue* value = optional(name);
        if (!value) refuse();
        return *value;
    }

    QString string(std::string_view name) const { return asString(required(name)); }
    std::optional<QString> optionalString(std::string_view name) const {
        const JsonValue* value = optional(name);
        return value ? std::optional(asString(*value)) : std::nullopt;
    }
    bool boolean(std::string_view name) const { return asBool(required(name)); }
    std::optional<bool> optionalBool(std::string_view name) const {
        const JsonValue* value = optional(name);
        return value ? std::optional(asBool(*value)) : std::nullopt;
    }
    // A null list counts as absent, but a null inside the list is not a string and refuses the
    // document. An empty list is present, which matters where two names exclude each other.
    std::optional<QStringList> optionalStrings(std::string_view name) const {
        const JsonValue* value = optional(name);
        if (!value) return std::nullopt;
        if (!value->isArray()) refuse();
        QStringList list;
        list.reserve(static_cast<qsizetype>(value->elements().size()));
        for (const auto& element : value->elements()) list.append(asString(element));
        return list;
    }
    // A member that is present but not an object is refused by the Reader constructor.
    std::optional<Reader> optionalObject(std::string_view name) const {
        const JsonValue* value = optional(name);
        return value ? std::optional(Reader(*value)) : std::nullopt;
    }
    const JsonValue& value() const { return m_value; }

    static QString asString(const JsonValue& value) {
        if (!value.isString()) refuse();
        return *value.toQString();
    }
    static bool asBool(const JsonValue& value) {
        if (!value.isBool()) refuse();
        return *value.toBool();
    }

private:
    // A reference, not a copy: the parsed document must outlive its readers. In configuration() it
    // is declared before them and stays unchanged while they are in use.
    const JsonValue& m_value;
};

// The limit applies to the entries as listed, so nine entries are refused even if two are equal.
// Duplicates are judged on the validated URL and the first one keeps its place, which preserves
// the fail-over order.
QList<QUrl> domains(const Reader& root) {
    const auto entries = root.optionalStrings("domains");
    if (!entries || entries->isEmpty() || entries->size() > kMaxDomains) refuse();
    QList<QUrl> result;
    for (const QString& entry : *entries) {
        if (utf8Size(entry) > kMaxAddressSize) refuse();
        const auto url = validatedPanelURL(entry);
        if (!url) refuse();
        if (!result.contains(*url)) result.append(*url);
    }
    return result;
}

// Exactly 8-4-4-4-12 hexadecimal digits; QUuid alone would also take braces
// and could not tell the nil UUID from a failure.
std::optional<QString> crispWebsiteID(const std::optional<QString>& given) {
    // Absent, null and blank text all mean that there is no live chat. Other text must be a
    // well-formed UUID, or the whole document is refused.
    const QString text = given.value_or(QString()).trimmed();
    if (text.isEmpty()) return std::nullopt;
    if (text.size() != 36) refuse();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        // The four dash positions split 36 characters into 8, 4, 4, 4 and 12 digits. A dash
        // elsewhere fails the digit test, and a digit at a dash position fails here too.
        if (dash ? c != u'-' : !hex) refuse();
    }
    return text.toLower();
}

RemoteConfiguration::NodeVisibility visibility(const std::optional<Reader>& object) {
    if (!object) return RemoteConfiguration::NodeVisibility::defaults();
    RemoteConfiguration::NodeVisibility result;
    result.showsShadowsocks = object->optionalBool("show_ss_nodes").value_or(true);
    result.showsAutoSelect = object->optionalBool("show_auto_select").value_or(true);
    result.showsFallback = object->optionalBool("show_fallback").value_or(true);
    const auto current = object->optionalStrings("hidden_node_ids");
    const auto legacy = object->optionalStrings("hiddenNodeIds");
    // The list may come under either name but not both, even when the contents are equal, since
    // neither would clearly take precedence.
    if (current && legacy) refuse();
    const QStringList ids = current ? *current : legacy.value_or(QStringList());
    if (static_cast<size_t>(ids.size()) > kMaxHiddenNodeIDs) refuse();
    // Identifiers are trimmed before they are stored, so "7" and " 7 " become one entry in the
    // set. The count limit above is applied before such duplicates merge.
    for (const QString& id : ids) {
        const QString trimmed = id.trimmed();
        if (trimmed.isEmpty() || utf8Size(trimmed) > kMaxHiddenNodeIDSize) refuse();
        result.hiddenNodeIDs.insert(trimmed);
    }
    return result;
}

// Replacements count only when the flag is present and true. Otherwise the map is empty and the
// entries are not checked, though a flag that is not a boolean still refuses the document.
std::map<QString, QString> replacements(const std::optional<Reader>& object) {
    std::map<QString, QString> result;
    if (!object || object->optionalBool("server_replace_enabled") != std::optional(true)) return result;
    const auto& members = object->value().members();
    // The flag and comment members count towards the limit: of 1024 members one is the flag, which
    // leaves room for at most 1023 replacements.
    if (members.size() > kMaxReplacementMembers) refuse();
    for (const auto& member : members) {
        // These names share the object with the hosts and must be skipped first: an underscore is
        // not allowed in a host label, so they would refuse the document.
        if (member.name == "server_replace_enabled" || member.name.starts_with("_comment")) continue;
        const auto from = RemoteConfiguration::normalizedNodeHost(QString::fromStdString(member.name));
        const auto to = RemoteConfiguration::normalizedNodeHost(Reader::asString(member.value));
        // Duplicates are looked for after normalising. "Node.example" and "node.example." are
        // different JSON members, but both become "node.example", and the second refuses the
        // document.
        if (!from || !to || result.contains(*from)) refuse();
        result.emplace(*from, *to);
    }
    return result;
}

// No release follows unless "latest" holds a "macos" object. Once that object is there, its
// version, url and force are required, and a bad value refuses the document instead of dropping
// the release.
std::optional<RemoteConfiguration::MacOSUpdate> release(const std::optional<Reader>& update) {
    if (!update) return std::nullopt;
    // Both texts are decoded (and so type-checked) even when no release follows.
    const auto minimumVersion = update->optionalString("min_version");
    const auto changelog = update->optionalString("changelog");
    const auto latest = update->optionalObject("latest");
    const auto macos = latest ? latest->optionalObject("macos") : std::nullopt;
    if (!macos) return std::nullopt;
    const QString version = macos->string("version");
    const QString url = macos->string("url");
    const bool force = macos->boolean("force");

    RemoteConfiguration::MacOSUpdate result;
    if (!RemoteConfigurationDocument::isVersion(version)) refuse();
    result.version = version;
    // Blank text means no minimum. The minimum is trimmed before the pattern test, whereas the
    // release version is tested as given, so a leading space there is refused.
    if (const QString minimum = minimumVersion.value_or(QString()).trimmed(); !minimum.isEmpty()) {
        if (!RemoteConfigurationDocument::isVersion(minimum)) refuse();
        result.minimumVersion = minimum;
    }
    if (const QString notes = changelog.value_or(QString()).trimmed(); !notes.isEmpty()) {
        // Notes that are too long refuse the document; they are not shortened.
        if (utf8Size(notes) > kMaxReleaseNotesSize) refuse();
        result.releaseNotes = notes;
    }
    const auto downloadURL = RemoteConfigurationDocument::validateHTTPS(url);
    if (!downloadURL) refuse();
    result.downloadURL = *downloadURL;
    result.isRequired = force;
    return result;
}

}  // namespace

// The panel type, domains and contact website are required. The gateway and the last three
// sections may be missing and then leave defaults or empty values.
RemoteConfiguration RemoteConfigurationDocument::configuration(QByteArrayView json) {
    JsonValue document;
    try {
        document = JsonValue::parse(json);
    } catch (const JsonParseError&) {
        refuse();
    }
    // A repeated member would make the document mean two things.
    if (document.containsDuplicateMembers()) refuse();
    const Reader root(document);

    const JsonValue& version = root.required("config_version");
    if (version.toInt64() != std::optional<std::int64_t>(1)) refuse();
    if (root.string("panel_type") != QLatin1String("v2board")) refuse();

    RemoteConfiguration configuration;
    configuration.domains = domains(root);

    const auto contact = root.optionalObject("contact");
    if (!contact) refuse();
    const auto website = validateHTTPS(contact->string("website"));
    if (!website) refuse();
    configuration.websiteURL = *website;
    configuration.crispWebsiteID = crispWebsiteID(contact->optionalString("crisp_website_id"));

    // A missing gateway leaves the cipher unset, but a gateway without a valid site key refuses
    // the document.
    if (const auto gateway = root.optionalObject("gateway")) {
        const auto siteKey = RemoteConfiguration::validatedGatewaySiteKey(gateway->string("site_key"));
        if (!siteKey) refuse();
        configuration.gatewayCrypto = TessivCrypto(*siteKey);
    }
    configuration.nodeVisibility = visibility(root.optionalObject("node_visibility"));
    configuration.serverReplacements = replacements(root.optionalObject("server_replace"));
    configuration.macOSUpdate = release(root.optionalObject("update"));
    return configuration;
}

std::optional<QUrl> RemoteConfigurationDocument::validateHTTPS(const QString& text) {
    const QString trimmed = text.trimmed();
    if (utf8Size(trimmed) > kMaxAddressSize) return std::nullopt;
    const auto parts = UrlComponents::parse(trimmed);
    if (!parts || !parts->isHttpsAddress()) return std::nullopt;
    // Strict mode makes QUrl reject malformed text instead of repairing it, so the stored address
    // is not a corrected variant of the text checked above.
    QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return url;
}

bool RemoteConfigurationDocument::isVersion(const QString& text) {
    // \d is any Unicode digit here, as the document's producers expect.
    static const QRegularExpression pattern(QStringLiteral(R"(^[vV]?\d+(?:\.\d+){0,3}(?:[-+][0-9A-Za-z.-]+)?$)"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    // "v1.2.3-beta.1" matches: an optional "v", three number groups and a suffix. "1.2.3.4.5" does
    // not, because at most three groups may follow the first.
    return utf8Size(text) <= kMaxVersionSize && pattern.match(text).hasMatch();
}

}  // namespace tessiv
