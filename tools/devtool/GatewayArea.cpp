// tessiv-devtool gateway call|profile: one panel call or one profile fetch
// through the encrypted gateway, against a loopback test server or any origin.
#include "DevtoolArea.h"

#include "service/EncryptedGateway.h"
#include "service/EncryptedGatewayError.h"
#include "service/GatewayCryptoError.h"
#include "service/PanelError.h"
#include "service/PanelProxyProfileError.h"
#include "service/RemoteConfiguration.h"
#include "ui/Cancellation.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSslCertificate>
#include <QSslSocket>

#include <cstdio>

namespace {

using namespace tessiv;

// Resident memory from /proc/self/status ("VmRSS" now, "VmHWM" the peak), in bytes.
qint64 memoryFigure(const QByteArray& name) {
    QFile status(QStringLiteral("/proc/self/status"));
    // Zero stands for an unreadable file, as it does for a missing entry further down.
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The colon in the prefix prevents a match on a longer name. For "VmRSS:   5120 kB" the
        // first six characters are cut, the rest is trimmed to "5120 kB", and 5120 times 1024
        // gives 5242880 bytes.
        if (line.startsWith(name + ':')) return line.mid(name.size() + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

// What one request leaves for gatewayMain to print: output when status is 0, error otherwise.
struct Result {
    int status = 0;
    QByteArray output;
    QString error;
};

// Texts follow the interface language, as in the application.
QCoro::Task<Result> run(const EncryptedGateway& gateway, const QCommandLineParser& options, bool profile) {
    // Gateway and options are held by reference across suspensions; this works because gatewayMain
    // keeps both alive while it waits for the result.
    Result result;
    try {
        if (profile) {
            // The profile bytes are passed on exactly as received, without the newline that a
            // call's JSON gets.
            result.output = co_await gateway.fetchProfile(options.value("token"));
        } else {
            nlohmann::json parameters = nlohmann::json::object();
            // Malformed JSON throws here and ends in the std::exception handler, so it gives
            // status 1 rather than a usage error.
            if (options.isSet("params")) parameters = nlohmann::json::parse(options.value("params").toStdString());
            // Keeps a token that was not given apart from one given as an empty string.
            std::optional<QString> token;
            if (options.isSet("token")) token = options.value("token");
            const JsonValue data = co_await gateway.requestData(
                options.value("path"), options.value("method"), parameters, token,
                options.value("limit").toLongLong());
            result.output = QByteArray::fromStdString(data.serialized()) + '\n';
        }
    } catch (const EncryptedGatewayError& error) {
        result = {1, {}, error.text()};
    } catch (const PanelError& error) {
        result = {1, {}, error.text()};
    } catch (const PanelProxyProfileError& error) {
        result = {1, {}, error.text()};
    } catch (const std::exception& error) {
        // The general handler comes last, so the three typed errors report their own text()
        // instead of what(). Each handler replaces the whole result, which drops any output.
        result = {1, {}, QString::fromUtf8(error.what())};
    }
    co_return result;
}

int gatewayMain(const QStringList& arguments) {
    int argc = 1;
    char name[] = "tessiv-devtool";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    QCommandLineParser options;
    options.addPositionalArgument("verb", "call or profile");
    options.addOptions({{"origin", "Gateway origin (repeat for fail-over).", "url"},
                        {"site-key-file", "File holding the gateway site key.", "file"},
                        {"ca", "Extra CA certificate (PEM) to trust.", "file"},
                        {"path", "Logical panel path.", "path"},
                        {"method", "Logical method.", "method", "GET"},
                        {"params", "Parameters as a JSON object.", "json"},
                        {"token", "Session token.", "token"},
                        {"limit", "Largest reply body.", "bytes", QString::number(EncryptedGateway::kMaxResponseLimit)},
                        {"memory-report", "Print the peak memory growth on stderr."}});
    // process() prints its own message and exits on an unknown option, so the code below sees only
    // options that parsed. The joined first entry stands in for the program name.
    options.process(QStringList{"tessiv-devtool gateway"} + arguments);
    const QString verb = options.positionalArguments().value(0);
    if (verb != "call" && verb != "profile") {
        std::fputs("usage: tessiv-devtool gateway call|profile --origin URL --site-key-file F [options]\n", stderr);
        return 2;
    }

    QFile keyFile(options.value("site-key-file"));
    // Reads at most 4096 bytes. A file that cannot be opened and a key that fails validation both
    // give an empty optional and share one message.
    const auto siteKey = keyFile.open(QIODevice::ReadOnly)
                             ? RemoteConfiguration::validatedGatewaySiteKey(QString::fromUtf8(keyFile.read(4096)))
                             : std::nullopt;
    if (!siteKey) {
        std::fputs("tessiv-devtool gateway: no valid --site-key-file\n", stderr);
        return 2;
    }
    GatewaySession::Options sessionOptions;
    if (options.isSet("ca")) {
        QFile ca(options.value("ca"));
        if (!ca.open(QIODevice::ReadOnly)) return 2;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Adds to the default certificates instead of replacing them, so public origins keep
        // working alongside a test server.
        tls.addCaCertificates(QSslCertificate::fromData(ca.readAll(), QSsl::Pem));
        sessionOptions.sslConfiguration = tls;
    }
    // Declared before the gateway, which uses its transport, and therefore destroyed after it.
    GatewaySession session(sessionOptions);
    EncryptedGateway::Environment environment;
    environment.transport = session.transport();
    QList<QUrl> origins;
    // values() returns each repeated --origin in the order given.
    for (const QString& origin : options.values("origin")) origins << QUrl(origin);
    const auto gateway = EncryptedGateway::make(origins, TessivCrypto(*siteKey), environment);
    if (!gateway) {
        std::fputs("tessiv-devtool gateway: no valid --origin\n", stderr);
        return 2;
    }

    // The growth is counted from here, once the TLS stack is loaded.
    QSslSocket::supportsSsl();
    const qint64 residentBefore = memoryFigure("VmRSS");
    const Result result = QCoro::waitFor(run(*gateway, options, verb == "profile"));
    if (options.isSet("memory-report")) {
        // Subtracts the resident size before the request from the process's peak. With 40 MiB
        // before and a peak of 52 MiB it prints 12582912. VmHWM covers the whole run, so a higher
        // peak during start-up would count as well.
        std::fprintf(stderr, "peak-memory-growth %lld\n", static_cast<long long>(memoryFigure("VmHWM") - residentBefore));
    }
    if (result.status != 0) {
        // Errors go to stderr, leaving stdout to the reply alone.
        std::fprintf(stderr, "%s\n", result.error.toUtf8().constData());
        return result.status;
    }
    // The explicit length keeps zero bytes in the reply, which a string function would stop at.
    std::fwrite(result.output.constData(), 1, static_cast<size_t>(result.output.size()), stdout);
    return 0;
}

const tessiv::devtool::AreaRegistration registration{
    "gateway",
    "call|profile --origin URL --site-key-file F [--ca PEM] [--path P] [--method M] [--params JSON] [--token T] "
    "[--limit N] [--memory-report]",
    gatewayMain};

}  // namespace
