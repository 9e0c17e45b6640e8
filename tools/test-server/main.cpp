// tessiv-test-server: the loopback HTTPS server of end-to-end runs and tests.
//
//   tessiv-test-server --cert cert.pem --key key.pem --site-key-file site.key
//     [--port N] [--base /path] [--script script.json] [--log file.jsonl]
//     [--master-key-file m.key --document config.json --source /path ...]
//     [--release <version>=<file> [--release-hold NAME]] [--hold-dir DIR]
//   tessiv-test-server --daemon [--print-env] [same options]
//
// POST requests are gateway calls answered from the script; GET requests for
// a --source path answer the remote configuration document sealed with the
// master key ("{{PORT}}" in the document and the script becomes the port);
// GET /pay/<trade_no> is the stand-in payment page (?confirm=1 pays the
// order); GET /shape/<status>/<name> answers with a named misbehaviour
// (endless, endless-chunked, trickle, large, gzip-bomb, half-stall,
// header-flood, interim-flood, head-cut; a script rule's "shape" names the
// same); other GETs answer 404. It prints {"event":"listening","port":N} once ready, then one JSON line
// per connection and per request (gateway requests with their decrypted
// payload); --log appends the same lines to a file.
//
// --daemon runs the server in the background and returns once it listens.
// Whatever is not given is made up in a fresh folder: a test CA and server
// certificate (openssl req), the site key, the master key, a document with
// the server as the panel, a default script, and the sources
// /oss/missing.json (404) and /oss/config.json. --print-env then prints shell
// lines for eval: TESSIV_FAKE_PORT, TESSIV_FAKE_PID, TESSIV_FAKE_CA,
// TESSIV_FAKE_SOURCES, TESSIV_FAKE_LOG, TESSIV_FAKE_DIR, TEV_CONFIG_MASTER_KEY
// and XDG_CONFIG_HOME / XDG_DATA_HOME inside that folder.
//
// A script rule with "hold": "name" answers only once DIR/name exists
// (--hold-dir, by default the current folder; TESSIV_FAKE_HOLD in daemon
// mode), so a test decides when a reply arrives.
//
// --release serves the file at /download/<its name> and, in the made-up
// document and script, announces it as the newest release; with
// --release-hold NAME each download waits, as a held reply does, for NAME.
#include "ConfigurationRoutes.h"
#include "GatewayRoutes.h"
#include "HttpsServer.h"
#include "ChatPages.h"
#include "PaymentPages.h"
#include "WebsiteRoutes.h"

#include "service/Base64URL.h"
#include "service/RemoteConfiguration.h"
#include "service/RemoteConfigurationClient.h"
#include "service/ServiceKeyText.h"
#include "service/TessivCrypto.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include <openssl/crypto.h>

using namespace tessiv;

namespace {

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

int fail(const char* message) {
    std::fprintf(stderr, "tessiv-test-server: %s\n", message);
    return 2;
}

bool openssl(const QStringList& arguments, const QString& folder) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("openssl"), arguments);
    return process.waitForFinished(30'000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A CA and a certificate for 127.0.0.1 signed by it.
bool makeCertificates(const QString& folder) {
    return writeFile(folder + "/server.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n") &&
           openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                    "ca.key", "-out", "ca.pem", "-days", "7", "-subj", "/CN=Tessiv Test CA"},
                   folder) &&
           openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                    "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"},
                   folder) &&
           openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
                    "server.pem", "-days", "7", "-extfile", "server.ext"},
                   folder);
}

// A published release: "--release <version>=<file>" serves the file under
// /download/ and announces it in place of the fixture's own entries.
struct Release {
    QByteArray version;
    QString file;

    QByteArray path() const { return "/download/" + QFileInfo(file).fileName().toUtf8(); }
    QByteArray url() const { return "https://127.0.0.1:{{PORT}}" + path(); }

    static std::optional<Release> parse(const QString& text) {
        const auto split = text.indexOf(u'=');
        if (split <= 0 || split == text.size() - 1) return std::nullopt;
        return Release{text.left(split).toUtf8(), QFileInfo(text.mid(split + 1)).absoluteFilePath()};
    }
};

