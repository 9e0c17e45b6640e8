/*
 * Adapts MihomoEngine to the ConnectionEngine interface: calls are forwarded to m_engine, and its
 * states come back through translated(). Both the stateChanged signal and state() use that one
 * mapping, so a published state and a queried one agree. Traffic is handed out as a separate
 * RateStream object, which cancels its source when it is destroyed.
 */
#include "connection/MihomoConnectionEngine.h"

#include "engine/CoreProcess.h"
#include "engine/MihomoTrafficStream.h"

namespace tessiv {

namespace {

class TrafficRates final : public RateStream {
public:
    explicit TrafficRates(std::shared_ptr<MihomoTrafficStream> stream) : m_stream(std::move(stream)) {}
    // A next() still suspended holds its own reference to the stream, so releasing m_stream alone
    // would not end it.
    ~TrafficRates() override { m_stream->cancel(); }

    QCoro::Task<std::optional<NetworkRates>> next(std::stop_token token) override {
        // The coroutine frame keeps its own reference: this object may be destroyed while next()
        // is suspended, and m_stream with it.
        auto stream = m_stream;
        co_return co_await stream->next(std::move(token));
    }

private:
    std::shared_ptr<MihomoTrafficStream> m_stream;
};

}  // namespace

MihomoConnectionEngine::MihomoConnectionEngine(QObject* parent)
    : ConnectionEngine(parent), m_engine(new MihomoEngine(this)) {
    connect(m_engine, &MihomoEngine::stateChanged, this,
            [this](const MihomoEngine::State& state) { Q_EMIT statePublished(translated(state)); });
}

std::shared_ptr<ConnectionEngine> MihomoConnectionEngine::make() { return std::make_shared<MihomoConnectionEngine>(); }

// Only failed passes its text on; the other four kinds drop whatever text the source state has.
ConnectionEngine::State MihomoConnectionEngine::translated(const MihomoEngine::State& state) {
    using From = MihomoEngine::State::Kind;
    using To = State::Kind;
    switch (state.kind) {
    case From::failed: return State::failed(state.text);
    case From::idle: return {To::idle, {}};
    case From::starting: return {To::starting, {}};
    case From::running: return {To::running, {}};
    case From::stopping: return {To::stopping, {}};
    }
    return {};
}

ConnectionEngine::State MihomoConnectionEngine::state() const { return translated(m_engine->state()); }

bool MihomoConnectionEngine::hasLiveCore() const {
    // The session can be absent, and so can its process, so each is tested before the process is
    // asked whether it runs.
    const auto& session = m_engine->session();
    return session && session->process && session->process->isRunning();
}

QCoro::Task<int> MihomoConnectionEngine::availableProxyPort(std::optional<int> preferred) {
    co_return MihomoEngine::availableProxyPort(preferred);
}

QCoro::Task<int> MihomoConnectionEngine::start(QByteArray configuration, QString proxy, RouteMode mode,
                                               std::stop_token token) {
    co_return co_await m_engine->start(std::move(configuration), std::move(proxy), mode, std::move(token));
}

QCoro::Task<qint64> MihomoConnectionEngine::verifyProxy(QString proxy, QUrl testURL, std::stop_token token) {
    co_return co_await m_engine->verifyProxy(std::move(proxy), testURL.toString(QUrl::FullyEncoded), std::move(token));
}

QCoro::Task<void> MihomoConnectionEngine::selectProxy(QString proxy, std::stop_token token) {
    co_await m_engine->selectProxy(std::move(proxy), std::move(token));
}

QCoro::Task<void> MihomoConnectionEngine::setMode(RouteMode mode, std::stop_token token) {
    co_await m_engine->setMode(mode, std::move(token));
}

QCoro::Task<void> MihomoConnectionEngine::stop() { co_await m_engine->stop(); }

QCoro::Task<void> MihomoConnectionEngine::stopOrphanedCores() {
    // Records and timing are copied into the coroutine frame before the wait, so the cleanup does
    // not read them from m_engine after suspending.
    const CoreRecords records = m_engine->records();
    const auto timing = m_engine->timing();
    co_await records.stopOrphans(timing.stopGrace, timing.stopPoll);
}

std::shared_ptr<RateStream> MihomoConnectionEngine::trafficStream() {
    return std::make_shared<TrafficRates>(m_engine->trafficStream());
}

}  // namespace tessiv
