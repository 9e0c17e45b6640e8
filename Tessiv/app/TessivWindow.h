#pragma once

#include "app/AccountActions.h"
#include "app/AccountSubscriptionLoad.h"
#include "app/Page.h"
#include "app/PlanNotice.h"
#include "app/StartupPhase.h"
#include "app/WebsiteHandoffAction.h"
#include "app/WindowKeys.h"
#include "app/WorkspaceRules.h"
#include "app/WorkspaceSheet.h"
#include "async/TaskHandle.h"
#include "engine/MihomoProfile.h"
#include "panel/SubscriptionPlanIssue.h"
#include "screens/account/AccountScreen.h"
#include "service/RemoteConfiguration.h"
#include "ui/KeyedTask.h"
#include "ui/OperationFeedback.h"
#include "ui/ValueChange.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class QStackedLayout;

namespace tessiv::platform {
class UserDefaults;
}

namespace tessiv {

class AccountSessionManager;
class AppPreferences;
class ConnectionModel;
class OperationFeedbackPresenter;
class OrderPaymentMonitor;
class PanelSettings;
class StartupNodesLoadingView;
class SupportTicketMonitor;
class TessivAppDelegate;
class WindowUpdates;

// The window-wide objects the main window keeps for its whole life, and the
// parse of a subscription profile into the engine profile (run off the main
// thread). standard() makes the application's; tests hand in their own.
struct TessivWindowObjects {
    using ProfileParser =
        std::function<MihomoProfile(const QByteArray& subscription,
                                    const std::optional<RemoteConfiguration::NodeVisibility>& visibility)>;

    std::unique_ptr<PanelSettings> settings;
    std::unique_ptr<AccountSessionManager> accountSessions;
    std::unique_ptr<OrderPaymentMonitor> paymentMonitor;
    std::unique_ptr<SupportTicketMonitor> ticketMonitor;
    ProfileParser parseProfile;

    // Support tickets are polled every 60 seconds.
    static constexpr quint64 kTicketPollNanoseconds = 60'000'000'000ULL;

    TessivWindowObjects();
    TessivWindowObjects(TessivWindowObjects&&) noexcept;
    TessivWindowObjects& operator=(TessivWindowObjects&&) noexcept;
    ~TessivWindowObjects();

    // Over the standard user defaults, the keyring and the real network.
    static TessivWindowObjects standard(std::shared_ptr<platform::UserDefaults> defaults);
    // With no configuration source and no installed keys, so that the window
    // starts in demo mode: for the developer tool and the benchmarks.
    static TessivWindowObjects demo(std::shared_ptr<platform::UserDefaults> defaults);
    // MihomoProfile with an empty replacement map and the subscription's own hosts.
    static MihomoProfile parseWithSubscriptionHosts(const QByteArray& subscription,
                                                    const std::optional<RemoteConfiguration::NodeVisibility>& visibility);
};

// The main window and the composition root of the interface. It keeps the
// window-wide objects, the navigation and start-up state, and the keyed
// background tasks: A configuration, B session restore, C node and profile
// load, D ticket watching, H the empty-profile warning. Until start-up is
// ready it shows only the start-up card; then the workspace with its banner.
// Tasks start the first time the window is shown and live as long as the
// window: hiding it cancels nothing. Main thread only.
class TessivWindow : public QWidget {
    Q_OBJECT

public:
    // Builds the page shown for `page` in the workspace; the window owns it.
    using PageFactory = std::function<QWidget*(TessivWindow& window, Page page)>;
    // Builds the content of a sheet; the window wraps it in its dialog.
    using SheetFactory = std::function<QWidget*(TessivWindow& window, const WorkspaceSheet& sheet)>;

    TessivWindow(TessivAppDelegate& appDelegate, ConnectionModel& model, AppPreferences& preferences,
                 QWidget* parent = nullptr);
    TessivWindow(TessivAppDelegate& appDelegate, ConnectionModel& model, AppPreferences& preferences,
                 TessivWindowObjects objects, QWidget* parent = nullptr);
    ~TessivWindow() override;

    // The window-wide objects.
    PanelSettings& settings() const { return *m_objects.settings; }
    AccountSessionManager& accountSessions() const { return *m_objects.accountSessions; }
    OrderPaymentMonitor& paymentMonitor() const { return *m_objects.paymentMonitor; }
    SupportTicketMonitor& ticketMonitor() const { return *m_objects.ticketMonitor; }
    ConnectionModel& model() const { return m_model; }
    AppPreferences& preferences() const { return m_preferences; }
    TessivAppDelegate& appDelegate() const { return m_appDelegate; }