QByteArray defaultDocument(const QByteArray& siteKey, const std::optional<Release>& release) {
    const QByteArray version = release ? release->version : QByteArray("2.0.0");
    const QByteArray url = release ? release->url() : QByteArray("https://127.0.0.1:{{PORT}}/download/Tessiv-2.0.0.zip");
    return R"({"config_version":1,"panel_type":"v2board","domains":["https://127.0.0.1:{{PORT}}"],)"
           R"("contact":{"website":"https://127.0.0.1:{{PORT}}/","crisp_website_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff"},)"
           R"("gateway":{"site_key":")" +
           siteKey +
           R"("},"update":{"min_version":"1.0.0","changelog":"Fixture release",)"
           R"("latest":{"macos":{"version":")" + version + R"(","url":")" + url + R"(","force":false}}}})";
}

QByteArray defaultScript(const std::optional<Release>& release) {
    const QByteArray version = release ? release->version : QByteArray("3.0.0");
    const QByteArray url = release ? release->url() : QByteArray("https://127.0.0.1:{{PORT}}/download/Tessiv-3.0.0.zip");
    return R"({"rules":[)"
           R"({"path":"passport/auth/login","method":"POST","data":{"auth_data":"fixture-token-1"}},)"
           R"({"path":"user/info","method":"GET","data":{"email":"a@example.test"}},)"
           R"({"path":"passport/auth/getQuickLoginUrl","method":"POST",)"
           R"("data":"https://127.0.0.1:{{PORT}}/#/login?verify=fixtureProof_0123456789&redirect=dashboard"},)"
           R"({"path":"config","method":"GET","data":{"versions":{"macos":{"version":")" + version + R"(",)"
           R"("url":")" + url + R"("}}}},)"
           R"({"path":"user/server/fetch","method":"GET","data":[{"type":"vmess","id":1,"name":"Tokyo 1",)"
           R"("tags":["fast"],"is_online":1}]},)"
           R"({"path":"user/getSubscribe","method":"GET","data":{"plan_id":1,"plan":{"id":1,"name":"Standard",)"
           R"("renew":1,"show":1},"expired_at":4102444800,"u":0,"d":0,"transfer_enable":10737418240}}]})";
}

QByteArray withPort(QByteArray text, quint16 port) {
    return text.replace("{{PORT}}", QByteArray::number(port));
}

QByteArray shellQuoted(const QString& text) {
    QByteArray bytes = text.toUtf8();
    return "'" + bytes.replace("'", "'\\''") + "'";
}

