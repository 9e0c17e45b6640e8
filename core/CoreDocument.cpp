/*
 * Turns configuration bytes into a checked CoreDocument, all or nothing: the first value that
 * fails a check ends the parse with no result. Scalars come first, then nodes, then groups,
 * because the members of "GLOBAL" and the rules are checked against the names gathered before
 * them. The small helpers judge the payload text of rules. An optional key that is absent leaves
 * its default, while one of the wrong type is refused.
 */
#include "CoreDocument.h"

#include <QDir>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>

namespace tessiv::core {
namespace {

using json = nlohmann::json;

// The value must hold a string, since get<std::string>() throws on any other type; callers test
// is_string() first.
QString text(const json& value) { return QString::fromStdString(value.get<std::string>()); }

bool validPort(const QString& port) {
    bool ok = false;
    const int value = port.toInt(&ok);
    // toInt() takes a leading plus, so "+80" needs its own refusal; "-80" already fails the lower
    // bound.
    return ok && value >= 1 && value <= 65535 && !port.startsWith(QLatin1Char('+'));
}

// Takes one port or an ascending pair: "80" and "80-90" pass, "90-80" fails on order and
// "80-90-100" on its three pieces. Equal bounds are allowed.
bool validPortRange(const QString& payload) {
    const QStringList bounds = payload.split(QLatin1Char('-'));
    if (bounds.size() == 1) return validPort(bounds[0]);
    return bounds.size() == 2 && validPort(bounds[0]) && validPort(bounds[1]) &&
           bounds[0].toInt() <= bounds[1].toInt();
}

bool validCidr(const QString& payload, int family) {
    const qsizetype slash = payload.indexOf(QLatin1Char('/'));
    if (slash < 0) return false;
    const QByteArray address = payload.left(slash).toLatin1();
    const QString prefixText = payload.mid(slash + 1);
    bool ok = false;
    const int prefix = prefixText.toInt(&ok);
    // The digit test refuses a signed prefix such as "+8", which toInt() would take.
    if (!ok || prefixText.isEmpty() || !prefixText.front().isDigit()) return false;
    // Sixteen bytes hold an IPv6 address, the longer of the two forms inet_pton() writes.
    unsigned char buffer[16];
    const auto parses = [&](int f) { return inet_pton(f, address.constData(), buffer) == 1; };
    if ((family == AF_INET || family == AF_UNSPEC) && parses(AF_INET)) return prefix >= 0 && prefix <= 32;
    if ((family == AF_INET6 || family == AF_UNSPEC) && parses(AF_INET6)) return prefix >= 0 && prefix <= 128;
    return false;
}

bool validDomain(const QString& payload) {
    if (payload.isEmpty()) return false;
    for (const QChar c : payload) {
        if (c.isSpace() || c.category() == QChar::Other_Control) return false;
    }
    return true;
}

}  // namespace

bool isValidRule(const QString& rule, const QHash<QString, CoreDocument::Node>& nodes, const QStringList& groups) {
    const QStringList parts = rule.split(QLatin1Char(','));
    const QString kind = parts.value(0);
    const auto knownTarget = [&](const QString& target) {
        static const QStringList builtIn = {QStringLiteral("DIRECT"), QStringLiteral("REJECT"),
                                            QStringLiteral("REJECT-DROP"), QStringLiteral("GLOBAL")};
        return builtIn.contains(target) || nodes.contains(target) || groups.contains(target);
    };
    // MATCH has no payload, so its target is field 1; it has to be settled before the field count
    // below, which would refuse two fields.
    if (kind == QLatin1String("MATCH")) return parts.size() == 2 && knownTarget(parts[1]);
    if (parts.size() != 3 && parts.size() != 4) return false;
    if (parts.size() == 4 && parts[3] != QLatin1String("no-resolve")) return false;
    if (!knownTarget(parts[2])) return false;
    const QString& payload = parts[1];
    if (kind == QLatin1String("DOMAIN") || kind == QLatin1String("DOMAIN-SUFFIX") ||
        kind == QLatin1String("DOMAIN-KEYWORD")) {
        return validDomain(payload);
    }
    if (kind == QLatin1String("IP-CIDR")) return validCidr(payload, AF_INET);
    if (kind == QLatin1String("IP-CIDR6")) return validCidr(payload, AF_INET6);
    if (kind == QLatin1String("SRC-IP-CIDR")) return validCidr(payload, AF_UNSPEC);
    if (kind == QLatin1String("SRC-PORT") || kind == QLatin1String("DST-PORT")) return validPortRange(payload);
    if (kind == QLatin1String("NETWORK")) return payload == QLatin1String("tcp") || payload == QLatin1String("udp");
    return false;
}

std::optional<CoreDocument> CoreDocument::parse(const QByteArray& bytes, const QString& home) {
    // With exceptions turned off, malformed input gives a discarded value; that is not an object
    // either, so the next test refuses both.
    const json document = json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (!document.is_object()) return std::nullopt;
    CoreDocument result;

    const auto port = document.find("mixed-port");
    if (port == document.end() || !port->is_number_integer()) return std::nullopt;
    // Checked at 64 bits before narrowing: 4294967376 cast straight to int would come out as port
    // 80.
    const auto portValue = port->get<std::int64_t>();
    if (portValue < 1 || portValue > 65535) return std::nullopt;
    result.mixedPort = int(portValue);

    result.bindAddress = QStringLiteral("127.0.0.1");
    if (const auto bind = document.find("bind-address"); bind != document.end()) {
        if (!bind->is_string()) return std::nullopt;
        result.bindAddress = text(*bind);
    }

    result.mode = QStringLiteral("rule");
    if (const auto mode = document.find("mode"); mode != document.end()) {
        if (!mode->is_string()) return std::nullopt;
        // Lowered before the comparison, so "Rule" is accepted and stored as "rule".
        result.mode = text(*mode).toLower();
        static const QStringList modes = {QStringLiteral("rule"), QStringLiteral("global"), QStringLiteral("direct")};
        if (!modes.contains(result.mode)) return std::nullopt;
    }

    if (const auto socket = document.find("external-controller-unix"); socket != document.end()) {
        if (!socket->is_string() || socket->get<std::string>().empty()) return std::nullopt;
        // An absolute path is kept as it is; a relative one is placed under `home`.
        result.controllerPath = QDir(home).absoluteFilePath(text(*socket));
    }
    if (const auto secret = document.find("secret"); secret != document.end()) {
        if (!secret->is_string()) return std::nullopt;
        result.secret = text(*secret);
    }

    // The node hash keeps no order, so the names are also listed as the document gives them.
    QStringList order;
    if (const auto proxies = document.find("proxies"); proxies != document.end()) {
        if (!proxies->is_array()) return std::nullopt;
        for (const json& proxy : *proxies) {
            if (!proxy.is_object() || !proxy.contains("name") || !proxy["name"].is_string()) return std::nullopt;
            Node node;
            node.name = text(proxy["name"]);
            // A second node of the same name would overwrite the first in the hash, so it is
            // refused.
            if (node.name.isEmpty() || result.nodes.contains(node.name)) return std::nullopt;
            // A node without a server is valid and keeps port 0; its "port" is then not looked at.
            if (proxy.contains("server")) {
                if (!proxy["server"].is_string() || !proxy.contains("port") || !proxy["port"].is_number_integer()) {
                    return std::nullopt;
                }
                node.server = text(proxy["server"]);
                const auto nodePort = proxy["port"].get<std::int64_t>();
                if (nodePort < 1 || nodePort > 65535) return std::nullopt;
                node.port = int(nodePort);
            }
            order << node.name;
            result.nodes.insert(node.name, node);
        }
    }

    QStringList groups;
    if (const auto groupList = document.find("proxy-groups"); groupList != document.end()) {
        if (!groupList->is_array()) return std::nullopt;
        for (const json& group : *groupList) {
            if (!group.is_object() || !group.contains("name") || !group["name"].is_string() ||
                !group.contains("proxies") || !group["proxies"].is_array()) {
                return std::nullopt;
            }
            QStringList members;
            for (const json& member : group["proxies"]) {
                if (!member.is_string()) return std::nullopt;
                members << text(member);
            }
            const QString name = text(group["name"]);
            groups << name;
            if (name == QLatin1String("GLOBAL")) result.globalMembers = members;
        }
    }
    if (!groups.contains(QStringLiteral("GLOBAL"))) result.globalMembers = order;
    // Checked only after all groups are read, so "GLOBAL" may name a group that is listed after
    // it.
    for (const QString& member : result.globalMembers) {
        if (!result.nodes.contains(member) && member != QLatin1String("DIRECT") && member != QLatin1String("REJECT") &&
            !groups.contains(member)) {
            return std::nullopt;
        }
    }

    // Rules come last because their targets may be any node or group, and both lists are complete
    // only now.
    if (const auto rules = document.find("rules"); rules != document.end()) {
        if (!rules->is_array()) return std::nullopt;
        for (const json& rule : *rules) {
            if (!rule.is_string() || !isValidRule(text(rule), result.nodes, groups)) return std::nullopt;
        }
    }
    return result;
}

}  // namespace tessiv::core
