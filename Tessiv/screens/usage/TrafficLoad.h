#pragma once

#include "panel/PanelClient.h"
#include "panel/PanelTrafficQuota.h"
#include "panel/PanelTrafficRecord.h"
#include "service/AccountSession.h"
#include "ui/KeyedTask.h"

#include <QList>
#include <QObject>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tessiv {

class PanelSettings;

// The key of one usage load: a new gateway origin, session or revision
// starts a new load.
struct TrafficRequest {
    QUrl gatewayOrigin;
    AccountSession session;
    int revision = 0;

    friend bool operator==(const TrafficRequest&, const TrafficRequest&) = default;
};

// The outcome of one panel call of a usage load.
template <typename Value>
struct TrafficFetch {
    enum class Kind { success, expired, failed };
    Kind kind = Kind::failed;
    std::optional<Value> value;  // with `success` only

    static TrafficFetch success(Value value) { return {Kind::success, std::move(value)}; }
    static TrafficFetch expired() { return {Kind::expired, std::nullopt}; }
    static TrafficFetch failed() { return {Kind::failed, std::nullopt}; }
};

// The outcome of one usage load: the session expired, or whatever arrived
// (a part that failed is absent; an empty record list is an answer).
struct TrafficLoadResult {
    bool expired = false;
    std::optional<PanelTrafficQuota> quota;
    std::optional<QList<PanelTrafficRecord>> records;

    static TrafficLoadResult expiredSession() { return {true, std::nullopt, std::nullopt}; }
    friend bool operator==(const TrafficLoadResult&, const TrafficLoadResult&) = default;
};

// An expired session on either side wins; otherwise each part as it came.
TrafficLoadResult combineTrafficFetches(const TrafficFetch<PanelTrafficQuota>& quota,
                                        const TrafficFetch<QList<PanelTrafficRecord>>& records);

// What the usage page decides and loads, without widgets: which card to show
// and the data of the current key. Lives on the GUI thread.
class TrafficPageModel final : public QObject {
    Q_OBJECT

public:
    // The service configuration as the page meets it.
    struct Source {
        // The current panel client, computed afresh on every call.
        std::function<std::optional<PanelClient>()> client;
        std::function<bool()> isConfigurationLoading;
        // Loads the remote configuration; returns at once while one loads.
        std::function<QCoro::Task<void>()> refreshConfiguration;
    };

    enum class Content { configuring, serviceUnavailable, signedOut, loading, expired, couldNotLoad, data };

    // The window's settings store; `this` follows its published changes. The
    // store must outlive every configuration retry the page starts.
    static Source sourceOf(PanelSettings& settings);

    TrafficPageModel(Source source, std::optional<AccountSession> session, QObject* parent = nullptr);
    // Follows `settings`' published changes (a new configuration or status).
    TrafficPageModel(PanelSettings& settings, std::optional<AccountSession> session, QObject* parent = nullptr);
    ~TrafficPageModel() override;

    // The load key now: none without a client, without a session, or for a
    // session another panel origin issued.
    std::optional<TrafficRequest> request() const;
    Content content() const;
    // The result shown with `data`; none otherwise.
    std::optional<TrafficLoadResult> shownResult() const;
    int revision() const { return m_revision; }

    void setSession(std::optional<AccountSession> session);
    // Reads the source again (after it published a change).
    void sourceChanged();
    // The reload buttons: a new revision, so a new load.
    void reload();
    // The unavailable card's button: a configuration refresh that outlives
    // the page.
    void retryConfiguration();

Q_SIGNALS:
    void changed();

private:
    struct Snapshot {
        TrafficRequest request;
        TrafficLoadResult result;
    };
    // Shared with the running load, which may outlive the page.
    struct RunState {
        std::optional<QUuid> loadID;
    };

    void update();
    static QCoro::Task<std::optional<TrafficLoadResult>> load(Source source, std::shared_ptr<RunState> state,
                                                              TrafficRequest request, std::stop_token stop);

    Source m_source;
    std::optional<AccountSession> m_session;
    int m_revision = 0;
    std::shared_ptr<RunState> m_state = std::make_shared<RunState>();
    std::optional<Snapshot> m_snapshot;
    KeyedTask<TrafficRequest> m_task;
};

}  // namespace tessiv
