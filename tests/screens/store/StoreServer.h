#pragma once

#include "OperationTesting.h"
#include "PanelFixture.h"

#include "panel/PanelClient.h"
#include "service/AccountSession.h"
#include "service/GatewaySession.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessiv::testing {

// Runs the event loop until `done` holds or the time is up; answers `done`.
inline bool spinUntil(const std::function<bool()>& done, int milliseconds = 30'000) {
    QDeadlineTimer deadline(milliseconds);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Lets the event loop run for a while, for replies that must change nothing.
inline void spinFor(int milliseconds) {
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// How many gateway calls of `path` the fixture's server has seen.
int callsTo(PanelFixture& server, const QString& path);
// The payloads of the calls to `path`, in arrival order.
QList<JsonValue> payloadsOf(PanelFixture& server, const QString& path);

// An order as the panel's order routes write it.
std::string orderJson(const std::string& tradeNumber, int status, qint64 amount = 1999);

// tessiv-test-server started with --daemon --print-env, as end-to-end runs
// start it, with a gateway client that trusts its CA. Stopped (by its
// process id) when it goes away.
class DaemonServer {
public:
    explicit DaemonServer(const QByteArray& script);
    ~DaemonServer();

    const QString& failure() const { return m_failure; }
    QString variable(const QString& name) const { return m_environment.value(name); }
    QUrl origin() const;
    PanelClient client() const;
    AccountSession session() const;
    // The lines of $TESSIV_FAKE_LOG.
    QList<JsonValue> logLines() const;

private:
    QProcessEnvironment m_environment;
    QString m_failure;
    QTemporaryDir m_dir;
    std::unique_ptr<GatewaySession> m_session;
    QByteArray m_siteKey;
};

}  // namespace tessiv::testing
