// The main window's node and profile load: the panel's node list and the
// subscription profile fetched side by side, the profile parsed off the main
// thread, the servers replaced only while disconnected and tagged from the
// panel's list.

#include "app/NodeTags.h"
#include "app/TessivWindow.h"
#include "connection/ConnectionModel.h"
#include "engine/MihomoProfileError.h"
#include "panel/PanelFailureText.h"
#include "panel/PanelSettings.h"
#include "service/PanelProxyProfileError.h"
#include "ui/Localization.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <exception>
#include <utility>

namespace tessiv {

namespace {

using Kind = OperationFeedback::Kind;

// A blank profile, or one without a usable node, is reported by the
// empty-profile warning afterwards, not by the load.
bool isEmptyProfile(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const PanelProxyProfileError& error) {
        return error.kind() == PanelProxyProfileError::Kind::inactiveSubscription;
    } catch (const MihomoProfileError& error) {
        return error.kind() == MihomoProfileError::Kind::noNodes;
    } catch (...) {
    }
    return false;
}

QString failureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const PanelProxyProfileError& error) {
        return error.text();
    } catch (const MihomoProfileError& error) {
        return error.text();
    } catch (...) {
    }
    return panelFailureText(failure);
}

bool isDisconnected(const ConnectionModel& model) {
    return model.connection().kind() == ConnectionState::Kind::disconnected;
}

using ParseResult = std::pair<std::optional<MihomoProfile>, std::exception_ptr>;

// Not bound to the load: a superseded load leaves it running and drops its result.
QFuture<ParseResult> startParse(TessivWindowObjects::ProfileParser parse, QByteArray subscription,
                                std::optional<RemoteConfiguration::NodeVisibility> visibility) {
    return QtConcurrent::run(QThreadPool::globalInstance(),
                             [parse = std::move(parse), subscription = std::move(subscription),
                              visibility = std::move(visibility)]() -> ParseResult {
                                 try {
                                     return {parse(subscription, visibility), nullptr};
                                 } catch (...) {
                                     return {std::nullopt, std::current_exception()};
                                 }
                             });
}

QCoro::Task<void> fetchPanelNodes(PanelClient client, AccountSession session,
                                  std::shared_ptr<std::optional<QList<PanelNode>>> result, std::stop_token stop) {
    // A failure of the node list is never reported: the servers stay untagged.
    try {
        auto nodes = client.nodes(std::move(session), stop);
        *result = co_await std::move(nodes);
    } catch (...) {
        result->reset();
    }
}

QCoro::Task<QByteArray> fetchProfile(PanelClient client, AccountSession session, std::function<void()> onTicketReady,
                                     std::stop_token stop) {
    const QString authorization = client.authorization(session);
    auto profile = client.gateway().fetchProfile(authorization, std::move(onTicketReady), stop);
    co_return co_await std::move(profile);
}

}  // namespace

bool TessivWindow::isCurrentLoad(const NodeLoadKey& key, const std::stop_token& token) const {
    return !token.stop_requested() && currentNodeLoadKey() == key;
}

void TessivWindow::finishNodeLoad(const NodeLoadKey& key) {
    m_unreportedEmptyProfile.reset();
    m_completedNodeLoadKey = key;
    if (m_startupPhase != StartupPhase::ready) setStartupPhase(StartupPhase::ready);
    refresh();
}

void TessivWindow::showProgressOfLoad() {
    const OperationFeedback progress = OperationFeedback::make(
        localized(QStringLiteral("正在更新线路…"), QStringLiteral("Refreshing nodes…"), locale()), Kind::progress);
    m_loadProgressId = progress.id;
    m_operationFeedback.set(progress);
}

void TessivWindow::clearProgressOfLoad() {
    const auto& shown = m_operationFeedback.value();
    if (m_loadProgressId && shown && shown->id == *m_loadProgressId) m_operationFeedback.clear();
    m_loadProgressId.reset();
}

