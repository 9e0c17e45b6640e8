// tessiv-test-server --cert cert.pem --key key.pem --site-key-file site.key
//   [--port N] [--base /path] [--script script.json]
// Prints {"event":"listening","port":N} once ready, then one JSON line per
// connection and per request.
#include "GatewayRoutes.h"
#include "HttpsServer.h"

#include "service/RemoteConfiguration.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>

#include <cstdio>

#include <openssl/crypto.h>

using namespace tessiv;

namespace {

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

int fail(const char* message) {
    std::fprintf(stderr, "tessiv-test-server: %s\n", message);
    return 2;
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
                       {"script", "Per-request answers (JSON).", "file"}});
    parser.process(app);

    const auto certificates = QSslCertificate::fromData(readFile(parser.value("cert")), QSsl::Pem);
    const QSslKey key(readFile(parser.value("key")), QSsl::Ec, QSsl::Pem);
    const QSslKey rsaKey(readFile(parser.value("key")), QSsl::Rsa, QSsl::Pem);
    if (certificates.isEmpty() || (key.isNull() && rsaKey.isNull())) return fail("need --cert and --key");
    const auto siteKey = RemoteConfiguration::validatedGatewaySiteKey(QString::fromUtf8(readFile(parser.value("site-key-file"))));
    if (!siteKey) return fail("need a valid --site-key-file");
    JsonValue script = JsonValue::object({});
    if (parser.isSet("script")) {
        try {
            script = JsonValue::parse(readFile(parser.value("script")));
        } catch (const std::exception&) {
            return fail("the script is not JSON");
        }
    }

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(certificates);
    tls.setPrivateKey(key.isNull() ? rsaKey : key);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);  // clients are not asked for certificates

    testserver::GatewayRoutes gateway(TessivCrypto(*siteKey), parser.value("base"), script);
    testserver::HttpsServer server(tls, [&gateway](const testserver::HttpRequest& request) {
        return gateway.handle(request);
    });
    if (!server.listen(static_cast<quint16>(parser.value("port").toUInt()))) return fail("cannot listen");
    testserver::logLine(R"({"event":"listening","port":)" + QByteArray::number(server.port()) + "}");
    return app.exec();
}
