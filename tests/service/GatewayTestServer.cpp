/*
 * Runs tessiv-test-server as a child process and gives tests the matching client side. The
 * constructor writes the script, starts the child with the shared certificates and site key, and
 * returns once the child has logged the port it listens on. From then on readLines turns the
 * child's output into JSON events, which tests query or wait for. testSession and testCrypto draw
 * on the same certificates and key, so both ends agree.
 */
#include "GatewayTestServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QSslCertificate>

#include <openssl/crypto.h>

#include <stdexcept>

namespace tessiv::testing {

namespace {

// Qt's network thread may still hold OpenSSL state when the process exits;
// OpenSSL's own exit-time cleanup would then free it twice.
const bool kNoOpenSslCleanupAtExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

void writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    // Comparing the count catches a short write as well as an error. The file is closed on return,
    // before a child is told to read it.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
}

const TestCertificates& certificates() {
    const auto& tls = TestCertificates::shared();
    if (!tls.isValid()) throw std::runtime_error("openssl could not make the test certificates");
    return tls;
}

}  // namespace

const GatewayTestSiteKey& GatewayTestSiteKey::shared() {
    // Made once per process, on first use. The newline goes into the file alone; the text that
    // testCrypto uses has none.
    static const GatewayTestSiteKey siteKey = [] {
        GatewayTestSiteKey key{certificates().directory() + "/site.key", QStringLiteral("test gateway site key")};
        writeFile(key.path, key.text.toUtf8() + "\n");
        return key;
    }();
    return siteKey;
}

GatewayTestServer::GatewayTestServer(const QByteArray& script, const QString& basePath) : m_basePath(basePath) {
    const QString scriptPath = m_dir.path() + "/script.json";
    writeFile(scriptPath, script);
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Standard output is the event channel, while the child's error output goes straight to the
    // test's own.
    QObject::connect(m_process.get(), &QProcess::readyReadStandardOutput, [this] { readLines(); });
    QStringList arguments = {"--cert", certificates().certificatePath(), "--key", certificates().keyPath(),
                             "--site-key-file", GatewayTestSiteKey::shared().path, "--script", scriptPath};
    if (!basePath.isEmpty()) arguments << "--base" << basePath;
    // Without TESSIV_BUILD_DIR the path starts at the root and the child is not found there. The
    // wait below then ends early and the constructor throws.
    m_process->start(qEnvironmentVariable("TESSIV_BUILD_DIR") + "/tools/test-server/tessiv-test-server", arguments);
    const auto listening = waitForEvents("listening", 1);
    if (listening.empty()) throw std::runtime_error("tessiv-test-server did not start");
    m_port = static_cast<quint16>(listening.front().find("port")->toInt64().value_or(0));
}

GatewayTestServer::~GatewayTestServer() {
    // m_process is declared first and so destroyed last. Ending the child here lets it stop before
    // the buffers that readLines fills are gone.
    m_process->kill();
    m_process->waitForFinished(10'000);
}

QUrl GatewayTestServer::origin() const {
    // The base path follows the port directly, so unless it is empty it must start with a slash.
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(m_port).arg(m_basePath));
}

void GatewayTestServer::readLines() {
    // Output may arrive in the middle of a line. The unfinished rest stays in m_pending until a
    // later read brings its newline.
    m_pending += m_process->readAllStandardOutput();
    qsizetype end;
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QByteArray line = m_pending.left(end);
        m_pending.remove(0, end + 1);
        try {
            m_events.push_back(JsonValue::parse(line));
        } catch (const JsonParseError&) {
            qWarning("test server wrote a line that is not JSON: %s", line.constData());
        }
    }
}

std::vector<JsonValue> GatewayTestServer::events(std::string_view kind) {
    std::vector<JsonValue> matching;
    for (const auto& event : m_events) {
        if (event.find("event") && event.find("event")->stringView() == kind) matching.push_back(event);
    }
    return matching;
}

std::vector<JsonValue> GatewayTestServer::waitForEvents(std::string_view kind, size_t count) {
    QDeadlineTimer deadline(120'000);  // sanitizer builds on a busy machine start slowly
    // Ends early when the child exits, and gives up at the deadline. The result can then hold
    // fewer events than asked for, so callers check its size before they index it.
    while (events(kind).size() < count && !deadline.hasExpired() && m_process->state() != QProcess::NotRunning) {
        m_process->waitForReadyRead(50);
        // Lets the test's own Qt work go on while it waits for the child.
        QCoreApplication::processEvents();
    }
    // Picks up output still unread when the loop ended, such as the last lines of a child that
    // exited.
    readLines();
    return events(kind);
}

std::unique_ptr<GatewaySession> testSession(std::chrono::milliseconds transferTimeout,
                                            std::chrono::milliseconds idleTimeout) {
    GatewaySession::Options options;
    options.sslConfiguration = certificates().clientConfiguration();
    options.transferTimeout = transferTimeout;
    options.idleTimeout = idleTimeout;
    return std::make_unique<GatewaySession>(options);
}

TessivCrypto testCrypto() {
    return TessivCrypto(GatewayTestSiteKey::shared().text);
}

}  // namespace tessiv::testing
