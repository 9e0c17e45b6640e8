/*
 * Runs a tessiv-test-server child process on the loopback address and reads back the JSON lines it
 * prints. The constructor writes the script, the keys and an optional document into a temporary
 * folder, starts the server and waits until a "listening" line gives the port. Origins, source
 * addresses and gateways are built from that port, so failure() has to be checked first. Output is
 * taken in by drain(), called from the process's read signal or by a method that needs the lines,
 * and it gathers in one growing list. A held reply is let go by creating a file in the hold
 * folder.
 */
#include "PanelFixture.h"

#include "service/PanelOrigin.h"
#include "support/TestEnvironment.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSslCertificate>

namespace tessiv::testing {

namespace {

// A short write counts as failure, since write() returns the number of bytes taken or -1. An empty
// array succeeds with 0 == 0, which release() relies on.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

}  // namespace

QString builtTool(const QString& relativePath) {
    return qEnvironmentVariable("TESSIV_BUILD_DIR") + QStringLiteral("/tools/") + relativePath;
}

QByteArray PanelFixture::document(const QString& siteKey) {
    // The port is unknown until the server runs, so the text keeps the marker. The site key is
    // spliced in without JSON escaping and must hold no quote or backslash.
    return R"({"config_version":1,"panel_type":"v2board","domains":["https://127.0.0.1:{{PORT}}"],)"
           R"("contact":{"website":"https://127.0.0.1:{{PORT}}/"},"gateway":{"site_key":")" +
           siteKey.toUtf8() +
           R"("},"update":{"latest":{"macos":{"version":"2.0.0",)"
           R"("url":"https://127.0.0.1:{{PORT}}/download/Tessiv-2.0.0.zip","force":false}}}})";
}

QList<QUrl> PanelFixture::sourceURLs() const {
    QList<QUrl> urls;
    // The path directly follows the port, so it must start with a slash: 8443 and "/a.json" give
    // ":8443/a.json".
    for (const QString& path : m_sourcePaths)
        urls << QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(m_port).arg(path));
    return urls;
}

QString PanelFixture::holdFolder() const { return m_dir.filePath(QStringLiteral("hold")); }

bool PanelFixture::release(const QString& name) {
    // The folder may not exist yet, and mkpath also succeeds when it does.
    QDir().mkpath(holdFolder());
    return writeFile(QDir(holdFolder()).filePath(name), QByteArray());
}

bool PanelFixture::holds(const QString& name) {
    // Searches the whole history, so a name still counts as held after its release. Each call can
    // block for the short wait in lines().
    for (const JsonValue& line : lines()) {
        const JsonValue* event = line.find("event");
        const JsonValue* hold = line.find("hold");
        if (event && hold && event->toQString() == QLatin1String("held") && hold->toQString() == name) return true;
    }
    return false;
}

void PanelFixture::whenHeld(const QString& name, std::function<void()> then) {
    // Replacing the timer destroys the previous one, so one watch is active at a time and an
    // earlier one that has not fired is dropped.
    m_holdWatch = std::make_unique<QTimer>();
    m_holdWatch->callOnTimeout([this, name, then = std::move(then)] {
        if (!holds(name)) return;
        // Stopped before `then` runs, so a callback that spins the event loop is not entered a
        // second time.
        m_holdWatch->stop();
        then();
    });
    m_holdWatch->start(10);
}

PanelFixture::PanelFixture(const QByteArray& script, std::optional<ConfigurationSources> sources)
    : m_certificates(TestCertificates::shared()) {
    // The early returns leave the port at 0 and no session, which gatewayEnvironment() would
    // dereference.
    if (!m_certificates.isValid()) {
        m_failure = QStringLiteral("openssl could not make the test certificates");
        return;
    }
    const QString siteKeyFile = m_dir.filePath(QStringLiteral("site.key"));
    const QString scriptFile = m_dir.filePath(QStringLiteral("script.json"));
    if (!writeFile(siteKeyFile, kSiteKey.toUtf8()) || !writeFile(scriptFile, script)) {
        m_failure = QStringLiteral("cannot write the fixture's files");
        return;
    }
    QStringList extra;
    if (sources) {
        m_masterKeyText =
            TessivCrypto::randomBytes(32).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        const QString keyFile = m_dir.filePath(QStringLiteral("master.key"));
        const QString documentFile = m_dir.filePath(QStringLiteral("config.json"));
        if (!writeFile(keyFile, m_masterKeyText) || !writeFile(documentFile, sources->document)) {
            m_failure = QStringLiteral("cannot write the fixture's files");
            return;
        }
        extra << QStringLiteral("--master-key-file") << keyFile << QStringLiteral("--document") << documentFile;
        m_sourcePaths = sources->paths;
        for (const QString& path : sources->paths) extra << QStringLiteral("--source") << path;
    }
    // Connected before the start, so later output is collected whenever the event loop runs.
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { drain(); });
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(builtTool(QStringLiteral("test-server/tessiv-test-server")),
                    QStringList{"--cert", m_certificates.certificatePath(), "--key", m_certificates.keyPath(),
                                "--site-key-file", siteKeyFile, "--script", scriptFile, "--hold-dir",
                                holdFolder()} +
                        extra);
    QDeadlineTimer deadline(20'000);
    // No event loop is needed here. A server that exits early ends the wait without using up the
    // 20 seconds.
    while (m_port == 0 && !deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
        m_process.waitForReadyRead(100);
        drain();
    }
    if (m_port == 0) m_failure = QStringLiteral("tessiv-test-server did not start");
    GatewaySession::Options options;
    options.sslConfiguration = m_certificates.clientConfiguration();
    // The product's 12 s idle and 18 s transfer limits are tested on their own;
    // here they must not end an 8 MiB reply on a loaded, sanitized machine.
    options.idleTimeout = std::chrono::minutes(2);
    options.transferTimeout = std::chrono::minutes(2);
    m_session = std::make_unique<GatewaySession>(options);
}

PanelFixture::~PanelFixture() {
    stop();
}

void PanelFixture::stop() {
    if (m_process.state() == QProcess::NotRunning) return;
    m_process.kill();
    m_process.waitForFinished(5'000);
}

void PanelFixture::drain() {
    // A read can end in the middle of a line; the tail stays in the buffer until its newline
    // arrives.
    m_buffer += m_process.readAllStandardOutput();
    qsizetype end;
    while ((end = m_buffer.indexOf('\n')) >= 0) {
        const QByteArray line = m_buffer.left(end);
        // Removed before parsing, so a line that throws is not met again.
        m_buffer.remove(0, end + 1);
        try {
            JsonValue value = JsonValue::parse(line);
            if (const JsonValue* event = value.find("event");
                event && event->toQString() == QLatin1String("listening")) {
                m_port = static_cast<quint16>(value.find("port")->toInt64().value_or(0));
            }
            // Moved only after the last use of `event`, which points into the value.
            m_lines.append(std::move(value));
        } catch (const std::exception&) {
            // Not one of the server's lines; ignore it.
        }
    }
}

QUrl PanelFixture::origin() const {
    return *validatedPanelURL(QStringLiteral("https://127.0.0.1:%1").arg(m_port));
}

EncryptedGateway::Environment PanelFixture::gatewayEnvironment() const {
    EncryptedGateway::Environment environment;
    environment.transport = m_session->transport();
    return environment;
}

EncryptedGateway PanelFixture::gateway(QList<QUrl> moreOrigins) const {
    return *EncryptedGateway::make(QList<QUrl>{origin()} + moreOrigins, crypto(), gatewayEnvironment());
}

QList<JsonValue> PanelFixture::lines() {
    // The server logs a request before it answers, so a little wait reads
    // every line of the calls made so far.
    m_process.waitForReadyRead(50);
    drain();
    return m_lines;
}

QList<JsonValue> PanelFixture::payloads() {
    QList<JsonValue> result;
    for (const JsonValue& line : lines()) {
        if (const JsonValue* inner = line.find("inner")) result.append(*inner);
    }
    return result;
}

}  // namespace tessiv::testing