QCoro::Task<void> TessivWindow::loadNodes(NodeLoadKey key, std::stop_token token) {
    if (!isCurrentLoad(key, token)) co_return;
    const qint64 previous = m_lastStartedNodesRevision;
    m_lastStartedNodesRevision = key.revision;
    const bool revisionChanged = previous != key.revision;

    // Demo mode or nobody signed in: the sample nodes or none, no network.
    if (key.isDemo || !key.session) {
        m_proxyProfile.reset();
        m_model.replaceServers(key.isDemo ? VPNServer::all() : QList<VPNServer>{});
        bool ownBanner = false;
        const RemoteConfigurationStatus& status = settings().remoteStatus();
        if (m_startupPhase != StartupPhase::ready && status.kind() == RemoteConfigurationStatus::Case::failed &&
            status.error()) {
            showFeedback(status.error()->text(), Kind::error);
            ownBanner = true;
        }
        finishNodeLoad(key);
        if (key.isDemo && revisionChanged) {
            showFeedback(
                localized(QStringLiteral("示例线路已刷新。"), QStringLiteral("Sample nodes refreshed."), locale()),
                Kind::success);
            ownBanner = true;
        }
        if (!ownBanner) clearProgressOfLoad();
        Q_EMIT nodeLoadFinished();
        co_return;
    }

    const std::optional<PanelClient> client = settings().client();
    const std::optional<RemoteConfiguration> configuration = settings().remoteConfiguration();
    if (!client || !configuration) {
        finishNodeLoad(key);
        showFeedback(L(QStringLiteral("服务暂未就绪，请稍后重试。"), locale()), Kind::error);
        Q_EMIT nodeLoadFinished();
        co_return;
    }

    if (m_startupPhase != StartupPhase::ready) setStartupPhase(StartupPhase::requestingTicket);
    if (revisionChanged) showProgressOfLoad();

    // The panel's node list runs beside the profile request.
    auto panelNodes = std::make_shared<std::optional<QList<PanelNode>>>();
    const platform::TaskHandle nodesTask = platform::TaskHandle::start(
        [client = *client, session = *key.session, panelNodes](std::stop_token stop) {
            return fetchPanelNodes(client, session, panelNodes, stop);
        });
    // The node list stops with the load: a window being destroyed leaves none
    // of its requests running.
    const std::stop_callback stopNodes(token, [nodesTask] { nodesTask.cancel(); });
    auto live = loadLiveNodes(key, token, *client, *configuration, revisionChanged, panelNodes, nodesTask);
    co_await std::move(live);
    // On every way out the node list is ended before the load returns.
    if (!nodesTask.isFinished()) {
        nodesTask.cancel();
        co_await nodesTask.finished();
    }
}

QCoro::Task<void> TessivWindow::loadLiveNodes(NodeLoadKey key, std::stop_token token, PanelClient client,
                                              RemoteConfiguration configuration, bool revisionChanged,
                                              std::shared_ptr<std::optional<QList<PanelNode>>> panelNodes,
                                              platform::TaskHandle nodesTask) {
    // The window's destructor stops the token before any member goes: after
    // every wait below the token is looked at first, and a stopped load
    // touches nothing of the window again.
    // The profile: a ticket, then the profile text; the ticket moves the
    // start-up card on.
    QPointer<TessivWindow> self(this);
    const auto onTicketReady = [self, key, token] {
        if (token.stop_requested() || !self || !self->isCurrentLoad(key, token)) return;
        if (self->m_startupPhase == StartupPhase::requestingTicket)
            self->setStartupPhase(StartupPhase::fetchingProfile);
    };
    QByteArray subscription;
    std::exception_ptr failure;
    try {
        auto profile = fetchProfile(client, *key.session, onTicketReady, token);
        subscription = co_await std::move(profile);
    } catch (...) {
        failure = std::current_exception();
    }
    if (token.stop_requested() || !isCurrentLoad(key, token)) co_return;
    if (failure) {
        failNodeLoad(key, failure);
        co_return;
    }
    if (m_startupPhase == StartupPhase::fetchingProfile) setStartupPhase(StartupPhase::preparingNodes);

    QFuture<ParseResult> parse = startParse(m_objects.parseProfile, subscription, configuration.nodeVisibility);
    ParseResult parsed = co_await parse;
    if (token.stop_requested() || !isCurrentLoad(key, token)) co_return;
    if (parsed.second) {
        failNodeLoad(key, parsed.second);
        co_return;
    }
    const MihomoProfile& profile = *parsed.first;

    // A live connection keeps the list and profile it was made with.
    const bool keepsList = !isDisconnected(m_model);
    if (!keepsList) {
        m_proxyProfile = profile;
        m_model.replaceServers(profile.servers());
    }
    finishNodeLoad(key);
    if (!revisionChanged)
        clearProgressOfLoad();
    else if (keepsList)
        showFeedback(localized(QStringLiteral("请断开连接后再更新线路。"),
                               QStringLiteral("Disconnect before refreshing nodes."), locale()),
                     Kind::warning);
    else
        showFeedback(localized(QStringLiteral("线路已更新。"), QStringLiteral("Nodes refreshed."), locale()),
                     Kind::success);
    Q_EMIT nodeLoadFinished();
    if (keepsList) co_return;

    co_await nodesTask.finished();
    if (token.stop_requested()) co_return;
    if (*panelNodes && isCurrentLoad(key, token)) applyNodeTags(**panelNodes, profile.servers(), m_model);
}

void TessivWindow::failNodeLoad(const NodeLoadKey& key, std::exception_ptr failure) {
    if (isDisconnected(m_model)) {
        m_proxyProfile.reset();
        m_model.replaceServers({});
    }
    finishNodeLoad(key);
    if (isEmptyProfile(failure)) {
        m_unreportedEmptyProfile = key;
        clearProgressOfLoad();
        refresh();
    } else {
        showFeedback(failureText(failure), Kind::error);
    }
    Q_EMIT nodeLoadFinished();
}

}  // namespace tessiv
