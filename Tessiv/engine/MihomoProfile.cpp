/*
 * Turns a subscription's YAML into a server list, cleaned proxy definitions, host pins and rules,
 * and writes them out as a JSON configuration for the core. The constructor does all the parsing
 * and serialises the definitions once; configuration() then only assembles the stored parts, so it
 * can run again with another port or mode without the subscription. Unsuitable proxy entries are
 * skipped, whereas an unreadable document, a budget found spent before an entry, or a result
 * without nodes throws. Users see the written node names, while the core may get generated
 * aliases, and two maps link them.
 */
#include "engine/MihomoProfile.h"

#include "engine/MihomoEngine.h"
#include "engine/MihomoRules.h"
#include "engine/ProfileText.h"
#include "ui/TextMeasures.h"
#include "engine/YamlDocument.h"

#include <QUtf8StringView>
#include <QUuid>

#include <algorithm>
#include <charconv>

namespace tessiv {

namespace {

using json = nlohmann::json;

// Holds lower-case names. The constructor lower-cases the written type first, so "Trojan" is
// accepted and stored as "trojan".
const QSet<QString>& supportedProtocols() {
    static const QSet<QString> protocols{
        QStringLiteral("ss"),     QStringLiteral("ssr"),       QStringLiteral("vmess"),     QStringLiteral("vless"),
        QStringLiteral("trojan"), QStringLiteral("hysteria"),  QStringLiteral("hysteria2"), QStringLiteral("tuic"),
        QStringLiteral("anytls"), QStringLiteral("wireguard"), QStringLiteral("socks5"),    QStringLiteral("http"),
    };
    return protocols;
}

// Keys that would let a profile reach local interfaces, files or other proxies.
constexpr const char* kRemovedKeys[] = {"dialer-proxy", "interface-name", "routing-mark", "ip-version",
                                        "client-cert",  "client-key",     "certificate",  "private-key-path"};
constexpr const char* kTagKeys[] = {"tag", "country", "region"};
constexpr int kMaxNameBytes = 512;
constexpr qsizetype kMaxServerBytes = 253;

const json* member(const json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Gives none for an absent key and for a value of another type alike, so callers handle both with
// one test.
std::optional<QString> textMember(const json& object, const char* key) {
    const json* value = member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return ProfileText::fromUtf8(value->get_ref<const std::string&>());
}

// The name is trimmed only to test for emptiness; its outer spaces stay part of it. The limit
// counts UTF-8 bytes, so 200 Chinese characters of 3 bytes each make 600 and are refused.
bool isAcceptableName(const QString& name) {
    return !ProfileText::trimmedSpaces(name).isEmpty() && utf8Size(name) <= kMaxNameBytes &&
           !hasControlCharacter(name) && !MihomoEngine::isReservedName(name);
}

bool isAcceptableServer(const QString& server) {
    const qsizetype bytes = utf8Size(server);
    return bytes >= 1 && bytes <= kMaxServerBytes && !ProfileText::hasWhiteSpace(server);
}

// One element that is not text drops the whole "tags" list, but the single keys still count: tags
// ["a", 1] with country "JP" gives just "JP". Duplicates are kept.
QStringList tagsOf(const json& entry) {
    QStringList tags;
    if (const json* list = member(entry, "tags"); list && list->is_array()) {
        const bool allTexts = std::all_of(list->begin(), list->end(), [](const json& v) { return v.is_string(); });
        if (allTexts) {
            for (const json& tag : *list) tags.append(ProfileText::fromUtf8(tag.get_ref<const std::string&>()));
        }
    }
    for (const char* key : kTagKeys) {
        if (const auto tag = textMember(entry, key); tag && !tag->isEmpty()) tags.append(*tag);
    }
    return tags;
}

}  // namespace

MihomoProfile::MihomoProfile(const QByteArray& subscription,
                             const std::optional<RemoteConfiguration::NodeVisibility>& visibility,
                             const HostReplacements& replacements, bool usesSubscriptionHosts) {
    using Error = MihomoProfileError;
    // The size test comes first, so neither the UTF-8 scan nor the parser runs on oversized input.
    if (subscription.size() > kMaxSubscriptionBytes || !QUtf8StringView(subscription).isValidUtf8())
        throw Error(Error::Kind::invalidProfile);

    std::optional<YamlDocument> document;
    try {
        document = YamlDocument::parse(std::string_view(subscription.constData(), std::size_t(subscription.size())));
    } catch (const YamlError&) {
        throw Error(Error::Kind::invalidProfile);
    }
    const auto root = document->root();
    if (!root || !root->isMapping()) throw Error(Error::Kind::invalidProfile);

    const auto proxies = root->value("proxies");
    if (!proxies || !proxies->isSequence() || proxies->size() > kMaxProxies) throw Error(Error::Kind::noNodes);

    // Every written name, so that generated core names never meet one.
    QSet<QString> aliases;
    // This needs a pass of its own, because the main loop hands out aliases before it has reached
    // the later entries' names.
    for (std::size_t i = 0; i < proxies->size(); ++i) {
        const YamlNode item = proxies->item(i);
        if (!item.isMapping()) continue;
        // Only a name as short as a core alias can meet one; longer ones are not converted.
        const auto name = item.value("name");
        if (name && name->scalarText() && name->scalarText()->size() <= std::size_t(kMaxNameBytes)) {
            aliases.insert(ProfileText::fromUtf8(*name->scalarText()));
        }
    }

    // Both budgets are shared by all entries, and skipped entries use them up too. A spent budget
    // rejects the whole profile at the next entry, while an entry that is merely too deep or holds
    // an overlong scalar is just left out.
    qint64 budget = kNodeBudget;
    qint64 byteBudget = kScalarByteBudget;
    json definitions = json::array();
    QSet<QString> seenNames;
    for (std::size_t i = 0; i < proxies->size(); ++i) {
        if (budget <= 0 || byteBudget <= 0) throw Error(Error::Kind::invalidProfile);
        const YamlNode item = proxies->item(i);
        if (!bounded(item, 0, budget, byteBudget)) continue;
        // Runs only after bounded has accepted the entry, so an oversized one is never built as
        // JSON. Depths 0 to kMaxDepth make kMaxDepth + 1 levels.
        auto entry = item.jsonValue(kMaxDepth + 1, std::size_t(kNodeBudget));
        if (!entry || !entry->is_object()) continue;

        const auto name = textMember(*entry, "name");
        if (!name || !isAcceptableName(*name)) continue;
        const auto writtenType = textMember(*entry, "type");
        if (!writtenType) continue;
        const QString type = writtenType->toLower();
        if (!supportedProtocols().contains(type)) continue;
        const auto server = textMember(*entry, "server");
        if (!server || !isAcceptableServer(*server)) continue;
        const auto entryPort = port(member(*entry, "port"));
        if (!entryPort) continue;
        // Visibility is matched against the written name, which is also the server's id, not
        // against a core alias.
        if (visibility) {
            if (visibility->hiddenNodeIDs.contains(*name)) continue;
            if (!visibility->showsShadowsocks && type == QLatin1String("ss")) continue;
        }
        // The first usable entry of a name wins. Names are recorded only after all checks, so a
        // rejected entry does not block a later valid one with the same name.
        if (seenNames.contains(*name)) continue;

        // The controller reads "%" in a node name as a percent escape, so such nodes get an alias.
        const QString coreName =
            name->contains(u'%') ? reserveCoreAlias(QStringLiteral("tessiv-node"), aliases) : *name;
        // The tags must be read before the next line moves the entry away.
        const QStringList tags = tagsOf(*entry);
        json definition = proxyDefinition(std::move(*entry), coreName, type, *entryPort);

        seenNames.insert(*name);
        if (coreName != *name) m_coreNodeNames.insert(*name, coreName);

        const auto host = RemoteConfiguration::normalizedNodeHost(*server);
        const auto replacement = host ? replacements.find(*host) : replacements.end();
        // A replaced node yields two definitions: one under its core name pointing at the new
        // host, and an untouched copy under a generated alias. The copy has to be made before the
        // definition is moved into replacingHost. A replacement equal to the host changes nothing
        // and adds no copy.
        if (host && replacement != replacements.end() && replacement->second != *host) {
            const QString originalAlias = reserveCoreAlias(QStringLiteral("tessiv-original"), aliases);
            json original = definition;
            original["name"] = originalAlias.toStdString();
            m_originalNodes.insert(*name, originalAlias);
            definitions.push_back(MihomoHosts::replacingHost(std::move(definition), *host, replacement->second));
            definitions.push_back(std::move(original));
        } else {
            definitions.push_back(std::move(definition));
        }

        // Uses the written name as id and name. The copy with the original host gets no entry
        // here, so it is absent from the server list and reaches the core only through
        // configuration().
        m_servers.append(VPNServer{*name, *name, QString(), QString(), std::nullopt, std::nullopt, tags});
    }
    if (m_servers.isEmpty()) throw Error(Error::Kind::noNodes);

    m_proxyData = QByteArray::fromStdString(definitions.dump());
    // Reads the finished definitions, so skipped nodes get no pins, and a replaced node's original
    // domain is still covered by its copy.
    if (usesSubscriptionHosts) m_pinnedHosts = MihomoHosts::proxyHostPins(root->value("hosts"), definitions);
    const auto groups = root->value("proxy-groups");
    m_rules = MihomoRules::rules(
        root->value("rules"), MihomoRules::singleTargetGroups(groups && groups->isSequence() ? groups : std::nullopt));
}

QByteArray MihomoProfile::configuration(int port, RouteMode mode) const {
    json groupMembers = json::array();
    for (const VPNServer& server : m_servers) groupMembers.push_back(coreName(server.id).toStdString());
    // Sorting fixes the order of these members, whatever order the container returns its values
    // in.
    QStringList originals = m_originalNodes.values();
    std::sort(originals.begin(), originals.end());
    for (const QString& original : originals) groupMembers.push_back(original.toStdString());

    json rules = json::array();
    for (const QString& rule : m_rules) rules.push_back(rule.toStdString());

    // Each member's value written compactly, by key: the map keeps the keys
    // ascending. The definitions already are compact JSON written the same
    // way, so they go in as they are rather than being parsed and rewritten.
    std::map<std::string, std::string> members;
    // The values are JSON text already: false and true go in bare, while strings need dump() for
    // their quotes and escapes.
    members["allow-lan"] = "false";
    members["bind-address"] = json("127.0.0.1").dump();
    members["find-process-mode"] = json("off").dump();
    members["ipv6"] = "true";
    members["log-level"] = json("silent").dump();
    members["mixed-port"] = json(port).dump();
    members["mode"] = json(coreModeName(mode).toStdString()).dump();
    members["profile"] = json{{"store-fake-ip", false}, {"store-selected", false}}.dump();
    members["proxies"] = m_proxyData.toStdString();
    members["proxy-groups"] =
        json::array({{{"name", "GLOBAL"}, {"proxies", std::move(groupMembers)}, {"type", "select"}}}).dump();
    members["rules"] = rules.dump();
    // Without pins the "hosts" key is left out altogether.
    if (!m_pinnedHosts.isEmpty()) {
        json hosts = json::object();
        for (auto it = m_pinnedHosts.cbegin(); it != m_pinnedHosts.cend(); ++it) {
            json addresses = json::array();
            for (const QString& address : it.value()) addresses.push_back(address.toStdString());
            hosts[it.key().toStdString()] = std::move(addresses);
        }
        members["hosts"] = hosts.dump();
    }

    QByteArray document;
    document.reserve(m_proxyData.size() + 64 * (m_rules.size() + m_servers.size()) + 1024);
    document.append('{');
    for (const auto& [key, value] : members) {
        // The opening brace is one byte, so a size above 1 means that a member precedes this one
        // and a comma is due.
        if (document.size() > 1) document.append(',');
        document.append(json(key).dump()).append(':').append(value);
    }
    document.append('}');
    return document;
}

// Takes one from remaining for each node visited, keys included, and each accepted scalar's length
// from remainingBytes. A mapping {port: 443} costs 3 nodes and 4 + 3 = 7 bytes. What was taken
// stays taken when the result is false, which bounds the work over all entries together.
bool MihomoProfile::bounded(const YamlNode& node, int depth, qint64& remaining, qint64& remainingBytes) {
    if (depth > kMaxDepth || remaining <= 0 || remainingBytes <= 0) return false;
    --remaining;
    switch (node.kind()) {
        case YamlNode::Kind::scalar: {
            const std::size_t bytes = node.scalarText()->size();
            if (bytes > kMaxScalarBytes) return false;
            remainingBytes -= qint64(bytes);
            // A scalar that uses up the last byte still passes, but the next node fails the test
            // at the top.
            return remainingBytes >= 0;
        }
        case YamlNode::Kind::mapping:
            for (std::size_t i = 0; i < node.size(); ++i) {
                const YamlNode key = node.key(i);
                // Keys must be plain scalars; a sequence or mapping as a key refuses the entry.
                if (!key.isScalar() || !bounded(key, depth + 1, remaining, remainingBytes) ||
                    !bounded(node.value(i), depth + 1, remaining, remainingBytes)) {
                    return false;
                }
            }
            return true;
        case YamlNode::Kind::sequence:
            for (std::size_t i = 0; i < node.size(); ++i) {
                if (!bounded(node.item(i), depth + 1, remaining, remainingBytes)) return false;
            }
            return true;
    }
    return false;
}

// Accepts an integer or a decimal text with at most one sign: "443" and "+443" give 443. "443 "
// and "0x1BB" fail because the parse stops before the end, and a fractional number is refused by
// its type.
std::optional<int> MihomoProfile::port(const json* value) {
    if (!value) return std::nullopt;
    std::int64_t number = 0;
    if (value->is_number_integer()) {
        // An unsigned value too large for 64 signed bits turns negative here and is refused by the
        // range test.
        number = value->get<std::int64_t>();
    } else if (value->is_string()) {
        const std::string& text = value->get_ref<const std::string&>();
        std::string_view digits(text);
        const bool negative = !digits.empty() && digits.front() == '-';
        if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
        // from_chars takes no sign of its own, so a second one fails here.
        if (digits.empty() || !(digits.front() >= '0' && digits.front() <= '9')) return std::nullopt;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        // Cannot overflow, since the parsed magnitude is at most the largest positive value. The
        // result, such as -1, then fails the range test.
        if (negative) number = -number;
    } else {
        return std::nullopt;
    }
    if (number < 1 || number > 65535) return std::nullopt;
    return int(number);
}

// Adds the alias to the set before returning it, so it differs from the collected names and from
// aliases handed out earlier. Only the UUID part is upper-cased; the prefix stays as given.
QString MihomoProfile::reserveCoreAlias(const QString& prefix, QSet<QString>& aliases) {
    while (true) {
        const QString candidate = prefix + u'-' + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        if (!aliases.contains(candidate)) {
            aliases.insert(candidate);
            return candidate;
        }
    }
}

// The checked values overwrite the written ones, so a port given as the text "443" reaches the
// core as the number 443. Erasing an absent key does nothing.
json MihomoProfile::proxyDefinition(json map, const QString& name, const QString& type, int port) {
    for (const char* key : kRemovedKeys) map.erase(key);
    map["name"] = name.toStdString();
    map["type"] = type.toStdString();
    map["port"] = port;
    return map;
}

}  // namespace tessiv
