/*
 * Runs the main window from start-up card to workspace. State changes end in refresh(), which
 * compares watched values and runs their handlers, gives each background task its current key,
 * then brings page, sidebar, header and sheet in line. A task works for one key and checks its
 * stop token, and mostly its key too, before it writes a result back. The first show event starts
 * it all: configuration, then session restore, then the later phases, and the workspace is built
 * at the first refresh in the ready phase. Closing a sheet finishes in a queued step that may lead
 * on to another page.
 */
#include "app/TessivWindow.h"

#include "app/PlanIssueSheet.h"
#include "app/StartupNodesLoadingView.h"
#include "app/TessivAppDelegate.h"
#include "app/WorkspaceHeader.h"
#include "app/WorkspacePages.h"
#include "app/WorkspaceSidebar.h"
#include "app/WindowUpdates.h"
#include "appdir/AppInfo.h"
#include "panel/WebsiteHandoff.h"
#include "connection/ConnectionModel.h"
#include "desktop/UrlOpener.h"
#include "panel/AccountSessionManager.h"
#include "panel/PanelSettings.h"
#include "screens/account/AccountScreen.h"
#include "screens/account/AnnouncementsSheet.h"
#include "screens/home/ServersScreen.h"
#include "screens/invite/InviteFriendsScreen.h"
#include "screens/settings/SettingsScreen.h"
#include "screens/store/OrderHistoryScreen.h"
#include "screens/store/OrderPaymentMonitor.h"
#include "screens/store/StoreScreen.h"
#include "screens/support/SupportScreen.h"
#include "screens/support/SupportTicketMonitor.h"
#include "screens/update/UpdateSheet.h"
#include "screens/usage/TrafficScreen.h"
#include "service/LoginKeychain.h"
#include "settings/UserDefaults.h"
#include "ui/AppPreferences.h"
#include "ui/BrandConfiguration.h"
#include "ui/Localization.h"
#include "ui/widgets/OperationFeedbackPresenter.h"
#include "ui/widgets/FocusKeeper.h"
#include "ui/widgets/NavigationLinkButton.h"
#include "ui/widgets/SheetFrame.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/ThemeContext.h"
#include "update/MacOSUpdateError.h"

#include <QLoggingCategory>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPainter>
#include <QShortcut>
#include <QShowEvent>
#include <QStackedLayout>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcWindow, "tessiv.app.window")

