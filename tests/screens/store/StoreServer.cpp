/*
 * Gives the store tests two servers to look into: the in-process fixture, whose recorded payloads
 * are filtered by path, and a separate daemon process with its own log file. DaemonServer does its
 * work in the constructor, in a fixed order: write the script, run the launcher, read the
 * variables it prints, then build the gateway session from the CA they name. The other members
 * only read that state. A test has to look at failure() first, because each early return leaves
 * the session unset and client() dereferences it.
 */
#include "StoreServer.h"

#include "service/PanelOrigin.h"
#include "service/TessivCrypto.h"

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace tessiv::testing {

namespace {

// A file that cannot be opened and an empty file give the same empty array, so callers test only
// for emptiness.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

QList<JsonValue> payloadsOf(PanelFixture& server, const QString& path) {
    // Payloads without a "_path" are passed over, and an unknown path gives an empty list.
    QList<JsonValue> result;
    for (const JsonValue& payload : server.payloads()) {
        if (const JsonValue* called = payload.find("_path"); called && called->toQString() == path) {
            result.append(payload);
        }
    }
    return result;
}

int callsTo(PanelFixture& server, const QString& path) {
    return static_cast<int>(payloadsOf(server, path).size());
}

// The trade number is pasted in unescaped, so it must hold no quotes or backslashes. The numbers
// stay bare: status 0 and amount 1999 give "total_amount":1999 and "status":0.
std::string orderJson(const std::string& tradeNumber, int status, qint64 amount) {
    return R"({"trade_no":")" + tradeNumber + R"(","plan":{"name":"Standard"},"period":"month_price","total_amount":)" +
           std::to_string(amount) + R"(,"balance_amount":0,"status":)" + std::to_string(status) +
           R"(,"created_at":1700000000})";
}

DaemonServer::DaemonServer(const QByteArray& script) {
    if (!m_dir.isValid()) {
        m_failure = QStringLiteral("no temporary folder");
        return;
    }
    const QString scriptFile = m_dir.filePath(QStringLiteral("script.json"));
    QFile file(scriptFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(script) != script.size()) {
        m_failure = QStringLiteral("cannot write the script");
        return;
    }
    // Closing flushes the buffered bytes, so the launched process reads the whole script.
    file.close();
    QProcess process;
    process.start(builtTool(QStringLiteral("test-server/tessiv-test-server")),
                  {QStringLiteral("--daemon"), QStringLiteral("--print-env"), QStringLiteral("--script"), scriptFile});
    // The launcher itself has to exit within a minute; the server it leaves behind is known only
    // by the process id in its output.
    if (!process.waitForFinished(60'000) || process.exitCode() != 0) {
        m_failure = QStringLiteral("tessiv-test-server --daemon failed: ") +
                    QString::fromUtf8(process.readAllStandardError());
        return;
    }
    // The lines are "export NAME='value'" (or unquoted digits).
    for (const QString& line : QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)) {
        if (!line.startsWith(QLatin1String("export "))) continue;
        // "export " is 7 characters long, so what remains is NAME=value.
        const QString assignment = line.mid(7);
        const qsizetype equals = assignment.indexOf(u'=');
        QString value = assignment.mid(equals + 1);
        // Takes off the outer quotes, then undoes the shell's way of writing a quote inside them:
        // 'it'\''s' becomes it's.
        if (value.startsWith(u'\'')) value = value.mid(1, value.size() - 2).replace(QStringLiteral("'\\''"), QStringLiteral("'"));
        m_environment.insert(assignment.left(equals), value);
    }
    m_siteKey = readFile(variable(QStringLiteral("TESSIV_FAKE_DIR")) + QStringLiteral("/site.key")).trimmed();
    const auto authorities = QSslCertificate::fromPath(variable(QStringLiteral("TESSIV_FAKE_CA")));
    if (m_siteKey.isEmpty() || authorities.isEmpty()) {
        m_failure = QStringLiteral("the daemon printed no usable folder");
        return;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // This replaces the default authorities, so the session accepts certificates from the daemon's
    // CA alone.
    tls.setCaCertificates(authorities);
    GatewaySession::Options options;
    options.sslConfiguration = tls;
    m_session = std::make_unique<GatewaySession>(options);
}

DaemonServer::~DaemonServer() {
    // The id is empty when the launcher never got as far as printing it. After a later failure it
    // is set, and the daemon is still stopped.
    const QString pid = variable(QStringLiteral("TESSIV_FAKE_PID"));
    if (!pid.isEmpty()) QProcess::execute(QStringLiteral("kill"), {pid});
}

QUrl DaemonServer::origin() const {
    return *validatedPanelURL(QStringLiteral("https://127.0.0.1:") + variable(QStringLiteral("TESSIV_FAKE_PORT")));
}

PanelClient DaemonServer::client() const {
    EncryptedGateway::Environment environment;
    environment.transport = m_session->transport();
    return PanelClient(kTestWebsite, *EncryptedGateway::make({origin()}, TessivCrypto(QString::fromUtf8(m_siteKey)),
                                                             environment));
}

AccountSession DaemonServer::session() const {
    return AccountSession{QStringLiteral("a@example.test"), QStringLiteral("token-1"), origin()};
}

QList<JsonValue> DaemonServer::logLines() const {
    QList<JsonValue> lines;
    for (const QByteArray& line : readFile(variable(QStringLiteral("TESSIV_FAKE_LOG"))).split('\n')) {
        if (line.trimmed().isEmpty()) continue;
        // A line that does not parse, such as one only partly written when the log is read, is
        // left out and the rest are kept.
        try {
            lines.append(JsonValue::parse(line));
        } catch (const std::exception&) {
        }
    }
    return lines;
}

}  // namespace tessiv::testing
