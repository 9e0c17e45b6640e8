/*
 * Runs a connection from start to end: it starts a core, proves that a node answers, points the
 * system proxy at the core, watches over that, and undoes it in the reverse order. The work is
 * done by coroutines held in task handles, one each for the lifecycle, live changes, the demo, the
 * watchdog and latency tests. A set lifecycle handle doubles as a lock that keeps a second attempt
 * or clean-up from starting. Coroutines keep their own copies of the engine and proxy controller
 * and look at a QPointer after waits, because the model can be destroyed meanwhile. If the system
 * proxy cannot be restored, the core is left running and the state asks for another restore.
 */
#include "connection/ConnectionModel.h"

#include "connection/ConnectionError.h"
#include "connection/MihomoConnectionEngine.h"
#include "connection/NodeList.h"
#include "connection/SystemProxyController.h"

#include "TessivDeployment.h"
#include "engine/MihomoEngineError.h"
#include "systemproxy/SystemProxyError.h"
#include "ui/Cancellation.h"
#include "ui/Localization.h"

#include <QDateTime>
#include <QLoggingCategory>

#include "async/Notifier.h"

#include <deque>

namespace tessiv {

Q_LOGGING_CATEGORY(lcConnection, "tessiv.connection")

namespace {

using Kind = OperationFeedback::Kind;
using StateKind = ConnectionState::Kind;

// A finished task with the same return type as a real body, for a task whose model is already
// gone.
QCoro::Task<void> nothing() { co_return; }

// A task body that starts only while the model still exists; the member
// coroutine it calls checks again after each of its own waits.
template <typename F>
platform::TaskHandle::Body guarded(ConnectionModel* model, F body) {
    // The closure holds a QPointer rather than the raw pointer, so a model destroyed before the
    // body is entered is noticed instead of used.
    return [self = QPointer<ConnectionModel>(model), body = std::move(body)](std::stop_token token) {
        if (!self) return nothing();
        return body(self.data(), std::move(token));
    };
}

// Tells a node that did not answer from an error of the engine or a cancellation. The first lets a
// search go on or counts as unreachable; the others end the work.
bool isProbeFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const MihomoEngineError& failure) {
        return failure.kind() == MihomoEngineError::Kind::probeFailed;
    } catch (...) {
    }
    return false;
}

}  // namespace

QList<QUrl> ConnectionModel::defaultProbeURLs() {
    return {QUrl(QString::fromUtf8(deployment::kConnectivityCheckUrl1)),
            QUrl(QString::fromUtf8(deployment::kConnectivityCheckUrl2))};
}

ConnectionModel::Dependencies ConnectionModel::systemDependencies() {
    Dependencies dependencies;
    dependencies.engine = MihomoConnectionEngine::make();
    // The factory is kept beside the first engine because a latency test runs its own core on a
    // second one, apart from the live connection.
    dependencies.makeEngine = &MihomoConnectionEngine::make;
    dependencies.systemProxy = SystemProxyController::makeDefault();
    return dependencies;
}

ConnectionModel::ConnectionModel(QObject* parent) : ConnectionModel(systemDependencies(), parent) {}