namespace tessiv {

namespace {

// The quit preparation: ends the connection, asking through the delegate
// about a pending system-proxy restore. Both are held weakly.
QCoro::Task<bool> confirmThrough(QPointer<TessivAppDelegate> delegate) {
    // With the delegate gone nobody can be asked, so the answer is no.
    if (!delegate) co_return false;
    co_return co_await delegate->confirmQuitWithPendingRestore();
}

// A model that is already gone has nothing left to shut down, so quitting may go ahead. The
// question about the restore is passed on as a callback, which the model's shutdown decides
// whether to use.
QCoro::Task<bool> prepareToQuit(QPointer<ConnectionModel> model, QPointer<TessivAppDelegate> delegate) {
    qCInfo(lcWindow, "Preparing to quit");
    if (!model) co_return true;
    // Arguments go into a named task first: temporaries inside a co_await
    // expression are not safe with this compiler.
    auto shutdown = model->shutdown([delegate] { return confirmThrough(delegate); });
    co_return co_await std::move(shutdown);
}

}  // namespace

// Defined in this file, where the headers of the owned types are included: destroying what a
// unique_ptr holds needs the complete type.
TessivWindowObjects::TessivWindowObjects() = default;
TessivWindowObjects::TessivWindowObjects(TessivWindowObjects&&) noexcept = default;
TessivWindowObjects& TessivWindowObjects::operator=(TessivWindowObjects&&) noexcept = default;
TessivWindowObjects::~TessivWindowObjects() = default;

// Settings, sessions and the ticket monitor share the same defaults store, so what one of them
// writes there the others can read.
TessivWindowObjects TessivWindowObjects::standard(std::shared_ptr<platform::UserDefaults> defaults) {
    TessivWindowObjects objects;
    objects.settings = std::make_unique<PanelSettings>(defaults);
    objects.accountSessions = std::make_unique<AccountSessionManager>(defaults);
    objects.paymentMonitor = std::make_unique<OrderPaymentMonitor>();
    objects.ticketMonitor = std::make_unique<SupportTicketMonitor>(defaults, kTicketPollNanoseconds);
    objects.parseProfile = &parseWithSubscriptionHosts;
    return objects;
}

// Starts from the standard objects and replaces the panel settings alone. The changed environment
// supplies the brand name with an empty configuration, no installed keys, no local site key and an
// empty process environment, so none of these are taken from the machine. Sessions and monitors
// stay the standard ones on the given defaults.
TessivWindowObjects TessivWindowObjects::demo(std::shared_ptr<platform::UserDefaults> defaults) {
    auto environment = PanelSettings::Environment::standard();
    environment.brandConfiguration = [] { return std::optional(BrandConfiguration{BrandConfiguration::name(), {}}); };
    environment.loadInstalledKeys = []() -> QCoro::Task<std::optional<ServiceConfigurationKeys>> {
        co_return std::nullopt;
    };
    environment.readLocalGatewaySiteKey = []() -> std::optional<QString> { return std::nullopt; };
    environment.processEnvironment = [] { return QProcessEnvironment(); };
    TessivWindowObjects objects = standard(defaults);
    objects.settings = std::make_unique<PanelSettings>(defaults, environment);
    return objects;
}

MihomoProfile TessivWindowObjects::parseWithSubscriptionHosts(
    const QByteArray& subscription, const std::optional<RemoteConfiguration::NodeVisibility>& visibility) {
    return MihomoProfile(subscription, visibility, MihomoProfile::HostReplacements{}, true);
}

// The values whose changes run the window's handlers, seeded when the window
// first comes on screen.
struct TessivWindow::Hooks {
    // The order of these fields counts: showEvent fills them by position, and runHandlers compares
    // them in the same sequence.
    ValueChangeHook<std::optional<OperationFeedback>> modelFeedback;
    ValueChangeHook<qint64> completionRevision;
    ValueChangeHook<std::optional<AccountSession>> session;
    ValueChangeHook<std::optional<PanelClient>> client;
    ValueChangeHook<std::optional<QUrl>> panelURL;
};

TessivWindow::TessivWindow(TessivAppDelegate& appDelegate, ConnectionModel& model, AppPreferences& preferences,
                           QWidget* parent)
    : TessivWindow(appDelegate, model, preferences,
                   TessivWindowObjects::standard(platform::UserDefaults::standard()), parent) {}

// Each task member pairs a key type with a coroutine of this window. Nothing runs yet: the keys
// are first set by updateTaskKeys, which refresh() skips until the window has been shown. The
// lambdas capture this, so the destructor has to stop the tasks before the members they use go
// away.
TessivWindow::TessivWindow(TessivAppDelegate& appDelegate, ConnectionModel& model, AppPreferences& preferences,
                           TessivWindowObjects objects, QWidget* parent)
    : QWidget(parent),
      m_appDelegate(appDelegate),
      m_model(model),
      m_preferences(preferences),
      m_objects(std::move(objects)),
      m_subscriptionLoad(AccountSubscriptionLoad::Window{[this] { return accountSubscriptionRequest(); },
                                                         [this] { return settings().client(); }, {}}),
      m_sessionRestoreTask([this](SessionRestoreKey key, std::stop_token token) { return restoreSession(key, token); }),
      m_nodeLoadTask([this](NodeLoadKey key, std::stop_token token) { return loadNodes(key, token); }),
      m_ticketTask([this](std::optional<TicketMonitorRequest> key, std::stop_token token) {
          return watchTickets(std::move(key), token);
      }),
      m_subscriptionTask([this](std::optional<AccountSubscriptionRequest> request, std::stop_token token) {
          return loadAccountSubscription(std::move(request), token);
      }),
      m_planNoticeTask([this](PlanNotice notice, std::stop_token token) { return presentPlanNotice(notice, token); }),
      m_emptyProfileTask([this](NodeLoadKey key, std::stop_token token) { return reportEmptyProfile(key, token); }) {
    // Callers may leave the parser empty; from here on it can be called without a test.
    if (!m_objects.parseProfile) m_objects.parseProfile = &TessivWindowObjects::parseWithSubscriptionHosts;
    setWindowTitle(BrandConfiguration::name());
    resize(1140, 790);
    setMinimumSize(920, 690);

    m_stack = new QStackedLayout(this);
    // The sidebar and the start-up card's backdrop reach the window's edges.
    m_stack->setContentsMargins(0, 0, 0, 0);
    // The start-up card joins the layout once the window is on screen:
    // laying its text out loads the fonts, which the map need not wait for.
    m_startupView = new StartupNodesLoadingView(m_startupPhase, this);
    m_startupView->hide();

    // The update road gets callbacks instead of values, so each decision reads the window's state
    // at that moment and not a copy from construction time.
    WindowUpdates::Window updates;
    updates.connectionStart = [this] { return connectionStart(); };
    updates.session = [this] { return session(); };
    // The account actions are made on first use; as long as they do not exist, no sign-out can be
    // under way.
    updates.isSigningOut = [this] { return m_accountActions && m_accountActions->isSigningOut(); };
    updates.isUpdatesSheetOpen = [this] { return m_openSheet && m_openSheet->kind == WorkspaceSheet::Kind::updates; };
    updates.openUpdatesSheet = [this] { setOpenSheet(WorkspaceSheet::updates()); };
    updates.closeSheet = [this] { setOpenSheet(std::nullopt); };
    // A page waiting for a sheet to finish closing counts as busy too: the window is about to
    // leave home even though m_page still says overview.
    updates.isHomeIdle = [this] {
        return m_startupPhase == StartupPhase::ready && m_page == Page::overview && !m_openSheet && !m_pageAfterSheet;
    };
    updates.latestRelease = [this](std::optional<AccountSession> session, bool refresh) {
        return settings().latestMacOSRelease(std::move(session), refresh);
    };
    // The update form of the shutdown: a pending system-proxy restore is never asked about.
    updates.shutdownConnection = [this] {
        return m_model.shutdown([]() -> QCoro::Task<bool> { co_return false; });
    };
    updates.isDisconnected = [this] { return m_model.connection().kind() == ConnectionState::Kind::disconnected; };
    updates.installUpdate = [this](PreparedMacOSUpdate update) { return m_appDelegate.installUpdate(std::move(update)); };
    updates.showFeedback = [this](OperationFeedback feedback) { m_operationFeedback.set(std::move(feedback)); };
    updates.locale = [this] { return locale(); };
    m_updates = std::make_unique<WindowUpdates>(std::move(updates),
                                                WindowUpdates::releaseVersion(platform::AppInfo::main().values()));

    // One slot serves every source. It needs no argument, because refresh() finds out what changed
    // by comparing values, and signals that arrive during a refresh fold into its next round.
    const auto changed = [this] { refresh(); };
    QObject::connect(m_updates.get(), &WindowUpdates::changed, this, changed);
    QObject::connect(m_objects.settings.get(), &PanelSettings::remoteConfigurationChanged, this, changed);
    QObject::connect(m_objects.settings.get(), &PanelSettings::remoteStatusChanged, this, changed);
    QObject::connect(m_objects.accountSessions.get(), &AccountSessionManager::sessionChanged, this, changed);
    QObject::connect(m_objects.accountSessions.get(), &AccountSessionManager::isRestoringChanged, this, changed);
    QObject::connect(m_objects.accountSessions.get(), &AccountSessionManager::noticeChanged, this, changed);
    QObject::connect(m_objects.paymentMonitor.get(), &OrderPaymentMonitor::changed, this, changed);
    QObject::connect(m_objects.ticketMonitor.get(), &SupportTicketMonitor::unreadTicketIDsChanged, this, changed);
    QObject::connect(&m_model, &ConnectionModel::connectionChanged, this, changed);
    QObject::connect(&m_model, &ConnectionModel::feedbackChanged, this, changed);
    // Feedback flows both ways. The window's banner is copied to the workspace's, and a banner
    // dismissed there is copied back by the next connection, which ignores changes that the
    // copying itself caused.
    QObject::connect(&m_operationFeedback, &OperationFeedbackState::changed, this, &TessivWindow::syncWorkspaceFeedback);
    QObject::connect(&m_workspaceFeedback, &OperationFeedbackState::changed, this, [this] {
        // The presenter cleared the banner it showed: so is the window's.
        if (m_syncingFeedback || m_workspaceFeedback.value() == m_operationFeedback.value()) return;
        m_operationFeedback.set(m_workspaceFeedback.value());
    });
    QObject::connect(&m_preferences, &AppPreferences::themeChanged, this, &TessivWindow::applyPreferences);
    QObject::connect(&m_preferences, &AppPreferences::languageChanged, this, &TessivWindow::applyPreferences);
    applyPreferences();
}

TessivWindow::~TessivWindow() {
    // The tasks check their stop token after every wait before they touch the window.
    m_configurationTask.cancel();
    // Members still signal the window while they are destroyed below; no
    // task may start again then.
    m_nodeLoadTask.stop();
    m_sessionRestoreTask.stop();
    m_ticketTask.stop();
    m_subscriptionTask.stop();
    m_planNoticeTask.stop();
    m_emptyProfileTask.stop();
    // An update sheet's install action reaches into the update road: both go first.
    delete m_sheetDialog.data();
    m_updates.reset();
}

// ---------------------------------------------------------------------------
// State

void TessivWindow::setPage(Page page) {
    // Choosing the page already shown does nothing, not even a refresh. Code that wants the same
    // page built again must clear m_shownPage and call refresh() itself, as openPlans does.
    if (m_page == page) return;
    m_page = page;
    qCInfo(lcWindow, "Showing page %d", shortcut(page).digitValue());
    Q_EMIT pageChanged(page);
    refresh();
}

void TessivWindow::setOpenSheet(std::optional<WorkspaceSheet> sheet) {
    // The banner is synchronized after the sheet is stored, because which surface shows it depends
    // on whether the node list is the open sheet. The dialog itself is opened, swapped or closed
    // by the refresh.
    m_openSheet = std::move(sheet);
    syncWorkspaceFeedback();
    refresh();
}

// Only the wish is stored. The message waits until a visible, ready workspace exists, which may be
// much later than this call.
void TessivWindow::setPendingUpdateInstallFailure(bool pending) {
    m_pendingUpdateInstallFailure = pending;
    refresh();
}

void TessivWindow::reloadNodes() {
    // The revision is part of both the node load key and the subscription request, so raising it
    // makes both tasks start over even when address and session are unchanged.
    ++m_nodesRevision;
    refresh();
}

void TessivWindow::retrySessionRestore() {
    // Remembering the origin lets restoreSession allow a keychain prompt for this address, because
    // the user asked for the retry. The raised revision gives the restore task a new key, so it
    // runs again.
    m_sessionRetryOrigin = settings().panelURL();
    ++m_sessionRestoreRevision;
    refresh();
}

// Each phase change is announced before the refresh, which then hands out the task keys that
// belong to the new phase.
void TessivWindow::setStartupPhase(StartupPhase phase) {
    if (m_startupPhase == phase) return;
    m_startupPhase = phase;
    Q_EMIT startupPhaseChanged(phase);
    refresh();
}

void TessivWindow::showFeedback(const QString& message, OperationFeedback::Kind kind) {
    m_operationFeedback.show(message, kind);
}

// ---------------------------------------------------------------------------
// Derived values

bool TessivWindow::isDemo() const { return !settings().panelURL().has_value(); }

std::optional<AccountSession> TessivWindow::session() const {
    return windowstate::session(accountSessions().session(), settings().panelURL());
}

std::optional<QString> TessivWindow::accountEmail() const {
    // In demo mode the address comes from the window's own copy, since there is no session to take
    // it from.
    if (isDemo()) return m_demoEmail;
    if (const auto current = session()) return current->email;
    return std::nullopt;
}

// Everything that makes a loaded node list out of date is in this key: the address, the session,
// demo mode, a manual reload and a completed payment. For example, a payment raises the completion
// revision, the key differs from the completed one, and the nodes load again.
NodeLoadKey TessivWindow::currentNodeLoadKey() const {
    return NodeLoadKey{settings().panelURL(), session(), isDemo(), m_nodesRevision,
                       paymentMonitor().completionRevision()};
}

bool TessivWindow::nodesLoading() const {
    return windowstate::nodesLoading(session(), m_completedNodeLoadKey, currentNodeLoadKey());
}

bool TessivWindow::loadingInitialNodes() const {
    return windowstate::loadingInitialNodes(session(), m_completedNodeLoadKey, currentNodeLoadKey());
}

std::optional<TicketMonitorRequest> TessivWindow::ticketMonitorRequest() const {
    return windowstate::ticketMonitorRequest(m_startupPhase, session(), settings().client());
}

std::optional<NodeLoadKey> TessivWindow::emptyProfileFeedbackKey() const {
    // The report is held back while a plan notice exists or the subscription is still loading,
    // since either may explain the empty list better. An absent subscription state does not count
    // as loading.
    const auto state = accountSubscriptionState();
    const bool loading = state && state->kind == AccountSubscriptionState::Kind::loading;
    return windowstate::emptyProfileFeedbackKey(m_unreportedEmptyProfile, currentNodeLoadKey(),
                                                planNotice().has_value(), loading);
}

std::optional<AccountSubscriptionRequest> TessivWindow::accountSubscriptionRequest() const {
    return workspace::accountSubscriptionRequest(session(), settings().client().has_value(),
                                                 paymentMonitor().completionRevision(), m_nodesRevision);
}

std::optional<AccountSubscriptionState> TessivWindow::accountSubscriptionState() const {
    return workspace::accountSubscriptionState(session(), accountSubscriptionRequest(), m_accountSubscription);
}

std::optional<PlanNotice> TessivWindow::planNotice() const {
    // The result depends on the clock as well as on stored state, so two calls can differ without
    // any signal in between. Callers therefore ask afresh instead of keeping the value.
    return workspace::planNotice(session(), accountSubscriptionState(), paymentMonitor().completionRevision(),
                                 QDateTime::currentDateTimeUtc());
}

std::optional<PlanNotice> TessivWindow::pendingHomePlanNotice() const {
    workspace::HomeNoticeConditions conditions;
    conditions.startupReady = m_startupPhase == StartupPhase::ready;
    conditions.page = m_page;
    conditions.sheetOpen = m_openSheet.has_value();
    conditions.pageAfterSheet = m_pageAfterSheet.has_value();
    // An update that is waiting to be shown or installed keeps the plan notice back. It is asked
    // for again at the next refresh, so it is postponed and not lost.
    conditions.updateWaiting = m_updates->startupUpdateToPresent() || m_updates->updateToInstall();
    conditions.nodesLoading = nodesLoading();
    conditions.disconnected = m_model.connection().kind() == ConnectionState::Kind::disconnected;
    return workspace::pendingHomePlanNotice(planNotice(), m_presentedPlanNotice, conditions);
}

std::optional<SessionRestoreKey> TessivWindow::sessionRestoreTaskKey() const {
    return windowstate::sessionRestoreTaskKey(m_startupPhase, settings().panelURL(), m_sessionRestoreRevision);
}

std::optional<NodeLoadKey> TessivWindow::nodeLoadTaskKey() const {
    return windowstate::nodeLoadTaskKey(m_startupPhase, currentNodeLoadKey());
}

// ---------------------------------------------------------------------------
// Refresh: handlers, task keys, view

void TessivWindow::refresh() {
    // Handlers call setters that call refresh() again. Such a nested call leaves a mark and
    // returns, and the running loop does another round. Example: a handler calls setOpenSheet in
    // round 0, the mark is set, round 1 runs with the new sheet, finds no mark and stops.
    if (m_refreshing) {
        m_refreshAgain = true;
        return;
    }
    m_refreshing = true;
    // A handler may change state again; a few rounds settle any chain of them.
    for (int round = 0; round < 8; ++round) {
        m_refreshAgain = false;
        // Before the first show there are no hooks and no background work may start, so an early
        // change updates the view alone.
        if (m_started) {
            runHandlers();
            updateTaskKeys();
        }
        updateView();
        if (!m_refreshAgain) break;
    }
    // The flag is cleared before the signal goes out, so a listener that changes state gets a full
    // refresh of its own. The signal is sent once per refresh, however many rounds it took.
    m_refreshing = false;
    Q_EMIT stateChanged();
}

void TessivWindow::runHandlers() {
    // The hooks are made in the first show event just before m_started lets this run from
    // refresh(); calling it earlier would dereference null.
    Hooks& hooks = *m_hooks;
    hooks.modelFeedback.update(m_model.feedback());
    hooks.completionRevision.update(paymentMonitor().completionRevision());
    hooks.session.update(session());
    hooks.client.update(settings().client());
    hooks.panelURL.update(settings().panelURL());
}

void TessivWindow::updateTaskKeys() {
    // An empty key means the task has nothing to do in the present state.
    m_sessionRestoreTask.setKey(sessionRestoreTaskKey());
    m_nodeLoadTask.setKey(nodeLoadTaskKey());
    // The doubled optional keeps two cases apart. The outer one is filled here in every case, so
    // the task also runs for an absent request: watchTickets then watches with no client or
    // session, and loadAccountSubscription clears the stored state. A plain empty optional would
    // mean no task at all.
    m_ticketTask.setKey(std::optional<std::optional<TicketMonitorRequest>>(ticketMonitorRequest()));
    m_subscriptionTask.setKey(std::optional<std::optional<AccountSubscriptionRequest>>(accountSubscriptionRequest()));
    // The start-up update sheet goes before the plan notice.
    m_updates->refresh();
    m_planNoticeTask.setKey(pendingHomePlanNotice());
    m_emptyProfileTask.setKey(emptyProfileFeedbackKey());
}

void TessivWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // These two steps repeat each time the window is shown; everything below the m_started test
    // happens once, however often the window is hidden and shown again.
    paymentMonitor().setSession(session());
    reportFailedInstallation();
    if (m_started) return;
    m_started = true;
    // Posted before the start-up tasks, so the card is in place before any phase moves.
    QMetaObject::invokeMethod(this, &TessivWindow::placeStartupView, Qt::QueuedConnection);
    // Seeding with the present values means that nothing that was true before the first show
    // counts as a change. A session already there, for example, does not run sessionChanged.
    m_hooks = std::make_unique<Hooks>(Hooks{
        {m_model.feedback(),
         [this] {
             // A banner that the model clears is not cleared here: the window's banner may by then
             // hold a message from somewhere else.
             if (m_model.feedback()) m_operationFeedback.set(m_model.feedback());
         }},
        {paymentMonitor().completionRevision(), [this] { paymentCompleted(); }},
        {session(), [this] { sessionChanged(); }},
        {settings().client(), [this] { cancelWebsiteHandoff(); }},
        {settings().panelURL(), [this] { panelURLChanged(); }},
    });
    m_configurationTask = platform::TaskHandle::start([this](std::stop_token token) { return configure(token); });
    refresh();
}