// Starts the server as a detached child and waits until it listens.
int runDaemon(QCommandLineParser& parser) {
    QString folder = QDir::tempPath() + "/tessiv-test-server.XXXXXX";
    QByteArray templ = QFile::encodeName(folder);
    if (!::mkdtemp(templ.data())) return fail("cannot make a folder");
    folder = QFile::decodeName(templ);
    const auto given = [&](const char* name, const QString& fallback) {
        return parser.isSet(name) ? QFileInfo(parser.value(name)).absoluteFilePath() : fallback;
    };
    QString cert = given("cert", folder + "/server.pem");
    QString key = given("key", folder + "/server.key");
    if (!parser.isSet("cert") && !makeCertificates(folder)) return fail("openssl could not make the certificates");
    std::optional<Release> release;
    if (parser.isSet("release") && !(release = Release::parse(parser.value("release")))) {
        return fail("--release needs <version>=<file>");
    }
    const QByteArray siteKey = Base64URL::encode(TessivCrypto::randomBytes(24));
    const QString siteKeyFile = given("site-key-file", folder + "/site.key");
    const QString masterKeyFile = given("master-key-file", folder + "/master.key");
    const QString document = given("document", folder + "/config.json");
    const QString script = given("script", folder + "/script.json");
    if ((!parser.isSet("site-key-file") && !writeFile(siteKeyFile, siteKey)) ||
        (!parser.isSet("master-key-file") && !writeFile(masterKeyFile, Base64URL::encode(TessivCrypto::randomBytes(32)))) ||
        (!parser.isSet("document") && !writeFile(document, defaultDocument(siteKey, release))) ||
        (!parser.isSet("script") && !writeFile(script, defaultScript(release)))) {
        return fail("cannot write the fixture's files");
    }
    // By default the first listed source is one the server does not serve.
    QStringList served = parser.values("source");
    QStringList sources = served;
    if (served.isEmpty()) {
        served = {"/oss/config.json"};
        sources = {"/oss/missing.json", "/oss/config.json"};
    }
    const QString log = given("log", folder + "/requests.jsonl");
    const QString ready = folder + "/ready";

    QStringList arguments{"--cert",
                          cert,
                          "--key",
                          key,
                          "--site-key-file",
                          siteKeyFile,
                          "--master-key-file",
                          masterKeyFile,
                          "--document",
                          document,
                          "--script",
                          script,
                          "--log",
                          log,
                          "--ready-file",
                          ready,
                          "--hold-dir",
                          given("hold-dir", folder + "/hold"),
                          "--port",
                          parser.value("port"),
                          "--base",
                          parser.value("base")};
    for (const QString& source : served) arguments << "--source" << source;
    if (release) arguments << "--release" << QString::fromUtf8(release->version) + u'=' + release->file;
    if (parser.isSet("release-hold")) arguments << "--release-hold" << parser.value("release-hold");
    // The server must not hold our standard output open: a caller reading it
    // (eval "$(...)") waits for its end.
    QProcess server;
    server.setProgram(QCoreApplication::applicationFilePath());
    server.setArguments(arguments);
    server.setWorkingDirectory(folder);
    server.setStandardInputFile(QProcess::nullDevice());
    server.setStandardOutputFile(QProcess::nullDevice());
    server.setStandardErrorFile(folder + "/server.err");
    qint64 pid = 0;
    if (!server.startDetached(&pid)) return fail("cannot start the server");
    QDeadlineTimer deadline(20'000);
    QByteArray port;
    while ((port = readFile(ready).trimmed()).isEmpty() && !deadline.hasExpired()) QThread::msleep(20);
    if (port.isEmpty()) return fail("the server did not start");
    if (parser.isSet("print-env")) {
        QByteArray sourceList;
        for (const QString& source : sources) {
            if (!sourceList.isEmpty()) sourceList += ' ';
            sourceList += "https://127.0.0.1:" + port + source.toUtf8();
        }
        const QByteArray out =
            "export TESSIV_FAKE_PORT=" + port + "\nexport TESSIV_FAKE_PID=" + QByteArray::number(pid) +
            "\nexport TESSIV_FAKE_DIR=" + shellQuoted(folder) +
            "\nexport TESSIV_FAKE_CA=" + shellQuoted(folder + "/ca.pem") +
            "\nexport TESSIV_FAKE_SOURCES=" + shellQuoted(QString::fromUtf8(sourceList)) +
            "\nexport TESSIV_FAKE_LOG=" + shellQuoted(log) +
            "\nexport TESSIV_FAKE_HOLD=" + shellQuoted(given("hold-dir", folder + "/hold")) +
            "\nexport TEV_CONFIG_MASTER_KEY=" + shellQuoted(QString::fromUtf8(readFile(masterKeyFile).trimmed())) +
            "\nexport XDG_CONFIG_HOME=" + shellQuoted(folder + "/config") +
            "\nexport XDG_DATA_HOME=" + shellQuoted(folder + "/data") + "\n";
        std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Qt's network thread may still hold OpenSSL state when the process
    // exits; OpenSSL's own exit-time clean-up would then free it twice.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);

    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"cert", "Server certificate (PEM).", "file"},
                       {"key", "Server private key (PEM).", "file"},
                       {"site-key-file", "Gateway site key.", "file"},
                       {"port", "Port on 127.0.0.1 (0: any).", "port", "0"},
                       {"base", "Origin path in front of /newapi.", "path", ""},
                       {"script", "Per-request answers (JSON).", "file"},
                       {"log", "Append every log line to this file too.", "file"},
                       {"master-key-file", "Remote-configuration master key (Base64URL).", "file"},
                       {"document", "Remote-configuration document (JSON) to seal.", "file"},
                       {"source", "A path that serves the sealed configuration.", "path"},
                       {"daemon", "Run in the background; return once listening."},
                       {"print-env", "With --daemon: print shell lines describing the server."},
                       {"ready-file", "Write the port to this file once listening.", "file"},
                       {"hold-dir", "Where a held reply's release file appears.", "dir"},
                       {"release", "Serve <file> under /download/ and announce it as <version>.", "version=file"},
                       {"release-hold", "Answer a release download only once <name> is in the hold folder.",
                        "name"}});
    parser.process(app);
    if (parser.isSet("daemon")) return runDaemon(parser);

    const auto certificates = QSslCertificate::fromData(readFile(parser.value("cert")), QSsl::Pem);
    const QSslKey key(readFile(parser.value("key")), QSsl::Ec, QSsl::Pem);
    const QSslKey rsaKey(readFile(parser.value("key")), QSsl::Rsa, QSsl::Pem);
    if (certificates.isEmpty() || (key.isNull() && rsaKey.isNull())) return fail("need --cert and --key");
    const auto siteKey =
        RemoteConfiguration::validatedGatewaySiteKey(QString::fromUtf8(readFile(parser.value("site-key-file"))));
    if (!siteKey) return fail("need a valid --site-key-file");
    QByteArray masterKey;
    if (parser.isSet("master-key-file")) {
        try {
            masterKey =
                ServiceKeyText::validatedMasterKey(QString::fromUtf8(readFile(parser.value("master-key-file"))));
        } catch (const std::exception&) {
            return fail("need a valid --master-key-file");
        }
        if (!parser.isSet("document")) return fail("--master-key-file needs --document");
    }
    const QByteArray scriptText = parser.isSet("script") ? readFile(parser.value("script")) : QByteArray("{}");
    if (parser.isSet("log")) testserver::setLogFile(parser.value("log"));
    if (parser.isSet("hold-dir")) {
        QDir().mkpath(parser.value("hold-dir"));
        testserver::setHoldFolder(QFileInfo(parser.value("hold-dir")).absoluteFilePath());
    }

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(certificates);
    tls.setPrivateKey(key.isNull() ? rsaKey : key);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);  // clients are not asked for certificates

    // Both route sets need the port, known only once the server listens.
    std::optional<testserver::GatewayRoutes> gateway;
    std::optional<testserver::WebsiteRoutes> website;
    std::optional<Release> release;
    if (parser.isSet("release") && !(release = Release::parse(parser.value("release")))) {
        return fail("--release needs <version>=<file>");
    }
    testserver::ConfigurationRoutes configuration(parser.values("source"));
    testserver::PaymentPages payments;
    testserver::HttpsServer server(tls, [&](const testserver::HttpRequest& request) {
        if (release && request.method == "GET" && request.target == release->path()) {
            testserver::HttpResponse download;
            download.headers.append(std::make_pair(QByteArray("Content-Type"), QByteArray("application/octet-stream")));
            download.body = readFile(release->file);
            if (parser.isSet("release-hold"))
                download.heldUntil = testserver::holdFolder() + u'/' + parser.value("release-hold");
            return download;
        }
        if (auto answer = testserver::shapedAnswer(request)) return *answer;
        if (testserver::PaymentPages::serves(request)) return payments.handle(request);
        if (testserver::ChatPages::serves(request)) return testserver::ChatPages::handle(request);
        if (auto answer = configuration.handle(request)) return *answer;
        if (testserver::WebsiteRoutes::serves(request)) return website->handle(request);
        return gateway->handle(request);
    });
    if (!server.listen(static_cast<quint16>(parser.value("port").toUInt()))) return fail("cannot listen");
    JsonValue script = JsonValue::object({});
    try {
        script = JsonValue::parse(withPort(scriptText, server.port()));
    } catch (const std::exception&) {
        return fail("the script is not JSON");
    }
    gateway.emplace(TessivCrypto(*siteKey), parser.value("base"), script, &payments);
    website.emplace(script);
    if (!masterKey.isEmpty()) {
        configuration.setEnvelope(RemoteConfigurationClient::sealEnvelope(
            masterKey, withPort(readFile(parser.value("document")), server.port())));
    }
    testserver::logLine(R"({"event":"listening","port":)" + QByteArray::number(server.port()) + "}");
    if (parser.isSet("ready-file")) writeFile(parser.value("ready-file"), QByteArray::number(server.port()) + "\n");
    return app.exec();
}