    // State.
    StartupPhase startupPhase() const { return m_startupPhase; }
    Page page() const { return m_page; }
    void setPage(Page page);
    const std::optional<WorkspaceSheet>& openSheet() const { return m_openSheet; }
    void setOpenSheet(std::optional<WorkspaceSheet> sheet);
    const std::optional<Page>& pageAfterSheet() const { return m_pageAfterSheet; }
    qint64 nodesRevision() const { return m_nodesRevision; }
    qint64 lastStartedNodesRevision() const { return m_lastStartedNodesRevision; }
    qint64 sessionRestoreRevision() const { return m_sessionRestoreRevision; }
    const std::optional<QUrl>& sessionRetryOrigin() const { return m_sessionRetryOrigin; }
    const std::optional<QString>& demoEmail() const { return m_demoEmail; }
    const std::optional<NodeLoadKey>& completedNodeLoadKey() const { return m_completedNodeLoadKey; }
    const std::optional<NodeLoadKey>& unreportedEmptyProfile() const { return m_unreportedEmptyProfile; }
    const std::optional<MihomoProfile>& proxyProfile() const { return m_proxyProfile; }
    const SubscriptionPurchaseAction& planPurchaseAction() const { return m_planPurchaseAction; }
    bool pendingUpdateInstallFailure() const { return m_pendingUpdateInstallFailure; }
    void setPendingUpdateInstallFailure(bool pending);
    // The window's banner; every window action writes it.
    OperationFeedbackState& operationFeedback() { return m_operationFeedback; }
    const std::optional<OperationFeedback>& feedback() const { return m_operationFeedback.value(); }

    // Derived values, worked out afresh on every read.
    bool isDemo() const;
    std::optional<AccountSession> session() const;
    std::optional<QString> accountEmail() const;
    NodeLoadKey currentNodeLoadKey() const;
    bool nodesLoading() const;
    bool loadingInitialNodes() const;
    std::optional<TicketMonitorRequest> ticketMonitorRequest() const;
    std::optional<NodeLoadKey> emptyProfileFeedbackKey() const;
    std::optional<SessionRestoreKey> sessionRestoreTaskKey() const;
    std::optional<NodeLoadKey> nodeLoadTaskKey() const;
    std::optional<AccountSubscriptionRequest> accountSubscriptionRequest() const;
    std::optional<AccountSubscriptionState> accountSubscriptionState() const;
    std::optional<PlanNotice> planNotice() const;
    std::optional<PlanNotice> pendingHomePlanNotice() const;
    const std::optional<PlanNotice>& presentedPlanNotice() const { return m_presentedPlanNotice; }

    // Asks for another node load (the node list's retry).
    void reloadNodes();
    // The node load under way; empty without one. A copy outlives the window,
    // so its end can be awaited after the window has gone.
    const platform::TaskHandle& nodeLoadHandle() const { return m_nodeLoadTask.handle(); }

    // The start time of the live (engine-backed) connection; none for a demo
    // connection and in every other state. The home variant is also none in
    // demo mode.
    std::optional<QDateTime> connectionStart() const;
    std::optional<QDateTime> homeConnectionStart() const;

    // The power button: disconnects or simulates outside the account checks,
    // else sends the user to the account page, the node picker, or connects
    // with the engine profile on the preferred port.
    void connect();
    // Shows the store for a purchase; from inside a sheet, once it has gone.
    void openPlans(SubscriptionPurchaseAction action);
    // Runs after every dismissal of a sheet: opens the page a sheet asked for.
    void finishSheet();
    // The dialog of the sheet shown, if any.
    QDialog* sheetDialog() const { return m_sheetDialog; }
    // Asks for another session restore; the keyring may ask its question for
    // the current panel origin.
    void retrySessionRestore();

    // The workspace's pieces, present once start-up is ready.
    QWidget* workspace() const { return m_workspace; }
    QWidget* currentPageWidget() const { return m_currentPage; }
    StartupNodesLoadingView* startupView() const { return m_startupView; }
    OperationFeedbackPresenter* feedbackPresenter() const { return m_presenter; }
    // The release checks and the update installation road.
    WindowUpdates& updates() const { return *m_updates; }
    // The feedback the workspace banner reads: none while the node list is open.
    const OperationFeedbackState& workspaceFeedback() const { return m_workspaceFeedback; }

    // Builds every page of the workspace; a factory answering nullptr leaves
    // the page to the window's own choice.
    void setPageFactory(PageFactory factory);
    void setSheetFactory(WorkspaceSheet::Kind kind, SheetFactory factory);

Q_SIGNALS:
    void startupPhaseChanged(tessiv::StartupPhase phase);
    // A node load that was not superseded has ended, banners included.
    void nodeLoadFinished();
    void pageChanged(tessiv::Page page);
    // Any state of the window changed.
    void stateChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Hooks;

    void applyPreferences();
    // Runs the value-change handlers, re-keys the tasks in order and brings
    // the view up to date; called after every change of state.
    void refresh();
    void runHandlers();
    void updateTaskKeys();
    void updateView();
    void placeStartupView();
    void syncWorkspaceFeedback();
    void reportFailedInstallation();
    void buildWorkspace();
    void presentSheet();
    void updateOpenSheet();
    AccountActions& accountActions();
    WebsiteHandoffAction& websiteHandoff();
    void cancelWebsiteHandoff();
    AccountScreen::Inputs accountInputs();
    QWidget* embedSheet(QDialog* sheet);
    QWidget* makeSheetContent(const WorkspaceSheet& sheet);
    QWidget* makeUpdatesContent();
    void updateCurrentPage();
    void rebuildCurrentPage();
    // Gives the focus to the shown page's first control, else to its row.
    void focusCurrentPage();
    QWidget* makePage(Page page);