void TessivWindow::placeStartupView() {
    // By the time this queued call runs, the start-up may already be over and the card gone, or
    // the card may already be in the layout.
    if (!m_startupView || m_workspace || m_stack->indexOf(m_startupView) >= 0) return;
    m_stack->addWidget(m_startupView);
    m_stack->setCurrentWidget(m_startupView);
}

void TessivWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A browser must not open for a window the user has put away.
    cancelWebsiteHandoff();
}

void TessivWindow::cancelWebsiteHandoff() {
    // Null until a website link is first used, in which case there is nothing to cancel.
    if (m_websiteHandoff) m_websiteHandoff->cancel();
}

void TessivWindow::sessionChanged() {
    // A handoff begun for the previous session must not finish under the new one, so it is
    // cancelled before anything else learns of the change.
    cancelWebsiteHandoff();
    const auto current = session();
    paymentMonitor().setSession(current);
    m_updates->sessionChanged();
    // Never another account's update.
    if (m_openSheet && m_openSheet->kind == WorkspaceSheet::Kind::updates && m_updates->updateSession() != current)
        setOpenSheet(std::nullopt);
    // After a sign-out the next account starts clean: a plan notice equal to the last one may be
    // presented again, and the store goes back to an ordinary purchase.
    if (!current) {
        m_presentedPlanNotice.reset();
        m_planPurchaseAction = SubscriptionPurchaseAction::purchase();
    }
    // Hooks that come before this one were already compared in this round; another round compares
    // them again after the calls above.
    m_refreshAgain = true;
}