ConnectionModel::ConnectionModel(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      m_engine(std::move(dependencies.engine)),
      m_makeEngine(std::move(dependencies.makeEngine)),
      m_systemProxy(std::move(dependencies.systemProxy)),
      m_timers(std::move(dependencies.timers)),
      m_probeURLs(std::move(dependencies.probeURLs)),
      m_servers(VPNServer::all()) {
    if (!m_servers.isEmpty()) m_selectedServer = m_servers.first();
    // Only the main engine is listened to. A failure of a latency test's temporary engine
    // therefore cannot bring the connection down.
    connect(m_engine.get(), &ConnectionEngine::statePublished, this, &ConnectionModel::onEngineState);
}

// Only asks the tasks to stop and does not wait for them. Their coroutines may resume later, which
// is why they test their QPointer before touching a member.
ConnectionModel::~ConnectionModel() {
    for (const auto* task : {&m_lifecycleTask, &m_controlTask, &m_demoTask, &m_monitorTask, &m_latencyTask})
        task->cancel();
}

// --- published fields: every assignment notifies

void ConnectionModel::setConnection(ConnectionState state) {
    // The field is written before the signal, so a listener that reads the model back sees the new
    // value. The setters below keep the same order.
    m_connection = std::move(state);
    Q_EMIT connectionChanged();
}

void ConnectionModel::setSelectedServer(std::optional<VPNServer> server) {
    m_selectedServer = std::move(server);
    Q_EMIT selectedServerChanged();
}

void ConnectionModel::setServers(QList<VPNServer> servers) {
    m_servers = std::move(servers);
    Q_EMIT serversChanged();
}

void ConnectionModel::setRouteMode(RouteMode mode) {
    m_routeMode = mode;
    Q_EMIT routeModeChanged();
}

void ConnectionModel::setFeedback(std::optional<OperationFeedback> feedback) {
    m_feedback = std::move(feedback);
    Q_EMIT feedbackChanged();
}

void ConnectionModel::setIsUpdating(bool value) {
    m_isUpdating = value;
    Q_EMIT isUpdatingChanged();
}

void ConnectionModel::setIsTestingLatency(bool value) {
    m_isTestingLatency = value;
    Q_EMIT isTestingLatencyChanged();
}

void ConnectionModel::setLatencyResults(NodeLatencyResults results) {
    m_latencyResults = std::move(results);
    Q_EMIT latencyResultsChanged();
}

void ConnectionModel::clearNetworkRates() {
    // Unlike the setters, this is silent when there is nothing to clear, so repeated calls do not
    // notify again.
    if (!m_networkRates) return;
    m_networkRates.reset();
    Q_EMIT networkRatesChanged();
}

void ConnectionModel::show(const QString& message, OperationFeedback::Kind kind) {
    setFeedback(OperationFeedback::make(message, kind));
}

void ConnectionModel::clearLifecycle(const std::stop_token& token) {
    // Equal tokens mean the handle still belongs to the task that is ending. Without the
    // comparison a finishing task could drop the handle of a newer one and release the lock too
    // early.
    if (m_lifecycleTask && m_lifecycleTask.token() == token) m_lifecycleTask = {};
}

// --- engine state

void ConnectionModel::onEngineState(const ConnectionEngine::State& state) {
    if (state.kind != ConnectionEngine::State::Kind::failed) return;
    // Decided later on the main thread, against the state at that time.
    QMetaObject::invokeMethod(
        this,
        [this, failure = state.failure] {
            // Only an established live connection is torn down from here. While connecting, the
            // attempt checks the engine's state itself, and a running clean-up needs no second
            // one.
            if (!m_managesLiveConnection || m_connection.kind() != StateKind::connected || m_lifecycleTask) return;
            startCleanup(failure, false);
        },
        Qt::QueuedConnection);
}

// --- connecting

void ConnectionModel::changeConnection(bool isDemo, const std::optional<MihomoProfile>& profile,
                                       std::optional<int> proxyPort) {
    // One entry point serves as a toggle. A pending restore is retried first, this time allowing
    // the settings to be opened; any other state but disconnected leads to a disconnect; only a
    // disconnected model starts something. The demo takes precedence over a profile, and without
    // either nothing happens.
    if (isRevokingProxyAuthorization()) return;
    if (m_connection.kind() == StateKind::restorationRequired) {
        startCleanup(std::nullopt, true);
        return;
    }
    if (m_connection.kind() != StateKind::disconnected) {
        disconnect();
        return;
    }
    if (!m_selectedServer) return;
    if (isDemo) {
        connectDemo();
        return;
    }
    if (profile) startLive(*profile, *m_selectedServer, proxyPort);
}

void ConnectionModel::startLive(const MihomoProfile& profile, const VPNServer& server, std::optional<int> proxyPort) {
    if (m_lifecycleTask) return;
    // A node the profile does not contain is refused before anything is published, so the state
    // stays disconnected.
    if (!nodelist::indexOf(profile.servers(), server.id)) return;
    // Managed before the state is published, so that what listeners read of
    // the selection rules already holds for the live attempt.
    m_managesLiveConnection = true;
    setConnection(ConnectionState::connecting());
    show(localized(QStringLiteral("正在准备连接…"), QStringLiteral("Preparing connection…")), Kind::progress);
    m_lifecycleTask = platform::TaskHandle::start(
        guarded(this, [profile, server, proxyPort](ConnectionModel* model, std::stop_token token) {
            return model->attempt(std::move(token), profile, server, proxyPort);
        }));
}

// The connecting sequence: prepare, pick a port, start the core, find a node that answers, select
// it, switch the system proxy, then report connected. The proxy is switched late, so traffic is
// not sent to a core whose node has not answered yet. Success ends inside the try block; failures
// and cancellations go on to the clean-up after it.
QCoro::Task<void> ConnectionModel::attempt(std::stop_token token, MihomoProfile profile, VPNServer server,
                                           std::optional<int> proxyPort) {
    QPointer<ConnectionModel> self(this);
    auto engine = m_engine;
    auto systemProxy = m_systemProxy;
    // The exception is carried out of the handler because co_await is not allowed inside a catch
    // block, and the clean-up has to wait.
    std::exception_ptr failure;
    try {
        throwIfCancelled(token);
        if (systemProxy->hasHelper()) co_await systemProxy->prepareForConnection();
        if (!self) co_return;
        throwIfCancelled(token);
        // A bad preferred port is refused before anything starts.
        if (proxyPort && (*proxyPort < 1 || *proxyPort > 65535))
            throw SystemProxyError(SystemProxyError::Kind::invalidPort);
        const int port = co_await engine->availableProxyPort(proxyPort);
        if (!self) co_return;
        // The document and the start read the same mode: no wait between.
        const QByteArray document = profile.configuration(port, m_routeMode);
        // A node without an entry in the name map is addressed by its id.
        const QString coreName = profile.coreNodeNames().value(server.id, server.id);
        const int startedPort = co_await engine->start(document, coreName, m_routeMode, token);
        if (!self) co_return;
        throwIfCancelled(token);
        const auto endpoint = co_await verifiedEndpoint(server.id, profile, engine, m_probeURLs, token);
        if (!self) co_return;
        throwIfCancelled(token);
        // No check between choosing the node and switching the system proxy:
        // a cancellation here is seen below and the clean-up restores.
        co_await engine->selectProxy(endpoint.name, token);
        // The proxy gets the port that start() answered, which is the one the core serves on, not
        // the port that was asked for.
        co_await systemProxy->enable(startedPort);
        if (!self) co_return;
        throwIfCancelled(token);
        // The core may have ended during the waits above. The state handler ignores failures while
        // connecting, so this check is what catches them.
        if (engine->state().kind != ConnectionEngine::State::Kind::running)
            throw ConnectionError(ConnectionError::Kind::engineStopped);
        // The profile is stored before connected is published, because a listener that starts the
        // rate monitor on that signal needs both to hold.
        m_liveProfile = profile;
        rememberLatency(endpoint.delay, server);
        setConnection(ConnectionState::connected(QDateTime::currentDateTime()));
        show(localized(QStringLiteral("已连接到") + server.city, QStringLiteral("Connected to ") + server.city),
             Kind::success);
        // The watchdog ends itself when the state is not connected, so it starts only after that
        // state is set.
        monitorSystemProxy();
        clearLifecycle(token);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    // The token decides, not the type of the exception: whatever error a cancelled wait surfaces
    // as, the user is told of a cancellation and not of a failure.
    if (token.stop_requested()) {
        co_await cleanUp(std::nullopt, localized(QStringLiteral("已取消连接"), QStringLiteral("Connection canceled")),
                         false);
    } else {
        co_await cleanUp(errorText(failure), std::nullopt, false);
    }
    if (!self) co_return;
    clearLifecycle(token);
}

// Tries the core's name for the node with each URL in turn, then the original node, if there is
// one, with the same URLs. With two names and two URLs that is up to four probes, and the first
// answer wins. It uses nothing of the model, so probes can run it on another engine. No answer at
// all, or an empty URL list, ends in probeFailed.
QCoro::Task<ConnectionModel::Endpoint> ConnectionModel::verifiedEndpoint(QString id, MihomoProfile profile,
                                                                         std::shared_ptr<ConnectionEngine> engine,
                                                                         QList<QUrl> probeURLs,
                                                                         std::stop_token token) {
    QStringList candidates{profile.coreNodeNames().value(id, id)};
    if (const auto original = profile.originalNodes().constFind(id); original != profile.originalNodes().cend())
        candidates.append(*original);
    for (const auto& candidate : std::as_const(candidates)) {
        for (const auto& url : std::as_const(probeURLs)) {
            std::exception_ptr failure;
            try {
                const qint64 delay = co_await engine->verifyProxy(candidate, url, token);
                co_return Endpoint{candidate, delay};
            } catch (...) {
                failure = std::current_exception();
            }
            // Only a failed probe moves on to the next URL or name. Any other error would repeat
            // or hide a real fault, so it goes straight to the caller.
            if (!isProbeFailure(failure)) std::rethrow_exception(failure);
            throwIfCancelled(token);
        }
    }
    throw MihomoEngineError(MihomoEngineError::Kind::probeFailed);
}

// --- disconnecting and clean-up

void ConnectionModel::disconnect() {
    // Takes one of three ways: a live attempt is cancelled, an established live connection gets a
    // clean-up, and a demo connection simply changes state, since there is no core or proxy to
    // undo.
    if (m_demoTask) {
        m_demoTask.cancel();
        m_demoTask = {};
    }
    if (m_managesLiveConnection) {
        if (m_lifecycleTask) {
            // In any other state the lifecycle task is already cleaning up or recovering, and is
            // left to finish.
            if (m_connection.kind() != StateKind::connecting) return;
            setConnection(ConnectionState::disconnecting());
            show(localized(QStringLiteral("正在取消连接…"), QStringLiteral("Canceling connection…")), Kind::progress);
            // The handle stays set after the cancel. The attempt does its own clean-up, and
            // nothing new can start until that has ended.
            m_lifecycleTask.cancel();
            return;
        }
        startCleanup(std::nullopt, false);
        return;
    }
    // Read before the new state replaces it, because the message depends on it. An already
    // disconnected model shows none.
    const auto previous = m_connection.kind();
    setConnection(ConnectionState::disconnected());
    if (previous == StateKind::connecting)
        show(localized(QStringLiteral("已取消连接"), QStringLiteral("Connection canceled")), Kind::success);
    else if (previous == StateKind::connected)
        show(localized(QStringLiteral("已断开连接"), QStringLiteral("Disconnected")), Kind::success);
}

void ConnectionModel::startCleanup(std::optional<QString> failure, bool openSettingsIfNeeded) {
    if (m_lifecycleTask) return;
    // Has to be read before disconnecting is published; afterwards a retried restore would look
    // like an ordinary disconnect and get the wrong texts.
    const bool restoring = m_connection.kind() == StateKind::restorationRequired;
    setConnection(ConnectionState::disconnecting());
    const QString progress = restoring
                                 ? localized(QStringLiteral("正在恢复系统代理…"), QStringLiteral("Restoring system proxy…"))
                                 : localized(QStringLiteral("正在断开连接…"), QStringLiteral("Disconnecting…"));
    const QString success = restoring
                                ? localized(QStringLiteral("已恢复系统代理"), QStringLiteral("System proxy restored"))
                                : localized(QStringLiteral("已断开连接"), QStringLiteral("Disconnected"));
    show(progress, Kind::progress);
    clearNetworkRates();
    // A node or mode change still under way is cancelled here and awaited in the task below, so
    // that it does not work on the core while the core is being stopped.
    if (m_controlTask) m_controlTask.cancel();
    m_lifecycleTask = platform::TaskHandle::start(guarded(
        this, [failure, success, openSettingsIfNeeded](ConnectionModel* model, std::stop_token token) -> QCoro::Task<void> {
            QPointer<ConnectionModel> self(model);
            // A copy, because the control task empties the member when it ends while this
            // coroutine is still waiting on the handle.
            const auto control = model->m_controlTask;
            if (control) co_await control.finished();
            if (!self) co_return;
            co_await self->cleanUp(failure, success, openSettingsIfNeeded);
            if (!self) co_return;
            self->clearLifecycle(token);
        }));
}

// Stops the watchdog, restores the system proxy, then stops the core. The order matters: with the
// core stopped first, the system would go on sending traffic to a port nobody serves. It runs both
// as the end of an attempt and inside a clean-up task, so the caller has to clear the lifecycle
// handle.
QCoro::Task<void> ConnectionModel::cleanUp(std::optional<QString> failure, std::optional<QString> success,
                                           bool openSettingsIfNeeded) {
    QPointer<ConnectionModel> self(this);
    auto engine = m_engine;
    auto systemProxy = m_systemProxy;
    if (m_monitorTask) {
        m_monitorTask.cancel();
        m_monitorTask = {};
    }
    std::exception_ptr restoreFailure;
    try {
        co_await systemProxy->restore(openSettingsIfNeeded);
    } catch (...) {
        restoreFailure = std::current_exception();
    }
    if (!self) co_return;
    // The restore error takes the place of the message the caller passed in. The connection stays
    // marked as live, so a later disconnect or shutdown tries the restore again.
    if (restoreFailure) {
        // The proxy may still point at the core: keep it running.
        setConnection(ConnectionState::restorationRequired());
        show(errorText(restoreFailure), Kind::error);
        co_return;
    }
    co_await engine->stop();
    if (!self) co_return;
    // The profile and the live flag are reset before disconnected is published, so listeners do
    // not find a disconnected model that still counts as live.
    m_liveProfile.reset();
    m_managesLiveConnection = false;
    setConnection(ConnectionState::disconnected());
    // A failure wins when both texts are given, as they are when the watchdog starts the clean-up.
    if (failure) show(*failure, Kind::error);
    else if (success) show(*success, Kind::success);
}

// --- demo connection

void ConnectionModel::connectDemo() {
    // Also called while a demo connection is up, to act out a node change: the earlier wait is
    // dropped and the state goes through connecting again.
    if (m_demoTask) m_demoTask.cancel();
    setConnection(ConnectionState::connecting());
    show(localized(QStringLiteral("正在准备连接…"), QStringLiteral("Preparing connection…")), Kind::progress);
    m_demoTask = platform::TaskHandle::start(
        guarded(this, [](ConnectionModel* model, std::stop_token token) -> QCoro::Task<void> {
            QPointer<ConnectionModel> self(model);
            const bool elapsed = co_await platform::sleepFor(kDemoConnectDelay, token, model->m_timers);
            // A cancelled wait leaves the state alone; whoever cancelled it publishes what
            // follows.
            if (!elapsed || !self || token.stop_requested()) co_return;
            self->setConnection(ConnectionState::connected(QDateTime::currentDateTime()));
            // The finished task drops its own handle, so a later disconnect finds nothing to
            // cancel.
            self->m_demoTask = {};
            self->show(localized(QStringLiteral("已连接示例节点"), QStringLiteral("Connected to sample node")),
                       Kind::success);
        }));
}

// --- watchdog and start-up recovery

void ConnectionModel::monitorSystemProxy() {
    if (m_monitorTask) m_monitorTask.cancel();
    m_monitorTask = platform::TaskHandle::start(guarded(
        this, [](ConnectionModel* model, std::stop_token token) { return model->watch(std::move(token)); }));
}

// Looks at the system proxy once per period while connected. Two negative answers in a row, with a
// short pause between them, start a clean-up; a positive second answer resumes the normal rhythm.
QCoro::Task<void> ConnectionModel::watch(std::stop_token token) {
    QPointer<ConnectionModel> self(this);
    auto systemProxy = m_systemProxy;
    const auto timers = m_timers;
    // Captures the pointer by reference and tests it first, so the check still works after the
    // model is gone.
    const auto connected = [&self] { return self && self->m_connection.kind() == StateKind::connected; };
    while (!token.stop_requested()) {
        if (!co_await platform::sleepFor(kWatchdogPeriod, token, timers)) co_return;
        if (!connected()) co_return;
        if (co_await systemProxy->isApplied()) continue;
        // One negative answer may be a change in passing: look again.
        qCInfo(lcConnection, "The system proxy no longer points at the core; looking again shortly");
        co_await platform::sleepFor(kWatchdogConfirmation, token, timers);
        // The result of the pause is not used, so a cancellation during it has to be caught here.
        if (token.stop_requested() || !connected()) co_return;
        if (co_await systemProxy->isApplied()) {
            qCInfo(lcConnection, "The system proxy points at the core again");
            continue;
        }
        if (!self || token.stop_requested()) co_return;
        // The text stays in the source language like the results of errorText, since it travels
        // the same path as a failure message.
        startCleanup(QStringLiteral("当前系统代理已被更改，请重新连接。"), false);
        co_return;
    }
}

QCoro::Task<void> ConnectionModel::recoverSystemProxy() {
    // Start-up recovery takes the lifecycle slot, so a live attempt requested meanwhile is refused
    // until it is done.
    if (m_lifecycleTask) co_return;
    auto task = platform::TaskHandle::start(
        guarded(this, [](ConnectionModel* model, std::stop_token token) -> QCoro::Task<void> {
            QPointer<ConnectionModel> self(model);
            auto systemProxy = model->m_systemProxy;
            auto engine = model->m_engine;
            std::exception_ptr failure;
            try {
                co_await systemProxy->recoverIfNeeded();
            } catch (...) {
                failure = std::current_exception();
            }
            // A core a crashed run left behind goes once the proxy no longer
            // points at it; after a failed restore it keeps serving.
            if (!failure) co_await engine->stopOrphanedCores();
            if (!self) co_return;
            if (failure) {
                // Marking the connection as live makes disconnect() go through the clean-up.
                // Without the flag it would merely publish disconnected and leave the proxy
                // unrestored.
                self->m_managesLiveConnection = true;
                self->setConnection(ConnectionState::restorationRequired());
                self->show(errorText(failure), Kind::error);
            }
            self->clearLifecycle(token);
        }));
    m_lifecycleTask = task;
    // Waits on the local handle, because the body clears the member when it ends.
    co_await task.finished();
}

// --- shutdown

QCoro::Task<bool> ConnectionModel::shutdown(std::function<QCoro::Task<bool>()> confirmPendingRestore) {
    // Answers whether the application may quit. It cancels the latency test and disconnects, then
    // waits for both tasks. A connection still marked as live after that means the restore failed,
    // and the caller has to confirm before a core that is still serving is stopped.
    QPointer<ConnectionModel> self(this);
    auto engine = m_engine;
    invalidateLatencies();
    disconnect();
    // The cancelled handle was kept for this wait, which lets the test stop its temporary core
    // before the process ends.
    if (const auto latency = m_latencyTask) co_await latency.finished();
    if (!self) co_return true;
    if (const auto lifecycle = m_lifecycleTask) co_await lifecycle.finished();
    if (!self) co_return true;
    if (!m_managesLiveConnection) co_return true;
    // Ask whenever a core process is still alive: after a failed live change
    // the engine reports failed while its core keeps serving.
    if (engine->hasLiveCore()) {
        // Without a callback the answer counts as no, so the core keeps running.
        const bool confirmed = confirmPendingRestore ? co_await confirmPendingRestore() : false;
        if (!confirmed) co_return false;
    }
    co_await engine->stop();
    co_return true;
}

// --- node list and selection

bool ConnectionModel::canChangeSelection() const {
    if (m_isUpdating) return false;
    switch (m_connection.kind()) {
    case StateKind::disconnecting:
    case StateKind::restorationRequired:
        return false;
    case StateKind::connecting:
        // A demo attempt can simply be restarted with another node, but a live one has already
        // been given its node and mode.
        return !m_managesLiveConnection;
    default:
        return true;
    }
}

QList<VPNServer> ConnectionModel::quickSwitchServers() const {
    return nodelist::quickSwitch(m_servers, m_latencyResults);
}

void ConnectionModel::replaceServers(const QList<VPNServer>& servers) {
    // The results belong to the old list, so they go before the new one arrives.
    invalidateLatencies();
    auto next = nodelist::nextSelection(servers, m_selectedServer);
    const auto idOf = [](const std::optional<VPNServer>& server) { return server ? std::optional(server->id) : std::nullopt; };
    // Compared by id, so a selected node that only got a new latency or tag does not end the
    // connection. The disconnect comes before the new list and selection are published.
    if (idOf(next) != idOf(m_selectedServer) && m_connection.kind() != StateKind::disconnected) disconnect();
    setServers(servers);
    setSelectedServer(std::move(next));
}

void ConnectionModel::addNodeTags(const nodelist::ServerTags& tags) {
    auto tagged = nodelist::withTags(m_servers, tags);
    if (tagged == m_servers) return;
    setServers(std::move(tagged));
    if (!m_selectedServer) return;
    // The selection is a copy of a list entry, so it has to be read again to pick up the new tags.
    if (const auto index = nodelist::indexOf(m_servers, m_selectedServer->id)) setSelectedServer(m_servers.at(*index));
}

void ConnectionModel::select(const VPNServer& server, bool simulate) {
    // Choosing the selected node again does nothing, even with a live connection.
    if (m_selectedServer && m_selectedServer->id == server.id) return;
    if (!canChangeSelection()) return;
    if (m_liveProfile && m_connection.kind() == StateKind::connected) {
        // The selection is not changed yet. It follows only once the core has accepted the node,
        // so a failed switch keeps showing the one in use.
        switchLiveNode(server);
        return;
    }
    setSelectedServer(server);
    if (simulate && m_connection.kind() != StateKind::disconnected) connectDemo();
}

// Besides storing the delay it makes the node the selected one, which both callers rely on. A node
// missing from the list changes nothing and gives false.
bool ConnectionModel::rememberLatency(qint64 delay, const VPNServer& server) {
    const auto index = nodelist::indexOf(m_servers, server.id);
    if (!index) return false;
    const auto entry = m_latencyResults.constFind(server.id);
    // An entry marked as testing belongs to a running latency test and is left for that test to
    // fill in.
    if (entry == m_latencyResults.cend() || entry->kind != NodeLatencyResult::Kind::testing) {
        auto results = m_latencyResults;
        results.insert(server.id, NodeLatencyResult::measured(delay));
        setLatencyResults(std::move(results));
    }
    auto servers = m_servers;
    servers[*index].latency = delay;
    setServers(std::move(servers));
    setSelectedServer(m_servers.at(*index));
    return true;
}

// --- live switching

void ConnectionModel::updateLive(const QString& progress, const QString& success,
                                 std::function<QCoro::Task<void>(std::stop_token)> operation) {
    // One live change at a time: a second request is dropped without a message. The updating flag
    // also makes canChangeSelection() refuse until the operation has ended.
    if (m_controlTask) return;
    setIsUpdating(true);
    show(progress, Kind::progress);
    m_controlTask = platform::TaskHandle::start(guarded(
        this, [success, operation](ConnectionModel* model, std::stop_token token) -> QCoro::Task<void> {
            QPointer<ConnectionModel> self(model);
            std::exception_ptr failure;
            try {
                co_await operation(token);
            } catch (...) {
                failure = std::current_exception();
            }
            if (!self) co_return;
            // After a cancellation no text is shown, because the clean-up that cancelled the
            // change shows its own. A failed change leaves the connection as it is and only
            // reports the error.
            if (!token.stop_requested()) {
                if (failure) self->show(errorText(failure), Kind::error);
                else self->show(success, Kind::success);
            }
            if (self->m_controlTask && self->m_controlTask.token() == token) self->m_controlTask = {};
            self->setIsUpdating(false);
        }));
}

void ConnectionModel::switchLiveNode(const VPNServer& server) {
    QPointer<ConnectionModel> self(this);
    auto engine = m_engine;
    const auto profile = *m_liveProfile;
    const auto probeURLs = m_probeURLs;
    updateLive(localized(QStringLiteral("正在切换节点…"), QStringLiteral("Switching nodes…")),
               localized(QStringLiteral("已切换至") + server.city, QStringLiteral("Switched to ") + server.city),
               [self, engine, profile, probeURLs, server](std::stop_token token) -> QCoro::Task<void> {
                   if (!self) co_return;
                   // The node has to answer before the core is told to use it, so a dead node
                   // leaves the current one in service.
                   const auto endpoint = co_await verifiedEndpoint(server.id, profile, engine, probeURLs, token);
                   throwIfCancelled(token);
                   co_await engine->selectProxy(endpoint.name, token);
                   if (!self) co_return;
                   // The core now uses this node: the selection names it even
                   // when the list no longer holds it.
                   if (!self->rememberLatency(endpoint.delay, server)) {
                       auto chosen = server;
                       chosen.latency = endpoint.delay;
                       self->setSelectedServer(chosen);
                   }
               });
}

void ConnectionModel::changeMode(RouteMode mode) {
    if (m_routeMode == mode || !canChangeSelection()) return;
    // Without a live connection the mode is only stored, and the next attempt reads it. With one,
    // the field follows after the engine has taken the change.
    if (!(m_managesLiveConnection && m_connection.kind() == StateKind::connected)) {
        setRouteMode(mode);
        return;
    }
    QPointer<ConnectionModel> self(this);
    auto engine = m_engine;
    updateLive(localized(QStringLiteral("正在切换连接模式…"), QStringLiteral("Switching connection mode…")),
               localized(QStringLiteral("已切换连接模式"), QStringLiteral("Connection mode switched")),
               [self, engine, mode](std::stop_token token) -> QCoro::Task<void> {
                   if (!self) co_return;
                   co_await engine->setMode(mode, token);
                   if (self) self->setRouteMode(mode);
               });
}

// --- live rates

bool ConnectionModel::isCurrentConnection(const QDateTime& since) const {
    // The connection time serves as its identity: a monitor begun for an earlier connection does
    // not match a later one.
    return m_liveProfile && m_connection == ConnectionState::connected(since);
}

// Keeps the published rates fed for as long as the given connection lasts, reopening the stream
// after it ends or fails. The newest call owns the monitor: it stores a fresh id, and an older
// call that finds another id there stops.
QCoro::Task<void> ConnectionModel::monitorNetworkRates(QDateTime since, std::stop_token token) {
    QPointer<ConnectionModel> self(this);
    if (token.stop_requested() || !isCurrentConnection(since)) co_return;
    const auto id = QUuid::createUuid();
    m_networkMonitorID = id;
    clearNetworkRates();
    auto engine = m_engine;
    const auto timers = m_timers;
    const auto current = [&] {
        return self && !token.stop_requested() && self->m_networkMonitorID == id && self->isCurrentConnection(since);
    };
    while (current()) {
        bool failed = false;
        try {
            auto stream = engine->trafficStream();
            while (true) {
                const auto rates = co_await stream->next(token);
                // Leaves with failed still false, so the outer loop ends too instead of reopening
                // the stream.
                if (!current()) break;
                if (!rates) {
                    failed = true;  // the stream ended: open it again
                    break;
                }
                // Equal rates are not published again, which spares listeners needless updates.
                if (m_networkRates != rates) {
                    m_networkRates = rates;
                    Q_EMIT networkRatesChanged();
                }
            }
        } catch (const Cancelled&) {
            break;
        } catch (...) {
            // Every stream failure is silent: blank the rates and try again.
            failed = true;
        }
        if (!failed || !current()) break;
        clearNetworkRates();
        // The pause keeps a stream that fails at once from being reopened in a tight loop.
        if (!co_await platform::sleepFor(kTrafficReopenDelay, token, timers)) break;
    }
    // Only the owner blanks the rates on leaving; a replaced monitor would otherwise wipe the
    // values of its successor.
    if (self && self->m_networkMonitorID == id) {
        self->m_networkMonitorID.reset();
        self->clearNetworkRates();
    }
}

// --- latency runs

void ConnectionModel::invalidateLatencies() {
    // The handle is cancelled but kept, so the next test or a shutdown can wait until its
    // temporary core is gone. Dropping the run id makes late results of that run count for
    // nothing.
    m_latencyTask.cancel();
    m_latencyRunID.reset();
    setIsTestingLatency(false);
    setLatencyResults({});
}

void ConnectionModel::recordLatency(std::optional<qint64> delay, const QString& id, const QUuid& runID) {
    // Results of an outdated run are dropped here, as are those for nodes not in the current
    // results. A missing delay is stored as unreachable.
    if (m_latencyRunID != runID || !m_latencyResults.contains(id)) return;
    auto results = m_latencyResults;
    results.insert(id, delay ? NodeLatencyResult::measured(*delay) : NodeLatencyResult::unreachable());
    setLatencyResults(std::move(results));
}

void ConnectionModel::applyLatencyResults() {
    auto updated = nodelist::withLatencies(m_servers, m_latencyResults);
    // The list takes the delays in one step at the end of a run, and listeners are notified only
    // if something changed.
    if (updated != m_servers) setServers(std::move(updated));
    if (!m_selectedServer) return;
    if (const auto index = nodelist::indexOf(m_servers, m_selectedServer->id);
        index && m_servers.at(*index) != *m_selectedServer)
        setSelectedServer(m_servers.at(*index));
}

void ConnectionModel::restoreLatencyResults(const NodeLatencyResults& previous) {
    setLatencyResults(nodelist::restoredResults(previous, m_servers));
}

void ConnectionModel::finishLatencyRun(const QUuid& runID) {
    // A replaced run must not clear the handle and flag of the run that followed it.
    if (m_latencyRunID != runID) return;
    m_latencyRunID.reset();
    m_latencyTask = {};
    setIsTestingLatency(false);
}

void ConnectionModel::testLatencies(bool isDemo, const std::optional<MihomoProfile>& profile) {
    if (m_isTestingLatency) return;
    if (m_servers.isEmpty() || (!isDemo && !profile)) {
        show(NodeLatencySummary::nothingToTest(true).localized(), Kind::warning);
        return;
    }
    // The earlier run may be cancelled but still stopping its core. The new run gets its handle to
    // wait on, and the old results to put back if it fails.
    const auto previousTask = m_latencyTask;
    const auto previousResults = m_latencyResults;
    const auto snapshot = m_servers;
    const auto runID = QUuid::createUuid();
    // The id is set before the task starts, because results are accepted only under the current
    // id.
    m_latencyRunID = runID;
    NodeLatencyResults testing;
    for (const auto& server : snapshot) testing.insert(server.id, NodeLatencyResult::testing());
    setLatencyResults(std::move(testing));
    setIsTestingLatency(true);
    show(localized(QStringLiteral("正在测试线路延迟…"), QStringLiteral("Testing node latency…")), Kind::progress);
    m_latencyTask = platform::TaskHandle::start(guarded(
        this, [runID, isDemo, snapshot, profile, previousTask, previousResults](ConnectionModel* model,
                                                                              std::stop_token token) {
            return model->latencyRun(std::move(token), runID, isDemo, snapshot, profile, previousTask, previousResults);
        }));
}

QCoro::Task<void> ConnectionModel::latencyRun(std::stop_token token, QUuid runID, bool isDemo,
                                              QList<VPNServer> snapshot, std::optional<MihomoProfile> profile,
                                              platform::TaskHandle previousTask, NodeLatencyResults previousResults) {
    QPointer<ConnectionModel> self(this);
    // A cancelled earlier run stops its temporary core before this one starts.
    if (previousTask) co_await previousTask.finished();
    if (!self || m_latencyRunID != runID || token.stop_requested()) co_return;
    if (isDemo) {
        const bool elapsed = co_await platform::sleepFor(kDemoLatencyDelay, token, m_timers);
        if (!self) co_return;
        if (elapsed && m_latencyRunID == runID && !token.stop_requested()) {
            for (const auto& server : std::as_const(snapshot)) {
                std::optional<qint64> delay;
                // Sample nodes report their preset latency. A node that is not among the samples
                // has none and is recorded as unreachable.
                if (const auto sample = nodelist::indexOf(VPNServer::all(), server.id))
                    delay = VPNServer::all().at(*sample).latency;
                recordLatency(delay, server.id, runID);
            }
            applyLatencyResults();
            show(NodeLatencySummary::sampleNodes(snapshot.size()).localized(), Kind::success);
        }
    } else if (profile) {
        co_await testProfileLatencies(token, *profile, snapshot, previousResults, runID);
        if (!self) co_return;
    }
    finishLatencyRun(runID);
}

QCoro::Task<void> ConnectionModel::testProfileLatencies(std::stop_token token, MihomoProfile profile,
                                                        QList<VPNServer> candidates,
                                                        NodeLatencyResults previousResults, QUuid runID) {
    QPointer<ConnectionModel> self(this);
    if (profile.servers().isEmpty()) {
        restoreLatencyResults(previousResults);
        show(NodeLatencySummary::nothingToTest(false).localized(), Kind::warning);
        co_return;
    }
    // A core of its own, on a port the system assigns, lets the test run without disturbing a live
    // connection or the system proxy.
    std::shared_ptr<ConnectionEngine> temporary = m_makeEngine();
    QStringList ids;
    for (const auto& server : std::as_const(candidates)) ids.append(server.id);
    std::optional<QString> outcome;
    try {
        const int port = co_await temporary->availableProxyPort(std::nullopt);
        const QByteArray document = profile.configuration(port, RouteMode::smart);
        // The core needs some node to start with, so the first one is used. The probes name their
        // own node and do not depend on it.
        const QString& first = profile.servers().first().id;
        co_await temporary->start(document, profile.coreNodeNames().value(first, first), RouteMode::smart, token);
        // The model is gone, but the temporary core is not, so it is stopped before leaving.
        if (!self) {
            co_await temporary->stop();
            co_return;
        }
        co_await probeLatencies(token, ids, profile, temporary, runID);
    } catch (...) {
        // A cancelled test leaves no error to show.
        if (!token.stop_requested()) outcome = errorText(std::current_exception());
    }
    // Whatever happened, the temporary core goes.
    co_await temporary->stop();
    if (!self || m_latencyRunID != runID || token.stop_requested()) co_return;
    if (outcome) {
        restoreLatencyResults(previousResults);
        show(NodeLatencySummary::runFailed(*outcome).localized(), Kind::error);
        co_return;
    }
    applyLatencyResults();
    // Nodes without a measured delay make up the rest: 7 measured out of 10 candidates are
    // reported as 7 and 3.
    qint64 measured = 0;
    for (const auto& result : std::as_const(m_latencyResults))
        if (result.kind == NodeLatencyResult::Kind::measured) ++measured;
    if (measured > 0)
        show(NodeLatencySummary::tested(measured, candidates.size() - measured).localized(), Kind::success);
    else
        show(NodeLatencySummary::noValidResponse(candidates.size()).localized(), Kind::warning);
}

namespace {

// The children of one probe group: results in the order they finish.
class ProbeGroup final {
public:
    struct Outcome {
        QString id;
        std::optional<qint64> delay;
        std::exception_ptr failure;
    };

    // The group has its own stop source, so one serious failure can end the sibling probes without
    // cancelling the caller's token.
    std::stop_source stop;
    std::deque<Outcome> finished;
    // Probes started whose outcome has not been taken yet. It falls in next() and not on delivery,
    // so a finished but uncollected probe still counts and no outcome is left behind.
    int inFlight = 0;

    void deliver(Outcome outcome) {
        finished.push_back(std::move(outcome));
        delivered.notify();
    }

    QCoro::Task<Outcome> next() {
        while (finished.empty()) co_await delivered.wait();
        auto outcome = std::move(finished.front());
        finished.pop_front();
        --inFlight;
        co_return outcome;
    }

private:
    platform::Notifier delivered;
};

// Runs without being awaited, so it takes its arguments by value and shares ownership of the
// group. It has to deliver one outcome whatever happens: the collecting loop would otherwise wait
// forever.
QCoro::Task<void> measure(std::shared_ptr<ProbeGroup> group, QString id, MihomoProfile profile,
                          std::shared_ptr<ConnectionEngine> engine, QList<QUrl> probeURLs) {
    ProbeGroup::Outcome outcome{id, std::nullopt, nullptr};
    try {
        const auto endpoint =
            co_await ConnectionModel::verifiedEndpoint(id, profile, engine, probeURLs, group->stop.get_token());
        outcome.delay = endpoint.delay;
    } catch (...) {
        // Every probe of the node failed: it counts as unreachable.
        if (!isProbeFailure(std::current_exception())) outcome.failure = std::current_exception();
    }
    group->deliver(std::move(outcome));
}

}  // namespace

QCoro::Task<void> ConnectionModel::probeLatencies(std::stop_token token, QStringList ids, MihomoProfile profile,
                                                  std::shared_ptr<ConnectionEngine> engine, QUuid runID) {
    QPointer<ConnectionModel> self(this);
    auto group = std::make_shared<ProbeGroup>();
    // Passes a cancellation of the whole test on to the probes, which listen only to the group's
    // token.
    std::stop_callback forward(token, [group] { group->stop.request_stop(); });
    const auto probeURLs = m_probeURLs;
    qsizetype next = 0;
    // Keeps a limited number of probes going. With a limit of 4 and 10 nodes, for example, four
    // start at once and each collected result starts one more until next reaches 10.
    const auto launch = [&] {
        ++group->inFlight;
        measure(group, ids.at(next++), profile, engine, probeURLs);
    };
    while (next < ids.size() && group->inFlight < kMaxProbesInFlight) launch();
    std::exception_ptr failure;
    while (group->inFlight > 0) {
        auto outcome = co_await group->next();
        // After a failure or a cancellation the loop starts nothing new but still collects what is
        // running, so no probe is using the engine when the caller stops it.
        if (failure || token.stop_requested() || !self) continue;  // draining
        if (outcome.failure) {
            // The first serious failure is kept and the others are told to stop. It is rethrown
            // only after the last outcome is in.
            failure = outcome.failure;
            group->stop.request_stop();
            continue;
        }
        recordLatency(outcome.delay, outcome.id, runID);
        if (next < ids.size()) launch();
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace tessiv
