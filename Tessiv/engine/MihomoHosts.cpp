/*
 * Redirects proxy definitions to another host and finds fixed addresses for node domains in a
 * subscription's "hosts" table. For the pins, proxyHostPins first turns the YAML table into a
 * HostTable and then follows each server's domain through it. Table keys, alias targets and
 * servers all pass through hostDomain, so they meet in one normalised spelling. Unusable table
 * entries are skipped without an error, and no state is kept between calls.
 */
#include "engine/MihomoHosts.h"

#include "engine/ProfileText.h"
#include "ui/TextMeasures.h"
#include "service/RemoteConfiguration.h"

#include <QSet>

#include <vector>

namespace tessiv {

namespace {

constexpr std::size_t kMaxHostPairs = 2048;
constexpr std::size_t kMaxHostValues = 16;
constexpr qsizetype kMaxAddressBytes = 45;
constexpr qsizetype kMaxAliasNames = 8;
// Far above any host name (253 bytes) or address; longer texts are refused
// before conversion, however often an alias repeats them.
constexpr std::size_t kMaxHostTextBytes = 1024;

using json = nlohmann::json;

const json* member(const json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Takes the result of member directly, so a null pointer, meaning an absent key, counts as no
// text.
bool isText(const json* value) {
    return value && value->is_string();
}

bool isNonEmptyText(const json* value) {
    return isText(value) && !value->get_ref<const std::string&>().empty();
}

QString text(const json& value) {
    return ProfileText::fromUtf8(value.get_ref<const std::string&>());
}

std::string utf8(const QString& value) {
    return value.toStdString();
}

// The comparison is case-sensitive, so the definition's type must already be lower-case, as
// MihomoProfile::proxyDefinition writes it.
bool usesSniField(const QString& type) {
    static const QSet<QString> types{QStringLiteral("trojan"), QStringLiteral("anytls"), QStringLiteral("hysteria"),
                                     QStringLiteral("hysteria2"), QStringLiteral("tuic")};
    return types.contains(type);
}

// Returns a copy, so callers must store the edited object back. A missing or wrongly typed member
// becomes an empty object.
json objectMember(const json& object, const char* key) {
    const json* value = member(object, key);
    return value && value->is_object() ? *value : json::object();
}

}  // namespace

json MihomoHosts::replacingHost(json definition, const QString& original, const QString& replacement) {
    definition["server"] = utf8(replacement);
    const json* typeValue = member(definition, "type");
    const QString type = isText(typeValue) ? text(*typeValue) : QString();

    // A server name written in the definition wins over the original host, and "servername" wins
    // over "server-name".
    QString keptName = original;
    if (const json* name = member(definition, "servername"); isText(name)) {
        keptName = text(*name);
    } else if (const json* alternative = member(definition, "server-name"); isText(alternative)) {
        keptName = text(*alternative);
    }
    const json* tls = member(definition, "tls");
    // The presence of "reality-opts" counts as TLS even when "tls" is absent or false.
    const bool usesTls = (tls && tls->is_boolean() && tls->get<bool>()) || definition.contains("reality-opts");

    // The name goes under "sni" for these types and for http over TLS, and under "servername" for
    // other TLS types. A non-empty value already there is kept.
    if (usesSniField(type) || (type == QLatin1String("http") && usesTls)) {
        if (!isNonEmptyText(member(definition, "sni"))) definition["sni"] = utf8(keptName);
    } else if (usesTls) {
        if (!isNonEmptyText(member(definition, "servername"))) {
            const json* sni = member(definition, "sni");
            definition["servername"] = isText(sni) ? *sni : json(utf8(keptName));
        }
    }

    const json* networkValue = member(definition, "network");
    const QString network = isText(networkValue) ? text(*networkValue).toLower() : QString();
    if (network == QLatin1String("ws")) {
        json options = objectMember(definition, "ws-opts");
        json headers = objectMember(options, "headers");
        bool hasHost = false;
        // Header names ignore case, so an existing "host" keeps its value and no second "Host" is
        // added beside it.
        for (const auto& [name, value] : headers.items()) {
            if (ProfileText::fromUtf8(name).compare(QLatin1String("host"), Qt::CaseInsensitive) == 0) hasHost = true;
        }
        if (!hasHost) headers["Host"] = utf8(original);
        options["headers"] = std::move(headers);
        definition["ws-opts"] = std::move(options);
    } else if (network == QLatin1String("xhttp")) {
        json options = objectMember(definition, "xhttp-opts");
        if (!isNonEmptyText(member(options, "host"))) options["host"] = utf8(original);
        definition["xhttp-opts"] = std::move(options);
    }
    return definition;
}

// The dot test refuses single-label names such as "localhost"; the literal tests are still needed
// because IPv4 addresses contain dots too.
std::optional<QString> MihomoHosts::hostDomain(const QString& text) {
    const auto host = RemoteConfiguration::normalizedNodeHost(text);
    if (!host || !host->contains(u'.')) return std::nullopt;
    if (ProfileText::canonicalIPv4(*host) || ProfileText::canonicalIPv6(*host)) return std::nullopt;
    return host;
}

std::optional<MihomoHosts::SubscriptionHost> MihomoHosts::subscriptionHost(const YamlNode& node) {
    std::vector<YamlNode> values;
    if (node.isSequence()) {
        // Reads one item beyond the limit so that the size test below can notice an overlong list:
        // of 20 items 17 are copied and the value is refused, while 16 items pass.
        for (std::size_t i = 0; i < node.size() && i <= kMaxHostValues; ++i) values.push_back(node.item(i));
    } else {
        values.push_back(node);
    }
    if (values.empty() || values.size() > kMaxHostValues) return std::nullopt;
    QStringList texts;
    for (const YamlNode& value : values) {
        const auto scalar = value.scalarText();
        if (!scalar || scalar->size() > kMaxHostTextBytes) return std::nullopt;
        texts.append(ProfileText::fromUtf8(*scalar).trimmed());
    }
    QStringList addresses;
    bool allAddresses = true;
    for (const QString& value : texts) {
        std::optional<QString> address;
        if (utf8Size(value) <= kMaxAddressBytes && !value.contains(u'%')) {
            address = ProfileText::canonicalIPv4(value);
            if (!address) address = ProfileText::canonicalIPv6(value);
        }
        // One text that is no address ends the address reading. A single text may still be an
        // alias, but a list mixing addresses and names, or holding several names, gives nothing.
        if (!address) {
            allAddresses = false;
            break;
        }
        // Compared in canonical form, so two spellings of one address are stored once, at the
        // first one's place.
        if (!addresses.contains(*address)) addresses.append(*address);
    }
    if (allAddresses) return SubscriptionHost{addresses};
    if (texts.size() == 1) {
        if (const auto domain = hostDomain(texts.first())) return SubscriptionHost{*domain};
    }
    return std::nullopt;
}

std::optional<QStringList> MihomoHosts::pinnedAddresses(const QString& domain, const HostTable& table) {
    QString current = domain;
    QSet<QString> visited;
    while (true) {
        if (visited.contains(current)) return std::nullopt;
        visited.insert(current);
        const auto entry = table.constFind(current);
        if (entry == table.cend()) return std::nullopt;
        if (const auto* addresses = std::get_if<QStringList>(&entry->value)) return *addresses;
        // The starting domain counts as a name, so at most 7 aliases are followed: the eighth name
        // may still supply addresses, but not another alias.
        if (visited.size() >= kMaxAliasNames) return std::nullopt;
        current = std::get<QString>(entry->value);
    }
}

MihomoHosts::PinnedHosts MihomoHosts::proxyHostPins(const std::optional<YamlNode>& hosts, const json& definitions) {
    PinnedHosts pins;
    if (!hosts || !hosts->isMapping() || hosts->size() > kMaxHostPairs) return pins;

    HostTable table;
    QSet<QString> seen;
    for (std::size_t i = 0; i < hosts->size(); ++i) {
        const auto key = hosts->key(i).scalarText();
        if (!key || key->size() > kMaxHostTextBytes) continue;
        const auto domain = hostDomain(ProfileText::fromUtf8(*key));
        if (!domain) continue;
        // A domain named twice is ambiguous: it loses its entry for good.
        if (seen.contains(*domain)) {
            table.remove(*domain);
            continue;
        }
        // Recorded before the value is read, so a first entry with an unusable value still makes a
        // second one for that domain a duplicate.
        seen.insert(*domain);
        if (const auto host = subscriptionHost(hosts->value(i))) table.insert(*domain, *host);
    }

    QSet<QString> looked;
    for (const json& definition : definitions) {
        const json* server = member(definition, "server");
        if (!isText(server)) continue;
        const auto domain = hostDomain(text(*server));
        if (!domain || looked.contains(*domain)) continue;
        looked.insert(*domain);
        // The pin is stored under the server's own domain, not under the alias target that
        // supplied the addresses.
        if (const auto addresses = pinnedAddresses(*domain, table)) pins.insert(*domain, *addresses);
    }
    return pins;
}

}  // namespace tessiv