void TessivWindow::panelURLChanged() {
    // Before the ready phase the session restore sets the origin itself, and there is no workspace
    // state to undo yet.
    if (m_startupPhase != StartupPhase::ready) return;
    accountSessions().useOrigin(settings().panelURL());
    m_sessionRetryOrigin.reset();
    // The profile belongs to the old address, so it is dropped before the connection that may use
    // it is ended. A later connect then has no profile until nodes are loaded again.
    m_proxyProfile.reset();
    m_model.disconnect();
    // With a panel address the demo leftovers go as well, the e-mail and the listed servers. On a
    // move into demo mode the list is left as it is.
    if (!isDemo()) {
        m_demoEmail.reset();
        m_model.replaceServers({});
    }
    m_refreshAgain = true;
}

void TessivWindow::paymentCompleted() {
    // A completion that arrives after a sign-out belongs to nobody here and is not announced.
    if (!session()) return;
    // A traffic top-up is done once it is paid for, so the store returns to the ordinary purchase.
    // Other actions are kept.
    if (m_planPurchaseAction.kind == SubscriptionPurchaseAction::Kind::buyMoreTraffic)
        m_planPurchaseAction = SubscriptionPurchaseAction::purchase();
    showFeedback(L(QStringLiteral("支付成功"), locale()), OperationFeedback::Kind::success);
}

void TessivWindow::applyPreferences() {
    ThemeContext::set(this, m_preferences.palette());
    // Sheets, alerts and menus are windows of their own: the typeface is the application's.
    useInterfaceTypeface(m_preferences.locale());
    // The divider's colour is written into its style sheet as text, so a theme change has to write
    // it anew. At the first call, from the constructor, there is no divider yet.
    if (m_divider)
        m_divider->setStyleSheet(QStringLiteral("background: %1;").arg(m_preferences.palette().stroke.name()));
    setLocale(m_preferences.locale());
    update();
}

void TessivWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), ThemeContext::palette(this).canvas);
}

void TessivWindow::updateView() {
    // Until the start-up is over the card is all there is to update; the sidebar, header and pages
    // do not exist yet.
    if (m_startupPhase != StartupPhase::ready) {
        if (m_startupView) m_startupView->setPhase(m_startupPhase);
        return;
    }
    if (!m_workspace) buildWorkspace();
    // A prepared update on its way to the installer takes no more input.
    m_workspace->setEnabled(!m_updates->updateToInstall());
    reportFailedInstallation();
    // Besides a switch to another page, an emptied m_shownPage ends up here too, which is how a
    // caller asks for the same page to be built again.
    if (m_shownPage != m_page) rebuildCurrentPage();
    m_sidebar->setPage(m_page);
    m_sidebar->setHasUnreadReply(!ticketMonitor().unreadTicketIDs(session()).isEmpty());
    m_sidebar->setHasWebsite(settings().websiteURL().has_value());
    m_sidebar->setAccountEmail(accountEmail());
    m_header->setPage(m_page);
    m_header->setConnection(m_model.connection(), isDemo());
    updateCurrentPage();
    // The order matters: presentSheet makes or replaces the content, and updateOpenSheet then
    // brings that new content up to date.
    presentSheet();
    updateOpenSheet();
}

void TessivWindow::updateOpenSheet() {
    // The open sheet follows the window's node load, session and demo mode.
    if (auto* nodes = qobject_cast<ServersSheet*>(m_sheetContent.data())) {
        ServersScreen* screen = nodes->screen();
        screen->setDemo(isDemo());
        screen->setSignedIn(session().has_value());
        screen->setLoading(nodesLoading());
    } else if (auto* announcements = qobject_cast<AnnouncementsSheet*>(m_sheetContent.data())) {
        announcements->setSession(session());
    }
}

void TessivWindow::reportFailedInstallation() {
    // After a relaunch by a failed installation, the workspace's first
    // appearance on screen says so, once.
    if (!m_pendingUpdateInstallFailure || !m_workspace || m_startupPhase != StartupPhase::ready || !isVisible()) return;
    // The flag goes down before the banner is set, so that anything the change sets off cannot
    // report the failure a second time.
    m_pendingUpdateInstallFailure = false;
    m_operationFeedback.set(OperationFeedback::make(MacOSUpdateError(MacOSUpdateError::Kind::install).message(locale()),
                                                    OperationFeedback::Kind::error));
}

void TessivWindow::syncWorkspaceFeedback() {
    // The node list sheet has a presenter of its own for the window's banner. Blanking the
    // workspace's copy meanwhile keeps one message from appearing in two places.
    const bool nodesSheetOpen = m_openSheet && m_openSheet->kind == WorkspaceSheet::Kind::nodes;
    const std::optional<OperationFeedback> shown = nodesSheetOpen ? std::nullopt : m_operationFeedback.value();
    if (m_workspaceFeedback.value() == shown) return;
    // Without this guard, opening the node list would lose the message: the copy is set to
    // nothing, its changed signal fires, and the handler in the constructor would write that
    // nothing back into the window's banner, which the sheet is meant to show.
    m_syncingFeedback = true;
    m_workspaceFeedback.set(shown);
    m_syncingFeedback = false;
}

