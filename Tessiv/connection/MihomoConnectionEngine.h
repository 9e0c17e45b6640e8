#pragma once

#include "connection/ConnectionEngine.h"

#include "engine/MihomoEngine.h"

#include <memory>

namespace tessiv {

// The connection model's engine over the real MihomoEngine and its core
// process. Owns the engine; its states are passed on as they are published.
class MihomoConnectionEngine final : public ConnectionEngine {
    Q_OBJECT
public:
    explicit MihomoConnectionEngine(QObject* parent = nullptr);

    // A fresh engine: the connection's own, or a latency run's temporary one.
    static std::shared_ptr<ConnectionEngine> make();

    MihomoEngine& engine() { return *m_engine; }

    State state() const override;
    bool hasLiveCore() const override;
    QCoro::Task<int> availableProxyPort(std::optional<int> preferred) override;
    QCoro::Task<int> start(QByteArray configuration, QString proxy, RouteMode mode, std::stop_token token) override;
    QCoro::Task<qint64> verifyProxy(QString proxy, QUrl testURL, std::stop_token token) override;
    QCoro::Task<void> selectProxy(QString proxy, std::stop_token token) override;
    QCoro::Task<void> setMode(RouteMode mode, std::stop_token token) override;
    QCoro::Task<void> stop() override;
    std::shared_ptr<RateStream> trafficStream() override;
    QCoro::Task<void> stopOrphanedCores() override;

    static State translated(const MihomoEngine::State& state);

private:
    MihomoEngine* m_engine;
};

}  // namespace tessiv