    void setStartupPhase(StartupPhase phase);
    void showFeedback(const QString& message, OperationFeedback::Kind kind);

    // Handlers.
    void sessionChanged();
    void panelURLChanged();
    void paymentCompleted();

    // Tasks.
    QCoro::Task<void> configure(std::stop_token token);
    QCoro::Task<void> restoreSession(SessionRestoreKey key, std::stop_token token);
    QCoro::Task<void> watchTickets(std::optional<TicketMonitorRequest> key, std::stop_token token);
    QCoro::Task<void> reportEmptyProfile(NodeLoadKey key, std::stop_token token);
    QCoro::Task<void> loadAccountSubscription(std::optional<AccountSubscriptionRequest> request,
                                              std::stop_token token);
    QCoro::Task<void> presentPlanNotice(PlanNotice notice, std::stop_token token);

    // The node and profile load.
    QCoro::Task<void> loadNodes(NodeLoadKey key, std::stop_token token);
    QCoro::Task<void> loadLiveNodes(NodeLoadKey key, std::stop_token token, PanelClient client,
                                    RemoteConfiguration configuration, bool revisionChanged,
                                    std::shared_ptr<std::optional<QList<PanelNode>>> panelNodes,
                                    platform::TaskHandle nodesTask);
    bool isCurrentLoad(const NodeLoadKey& key, const std::stop_token& token) const;
    void finishNodeLoad(const NodeLoadKey& key);
    void failNodeLoad(const NodeLoadKey& key, std::exception_ptr failure);
    void showProgressOfLoad();
    // A load that ends without a banner of its own takes down the progress
    // banner a load showed, when that banner is still the one shown.
    void clearProgressOfLoad();

    TessivAppDelegate& m_appDelegate;
    ConnectionModel& m_model;
    AppPreferences& m_preferences;
    TessivWindowObjects m_objects;

    StartupPhase m_startupPhase = StartupPhase::configuring;
    Page m_page = Page::overview;
    qint64 m_sessionRestoreRevision = 0;
    std::optional<QUrl> m_sessionRetryOrigin;
    std::optional<QString> m_demoEmail;
    std::optional<NodeLoadKey> m_completedNodeLoadKey;
    qint64 m_nodesRevision = 0;
    qint64 m_lastStartedNodesRevision = 0;
    std::optional<MihomoProfile> m_proxyProfile;
    std::optional<WorkspaceSheet> m_openSheet;
    bool m_pendingUpdateInstallFailure = false;
    std::optional<Page> m_pageAfterSheet;
    OperationFeedbackState m_operationFeedback;
    SubscriptionPurchaseAction m_planPurchaseAction = SubscriptionPurchaseAction::purchase();
    std::optional<NodeLoadKey> m_unreportedEmptyProfile;
    std::optional<workspace::StoredSubscription> m_accountSubscription;
    std::optional<PlanNotice> m_presentedPlanNotice;
    AccountSubscriptionLoad m_subscriptionLoad;
    // The identity of the last progress banner a node load showed.
    std::optional<QUuid> m_loadProgressId;

    // The view.
    QStackedLayout* m_stack = nullptr;
    StartupNodesLoadingView* m_startupView = nullptr;
    QWidget* m_workspace = nullptr;
    QWidget* m_pageHost = nullptr;
    class WorkspaceSidebar* m_sidebar = nullptr;
    class WorkspaceHeader* m_header = nullptr;
    QWidget* m_divider = nullptr;
    QWidget* m_currentPage = nullptr;
    std::optional<Page> m_shownPage;
    OperationFeedbackState m_workspaceFeedback;
    OperationFeedbackPresenter* m_presenter = nullptr;
    bool m_syncingFeedback = false;
    std::unique_ptr<AccountActions> m_accountActions;
    std::unique_ptr<WebsiteHandoffAction> m_websiteHandoff;
    std::unique_ptr<WindowUpdates> m_updates;
    PageFactory m_pageFactory;
    QHash<int, SheetFactory> m_sheetFactories;
    QPointer<QDialog> m_sheetDialog;
    // The content of the open sheet, inside m_sheetDialog.
    QPointer<QWidget> m_sheetContent;
    std::optional<WorkspaceSheet> m_sheetShown;

    // Refresh bookkeeping.
    bool m_started = false;
    bool m_refreshing = false;
    bool m_refreshAgain = false;
    std::unique_ptr<Hooks> m_hooks;

    // Tasks, declared last so that they end before the state they use.
    platform::TaskHandle m_configurationTask;
    KeyedTask<SessionRestoreKey> m_sessionRestoreTask;
    KeyedTask<NodeLoadKey> m_nodeLoadTask;
    KeyedTask<std::optional<TicketMonitorRequest>> m_ticketTask;
    KeyedTask<std::optional<AccountSubscriptionRequest>> m_subscriptionTask;
    KeyedTask<PlanNotice> m_planNoticeTask;
    KeyedTask<NodeLoadKey> m_emptyProfileTask;
};

}  // namespace tessiv