// Runs once, at the first view update in the ready phase. The pages themselves are not made here;
// the caller's next steps put the current one into the empty page host.
void TessivWindow::buildWorkspace() {
    // Sidebar, a one-point divider, and the content column: heading over page.
    m_workspace = new QWidget;
    auto* row = new QHBoxLayout(m_workspace);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_sidebar = new WorkspaceSidebar;
    row->addWidget(m_sidebar);
    auto* divider = new QWidget;
    divider->setFixedWidth(1);
    divider->setAutoFillBackground(true);
    divider->setAttribute(Qt::WA_StyledBackground, true);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(ThemeContext::palette(this).stroke.name()));
    m_divider = divider;
    row->addWidget(divider);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(30, 53, 30, 22);
    column->setSpacing(20);
    m_header = new WorkspaceHeader;
    column->addWidget(m_header);
    m_pageHost = new QWidget;
    // A control of a page busy with its work keeps the keyboard.
    FocusKeeper::keepWithin(*m_pageHost);
    auto* hostLayout = new QVBoxLayout(m_pageHost);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_pageHost, 1);
    row->addWidget(content, 1);
    QObject::connect(m_sidebar, &WorkspaceSidebar::pageRequested, this, [this](Page page) { setPage(page); });
    // A page request and a choice are separate signals: the first changes the page, the second
    // moves the keyboard into it. A request alone leaves the focus decision to rebuildCurrentPage.
    QObject::connect(m_sidebar, &WorkspaceSidebar::pageChosen, this, [this] { focusCurrentPage(); });
    QObject::connect(m_sidebar, &WorkspaceSidebar::storeRequested, this,
                     [this] { openPlans(SubscriptionPurchaseAction::purchase()); });
    QObject::connect(m_sidebar, &WorkspaceSidebar::websiteRequested, this,
                     [this] { websiteHandoff().openOfficialWebsite(); });
    // The chip takes the person to home's first control, as the sidebar's row does.
    QObject::connect(m_header, &WorkspaceHeader::homeRequested, this, [this] {
        setPage(Page::overview);
        focusCurrentPage();
    });
    QObject::connect(m_header, &WorkspaceHeader::announcementsRequested, this,
                     [this] { setOpenSheet(WorkspaceSheet::announcements()); });
    // The workspace becomes the current widget before the card is taken out, so the stack has
    // something to show throughout.
    m_stack->addWidget(m_workspace);
    m_stack->setCurrentWidget(m_workspace);
    if (m_startupView) {
        m_stack->removeWidget(m_startupView);
        m_startupView->deleteLater();
        m_startupView = nullptr;
    }
    // The copy is brought up to date before the presenter attaches, so a message raised during
    // start-up is there from the beginning.
    syncWorkspaceFeedback();
    m_presenter = new OperationFeedbackPresenter(m_workspace, &m_workspaceFeedback);
    qCInfo(lcWindow, "Workspace ready");
}

void TessivWindow::rebuildCurrentPage() {
    // Every switch builds the page afresh, so its private state lasts only
    // while it is shown.
    // A focus inside the page that goes, or nowhere, moves on into the new
    // page rather than to whatever follows the old one.
    QWidget* focused = focusWidget();
    // Measured before the old page is hidden, because hiding it makes Qt move the focus elsewhere.
    // Focus in the sidebar or header is left where it is.
    const bool focusFollows = focused == nullptr || focused == this || focused == m_pageHost ||
                              (m_currentPage && m_currentPage->isAncestorOf(focused));
    if (m_currentPage) {
        // Hidden at once, so that its shortcuts and tasks stop before it goes.
        m_pageHost->layout()->removeWidget(m_currentPage);
        m_currentPage->hide();
        m_currentPage->deleteLater();
    }
    m_currentPage = makePage(m_page);
    m_pageHost->layout()->addWidget(m_currentPage);
    // Shown now, not on the next turn of the event loop: a key pressed right
    // after the switch already reaches the new page's shortcuts.
    m_currentPage->show();
    m_shownPage = m_page;
    if (focusFollows) focusCurrentPage();
}

void TessivWindow::focusCurrentPage() {
    // An open sheet keeps the keyboard; the window's focus waits behind it.
    if (!m_currentPage || (m_sheetDialog && m_sheetDialog->isVisible())) return;
    // Its first control, now or once the page has loaded one.
    FocusKeeper::focusFirstControl(*m_pageHost);
}

namespace {

// Payment pages, the support site and links leave through the desktop's browser.
platform::UrlOpener& pageUrlOpener() {
    // One opener for the whole process. Pages and the website handoff keep using it, and being
    // static it does not depend on the window's lifetime.
    static platform::DesktopUrlOpener opener;
    return opener;
}

}  // namespace

AccountActions& TessivWindow::accountActions() {
    // Made on first use. The hooks read the window's state when they are called, so the object
    // needs no update when the session, page or language changes.
    if (!m_accountActions) {
        AccountActions::Window hooks;
        hooks.isDemo = [this] { return isDemo(); };
        hooks.client = [this] { return settings().client(); };
        hooks.panelURL = [this] { return settings().panelURL(); };
        hooks.session = [this] { return session(); };
        hooks.page = [this] { return m_page; };
        hooks.setPage = [this](Page page) { setPage(page); };
        hooks.showFeedback = [this](OperationFeedback feedback) { m_operationFeedback.set(std::move(feedback)); };
        hooks.forgetProfile = [this] { m_proxyProfile.reset(); };
        hooks.disconnect = [this] { m_model.disconnect(); };
        hooks.clearServers = [this] { m_model.replaceServers({}); };
        hooks.cancelWebsiteHandoff = [this] { cancelWebsiteHandoff(); };
        hooks.locale = [this] { return std::optional(locale()); };
        m_accountActions = std::make_unique<AccountActions>(std::move(hooks), accountSessions());
        QObject::connect(m_accountActions.get(), &AccountActions::isSigningOutChanged, this, [this] { refresh(); });
        QObject::connect(m_accountActions.get(), &AccountActions::demoEmailChanged, this, [this] {
            // The window keeps a copy of its own, which panelURLChanged can clear without touching
            // the account actions.
            m_demoEmail = m_accountActions->demoEmail();
            refresh();
        });
    }
    return *m_accountActions;
}

WebsiteHandoffAction& TessivWindow::websiteHandoff() {
    // Made on first use, with hooks that read the window's state at each call. Hiding the window,
    // a new session and a changed client cancel a running handoff through cancelWebsiteHandoff.
    if (!m_websiteHandoff) {
        WebsiteHandoffAction::Window hooks;
        hooks.isSigningOut = [this] { return m_accountActions && m_accountActions->isSigningOut(); };
        hooks.websiteURL = [this] { return settings().websiteURL(); };
        hooks.client = [this] { return settings().client(); };
        hooks.session = [this] { return session(); };
        hooks.showFeedback = [this](OperationFeedback feedback) { m_operationFeedback.set(std::move(feedback)); };
        hooks.locale = [this] { return std::optional(locale()); };
        m_websiteHandoff = std::make_unique<WebsiteHandoffAction>(std::move(hooks), pageUrlOpener(),
                                                                  WebsiteHandoffSession::requestSession());
        QObject::connect(m_websiteHandoff.get(), &WebsiteHandoffAction::runningChanged, this, [this] {
            // The sidebar arrives with the workspace, so it may be missing when the state changes
            // early.
            if (m_sidebar)
                m_sidebar->setWebsiteState(m_websiteHandoff->isRunning(),
                                           m_accountActions && m_accountActions->isSigningOut());
        });
    }
    return *m_websiteHandoff;
}

