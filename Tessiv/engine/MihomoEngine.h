#pragma once

#include "engine/CoreProcess.h"
#include "engine/CoreRecords.h"
#include "engine/MihomoController.h"
#include "engine/MihomoTrafficStream.h"
#include "engine/RouteMode.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

// moc cannot read the C++20 headers behind coroutines; it needs none of them.
#ifndef Q_MOC_RUN
#include "engine/AsyncEvent.h"

#include <qcoro/qcorotask.h>
#endif

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace tessiv {

// Runs the proxy core as a child process and drives it through its
// controller. One engine has at most one core; several engines may run at
// once (the connection and a latency run), each with its own work directory,
// socket and secret. Lives on the main thread; nothing here blocks it.
class MihomoEngine final : public QObject {
    Q_OBJECT
public:
    struct State {
        enum class Kind { failed, idle, starting, running, stopping };
        Kind kind = Kind::idle;
        QString text;  // failed only: the error's text at the moment of failure

        static State failed(const QString& text) { return {Kind::failed, text}; }
        static State idle() { return {Kind::idle, {}}; }
        static State starting() { return {Kind::starting, {}}; }
        static State running() { return {Kind::running, {}}; }
        static State stopping() { return {Kind::stopping, {}}; }
        bool operator==(const State& other) const {
            return kind == other.kind && (kind != Kind::failed || text == other.text);
        }
    };

    // The process object may be announcing its exit when the last session
    // reference goes, so it is deleted on the next turn of the loop.
    struct DeleteLater {
        void operator()(QObject* object) const { object->deleteLater(); }
    };

    // One launched core, shared by the engine and the operations on it.
    struct Session {
        QUuid id;
        std::unique_ptr<CoreProcess, DeleteLater> process;
        QString directory;
        MihomoController controller;
        int mixedPort = 0;
        bool updating = false;  // a node or mode change runs on this core
        bool terminationStarted = false;
        AsyncEvent terminated;  // set once the stop has completed
        State finalState = State::idle();
    };

    // Time limits; tests shorten them.
    struct Timing {
        std::chrono::milliseconds startDeadline{8000};
        std::chrono::milliseconds controllerPoll{100};
        std::chrono::milliseconds requestTimeout{2000};
        std::chrono::milliseconds stopGrace{2000};
        std::chrono::milliseconds stopPoll{50};
        std::chrono::milliseconds probeTimeout{7000};
    };

    // Records of the controller's replies.
    struct LiveConfiguration {
        QString mode;
        int mixedPort = 0;
    };
    struct ProxySelection {
        QStringList all;
        QString now;
    };

    // What a launch hands to the start sequence.
    struct Launch {
        std::shared_ptr<Session> session;
        QByteArray document;
        int writeEnd = -1;
    };

    explicit MihomoEngine(QObject* parent = nullptr);
    ~MihomoEngine() override;

    const State& state() const { return m_state; }
    const std::shared_ptr<Session>& session() const { return m_session; }
    void setTiming(const Timing& timing) { m_timing = timing; }
    const Timing& timing() const { return m_timing; }
    // Where the engine records the cores it starts and makes their work
    // directories (CoreRecords).
    const CoreRecords& records() const { return m_records; }
    void setRecords(CoreRecords records) { m_records = std::move(records); }

    // Launches the core with the document, hands the document over, waits for
    // the controller, chooses the node and the route mode. Returns the mixed
    // port. Throws MihomoEngineError or Cancelled; a failed start leaves no
    // process and no work directory.
    QCoro::Task<int> start(QByteArray configuration, QString proxy, RouteMode mode, std::stop_token stop = {});

    // Makes the core's "GLOBAL" group use the node; closes the core's
    // connections when the choice changed. Throws MihomoEngineError or Cancelled.
    QCoro::Task<> selectProxy(QString proxy, std::stop_token stop = {});
    // Applies the route mode; closes the core's connections when it changed.
    QCoro::Task<> setMode(RouteMode mode, std::stop_token stop = {});
    // The delay in milliseconds (at least 1) of reaching the test address
    // through the node; never publishes a state and ignores the busy flag.
    QCoro::Task<int> verifyProxy(QString proxy, QString testURL, std::stop_token stop = {});
    // The live rates of the running core.
    std::shared_ptr<MihomoTrafficStream> trafficStream();

    // A node or mode change under the busy rule. The change reports whether
    // it changed anything.
    using Change = std::function<QCoro::Task<bool>(std::shared_ptr<Session>, std::stop_token)>;
    QCoro::Task<> update(Change change, std::stop_token stop = {});

    // Stops the current core (idle afterwards); publishes idle when there is none.
    QCoro::Task<> stop();

    // Stops a session's core and removes its directory; several calls share
    // one stop. A request for idle overrides a stored failed final state.
    QCoro::Task<> terminate(std::shared_ptr<Session> session, State finalState);

    // The currency check after every suspension: throws Cancelled or
    // MihomoEngineError(childExited) unless the session is still current.
    void requireCurrent(const std::shared_ptr<Session>& session, const std::stop_token& stop = {}) const;

    // The core's executable: libexec/mihomo of the application directory the
    // program runs from, else the absolute TESSIV_MIHOMO_PATH. Throws.
    static QString executablePath();

    // A port that can be bound on 127.0.0.1 now: the preferred one, or one
    // the system assigns. Throws MihomoEngineError(noLocalPort).
    static int availableProxyPort(std::optional<int> preferred);

    // Writes the document to the core's standard input without blocking and
    // closes the write end on every exit. Throws MihomoEngineError or Cancelled.
    static QCoro::Task<> sendConfiguration(QByteArray document, int writeEnd, CoreProcess* process,
                                           std::chrono::steady_clock::time_point deadline, std::stop_token stop);

    // The document as the core gets it: mode, loopback binding and the
    // controller on "api.sock" with the secret. Throws invalidConfiguration.
    static QByteArray editedConfiguration(const QByteArray& configuration, RouteMode mode, const QString& secret,
                                          int* mixedPort = nullptr);

    Launch launch(const QByteArray& configuration, RouteMode mode);

    QCoro::Task<LiveConfiguration> readConfiguration(std::shared_ptr<Session> session, std::stop_token stop);
    QCoro::Task<ProxySelection> readSelection(std::shared_ptr<Session> session, std::stop_token stop);
    QCoro::Task<bool> select(QString proxy, std::shared_ptr<Session> session, std::stop_token stop);
    QCoro::Task<bool> apply(RouteMode mode, std::shared_ptr<Session> session, std::stop_token stop);

    // Node names the core reserves for itself (compared upper-cased).
    static bool isReservedName(const QString& name);

Q_SIGNALS:
    // Every assigned state, also when it equals the previous one.
    void stateChanged(const tessiv::MihomoEngine::State& state);

private:
    void publish(const State& state);
    // The current session when the state is running; else notRunning.
    std::shared_ptr<Session> runningSession() const;
    void childExited(const QUuid& id);
    QCoro::Task<> runStop(std::shared_ptr<Session> session);
    QCoro::Task<> waitForController(std::shared_ptr<Session> session, std::chrono::steady_clock::time_point deadline,
                                    std::stop_token stop);

    State m_state = State::idle();
    std::shared_ptr<Session> m_session;
    Timing m_timing;
    CoreRecords m_records{CoreRecords::defaultDirectory()};
};

}  // namespace tessiv
