#pragma once

#include "connection/ConnectionEngine.h"
#include "connection/NodeLatency.h"
#include "connection/NodeList.h"
#include "connection/SystemProxyControl.h"

#include "async/Sleep.h"
#include "async/TaskHandle.h"
#include "engine/ConnectionState.h"
#include "engine/MihomoProfile.h"
#include "engine/RouteMode.h"
#include "engine/VPNServer.h"
#include "ui/OperationFeedback.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace tessiv {

// The one application-wide object behind the power button. It owns the
// engine of live connections and the system-proxy controller, runs at most
// one lifecycle task (attempt, clean-up or start-up recovery) and publishes
// the connection, the node list and selection, the route mode, latency
// results and its own feedback. The system proxy is always restored before
// the core stops; a failed restore leaves the core running and the state
// restorationRequired. Main thread only; every property notifies on every
// assignment.
class ConnectionModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(tessiv::ConnectionState connection READ connection NOTIFY connectionChanged)
    Q_PROPERTY(std::optional<tessiv::VPNServer> selectedServer READ selectedServer NOTIFY selectedServerChanged)
    Q_PROPERTY(QList<tessiv::VPNServer> servers READ servers NOTIFY serversChanged)
    Q_PROPERTY(tessiv::RouteMode routeMode READ routeMode NOTIFY routeModeChanged)
    Q_PROPERTY(std::optional<tessiv::OperationFeedback> feedback READ feedback WRITE setFeedback NOTIFY feedbackChanged)
    Q_PROPERTY(bool isUpdating READ isUpdating NOTIFY isUpdatingChanged)
    Q_PROPERTY(bool isTestingLatency READ isTestingLatency NOTIFY isTestingLatencyChanged)
    Q_PROPERTY(tessiv::NodeLatencyResults latencyResults READ latencyResults NOTIFY latencyResultsChanged)
    Q_PROPERTY(std::optional<tessiv::NetworkRates> networkRates READ networkRates NOTIFY networkRatesChanged)

public:
    using EngineFactory = std::function<std::shared_ptr<ConnectionEngine>()>;

    struct Dependencies {
        std::shared_ptr<ConnectionEngine> engine;
        // Makes the temporary engine of a latency run.
        EngineFactory makeEngine;
        std::shared_ptr<SystemProxyControl> systemProxy;
        platform::TimerFactory timers = platform::systemTimers();
        // The two connectivity-check endpoints, tried in this order.
        QList<QUrl> probeURLs = defaultProbeURLs();
    };

    static constexpr std::chrono::milliseconds kDemoConnectDelay{750};
    static constexpr std::chrono::milliseconds kDemoLatencyDelay{450};
    static constexpr std::chrono::milliseconds kWatchdogPeriod{3000};
    static constexpr std::chrono::milliseconds kWatchdogConfirmation{1000};
    static constexpr std::chrono::milliseconds kTrafficReopenDelay{1000};
    static constexpr int kMaxProbesInFlight = 4;

    static QList<QUrl> defaultProbeURLs();

    // The application's: the real engine (and one per latency run) and the
    // system-proxy controller of this system.
    static Dependencies systemDependencies();

    // The application-wide model over systemDependencies().
    explicit ConnectionModel(QObject* parent = nullptr);
    explicit ConnectionModel(Dependencies dependencies, QObject* parent = nullptr);
    ~ConnectionModel() override;

    const ConnectionState& connection() const { return m_connection; }
    const std::optional<VPNServer>& selectedServer() const { return m_selectedServer; }
    const QList<VPNServer>& servers() const { return m_servers; }
    RouteMode routeMode() const { return m_routeMode; }
    const std::optional<OperationFeedback>& feedback() const { return m_feedback; }
    // The feedback presenter clears the message through this.
    void setFeedback(std::optional<OperationFeedback> feedback);
    bool isUpdating() const { return m_isUpdating; }
    bool isTestingLatency() const { return m_isTestingLatency; }
    const NodeLatencyResults& latencyResults() const { return m_latencyResults; }
    const std::optional<NetworkRates>& networkRates() const { return m_networkRates; }
    const std::optional<MihomoProfile>& liveProfile() const { return m_liveProfile; }
    // Nothing here revokes an authorization, so this stays false.
    bool isRevokingProxyAuthorization() const { return false; }
    const std::shared_ptr<SystemProxyControl>& systemProxy() const { return m_systemProxy; }
    const std::shared_ptr<ConnectionEngine>& engine() const { return m_engine; }
    bool managesLiveConnection() const { return m_managesLiveConnection; }
    bool hasLifecycleTask() const { return static_cast<bool>(m_lifecycleTask); }

    bool canChangeSelection() const;
    QList<VPNServer> quickSwitchServers() const;

    // The power button.
    void changeConnection(bool isDemo, const std::optional<MihomoProfile>& profile, std::optional<int> proxyPort);
    void disconnect();
    // Puts back a system proxy an earlier run left applied; returns when done,
    // at once while another lifecycle task runs.
    QCoro::Task<void> recoverSystemProxy();
    // Ends everything before a quit or an update; true when the caller may go
    // on. `confirmPendingRestore` is asked at most once.
    QCoro::Task<bool> shutdown(std::function<QCoro::Task<bool>()> confirmPendingRestore);

    void replaceServers(const QList<VPNServer>& servers);
    void addNodeTags(const nodelist::ServerTags& tags);
    void select(const VPNServer& server, bool simulate);
    void changeMode(RouteMode mode);
    void testLatencies(bool isDemo, const std::optional<MihomoProfile>& profile);
    // Publishes the core's live rates while the live connection that came up
    // at `since` is current; returns when it no longer is or when `token`
    // stops.
    QCoro::Task<void> monitorNetworkRates(QDateTime since, std::stop_token token);

    struct Endpoint {
        QString name;
        qint64 delay = 0;
    };
    // Tries the node's core name, then its original name, against each
    // endpoint in order; only probe failures move on.
    static QCoro::Task<Endpoint> verifiedEndpoint(QString id, MihomoProfile profile,
                                                  std::shared_ptr<ConnectionEngine> engine, QList<QUrl> probeURLs,
                                                  std::stop_token token);