AccountScreen::Inputs TessivWindow::accountInputs() {
    // The account actions supply the base values and the lines below overwrite or add to them, so
    // they have to come after this one. makePage uses the result for a new page, updateCurrentPage
    // for the one already shown.
    AccountScreen::Inputs in = accountActions().screenInputs();
    // The window's own e-mail: its demo e-mail goes with a panel change.
    in.sessionEmail = accountEmail();
    if (session()) in.subscription = accountSubscriptionState();
    // In demo mode both stay unset, so the page gets neither a way to the plans nor a website
    // address from here.
    if (!isDemo()) {
        in.openPlans = [this](SubscriptionPurchaseAction action) { openPlans(std::move(action)); };
        in.websiteURL = settings().websiteURL();
    }
    return in;
}

QWidget* TessivWindow::makePage(Page page) {
    // An installed factory is asked first for each page; a null answer falls through to the
    // built-in pages, so a factory may replace just some of them.
    if (m_pageFactory) {
        if (QWidget* built = m_pageFactory(*this, page)) return built;
    }
    const auto openAccount = [this] { setPage(Page::account); };
    switch (page) {
    case Page::overview: {
        auto* home = new HomePage(
            m_model, isDemo(), session().has_value(), [this] { connect(); },
            [this] { setOpenSheet(WorkspaceSheet::nodes()); });
        // Ctrl+2 is the overview's own: it opens the node list through openServers.
        return home;
    }
    case Page::store:
        // The purchase action is handed over when the store is built, and updateCurrentPage passes
        // later changes to a store that is already open.
        return new StoreScreen(settings(), session(), isDemo(), paymentMonitor(), [this] { setPage(Page::orders); },
                               openAccount, m_planPurchaseAction, pageUrlOpener(), locale());
    case Page::invite: return new InviteFriendsScreen(settings(), session(), openAccount, nullptr, locale());
    case Page::orders:
        return new OrderHistoryScreen(settings(), session(), paymentMonitor(), openAccount, pageUrlOpener(), locale());
    case Page::traffic: return new TrafficScreen(settings(), session(), openAccount);
    case Page::account:
        return new AccountScreen(accountInputs(), accountActions().screenActions([this] { retrySessionRestore(); }),
                                 LoginKeychain(), pageUrlOpener());
    case Page::support:
        // A ticket's confirmation may arrive after the page has gone, and,
        // on the way out, after the window.
        return new SupportScreen(
            settings(), ticketMonitor(), session(), openAccount,
            [window = QPointer<TessivWindow>(this)](OperationFeedback feedback) {
                if (window) window->m_operationFeedback.set(std::move(feedback));
            },
            pageUrlOpener(), locale());
    case Page::settings:
        // Built afresh per visit; connection facts reach it through setters.
        return new SettingsScreen(m_preferences,
                                  m_model.connection().kind() != ConnectionState::Kind::disconnected,
                                  m_updates->canCheckForUpdates(), [this] { m_updates->requestUpdateCheck(); });
    }
    // Reached only by a value that none of the cases names, since each case returns.
    return new PagePlaceholder(page);
}

void TessivWindow::updateCurrentPage() {
    // The page's class decides what it receives. A page from a factory with a class of its own
    // matches none of these and is left alone, as is a page that does not exist yet.
    if (auto* home = qobject_cast<HomePage*>(m_currentPage)) {
        home->setAccount(isDemo(), session().has_value());
        home->setLoadingInitialNodes(loadingInitialNodes());
        home->setConnectionStart(homeConnectionStart());
    } else if (auto* screen = qobject_cast<SettingsScreen*>(m_currentPage)) {
        screen->setConnected(m_model.connection().kind() != ConnectionState::Kind::disconnected);
        screen->setCanCheckForUpdates(m_updates->canCheckForUpdates());
    } else if (auto* account = qobject_cast<AccountScreen*>(m_currentPage)) {
        account->setInputs(accountInputs());
    } else if (auto* store = qobject_cast<StoreScreen*>(m_currentPage)) {
        store->setSession(session());
        store->setIsDemo(isDemo());
        store->setPlanAction(m_planPurchaseAction);
    } else if (auto* orders = qobject_cast<OrderHistoryScreen*>(m_currentPage)) {
        orders->setSession(session());
    } else if (auto* support = qobject_cast<SupportScreen*>(m_currentPage)) {
        support->setSession(session());
    } else if (auto* invite = qobject_cast<InviteFriendsScreen*>(m_currentPage)) {
        invite->setSession(session());
    } else if (auto* traffic = qobject_cast<TrafficScreen*>(m_currentPage)) {
        traffic->setSession(session());
    }
}

std::optional<QDateTime> TessivWindow::connectionStart() const {
    // A connected state alone is not enough: without a live profile there is no start time to
    // report.
    if (!m_model.connection().isConnected() || !m_model.liveProfile()) return std::nullopt;
    return m_model.connection().since();
}

std::optional<QDateTime> TessivWindow::homeConnectionStart() const {
    if (isDemo()) return std::nullopt;
    return connectionStart();
}

// ---------------------------------------------------------------------------
// Actions

void TessivWindow::connect() {
    // This member hides QObject::connect inside the class, which is why signal connections here
    // use the qualified name. It gathers the facts first and leaves the choice to decideConnect,
    // then carries out the single result.
    workspace::ConnectInputs inputs;
    inputs.connection = m_model.connection();
    inputs.isDemo = isDemo();
    inputs.hasSession = session().has_value();
    inputs.planNotice = planNotice();
    inputs.hasProfile = m_proxyProfile.has_value();
    inputs.hasSelectedServer = m_model.selectedServer().has_value();
    inputs.proxyPort = m_preferences.proxyPort();
    const workspace::ConnectDecision decision = workspace::decideConnect(inputs);
    switch (decision.kind) {
    case workspace::ConnectDecision::Kind::changeConnection:
        // The profile goes along only if the decision says so; otherwise the model is told
        // explicitly that there is none.
        m_model.changeConnection(decision.isDemo, decision.withProfile ? m_proxyProfile : std::nullopt,
                                 decision.proxyPort);
        return;
    case workspace::ConnectDecision::Kind::openAccount: setPage(Page::account); return;
    case workspace::ConnectDecision::Kind::openPlanIssue:
        // Recording the notice as presented keeps home from opening the same one again by itself
        // once this sheet is closed. A decision of this kind has to carry a notice, as it is
        // dereferenced on the next line.
        m_presentedPlanNotice = decision.notice;
        setOpenSheet(WorkspaceSheet::planIssue(decision.notice->issue, decision.notice->action));
        return;
    case workspace::ConnectDecision::Kind::openNodes: setOpenSheet(WorkspaceSheet::nodes()); return;
    }
}

