#pragma once

#include "app/Page.h"
#include "app/PlanNotice.h"
#include "app/WorkspaceSheet.h"
#include "engine/ConnectionState.h"
#include "screens/account/AccountPlanCard.h"

#include <QColor>
#include <QDateTime>
#include <QLocale>
#include <QString>

#include <optional>
#include <utility>

namespace tessiv {

struct ThemePalette;

// The window's decisions that depend only on its state: what the power
// button does, when a plan notice is due, and how the header names the
// connection. Pure functions of their inputs, read afresh on every change.
namespace workspace {

// --- The power button ---

// What the window knows at the moment of a press.
struct ConnectInputs {
    ConnectionState connection;
    bool isDemo = false;
    bool hasSession = false;
    std::optional<PlanNotice> planNotice;
    bool hasProfile = false;
    bool hasSelectedServer = false;
    // The preferred local port; absent lets the system choose.
    std::optional<int> proxyPort;
};

// What a press does. Only `changeConnection` reaches the connection model;
// the others only move the window.
struct ConnectDecision {
    enum class Kind {
        // Hand the press to the connection model: changeConnection(isDemo,
        // profile when withProfile else none, proxyPort).
        changeConnection,
        // Show the account page.
        openAccount,
        // Remember `notice` as shown and open its plan-issue sheet.
        openPlanIssue,
        // Open the node picker.
        openNodes,
    };

    Kind kind = Kind::changeConnection;
    bool isDemo = false;
    bool withProfile = false;
    std::optional<int> proxyPort;
    std::optional<PlanNotice> notice;

    friend bool operator==(const ConnectDecision&, const ConnectDecision&) = default;
};

// The rules in order, the first that applies deciding: any state but
// disconnected, or demo mode, goes to the model with no profile and no port;
// then no session opens the account page; a plan problem opens its sheet;
// no profile or no selected node opens the picker; otherwise a live
// connection with the profile on the preferred port.
ConnectDecision decideConnect(const ConnectInputs& inputs);

// --- The account's plan ---

// None without a session or without a panel client; otherwise the request of
// the session, the confirmed payments and the node revision.
std::optional<AccountSubscriptionRequest> accountSubscriptionRequest(const std::optional<AccountSession>& session,
                                                                     bool hasClient, qint64 paymentRevision,
                                                                     qint64 nodesRevision);

// The last finished load and the request it answered.
using StoredSubscription = std::pair<AccountSubscriptionRequest, AccountSubscriptionState>;

// What the account page shows: none without a session, unavailable without
// a request, the stored state while it answers the current request, else
// loading.
std::optional<AccountSubscriptionState> accountSubscriptionState(
    const std::optional<AccountSession>& session, const std::optional<AccountSubscriptionRequest>& request,
    const std::optional<StoredSubscription>& stored);

// The plan problem of an available plan at `now`, with the purchase that
// resolves it; none without a session, while loading or failed, or when the
// plan is fine.
std::optional<PlanNotice> planNotice(const std::optional<AccountSession>& session,
                                     const std::optional<AccountSubscriptionState>& state, qint64 paymentRevision,
                                     const QDateTime& now);

// When the home page may put a plan notice up by itself.
struct HomeNoticeConditions {
    bool startupReady = false;
    Page page = Page::overview;
    bool sheetOpen = false;
    bool pageAfterSheet = false;
    // A prepared update or a start-up release waits to be shown.
    bool updateWaiting = false;
    bool nodesLoading = false;
    bool disconnected = true;
};

// `notice` while every condition holds and it differs from the one shown
// last; else none.
std::optional<PlanNotice> pendingHomePlanNotice(const std::optional<PlanNotice>& notice,
                                                const std::optional<PlanNotice>& presented,
                                                const HomeNoticeConditions& conditions);

// --- Sheets and the page after them ---

// The window's page and sheet state that purchases and dismissals move.
struct SheetState {
    Page page = Page::overview;
    std::optional<WorkspaceSheet> openSheet;
    // The page to show once the open sheet is gone.
    std::optional<Page> pageAfterSheet;
    // What the store page prepares.
    SubscriptionPurchaseAction planPurchaseAction = SubscriptionPurchaseAction::purchase();
    // A prepared update waits to be installed.
    bool updateWaiting = false;

    friend bool operator==(const SheetState&, const SheetState&) = default;
};

// To the store with a purchase: at once without a sheet, else after the
// open sheet has gone.
void openPlans(SheetState& state, const SubscriptionPurchaseAction& action);
// A sheet's way to another page: closes the sheet, the page follows.
void leaveSheetFor(SheetState& state, Page page);

// What the window does after a sheet went away.
struct SheetDismissal {
    // The sheet was closed, not replaced: the update check's session ends.
    bool endUpdateSession = false;
    // A prepared update waits: its installation hand-off starts instead.
    bool startInstallation = false;

    friend bool operator==(const SheetDismissal&, const SheetDismissal&) = default;
};

// Runs on every dismissal of a presented sheet (also when another sheet
// replaced it, with that one already in openSheet).
SheetDismissal finishSheet(SheetState& state);

// --- The header ---

// The palette colour of the header's status dot.
enum class StatusTone { signal, muted, accent, warning };

QColor toneColor(StatusTone tone, const ThemePalette& palette);

struct HeaderStatus {
    QString text;
    StatusTone tone = StatusTone::muted;

    friend bool operator==(const HeaderStatus&, const HeaderStatus&) = default;
};

// The connection as the header names it; demo mode marks connected,
// connecting and disconnecting as a preview.
HeaderStatus headerStatus(const ConnectionState& connection, bool isDemo,
                          const std::optional<QLocale>& locale = std::nullopt);

// The settings page's flag: true in every state but disconnected.
inline bool isConnected(const ConnectionState& connection) {
    return connection.kind() != ConnectionState::Kind::disconnected;
}

}  // namespace workspace

}  // namespace tessiv
