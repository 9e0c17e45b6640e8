#pragma once

#include "service/EncryptedGateway.h"
#include "service/GatewaySession.h"
#include "service/JsonValue.h"
#include "service/TessivCrypto.h"
#include "support/TestCertificates.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace tessiv::testing {

// The loopback tessiv-test-server as a child process, answering gateway
// calls from a script (see tools/test-server), with a gateway client that
// trusts its CA. Each decrypted request payload it logs can be read back.
class PanelFixture {
public:
    static inline const QString kSiteKey = QStringLiteral("fixture-site-key");

    // The remote configuration the server publishes: a document ("{{PORT}}"
    // becomes the server's port), sealed with a fresh master key, at each path.
    struct ConfigurationSources {
        QByteArray document;
        QStringList paths;
    };

    // `script` is the server's JSON script ({"rules": [...]}; "{{PORT}}" too).
    explicit PanelFixture(const QByteArray& script = R"({"rules":[]})",
                          std::optional<ConfigurationSources> sources = std::nullopt);

    // A document naming the server as the only panel, with the given site key
    // and a published release "2.0.0".
    static QByteArray document(const QString& siteKey = kSiteKey);
    ~PanelFixture();

    // Empty when the server runs; otherwise why not.
    const QString& failure() const { return m_failure; }
    quint16 port() const { return m_port; }
    QUrl origin() const;
    const TestCertificates& certificates() const { return m_certificates; }
    TessivCrypto crypto() const { return TessivCrypto(kSiteKey); }
    // A gateway over the server's origin (and any further origins given).
    EncryptedGateway gateway(QList<QUrl> moreOrigins = {}) const;
    EncryptedGateway::Environment gatewayEnvironment() const;
    // TLS settings that trust the server, for the configuration downloads.
    QSslConfiguration clientTls() const { return m_certificates.clientConfiguration(); }
    // The master key of the sealed configuration as Base64URL text, and the
    // addresses of its paths.
    const QByteArray& masterKeyText() const { return m_masterKeyText; }
    QList<QUrl> sourceURLs() const;

    // The inner payloads of the requests that passed the server's checks, in
    // arrival order ("_path", "_method", the parameters, "auth_data").
    QList<JsonValue> payloads();
    // Every JSON line the server printed so far.
    QList<JsonValue> lines();

    // Lets every reply held under `name` (a script rule's "hold") go out.
    bool release(const QString& name);
    // Whether the server holds a reply under `name` (it has said so).
    bool holds(const QString& name);
    // Runs `then` on the event loop once the server holds a reply under
    // `name`, for a change made while a request is out; `then` may release it.
    void whenHeld(const QString& name, std::function<void()> then);
    // Where the release files go.
    QString holdFolder() const;

    void stop();

private:
    void drain();

    const TestCertificates& m_certificates;
    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_buffer;
    QList<JsonValue> m_lines;
    quint16 m_port = 0;
    QByteArray m_masterKeyText;
    QStringList m_sourcePaths;
    QString m_failure;
    std::unique_ptr<GatewaySession> m_session;
    std::unique_ptr<QTimer> m_holdWatch;
};

// The path of a program built into the build tree's tools folder.
QString builtTool(const QString& relativePath);

}  // namespace tessiv::testing
