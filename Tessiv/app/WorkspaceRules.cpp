/*
 * Turns snapshots of the window's state into decisions and keeps nothing between calls. Plan data
 * passes through a chain: a request is formed, matched against the stored load to give a state,
 * turned into a notice if the plan has an issue, and held back until the home page may show it.
 * The sheet functions differ in that they modify the SheetState they are given: a page change
 * asked for while a sheet is open is parked there until finishSheet applies it.
 */
#include "app/WorkspaceRules.h"

#include "ui/Localization.h"
#include "ui/ThemePalette.h"

namespace tessiv::workspace {

// The connection state is tested before the session, so a press on a live connection reaches the
// model even with nobody signed in. With a session, a plan notice and no profile, the result is
// openPlanIssue, because the notice is tested before the profile.
ConnectDecision decideConnect(const ConnectInputs& inputs) {
    ConnectDecision decision;
    if (inputs.connection.kind() != ConnectionState::Kind::disconnected || inputs.isDemo) {
        decision.kind = ConnectDecision::Kind::changeConnection;
        decision.isDemo = inputs.isDemo;
        return decision;
    }
    if (!inputs.hasSession) {
        decision.kind = ConnectDecision::Kind::openAccount;
        return decision;
    }
    if (inputs.planNotice) {
        decision.kind = ConnectDecision::Kind::openPlanIssue;
        decision.notice = inputs.planNotice;
        return decision;
    }
    if (!inputs.hasProfile || !inputs.hasSelectedServer) {
        decision.kind = ConnectDecision::Kind::openNodes;
        return decision;
    }
    decision.kind = ConnectDecision::Kind::changeConnection;
    decision.withProfile = true;
    decision.proxyPort = inputs.proxyPort;
    return decision;
}

std::optional<AccountSubscriptionRequest> accountSubscriptionRequest(const std::optional<AccountSession>& session,
                                                                     bool hasClient, qint64 paymentRevision,
                                                                     qint64 nodesRevision) {
    if (!session || !hasClient) return std::nullopt;
    return AccountSubscriptionRequest{*session, paymentRevision, nodesRevision};
}

std::optional<AccountSubscriptionState> accountSubscriptionState(
    const std::optional<AccountSession>& session, const std::optional<AccountSubscriptionRequest>& request,
    const std::optional<StoredSubscription>& stored) {
    if (!session) return std::nullopt;
    if (!request) return AccountSubscriptionState::unavailable();
    // A result stored for a different request is passed over, so outdated plan data is not shown
    // as current.
    if (stored && stored->first == *request) return stored->second;
    return AccountSubscriptionState::loading();
}

std::optional<PlanNotice> planNotice(const std::optional<AccountSession>& session,
                                     const std::optional<AccountSubscriptionState>& state, qint64 paymentRevision,
                                     const QDateTime& now) {
    if (!session || !state || state->kind != AccountSubscriptionState::Kind::available || !state->subscription) {
        return std::nullopt;
    }
    const auto issue = state->subscription->issue(now);
    if (!issue) return std::nullopt;
    return PlanNotice{*session, paymentRevision, *issue, state->subscription->purchaseAction(*issue)};
}

std::optional<PlanNotice> pendingHomePlanNotice(const std::optional<PlanNotice>& notice,
                                                const std::optional<PlanNotice>& presented,
                                                const HomeNoticeConditions& c) {
    if (!c.startupReady || c.page != Page::overview || c.sheetOpen || c.pageAfterSheet || c.updateWaiting ||
        c.nodesLoading || !c.disconnected) {
        return std::nullopt;
    }
    // While nothing has been presented yet, the empty `presented` differs from any real notice, so
    // the first one passes.
    if (!notice || notice == presented) return std::nullopt;
    return notice;
}

void openPlans(SheetState& state, const SubscriptionPurchaseAction& action) {
    // Set ahead of both paths, so the action is in place by the time the store page appears.
    state.planPurchaseAction = action;
    if (!state.openSheet) {
        state.page = Page::store;
        return;
    }
    leaveSheetFor(state, Page::store);
}

// `page` itself stays as it is until finishSheet. With the node sheet open, openPlans leaves
// `pageAfterSheet` at store and `openSheet` empty; the next finishSheet then sets `page` to store
// and clears the parked page.
void leaveSheetFor(SheetState& state, Page page) {
    state.pageAfterSheet = page;
    state.openSheet.reset();
}

SheetDismissal finishSheet(SheetState& state) {
    // Returns before the parked page is touched, so `page` and `pageAfterSheet` keep their values
    // while the installation starts.
    if (state.updateWaiting) return {false, true};
    SheetDismissal dismissal;
    dismissal.endUpdateSession = !state.openSheet.has_value();
    if (state.pageAfterSheet) {
        state.page = *state.pageAfterSheet;
        state.pageAfterSheet.reset();
    }
    return dismissal;
}

QColor toneColor(StatusTone tone, const ThemePalette& palette) {
    switch (tone) {
    case StatusTone::signal: return palette.signal;
    case StatusTone::muted: return palette.muted;
    case StatusTone::accent: return palette.accent;
    case StatusTone::warning: return palette.warning;
    }
    // Reached only by a value outside the enum. The switch has no default, so compilers can warn
    // when a new tone is left out.
    return palette.muted;
}

HeaderStatus headerStatus(const ConnectionState& connection, bool isDemo, const std::optional<QLocale>& locale) {
    QString key;
    StatusTone tone = StatusTone::muted;
    bool preview = false;
    switch (connection.kind()) {
    case ConnectionState::Kind::connected:
        key = QStringLiteral("已连接");
        tone = StatusTone::signal;
        preview = isDemo;
        break;
    case ConnectionState::Kind::disconnected:
        key = QStringLiteral("已断开");
        break;
    case ConnectionState::Kind::connecting:
        key = QStringLiteral("正在连接");
        tone = StatusTone::accent;
        preview = isDemo;
        break;
    case ConnectionState::Kind::disconnecting:
        key = QStringLiteral("正在断开");
        tone = StatusTone::accent;
        preview = isDemo;
        break;
    case ConnectionState::Kind::restorationRequired:
        key = QStringLiteral("需要恢复代理设置");
        tone = StatusTone::warning;
        break;
    }
    QString text = L(key, locale);
    // The prefix goes in front of the finished text and leaves the tone alone: a connected demo
    // reads "Preview · " plus the usual wording, still in the signal tone.
    if (preview) text = localized(QStringLiteral("模拟 · "), QStringLiteral("Preview · "), locale) + text;
    return {text, tone};
}

}  // namespace tessiv::workspace