void TessivWindow::openPlans(SubscriptionPurchaseAction action) {
    m_planPurchaseAction = std::move(action);
    if (!m_openSheet) {
        // The store is built afresh for the new purchase even when shown.
        if (m_page == Page::store) m_shownPage.reset();
        // With the store already in front, setPage returns at once, so the refresh after it is
        // what rebuilds the page. On a change of page, setPage has refreshed already and the
        // second call finds little to do.
        setPage(Page::store);
        refresh();
        return;
    }
    // The target is stored before the sheet closes, because the closing ends in finishSheet, which
    // reads it. Switching at once would change the page behind a sheet that is still open.
    m_pageAfterSheet = Page::store;
    setOpenSheet(std::nullopt);
}

void TessivWindow::finishSheet() {
    // The prepared update goes first: the function returns before the pending page is looked at,
    // so the window does not move while the installer takes over.
    if (m_updates->updateToInstall()) {
        // The prepared update goes to the installer; a page asked for earlier stays pending.
        m_updates->sheetDismissed();
        refresh();
        return;
    }
    // This step is queued, so another sheet may have opened in the meantime. In that case the
    // update session is left running.
    if (!m_openSheet) m_updates->endUpdateSession();
    if (m_pageAfterSheet) {
        // Copied and cleared before the switch, because setPage refreshes at once, and conditions
        // such as "home is idle" read the pending page.
        const Page next = *m_pageAfterSheet;
        m_pageAfterSheet.reset();
        setPage(next);
    }
    refresh();
}

// ---------------------------------------------------------------------------
// Sheets: one window-modal dialog at a time, keyed by the sheet's identity.

void TessivWindow::presentSheet() {
    // Three outcomes follow from comparing identities. The same one keeps the dialog and at most
    // renews its content; a different one closes the old dialog and opens a new one; none, as an
    // empty name, just closes.
    const QString wanted = m_openSheet ? m_openSheet->id() : QString();
    if (m_sheetDialog && m_sheetShown && m_sheetShown->id() == wanted) {
        if (m_sheetShown != m_openSheet) {
            // Another plan issue: the open sheet takes the new content in place.
            if (auto* planIssue = qobject_cast<PlanIssueSheet*>(m_sheetContent.data())) {
                planIssue->setNotice(m_openSheet->issue, m_openSheet->action);
            } else {
                QLayout* layout = m_sheetDialog->layout();
                // The old content is deleted later and not at once, because one of its own signals
                // may have led here. The layout items are not QObjects and can be deleted
                // directly.
                while (QLayoutItem* item = layout->takeAt(0)) {
                    if (QWidget* widget = item->widget()) widget->deleteLater();
                    delete item;
                }
                m_sheetContent = makeSheetContent(*m_openSheet);
                layout->addWidget(m_sheetContent);
            }
            m_sheetShown = m_openSheet;
        }
        return;
    }
    if (m_sheetDialog) {
        // Replaced by a sheet of another identity, or closed by the window.
        QDialog* old = m_sheetDialog;
        m_sheetDialog = nullptr;
        m_sheetShown.reset();
        // The members were cleared first, so the finished handler sees a dialog that is no longer
        // the current one and leaves m_openSheet alone. Rejecting earlier would make it look like
        // the user's close and wipe out the sheet that is about to open.
        old->reject();
    }
    if (!m_openSheet) return;

    qCInfo(lcWindow, "Sheet %s", qPrintable(wanted));
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("sheet-") + wanted);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    m_sheetContent = makeSheetContent(*m_openSheet);
    layout->addWidget(m_sheetContent);
    // Dialog and shown sheet are recorded before opening, so a refresh set off by the opening
    // finds them in place and does not make a second dialog.
    m_sheetDialog = dialog;
    m_sheetShown = m_openSheet;
    QObject::connect(dialog, &QDialog::finished, this, [this, dialog] {
        // Closed by the user (Escape, a close button): the window's sheet goes too.
        if (m_sheetDialog == dialog) {
            m_sheetDialog = nullptr;
            m_sheetShown.reset();
            m_openSheet.reset();
            syncWorkspaceFeedback();
        }
        qCInfo(lcWindow, "Sheet closed");
        dialog->deleteLater();
        // Queued, so that changing the page or opening the next sheet happens after the dialog's
        // own signal handling and after any refresh now running.
        QMetaObject::invokeMethod(this, &TessivWindow::finishSheet, Qt::QueuedConnection);
    });
    SheetFrame::open(dialog);
}

QWidget* TessivWindow::embedSheet(QDialog* sheet) {
    // A screen's own sheet dialog lives inside the window's: closing it
    // (its button, Escape) closes the window's sheet.
    sheet->setWindowFlags(Qt::Widget);
    sheet->setLocale(locale());
    // Clearing the open sheet refreshes the window, and presentSheet then rejects the surrounding
    // dialog. The inner dialog does not close the outer one directly.
    QObject::connect(sheet, &QDialog::finished, this, [this] { setOpenSheet(std::nullopt); });
    return sheet;
}

QWidget* TessivWindow::makeSheetContent(const WorkspaceSheet& sheet) {
    QWidget* content = nullptr;
    // A registered factory comes first, then the built-in content for the kind, then a bare page
    // with a close button. A null answer at one step goes on to the next, so the dialog has a way
    // out in each case.
    if (const auto factory = m_sheetFactories.value(static_cast<int>(sheet.kind)))
        content = factory(*this, sheet);
    if (!content && sheet.kind == WorkspaceSheet::Kind::nodes) {
        content = embedSheet(new ServersSheet(
            m_model, isDemo(), session().has_value(), nodesLoading(), [this] { reloadNodes(); },
            [this] { m_model.testLatencies(isDemo(), m_proxyProfile); },
            [this] {
                // Set before the close, so finishSheet finds the account page waiting.
                m_pageAfterSheet = Page::account;
                setOpenSheet(std::nullopt);
            },
            [this] { openPlans(SubscriptionPurchaseAction::purchase()); }));
    }
    if (!content && sheet.kind == WorkspaceSheet::Kind::announcements) {
        // The sheet closes itself before it asks for the account page.
        content = embedSheet(new AnnouncementsSheet(settings(), session(),
                                                    [this] {
                                                        m_pageAfterSheet = Page::account;
                                                        // If the window's sheet is already gone, the page is
                                                        // opened directly. Otherwise the close still to come
                                                        // runs finishSheet, which picks up the stored page.
                                                        if (!m_openSheet) finishSheet();
                                                    },
                                                    locale()));
    }
    if (!content && sheet.kind == WorkspaceSheet::Kind::updates) content = makeUpdatesContent();
    if (!content && sheet.kind == WorkspaceSheet::Kind::planIssue) {
        auto* planIssue = new PlanIssueSheet(sheet.issue, sheet.action);
        QObject::connect(planIssue, &PlanIssueSheet::closeRequested, this, [this] { setOpenSheet(std::nullopt); });
        QObject::connect(planIssue, &PlanIssueSheet::purchaseRequested, this,
                         [this](const SubscriptionPurchaseAction& action) { openPlans(action); });
        return planIssue;
    }
    if (!content) {
        content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(24, 24, 24, 24);
        auto* close = new TessivButton(L(QStringLiteral("关闭"), locale()));
        QObject::connect(close, &TessivButton::clicked, this, [this] { setOpenSheet(std::nullopt); });
        column->addStretch();
        column->addWidget(close, 0, Qt::AlignRight);
    }
    if (sheet.kind == WorkspaceSheet::Kind::nodes) {
        // The node list shows the window's banner itself while it is open.
        new OperationFeedbackPresenter(content, &m_operationFeedback);
    }
    return content;
}

