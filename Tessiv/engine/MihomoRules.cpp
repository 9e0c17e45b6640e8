/*
 * Rewrites subscription rules into the few forms the core is given. rules() walks the items,
 * managedRule() splits, checks and rebuilds each one, and managedTarget() follows one-member
 * groups to a kept target or falls back to GLOBAL. The group map from singleTargetGroups() has to
 * exist first, because rule targets are resolved through it. An unusable item is dropped on its
 * own and does not fail the list. Nothing is kept between calls except constant tables.
 */
#include "engine/MihomoRules.h"

#include "engine/ProfileText.h"
#include "ui/TextMeasures.h"

#include <QSet>
#include <QVarLengthArray>

#include <algorithm>

namespace tessiv {

namespace {

constexpr qsizetype kMaxRuleBytes = 1024;
constexpr qsizetype kMaxRules = 12000;
constexpr qsizetype kMaxGroups = 512;

const QString kMatch = QStringLiteral("MATCH");
const QString kNoResolve = QStringLiteral("no-resolve");

// Compares exact upper case, so managedTarget() folds the case before asking.
bool isKeptTarget(const QString& target) {
    return target == QLatin1String("DIRECT") || target == QLatin1String("REJECT") ||
           target == QLatin1String("REJECT-DROP");
}

// A decimal number of at most `maxDigits` digits, no sign.
std::optional<int> smallNumber(QStringView text, int maxDigits) {
    // The length check also rules out overflow: callers allow at most 5 digits, so the value stays
    // below 100000. Leading zeros pass, so "080" gives 80.
    if (text.isEmpty() || text.size() > maxDigits) return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

bool isValidCidr(const QString& payload, bool v4, bool v6) {
    const qsizetype slash = payload.indexOf(u'/');
    if (slash < 0) return false;
    const QString address = payload.left(slash);
    const auto prefix = smallNumber(QStringView(payload).sliced(slash + 1), 3);
    if (!prefix) return false;
    if (v4 && ProfileText::canonicalIPv4(address)) return *prefix <= 32;
    if (v6 && ProfileText::canonicalIPv6(address)) return *prefix <= 128;
    return false;
}

bool isValidPort(QStringView text) {
    const auto port = smallNumber(text, 5);
    return port && *port >= 1 && *port <= 65535;
}

bool isValidPortRange(const QString& payload) {
    // Only the first dash splits. "-80" fails on its empty low end, and "1-2-3" fails because the
    // high end "2-3" is not a number.
    const qsizetype dash = payload.indexOf(u'-');
    if (dash < 0) return isValidPort(payload);
    const QStringView low = QStringView(payload).left(dash);
    const QStringView high = QStringView(payload).sliced(dash + 1);
    // Both optionals hold a value by the time they are compared, so this compares the ports:
    // "8000-8010" passes, "8010-8000" does not, and "80-80" passes.
    return isValidPort(low) && isValidPort(high) && smallNumber(low, 5) <= smallNumber(high, 5);
}

}  // namespace

const QStringList& MihomoRules::fixedRules() {
    static const QStringList rules{
        QStringLiteral("DOMAIN,localhost,DIRECT"),
        QStringLiteral("DOMAIN-SUFFIX,local,DIRECT"),
        QStringLiteral("IP-CIDR,127.0.0.0/8,DIRECT,no-resolve"),
        QStringLiteral("IP-CIDR,10.0.0.0/8,DIRECT,no-resolve"),
        QStringLiteral("IP-CIDR,172.16.0.0/12,DIRECT,no-resolve"),
        QStringLiteral("IP-CIDR,192.168.0.0/16,DIRECT,no-resolve"),
        QStringLiteral("IP-CIDR,169.254.0.0/16,DIRECT,no-resolve"),
        QStringLiteral("IP-CIDR6,::1/128,DIRECT,no-resolve"),
        QStringLiteral("IP-CIDR6,fc00::/7,DIRECT,no-resolve"),
        QStringLiteral("IP-CIDR6,fe80::/10,DIRECT,no-resolve"),
    };
    return rules;
}

// The lookup is case-sensitive: managedRule() upper-cases the kind first, while isValidRule()
// passes it as written. MATCH is left out because it has no payload and both callers handle it
// separately.
bool MihomoRules::isSupportedKind(const QString& kind) {
    static const QSet<QString> kinds{
        QStringLiteral("DOMAIN"),   QStringLiteral("DOMAIN-SUFFIX"), QStringLiteral("DOMAIN-KEYWORD"),
        QStringLiteral("IP-CIDR"),  QStringLiteral("IP-CIDR6"),      QStringLiteral("SRC-IP-CIDR"),
        QStringLiteral("SRC-PORT"), QStringLiteral("DST-PORT"),      QStringLiteral("NETWORK"),
    };
    return kinds.contains(kind);
}

MihomoRules::GroupMap MihomoRules::singleTargetGroups(const std::optional<YamlNode>& groups) {
    GroupMap map;
    if (!groups || !groups->isSequence()) return map;
    const std::size_t count = std::min<std::size_t>(groups->size(), kMaxGroups);
    for (std::size_t i = 0; i < count; ++i) {
        const YamlNode group = groups->item(i);
        const auto name = group.value("name");
        const auto proxies = group.value("proxies");
        // A group with several members gets no entry, so a rule that targets it ends at GLOBAL
        // unless the group's own name is a kept target.
        if (!name || !name->scalarText() || !proxies || !proxies->isSequence() || proxies->size() != 1) continue;
        const auto member = proxies->item(0).scalarText();
        // A rule is at most 1,024 bytes, so a longer name is never a rule's target,
        // and a longer member leads to the same target as no entry at all.
        if (!member || name->scalarText()->size() > std::size_t(kMaxRuleBytes) ||
            member->size() > std::size_t(kMaxRuleBytes)) {
            continue;
        }
        // Inserting overwrites, so when two one-member groups share a name, the later one counts.
        map.insert(ProfileText::fromUtf8(*name->scalarText()), ProfileText::fromUtf8(*member));
    }
    return map;
}

// Groups are looked up by exact name before the kept targets are tested, and the case is folded
// only at the end. With Proxy -> Auto and Auto -> direct, the target Proxy becomes DIRECT.
QString MihomoRules::managedTarget(const QString& target, const GroupMap& groups) {
    QString current = target;
    // Chains are short, so a list beats a hash set for the names met.
    QVarLengthArray<QString, 8> visited;
    for (auto next = groups.constFind(current); next != groups.cend(); next = groups.constFind(current)) {
        // Groups may refer to each other in a circle. With A -> B and B -> A, the walk meets A
        // again, stops there and yields GLOBAL; without this check it would not end.
        if (std::find(visited.cbegin(), visited.cend(), current) != visited.cend()) break;
        visited.append(current);
        current = next.value();
    }
    const QString upper = current.toUpper();
    return isKeptTarget(upper) ? upper : QStringLiteral("GLOBAL");
}

std::optional<QString> MihomoRules::managedRule(const QString& rule, const GroupMap& groups) {
    if (utf8Size(rule) > kMaxRuleBytes || hasControlCharacter(rule)) return std::nullopt;
    // Five parts are already too many, so splitting stops there.
    QVarLengthArray<QStringView, 5> parts;
    for (qsizetype start = 0; parts.size() < 5;) {
        const qsizetype comma = rule.indexOf(u',', start);
        parts.append(
            ProfileText::trimmedSpaces(QStringView(rule).sliced(start, (comma < 0 ? rule.size() : comma) - start)));
        if (comma < 0) break;
        start = comma + 1;
    }
    // The loop adds a part before it can stop, so parts[0] exists even for an empty rule.
    const QString kind = parts[0].toString().toUpper();
    // MATCH with any other number of parts falls through and is dropped below, since it is not a
    // supported kind.
    if (kind == kMatch && parts.size() == 2) {
        if (parts[1].isEmpty()) return std::nullopt;
        return kMatch + u',' + managedTarget(parts[1].toString(), groups);
    }
    if (parts.size() < 3 || parts.size() > 4 || !isSupportedKind(kind)) return std::nullopt;
    if (parts[1].isEmpty() || parts[2].isEmpty()) return std::nullopt;
    // The option is accepted in any case but written back in lower case, the only form
    // isValidRule() takes.
    if (parts.size() == 4 && parts[3].toString().toLower() != kNoResolve) return std::nullopt;
    const QString payload = parts[1].toString();
    if (!isValidPayload(kind, payload)) return std::nullopt;
    // Rebuilt from the trimmed parts: "domain-suffix, example.com, Proxy" with Proxy -> DIRECT
    // becomes "DOMAIN-SUFFIX,example.com,DIRECT". The payload keeps its case.
    QString managed = kind + u',' + payload + u',' + managedTarget(parts[2].toString(), groups);
    if (parts.size() == 4) managed += u',' + kNoResolve;
    return managed;
}

QStringList MihomoRules::rules(const std::optional<YamlNode>& rulesNode, const GroupMap& groups) {
    QStringList managed;
    if (rulesNode && rulesNode->isSequence()) {
        const std::size_t count = std::min<std::size_t>(rulesNode->size(), kMaxRules);
        for (std::size_t i = 0; i < count; ++i) {
            const auto text = rulesNode->item(i).scalarText();
            // Valid UTF-8 is as long in bytes as the rule's UTF-8 size: a longer item is
            // dropped before any conversion, however often an alias repeats it.
            if (!text || qsizetype(text->size()) > kMaxRuleBytes) continue;
            const auto rule = managedRule(ProfileText::fromUtf8(*text), groups);
            if (!rule) continue;
            managed.append(*rule);
            // MATCH applies to all traffic, so later rules could not take effect. Stopping here
            // also keeps the list to a single MATCH.
            if (rule->startsWith(kMatch + u',')) break;
        }
    }
    // The empty check has to come first, because last() needs an element.
    if (managed.isEmpty() || !managed.last().startsWith(kMatch + u',')) managed.append(QStringLiteral("MATCH,GLOBAL"));
    return fixedRules() + managed;
}

bool MihomoRules::isValidPayload(const QString& kind, const QString& payload) {
    if (payload.isEmpty()) return false;
    if (kind == QLatin1String("IP-CIDR")) return isValidCidr(payload, true, false);
    if (kind == QLatin1String("IP-CIDR6")) return isValidCidr(payload, false, true);
    if (kind == QLatin1String("SRC-IP-CIDR")) return isValidCidr(payload, true, true);
    if (kind == QLatin1String("SRC-PORT") || kind == QLatin1String("DST-PORT")) return isValidPortRange(payload);
    // Written as the core reads it; "TCP" would make a strict core refuse the document.
    if (kind == QLatin1String("NETWORK")) return payload == QLatin1String("tcp") || payload == QLatin1String("udp");
    // The prefix test covers DOMAIN, DOMAIN-SUFFIX and DOMAIN-KEYWORD alike.
    if (kind.startsWith(QLatin1String("DOMAIN"))) return !ProfileText::hasWhiteSpace(payload);
    return false;
}

// Stricter in form than managedRule(): nothing is trimmed or case-folded, so "domain,a.com,DIRECT"
// fails. The target only has to be non-empty and is not compared with the kept ones.
bool MihomoRules::isValidRule(const QString& rule) {
    const QStringList parts = rule.split(u',');
    if (parts.size() == 2) return parts[0] == kMatch && !parts[1].isEmpty();
    if (parts.size() < 3 || parts.size() > 4) return false;
    if (!isSupportedKind(parts[0]) || parts[2].isEmpty()) return false;
    if (parts.size() == 4 && parts[3] != kNoResolve) return false;
    return isValidPayload(parts[0], parts[1]);
}

}  // namespace tessiv