Q_SIGNALS:
    void connectionChanged();
    void selectedServerChanged();
    void serversChanged();
    void routeModeChanged();
    void feedbackChanged();
    void isUpdatingChanged();
    void isTestingLatencyChanged();
    void latencyResultsChanged();
    void networkRatesChanged();

private:
    using Body = platform::TaskHandle::Body;

    void setConnection(ConnectionState state);
    void setSelectedServer(std::optional<VPNServer> server);
    void setServers(QList<VPNServer> servers);
    void setRouteMode(RouteMode mode);
    void setIsUpdating(bool value);
    void setIsTestingLatency(bool value);
    void setLatencyResults(NodeLatencyResults results);
    void clearNetworkRates();
    bool isCurrentConnection(const QDateTime& since) const;
    void show(const QString& message, OperationFeedback::Kind kind);

    void onEngineState(const ConnectionEngine::State& state);
    void startLive(const MihomoProfile& profile, const VPNServer& server, std::optional<int> proxyPort);
    QCoro::Task<void> attempt(std::stop_token token, MihomoProfile profile, VPNServer server,
                              std::optional<int> proxyPort);
    void startCleanup(std::optional<QString> failure, bool openSettingsIfNeeded);
    QCoro::Task<void> cleanUp(std::optional<QString> failure, std::optional<QString> success,
                              bool openSettingsIfNeeded);
    void connectDemo();
    void monitorSystemProxy();
    QCoro::Task<void> watch(std::stop_token token);
    void clearLifecycle(const std::stop_token& token);

    bool rememberLatency(qint64 delay, const VPNServer& server);
    void switchLiveNode(const VPNServer& server);
    void updateLive(const QString& progress, const QString& success,
                    std::function<QCoro::Task<void>(std::stop_token)> operation);

    void invalidateLatencies();
    void recordLatency(std::optional<qint64> delay, const QString& id, const QUuid& runID);
    void applyLatencyResults();
    void restoreLatencyResults(const NodeLatencyResults& previous);
    void finishLatencyRun(const QUuid& runID);
    QCoro::Task<void> latencyRun(std::stop_token token, QUuid runID, bool isDemo, QList<VPNServer> snapshot,
                                 std::optional<MihomoProfile> profile, platform::TaskHandle previousTask,
                                 NodeLatencyResults previousResults);
    QCoro::Task<void> testProfileLatencies(std::stop_token token, MihomoProfile profile, QList<VPNServer> candidates,
                                           NodeLatencyResults previousResults, QUuid runID);
    QCoro::Task<void> probeLatencies(std::stop_token token, QStringList ids, MihomoProfile profile,
                                     std::shared_ptr<ConnectionEngine> engine, QUuid runID);

    std::shared_ptr<ConnectionEngine> m_engine;
    EngineFactory m_makeEngine;
    std::shared_ptr<SystemProxyControl> m_systemProxy;
    platform::TimerFactory m_timers;
    QList<QUrl> m_probeURLs;

    ConnectionState m_connection = ConnectionState::disconnected();
    std::optional<VPNServer> m_selectedServer;
    QList<VPNServer> m_servers;
    RouteMode m_routeMode = RouteMode::smart;
    std::optional<OperationFeedback> m_feedback;
    bool m_isUpdating = false;
    bool m_isTestingLatency = false;
    NodeLatencyResults m_latencyResults;
    std::optional<NetworkRates> m_networkRates;

    platform::TaskHandle m_lifecycleTask;
    platform::TaskHandle m_controlTask;
    platform::TaskHandle m_demoTask;
    platform::TaskHandle m_monitorTask;
    platform::TaskHandle m_latencyTask;
    std::optional<QUuid> m_latencyRunID;
    std::optional<QUuid> m_networkMonitorID;
    bool m_managesLiveConnection = false;
    std::optional<MihomoProfile> m_liveProfile;
};

}  // namespace tessiv