QWidget* TessivWindow::makeUpdatesContent() {
    // Another account's update is never shown: the sheet stays empty until
    // the session handler closes it.
    if (!m_updates->showsSheetContent()) return new QWidget;
    auto* model = new UpdateSheetModel(
        m_updates->updateCheck(), connectionStart(), [this] { m_updates->requestUpdateCheck(); },
        [this](PreparedMacOSUpdate update) { return m_updates->prepareUpdateInstallation(std::move(update)); },
        UpdateSheetModel::systemPrepare());
    model->setLocale(locale());
    auto* sheet = new UpdateSheet(model);
    // The sheet owns the model, and the connections below use one of the two as their context, so
    // they end together when the sheet is deleted.
    model->setParent(sheet);
    QObject::connect(m_updates.get(), &WindowUpdates::changed, model,
                     [this, model] { model->setState(m_updates->updateCheck()); });
    QObject::connect(this, &TessivWindow::stateChanged, sheet, [this, model, sheet] {
        model->setConnectedSince(connectionStart());
        // A sign-out under way hides the content.
        sheet->setVisible(m_updates->showsSheetContent());
    });
    QObject::connect(&m_preferences, &AppPreferences::languageChanged, model, [this, model] { model->setLocale(locale()); });
    return embedSheet(sheet);
}

void TessivWindow::setPageFactory(PageFactory factory) {
    m_pageFactory = std::move(factory);
    // Takes effect at once for the page in view. Before the workspace exists, the factory simply
    // waits for the first page to be built.
    if (m_workspace) rebuildCurrentPage();
}

void TessivWindow::setSheetFactory(WorkspaceSheet::Kind kind, SheetFactory factory) {
    // Used the next time content of this kind is made; a sheet that is already open keeps what it
    // has.
    m_sheetFactories.insert(static_cast<int>(kind), std::move(factory));
}

// ---------------------------------------------------------------------------
// The window's background work: configuration, session, tickets, plan notices

QCoro::Task<void> TessivWindow::configure(std::stop_token token) {
    if (token.stop_requested()) co_return;
    // Installed before the phase test, so quitting is prepared for even if the start-up has
    // already moved on. The weak pointers let the callback be called after the model or delegate
    // has gone.
    m_appDelegate.quit().setPrepareToQuit(
        [model = QPointer<ConnectionModel>(&m_model), delegate = QPointer<TessivAppDelegate>(&m_appDelegate)] {
            return prepareToQuit(model, delegate);
        });
    if (m_startupPhase != StartupPhase::configuring) co_return;
    // The proxy recovery runs beside the configuration refresh; the phase
    // moves on without waiting for it.
    const platform::TaskHandle recovery = platform::TaskHandle::start(
        [model = &m_model](std::stop_token) { return model->recoverSystemProxy(); });
    auto refreshed = settings().refreshRemoteConfiguration(token);
    co_await std::move(refreshed);
    // A cancelled refresh does not move the phase, and the window is not touched in that case,
    // since it may no longer exist. A refresh that ends without cancellation moves on whatever it
    // returned.
    if (!token.stop_requested()) setStartupPhase(StartupPhase::restoringSession);
    // Waited for last, so the recovery does not delay the phase change above, yet this task does
    // not count as finished while it still runs.
    co_await recovery.finished();
}

namespace {

// Both arguments are taken by value and so live in the coroutine's frame. They stay valid during
// the wait, even if the lambda that called this has gone.
QCoro::Task<void> validateWith(PanelClient client, AccountSession session) {
    auto validation = client.validateSession(std::move(session));
    co_await std::move(validation);
}

}  // namespace

QCoro::Task<void> TessivWindow::restoreSession(SessionRestoreKey key, std::stop_token token) {
    // The key is compared again because the state may have changed between starting the task and
    // running it.
    if (token.stop_requested() || sessionRestoreTaskKey() != key) co_return;
    accountSessions().useOrigin(key.origin);
    const std::optional<PanelClient> client = settings().client();
    // The client may still belong to another address. Stored sessions are then not tried against
    // it, and the start-up moves on without a restore.
    if (client && key.origin && client->gateway().origin() == *key.origin) {
        // True only after retrySessionRestore was called for this same address; the restore at
        // start therefore stays silent.
        const bool allowKeychainPrompt = key.origin == m_sessionRetryOrigin;
        AccountSessionManager::Validator validate = [client = *client](AccountSession session) {
            return validateWith(client, std::move(session));
        };
        auto restored = accountSessions().restore(*key.origin, allowKeychainPrompt, validate, token);
        co_await std::move(restored);
        if (token.stop_requested()) co_return;
    }
    // A retry from the ready workspace passes here too, but finds a later phase and leaves it
    // alone. Without the phase test it would throw the window back into start-up.
    if (sessionRestoreTaskKey() == key && m_startupPhase == StartupPhase::restoringSession)
        setStartupPhase(StartupPhase::requestingTicket);
}

QCoro::Task<void> TessivWindow::watchTickets(std::optional<TicketMonitorRequest> key, std::stop_token token) {
    // A body may first run after its task was cancelled, the window gone.
    if (token.stop_requested()) co_return;
    // Both stay empty when there is no request, and the monitor is called all the same, so it
    // learns that there is nothing to watch.
    std::optional<PanelClient> client;
    std::optional<AccountSession> session;
    if (key) {
        client = key->client;
        session = key->session;
    }
    auto watching = ticketMonitor().watch(client, session, token);
    co_await std::move(watching);
}

QCoro::Task<void> TessivWindow::loadAccountSubscription(std::optional<AccountSubscriptionRequest> request,
                                                       std::stop_token token) {
    if (token.stop_requested()) co_return;
    // No request means no account to describe, so the old state is cleared instead of lingering
    // after a sign-out.
    if (!request) {
        m_accountSubscription.reset();
        refresh();
        co_return;
    }
    auto loading = m_subscriptionLoad.load(*request, token);
    const std::optional<AccountSubscriptionState> state = co_await std::move(loading);
    // An answer counts only if the same request is still wanted. If the user reloads during the
    // wait, the revision differs, and this result is dropped in favour of the newer task's.
    if (token.stop_requested() || !state || accountSubscriptionRequest() != request) co_return;
    // Stored together with its request, which lets accountSubscriptionState tell whether the
    // stored answer fits the present one.
    m_accountSubscription = workspace::StoredSubscription{*request, *state};
    refresh();
}

QCoro::Task<void> TessivWindow::presentPlanNotice(PlanNotice notice, std::stop_token token) {
    // Asked again at the last moment: a sheet, another page or a starting connection since the key
    // was set withdraws the notice.
    if (token.stop_requested() || pendingHomePlanNotice() != notice) co_return;
    // Recorded first, because opening the sheet refreshes the window and works out the pending
    // notice anew. It must by then count as presented, or closing the sheet would bring it
    // straight back.
    m_presentedPlanNotice = notice;
    setOpenSheet(WorkspaceSheet::planIssue(notice.issue, notice.action));
    co_return;
}

QCoro::Task<void> TessivWindow::reportEmptyProfile(NodeLoadKey key, std::stop_token token) {
    if (token.stop_requested() || emptyProfileFeedbackKey() != key) co_return;
    // Cleared before the message goes out, so one empty profile is reported once. The refresh at
    // the end then takes the key away from this task.
    m_unreportedEmptyProfile.reset();
    showFeedback(L(QStringLiteral("暂时没有可用线路，请稍后重试。"), locale()), OperationFeedback::Kind::warning);
    refresh();
    co_return;
}

}  // namespace tessiv
