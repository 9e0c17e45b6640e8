/*
 * Loads the allowance and the month's records together and tells the usage page what to show.
 * update() derives a request from the client, the session and a revision, and hands it to the
 * keyed task as its key. The task runs load(), whose result is stored as a snapshot beside its
 * request. content() compares that request with the current one, so a result for another session,
 * origin or revision is not shown.
 */
#include "screens/usage/TrafficLoad.h"

#include "async/TaskHandle.h"
#include "panel/PanelSettings.h"
#include "panel/PanelSupportOperations.h"
#include "service/PanelError.h"

namespace tessiv {

namespace {

// One panel call as a fetch outcome: only a refused session counts as
// expiry; every other error, of any type, marks the part as failed.
template <typename Value>
QCoro::Task<TrafficFetch<Value>> fetchOf(QCoro::Task<Value> call) {
    try {
        co_return TrafficFetch<Value>::success(co_await std::move(call));
    } catch (const PanelError& error) {
        if (error.kind() == PanelError::Kind::signInRequired) co_return TrafficFetch<Value>::expired();
    } catch (...) {
    }
    co_return TrafficFetch<Value>::failed();
}

}  // namespace

TrafficLoadResult combineTrafficFetches(const TrafficFetch<PanelTrafficQuota>& quota,
                                        const TrafficFetch<QList<PanelTrafficRecord>>& records) {
    using QuotaKind = TrafficFetch<PanelTrafficQuota>::Kind;
    using RecordsKind = TrafficFetch<QList<PanelTrafficRecord>>::Kind;
    // One expired part is enough, even if the other succeeded, since both were asked for with the
    // same session.
    if (quota.kind == QuotaKind::expired || records.kind == RecordsKind::expired)
        return TrafficLoadResult::expiredSession();
    return {false, quota.value, records.value};
}

TrafficPageModel::Source TrafficPageModel::sourceOf(PanelSettings& settings) {
    // These functions hold a reference to the settings, which must outlive every copy of the
    // source.
    Source source;
    source.client = [&settings] { return settings.client(); };
    source.isConfigurationLoading = [&settings] {
        return settings.remoteStatus().kind() == RemoteConfigurationStatus::Case::loading;
    };
    source.refreshConfiguration = [&settings] { return settings.refreshRemoteConfiguration(); };
    return source;
}

TrafficPageModel::TrafficPageModel(Source source, std::optional<AccountSession> session, QObject* parent)
    : QObject(parent),
      m_source(std::move(source)),
      m_session(std::move(session)),
      m_task(std::function<QCoro::Task<std::optional<TrafficLoadResult>>(TrafficRequest, std::stop_token)>(
                 [source = m_source, state = m_state](TrafficRequest request, std::stop_token stop) {
                     // The run works on copies of the source and the shared state and uses no
                     // member of the model. The captures read m_source and m_state, so both must
                     // be declared ahead of m_task in the class.
                     return load(source, state, std::move(request), std::move(stop));
                 }),
             std::function<void(const TrafficRequest&, std::optional<TrafficLoadResult>)>(
                 [this](const TrafficRequest& request, std::optional<TrafficLoadResult> result) {
                     // An empty result comes from a run that was stopped, overtaken or lost its
                     // client; it leaves the snapshot as it was.
                     if (!result) return;
                     m_snapshot = Snapshot{request, std::move(*result)};
                     Q_EMIT changed();
                 })) {
    update();
}

TrafficPageModel::TrafficPageModel(PanelSettings& settings, std::optional<AccountSession> session, QObject* parent)
    : TrafficPageModel(sourceOf(settings), std::move(session), parent) {
    connect(&settings, &PanelSettings::remoteConfigurationChanged, this, &TrafficPageModel::sourceChanged);
    connect(&settings, &PanelSettings::remoteStatusChanged, this, &TrafficPageModel::sourceChanged);
}

TrafficPageModel::~TrafficPageModel() = default;

std::optional<TrafficRequest> TrafficPageModel::request() const {
    const std::optional<PanelClient> client = m_source.client();
    if (!client || !m_session || !client->isOwnSession(*m_session)) return std::nullopt;
    return TrafficRequest{client->gateway().origin(), *m_session, m_revision};
}

TrafficPageModel::Content TrafficPageModel::content() const {
    // The order matters: without a client request() is empty as well, so a missing configuration
    // would otherwise pass for being signed out.
    if (!m_source.client())
        return m_source.isConfigurationLoading() ? Content::configuring : Content::serviceUnavailable;
    const std::optional<TrafficRequest> key = request();
    if (!key) return Content::signedOut;
    if (!m_snapshot || !(m_snapshot->request == *key)) return Content::loading;
    const TrafficLoadResult& result = m_snapshot->result;
    if (result.expired) return Content::expired;
    // One missing part still counts as data, and the view puts a message in its place; only losing
    // both is a failed load.
    if (!result.quota && !result.records) return Content::couldNotLoad;
    return Content::data;
}

std::optional<TrafficLoadResult> TrafficPageModel::shownResult() const {
    if (content() != Content::data) return std::nullopt;
    return m_snapshot->result;
}

void TrafficPageModel::setSession(std::optional<AccountSession> session) {
    if (session == m_session) return;
    m_session = std::move(session);
    update();
}

void TrafficPageModel::sourceChanged() { update(); }

void TrafficPageModel::reload() {
    // The revision is part of the request, so raising it makes the old snapshot stop matching and
    // content() return to loading, although session and origin are unchanged.
    ++m_revision;
    update();
}

void TrafficPageModel::retryConfiguration() {
    // Not tied to the page: a refresh the user asked for runs to its end.
    platform::TaskHandle::start([refresh = m_source.refreshConfiguration](std::stop_token) { return refresh(); });
}

void TrafficPageModel::update() {
    const std::optional<TrafficRequest> key = request();
    if (!key) {
        // Clearing the id makes a run still in flight fail its last check in load(), so its result
        // is dropped.
        m_state->loadID.reset();
        m_snapshot.reset();
    }
    m_task.setKey(key);
    // Sent even when the key is the same, because content() also depends on whether the
    // configuration is loading.
    Q_EMIT changed();
}

QCoro::Task<std::optional<TrafficLoadResult>> TrafficPageModel::load(Source source, std::shared_ptr<RunState> state,
                                                                     TrafficRequest request, std::stop_token stop) {
    if (stop.stop_requested()) co_return std::nullopt;
    // The client is read again: a configuration of another origin stops the run.
    const std::optional<PanelClient> client = source.client();
    if (!client || client->gateway().origin() != request.gatewayOrigin) co_return std::nullopt;
    const QUuid run = QUuid::createUuid();
    // A later run overwrites this id, which is how an earlier one learns that it was overtaken.
    state->loadID = run;

    // Both calls are under way before either is awaited; `client` outlives them.
    auto quota = fetchOf(trafficQuota(*client, request.session, stop));
    auto records = fetchOf(trafficRecords(*client, request.session, stop));
    const TrafficFetch<PanelTrafficQuota> quotaFetch = co_await std::move(quota);
    const TrafficFetch<QList<PanelTrafficRecord>> recordsFetch = co_await std::move(records);

    // Checked again after the awaits, as a stop or a newer run may have come while this one was
    // suspended.
    if (stop.stop_requested() || state->loadID != run) co_return std::nullopt;
    co_return combineTrafficFetches(quotaFetch, recordsFetch);
}

}  // namespace tessiv
