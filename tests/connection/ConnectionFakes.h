/*
 * Replaces the engine and the system proxy, so that the connection model can be driven without a
 * real core or real settings. Both fakes write to one shared log before they pause at a named
 * gate, so a held call is already visible there. A test closes a gate to hold the model at that
 * step, changes the scripted failures or lets the core die, and then opens it again. Failures are
 * read after the gate, which is why one set during the hold still takes effect.
 */
#pragma once

#include "connection/ConnectionEngine.h"
#include "connection/SystemProxyControl.h"

#include "async/Sleep.h"
#include "engine/MihomoEngineError.h"
#include "systemproxy/SystemProxyError.h"
#include "support/ManualClock.h"
#include "support/TestEnvironment.h"
#include "ui/Cancellation.h"

#include <QCoreApplication>
#include <QHash>
#include <QObject>
#include <QStringList>

#include "async/Notifier.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace tessiv::testing {

// Holds a named kind of call until the test opens it again.
class Gates final {
public:
    // Affects calls that reach pass() from now on; one that has already gone through is not held.
    void close(const QString& name) { m_closed.insert(name); }
    void open(const QString& name) {
        // The name is removed before the wake-up, so a woken call finds its gate open.
        m_closed.remove(name);
        m_opened.notify();
    }
    bool isClosed(const QString& name) const { return m_closed.contains(name); }
    // Lets every held call go on, so that no coroutine stays suspended.
    void openAll() {
        m_closed.clear();
        m_opened.notify();
    }

    // Returns once the gate is open, or as soon as `token` is stopped (an
    // engine request gives up on cancellation).
    QCoro::Task<void> pass(QString name, std::stop_token token = {}) {
        // A stop only wakes the waiters; the loop then sees the stopped token and returns
        // normally, so a caller that must react has to check the token itself. The loop is needed
        // because all names share one notifier: opening verify also wakes a call held at start,
        // which must wait again.
        std::stop_callback wake(token, [this] { m_opened.notify(); });
        while (m_closed.contains(name) && !token.stop_requested()) co_await m_opened.wait();
    }

private:
    QSet<QString> m_closed;
    platform::Notifier m_opened;
};

// Both fakes write into one call log, so a test sees the order across them.
using CallLog = std::shared_ptr<QStringList>;

// A traffic stream the test feeds: rates, then an end with or without error.
class FakeRateStream final : public RateStream {
public:
    struct Item {
        std::optional<NetworkRates> rates;  // none: the end
        bool failed = false;
    };

    void push(Item item) {
        // Items queue up, so a test may push them before anyone reads.
        m_items.push_back(item);
        m_arrived.notify();
    }

    QCoro::Task<std::optional<NetworkRates>> next(std::stop_token token) override {
        std::stop_callback wake(token, [this] { m_arrived.notify(); });
        while (m_items.empty() && !m_ended && !token.stop_requested()) co_await m_arrived.wait();
        // A stop wins over queued items, which stay in the queue.
        if (token.stop_requested() || m_ended) co_return std::nullopt;
        const auto item = m_items.front();
        m_items.pop_front();
        if (!item.rates) {
            // Set before the throw, so a read after the failure gives the plain end and not the
            // same error again.
            m_ended = true;
            if (item.failed) throw MihomoEngineError(MihomoEngineError::Kind::childExited);
        }
        co_return item.rates;
    }

private:
    std::deque<Item> m_items;
    bool m_ended = false;
    platform::Notifier m_arrived;
};

// The engine as the connection model sees it, with scripted answers.
class FakeEngine final : public ConnectionEngine {
    Q_OBJECT
public:
    explicit FakeEngine(CallLog log) : m_log(std::move(log)) {}

    Gates gates;
    // The answer when no port is preferred. A preferred port overwrites it, also for later calls.
    int servedPort = 17890;
    std::optional<MihomoEngineError::Kind> portFailure;
    std::optional<MihomoEngineError::Kind> startFailure;
    std::optional<MihomoEngineError::Kind> selectFailure;
    std::optional<MihomoEngineError::Kind> modeFailure;
    // The delay of a node through an endpoint; may throw the engine's error.
    std::function<qint64(const QString&, const QUrl&)> delayOf = [](const QString&, const QUrl&) { return 42; };
    int probesInFlight = 0;
    // The highest number of probes seen at one time, which lets a test check how many run in
    // parallel.
    int peakProbesInFlight = 0;
    bool coreAlive = false;

    State state() const override { return m_state; }
    bool hasLiveCore() const override { return coreAlive; }

    void publish(State state) {
        // Stored before the signal goes out, so a slot that asks state() gets the new value.
        m_state = state;
        Q_EMIT statePublished(state);
    }
    // The core dies: the engine reports it and no process is left.
    void coreExits() {
        coreAlive = false;
        publish(State::failed(QStringLiteral("代理服务已停止，请重新连接。")));
    }

    QCoro::Task<int> availableProxyPort(std::optional<int> preferred) override {
        m_log->append(preferred ? QStringLiteral("port %1").arg(*preferred) : QStringLiteral("port"));
        co_await gates.pass(QStringLiteral("port"));
        if (portFailure) throw MihomoEngineError(*portFailure);
        // The core then serves on the port it was given.
        if (preferred) servedPort = *preferred;
        co_return servedPort;
    }

