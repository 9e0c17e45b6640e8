#pragma once

#include "service/EncryptedGateway.h"
#include "service/GatewaySession.h"
#include "service/JsonValue.h"
#include "service/TessivCrypto.h"
#include "support/TestCertificates.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>
#include <vector>

namespace tessiv::testing {

// The gateway site key both ends share, in a file beside the process's
// shared test certificates.
struct GatewayTestSiteKey {
    QString path;
    QString text;

    static const GatewayTestSiteKey& shared();
};

// One tessiv-test-server child process with its script; its log lines are
// collected as they arrive.
class GatewayTestServer {
public:
    explicit GatewayTestServer(const QByteArray& script = "{}", const QString& basePath = {});
    ~GatewayTestServer();

    QUrl origin() const;
    quint16 port() const { return m_port; }

    // Log lines so far ("event" is "connection", "request" or "plain").
    std::vector<JsonValue> events(std::string_view kind);
    // Waits (running the event loop) until at least `count` events of that kind arrived.
    std::vector<JsonValue> waitForEvents(std::string_view kind, size_t count);

private:
    void readLines();

    std::unique_ptr<QProcess> m_process;
    QTemporaryDir m_dir;
    QByteArray m_pending;
    std::vector<JsonValue> m_events;
    QString m_basePath;
    quint16 m_port = 0;
};


// A gateway session trusting the test CA, with short limits when asked.
std::unique_ptr<GatewaySession> testSession(std::chrono::milliseconds transferTimeout = std::chrono::seconds(18),
                                            std::chrono::milliseconds idleTimeout = std::chrono::seconds(12));

TessivCrypto testCrypto();

}  // namespace tessiv::testing
