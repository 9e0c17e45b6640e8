#pragma once

#include "engine/NetworkRates.h"
#include "engine/RouteMode.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <stop_token>

namespace tessiv {

// The running core's live traffic rates, newest first come.
class RateStream {
public:
    virtual ~RateStream() = default;
    // The next rate; nothing when the stream ended without an error; throws
    // when it ended with one. A stop ends the stream and gives nothing.
    virtual QCoro::Task<std::optional<NetworkRates>> next(std::stop_token token) = 0;
};

// What the connection model asks of a proxy engine: one core at a time,
// started on a local port, its node and mode changed, its nodes probed, and
// stopped. Failures are thrown as the engine's own error. Main thread.
class ConnectionEngine : public QObject {
    Q_OBJECT

public:
    struct State {
        enum class Kind { idle, starting, running, stopping, failed };
        Kind kind = Kind::idle;
        QString failure;  // the text of a failed state

        static State failed(QString text) { return {Kind::failed, std::move(text)}; }
        friend bool operator==(const State&, const State&) = default;
    };

    using QObject::QObject;

    virtual State state() const = 0;
    // Whether a core process of this engine is still alive, whatever the
    // published state says (a failed live change leaves it running).
    virtual bool hasLiveCore() const = 0;

    // Exactly the preferred port on 127.0.0.1, or one the system assigns.
    virtual QCoro::Task<int> availableProxyPort(std::optional<int> preferred) = 0;
    // Starts the core with the document, the node selected and the mode;
    // answers the port the core serves on.
    virtual QCoro::Task<int> start(QByteArray configuration, QString proxy, RouteMode mode, std::stop_token token) = 0;
    // The node's delay in milliseconds through the running core.
    virtual QCoro::Task<qint64> verifyProxy(QString proxy, QUrl testURL, std::stop_token token) = 0;
    virtual QCoro::Task<void> selectProxy(QString proxy, std::stop_token token) = 0;
    virtual QCoro::Task<void> setMode(RouteMode mode, std::stop_token token) = 0;
    // Ends the core in any case and publishes idle; never fails.
    virtual QCoro::Task<void> stop() = 0;
    // Opens the running core's traffic stream; throws when no core runs.
    virtual std::shared_ptr<RateStream> trafficStream() = 0;
    // Ends the cores that an earlier run of this user started and left
    // behind, and their work directories; never fails. Engines without
    // such leftovers have nothing to do.
    virtual QCoro::Task<void> stopOrphanedCores() { co_return; }

Q_SIGNALS:
    // Every value the engine publishes as its state, equal or not.
    void statePublished(const tessiv::ConnectionEngine::State& state);
};

}  // namespace tessiv