    QCoro::Task<int> start(QByteArray configuration, QString proxy, RouteMode mode, std::stop_token token) override {
        lastConfiguration = configuration;
        m_log->append(QStringLiteral("start %1 %2").arg(proxy, coreModeName(mode)));
        publish({State::Kind::starting, {}});
        // No token is passed, so a stop does not end this wait. The token is looked at after the
        // gate opens, and a cancellation then wins over a scripted failure.
        co_await gates.pass(QStringLiteral("start"));
        if (token.stop_requested()) {
            publish({});
            throw Cancelled();
        }
        if (startFailure) {
            publish(State::failed(MihomoEngineError(*startFailure).text()));
            throw MihomoEngineError(*startFailure);
        }
        // Set before the state is published, so a slot that reacts to it already finds a live
        // core.
        coreAlive = true;
        publish({State::Kind::running, {}});
        co_return servedPort;
    }

    QCoro::Task<qint64> verifyProxy(QString proxy, QUrl testURL, std::stop_token token) override {
        m_log->append(QStringLiteral("verify %1 %2").arg(proxy, testURL.toString()));
        // Counted before the gate: three probes held together raise the peak to 3, and it stays
        // there after they finish.
        peakProbesInFlight = std::max(peakProbesInFlight, ++probesInFlight);
        co_await gates.pass(QStringLiteral("verify"), token);
        // Lowered before the lines below can throw; otherwise a cancelled or failed probe would
        // stay counted.
        --probesInFlight;
        throwIfCancelled(token);
        co_return delayOf(proxy, testURL);
    }

    QCoro::Task<void> selectProxy(QString proxy, std::stop_token) override {
        m_log->append(QStringLiteral("select %1").arg(proxy));
        co_await gates.pass(QStringLiteral("select"));
        if (selectFailure) {
            // This kind also publishes a failed state, while coreAlive stays true. Other kinds
            // only throw. Either way chosen keeps the earlier node.
            if (*selectFailure == MihomoEngineError::Kind::controllerUnavailable)
                publish(State::failed(QStringLiteral("代理服务暂时无响应，请稍后重试。")));
            throw MihomoEngineError(*selectFailure);
        }
        chosen = proxy;
    }

    QCoro::Task<void> setMode(RouteMode mode, std::stop_token) override {
        m_log->append(QStringLiteral("mode %1").arg(coreModeName(mode)));
        co_await gates.pass(QStringLiteral("mode"));
        if (modeFailure) throw MihomoEngineError(*modeFailure);
    }

    QCoro::Task<void> stop() override {
        m_log->append(QStringLiteral("stop"));
        co_await gates.pass(QStringLiteral("stop"));
        coreAlive = false;
        publish({});
    }

    QCoro::Task<void> stopOrphanedCores() override {
        m_log->append(QStringLiteral("stop orphans"));
        co_return;
    }

    std::shared_ptr<RateStream> trafficStream() override {
        // Counts the attempts too that throw because no core is alive.
        ++streamsOpened;
        // This method is not a coroutine, so the error comes out of the call itself and not out of
        // a later co_await.
        if (!coreAlive) throw MihomoEngineError(MihomoEngineError::Kind::notRunning);
        stream = std::make_shared<FakeRateStream>();
        return stream;
    }

    QByteArray lastConfiguration;
    QString chosen;
    int streamsOpened = 0;
    std::shared_ptr<FakeRateStream> stream;  // the last one opened

private:
    CallLog m_log;
    State m_state;
};

// The system-proxy controller as the connection model sees it.
class FakeSystemProxy final : public SystemProxyControl {
public:
    explicit FakeSystemProxy(CallLog log) : m_log(std::move(log)) {}

    Gates gates;
    bool helper = false;
    bool applied = true;
    // Each of these errors is thrown by every matching call until the test resets it, so a retry
    // fails as well.
    std::optional<SystemProxyError> enableFailure;
    std::optional<SystemProxyError> restoreFailure;
    std::optional<SystemProxyError> recoverFailure;

    bool hasHelper() const override { return helper; }
    QCoro::Task<void> prepareForConnection() override {
        m_log->append(QStringLiteral("prepare"));
        co_return;
    }
    QCoro::Task<void> enable(qint64 port) override {
        m_log->append(QStringLiteral("enable %1").arg(port));
        co_await gates.pass(QStringLiteral("enable"));
        if (enableFailure) throw *enableFailure;
    }
    QCoro::Task<void> restore(bool openSettingsIfNeeded) override {
        // The flag becomes a word in the log, which lets a test tell a retry that may open the
        // settings from a quiet one.
        m_log->append(QStringLiteral("restore %1").arg(openSettingsIfNeeded ? "open" : "quiet"));
        co_await gates.pass(QStringLiteral("restore"));
        if (restoreFailure) throw *restoreFailure;
    }
    QCoro::Task<void> recoverIfNeeded() override {
        m_log->append(QStringLiteral("recover"));
        co_await gates.pass(QStringLiteral("recover"));
        if (recoverFailure) throw *recoverFailure;
    }
    QCoro::Task<bool> isApplied() override {
        m_log->append(QStringLiteral("applied?"));
        // There is no gate here, and the flag is read at each call, so a test can change the
        // answer between two checks.
        co_return applied;
    }

private:
    CallLog m_log;
};


}  // namespace tessiv::testing
