#pragma once

#include "engine/YamlNode.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace tessiv {

// Reduces a subscription's "rules" and "proxy-groups" to the rules the core
// runs: nine rule kinds and MATCH, targets mapped onto DIRECT, REJECT,
// REJECT-DROP or GLOBAL, after ten fixed rules that keep local traffic direct.
class MihomoRules {
public:
    // Group name -> its only member, for groups with exactly one member.
    using GroupMap = QHash<QString, QString>;

    static const QStringList& fixedRules();
    // The rule kinds kept besides MATCH.
    static bool isSupportedKind(const QString& kind);

    // The first 512 items of "proxy-groups" (none: no groups).
    static GroupMap singleTargetGroups(const std::optional<YamlNode>& groups);
    static QString managedTarget(const QString& target, const GroupMap& groups);
    // The rule as the core gets it, or none when it is dropped.
    static std::optional<QString> managedRule(const QString& rule, const GroupMap& groups);
    // The fixed rules, then the managed rules of the first 12,000 items of
    // "rules" (none: no rules), ending with one MATCH rule.
    static QStringList rules(const std::optional<YamlNode>& rules, const GroupMap& groups);

    // Whether a core would accept this payload for this (upper-case) kind:
    // CIDRs of their family with the prefix in range, ports 1-65535 or a
    // range "a-b", NETWORK exactly tcp or udp, domains without white space. A single
    // bad payload would make a strict core refuse the whole configuration.
    static bool isValidPayload(const QString& kind, const QString& payload);
    // A written rule as the reduction produces it: "MATCH,target" or
    // "KIND,payload,target" with an optional ",no-resolve".
    static bool isValidRule(const QString& rule);
};

}  // namespace tessiv
