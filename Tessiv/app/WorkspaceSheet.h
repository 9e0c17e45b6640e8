#pragma once

#include "panel/SubscriptionPlanIssue.h"

#include <QString>

namespace tessiv {

// A sheet over the main window's workspace. The presenter keys sheets by
// `id()`, which is the case alone: two plan-issue sheets with different
// payloads share an identity while comparing unequal.
struct WorkspaceSheet {
    enum class Kind { planIssue, nodes, announcements, updates };

    Kind kind = Kind::nodes;
    // planIssue only.
    SubscriptionPlanIssue issue = SubscriptionPlanIssue::noPlan;
    SubscriptionPurchaseAction action;

    static WorkspaceSheet planIssue(SubscriptionPlanIssue issue, SubscriptionPurchaseAction action) {
        return {Kind::planIssue, issue, std::move(action)};
    }
    static WorkspaceSheet nodes() { return {Kind::nodes, {}, {}}; }
    static WorkspaceSheet announcements() { return {Kind::announcements, {}, {}}; }
    static WorkspaceSheet updates() { return {Kind::updates, {}, {}}; }

    QString id() const {
        switch (kind) {
        case Kind::planIssue: return QStringLiteral("planIssue");
        case Kind::nodes: return QStringLiteral("nodes");
        case Kind::announcements: return QStringLiteral("announcements");
        case Kind::updates: return QStringLiteral("updates");
        }
        return {};
    }

    // Payloads count only for plan-issue sheets.
    friend bool operator==(const WorkspaceSheet& a, const WorkspaceSheet& b) {
        if (a.kind != b.kind) return false;
        return a.kind != Kind::planIssue || (a.issue == b.issue && a.action == b.action);
    }
};

}  // namespace tessiv
