// tessiv-devtool service-keys …  and  tessiv-devtool remote-config …:
// prepare sealed service keys and envelopes for tests and development, and
// fetch a remote configuration end to end as the application does.

#include "DevtoolArea.h"

#include "service/RemoteConfigurationClient.h"
#include "service/RemoteConfigurationError.h"
#include "service/RemoteConfigurationSession.h"
#include "service/ServiceConfigurationKeys.h"
#include "service/ServiceKeyText.h"

#include "TessivDeployment.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QTextStream>

#include <memory>

namespace {

using tessiv::RemoteConfigurationClient;
using tessiv::RemoteConfigurationError;
using tessiv::ServiceConfigurationKeys;

// Registers two console areas: one seals a master key and a site key into a file, the other seals
// an envelope or fetches a configuration and prints it as JSON. Each command builds its own
// application object first, parses its options, and answers 2 for wrong usage, 1 for a failed run
// and 0 for success. Argument lists reach the parser with the verb in front, because
// QCommandLineParser skips the first entry as the program name. The argument count and array built
// here are static because QCoreApplication keeps referring to them for as long as it lives.
std::unique_ptr<QCoreApplication> consoleApplication() {
    static int argc = 1;
    static char name[] = "tessiv-devtool";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QCoreApplication>(argc, argv);
}

// Parses "<verb> options…"; false (after the usage line) when required
// options are missing.
bool parse(QCommandLineParser& parser, const QStringList& arguments, const QStringList& required, const char* usage) {
    // parse() skips the first entry of the list as a program name, so callers must pass something
    // there, here the verb. It answers false for an unknown option or a missing value, where
    // process() would end the program itself. isSet() looks at presence alone, so an option given
    // an empty value still counts as set.
    if (parser.parse(arguments) && std::all_of(required.begin(), required.end(),
                                               [&](const QString& name) { return parser.isSet(name); })) {
        return true;
    }
    QTextStream(stderr) << "usage: tessiv-devtool " << usage << '\n';
    return false;
}

// Truncate empties an existing file as soon as it is opened, so the old content is gone even when
// the write then fails. A short count, or the -1 of an error, differs from the size and answers
// false.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile out(path);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(bytes) == bytes.size();
}

// Resolves the path, reads at most `limit` bytes' worth of key file and decodes it as UTF-8. Text
// that can't be decoded becomes an exception, so callers need a try block around this and get no
// empty string to check for.
QString keyFileText(const QString& path, qsizetype limit) {
    const auto text = ServiceConfigurationKeys::utf8Text(
        ServiceConfigurationKeys::readBoundedFile(ServiceConfigurationKeys::resolvedPath(path), limit, false));
    if (!text) throw RemoteConfigurationError(RemoteConfigurationError::Kind::invalidKey);
    return *text;
}

constexpr char kSealUsage[] = "service-keys seal --master m.key --site s.key [--bundle id] --out file";

int sealServiceKeys(const QStringList& arguments) {
    const auto application = consoleApplication();
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("master"), QStringLiteral("Master-key file."), QStringLiteral("file")});
    parser.addOption({QStringLiteral("site"), QStringLiteral("Gateway site-key file."), QStringLiteral("file")});
    // The fourth argument is the default, so without --bundle the keys are sealed for the
    // deployment's own identifier, and the option is left out of the required list below.
    parser.addOption({QStringLiteral("bundle"), QStringLiteral("Bundle identifier."), QStringLiteral("id"),
                      QString::fromLatin1(tessiv::deployment::kBundleIdentifier)});
    parser.addOption({QStringLiteral("out"), QStringLiteral("Output file."), QStringLiteral("file")});
    if (!parse(parser, arguments, {QStringLiteral("master"), QStringLiteral("site"), QStringLiteral("out")}, kSealUsage)) {
        return 2;
    }
    // Reading, validating and sealing share one handler: a std::exception from any of these steps
    // gives the same message and exit code 1. Nothing is written before sealing has succeeded, so
    // an unusable key leaves an existing output file as it was.
    try {
        ServiceConfigurationKeys keys{
            tessiv::ServiceKeyText::validatedMasterKey(
                keyFileText(parser.value(QStringLiteral("master")), ServiceConfigurationKeys::kMasterKeyFileLimit)),
            tessiv::ServiceKeyText::validatedGatewaySiteKey(
                keyFileText(parser.value(QStringLiteral("site")), ServiceConfigurationKeys::kSiteKeyFileLimit))};
        // The site key is optional in the key pair, and sealing is tried only when it is there. A
        // missing site key and a failed seal both end up as an empty result, which the next line
        // turns into the invalid-key exception.
        const auto sealed = keys.gatewaySiteKey ? ServiceConfigurationKeys::seal(keys, parser.value(QStringLiteral("bundle")))
                                                : std::nullopt;
        if (!sealed) throw RemoteConfigurationError(RemoteConfigurationError::Kind::invalidKey);
        if (!writeFile(parser.value(QStringLiteral("out")), *sealed)) {
            QTextStream(stderr) << "could not write " << parser.value(QStringLiteral("out")) << '\n';
            return 1;
        }
    } catch (const std::exception&) {
        QTextStream(stderr) << "the key files are not usable service keys\n";
        return 1;
    }
    return 0;
}

// mid(13) cuts "service-keys " (12 letters and a space) off the usage text, since the area's name
// is given separately. Changing the name in kSealUsage means changing this number too.
const tessiv::devtool::AreaRegistration serviceKeys{
    QStringLiteral("service-keys"), QString::fromUtf8(kSealUsage).mid(13),
    [](const QStringList& arguments) {
        // value(0) answers an empty string for an empty list, so running the area without a verb
        // prints the usage instead of reading out of range.
        if (arguments.value(0) != QLatin1String("seal")) {
            QTextStream(stderr) << "usage: tessiv-devtool " << kSealUsage << '\n';
            return 2;
        }
        return sealServiceKeys(arguments);
    }};

// The master key as the application finds it, except the keyring: the
// environment, the local key file, --key-file, the built-in pair.
RemoteConfigurationClient clientFor(const QCommandLineParser& parser) {
    return RemoteConfigurationClient(QProcessEnvironment::systemEnvironment(), parser.value(QStringLiteral("key-file")),
                                     std::nullopt);
}

// Builds the printed JSON. "release" starts as null and is replaced when there is an update, so
// the key is present either way, whereas "minimumVersion" and "releaseNotes" appear only when they
// have a value.
QJsonObject describe(const tessiv::RemoteConfiguration& configuration) {
    QJsonArray domains;
    for (const QUrl& domain : configuration.domains) domains.append(domain.toString(QUrl::FullyEncoded));
    QJsonObject description{
        {QStringLiteral("domains"), domains},
        {QStringLiteral("website"), configuration.websiteURL.toString(QUrl::FullyEncoded)},
        {QStringLiteral("release"), QJsonValue::Null},
    };
    if (const auto& release = configuration.macOSUpdate) {
        QJsonObject releaseObject{{QStringLiteral("version"), release->version},
                                  {QStringLiteral("url"), release->downloadURL.toString(QUrl::FullyEncoded)},
                                  {QStringLiteral("required"), release->isRequired}};
        if (release->minimumVersion) releaseObject.insert(QStringLiteral("minimumVersion"), *release->minimumVersion);
        if (release->releaseNotes) releaseObject.insert(QStringLiteral("releaseNotes"), *release->releaseNotes);
        description.insert(QStringLiteral("release"), releaseObject);
    }
    return description;
}

// A coroutine: `client` and `session` are borrowed and must live until it finishes, while the
// sources and the path are taken by value and kept in its frame.
QCoro::Task<int> fetchAndPrint(const RemoteConfigurationClient& client, QList<QUrl> sources,
                               tessiv::RemoteConfigurationSession* session, QString snapshotPath) {
    try {
        // A default-constructed stop token has no stop source behind it, so this fetch can't be
        // cancelled from here.
        const std::stop_token never;
        const auto fetched = co_await client.fetch(sources, session, never);
        const auto snapshot = fetched.snapshot.encoded();
        // The snapshot is written before anything is printed, so a failed write leaves standard
        // output empty and a caller never reads a configuration whose snapshot is missing.
        if (!snapshot || !writeFile(snapshotPath, *snapshot)) {
            QTextStream(stderr) << "could not write " << snapshotPath << '\n';
            co_return 1;
        }
        QTextStream(stdout) << QJsonDocument(describe(fetched.configuration)).toJson(QJsonDocument::Indented);
        co_return 0;
    } catch (const RemoteConfigurationError& error) {
        // Its text names the remote configuration already.
        QTextStream(stderr) << error.what() << '\n';
    } catch (const std::exception& error) {
        QTextStream(stderr) << "remote configuration: " << error.what() << '\n';
    }
    // Both handlers fall through to this exit code after printing their message.
    co_return 1;
}

constexpr char kFetchUsage[] =
    "remote-config [fetch] [--ca ca.pem] --source URL [--source URL …] [--key-file path] [--snapshot snapshot.plist]";
constexpr char kSealEnvelopeUsage[] = "remote-config seal --document doc.json [--key-file path] --out envelope.json";

int fetchRemoteConfiguration(const QStringList& arguments) {
    const auto application = consoleApplication();
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("ca"), QStringLiteral("Extra CA certificate (PEM)."), QStringLiteral("file")});
    parser.addOption({QStringLiteral("source"), QStringLiteral("Source address, in order."), QStringLiteral("url")});
    parser.addOption({QStringLiteral("key-file"), QStringLiteral("Master-key file, as the settings give it."),
                      QStringLiteral("path")});
    parser.addOption({QStringLiteral("snapshot"), QStringLiteral("Where the snapshot goes."), QStringLiteral("file"),
                      QStringLiteral("snapshot.plist")});
    // The caller has removed the verb, or there was none, so "fetch" is put in front for the
    // parser to skip. Without it the first real option, such as --ca, would be swallowed as the
    // program name.
    if (!parse(parser, QStringList{QStringLiteral("fetch")} + arguments, {QStringLiteral("source")}, kFetchUsage)) return 2;

    tessiv::RemoteConfigurationSession session;
    if (parser.isSet(QStringLiteral("ca"))) {
        // Starts from the default configuration and adds to it, so the usual authorities stay
        // accepted beside the extra ones. --ca may be repeated, and one PEM file may hold several
        // certificates.
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        for (const QString& path : parser.values(QStringLiteral("ca"))) ssl.addCaCertificates(QSslCertificate::fromPath(path));
        session.setSslConfiguration(ssl);
    }
    QList<QUrl> sources;
    // StrictMode makes QUrl refuse a malformed address instead of quietly correcting it. The order
    // on the command line is kept.
    for (const QString& source : parser.values(QStringLiteral("source"))) sources.append(QUrl(source, QUrl::StrictMode));
    const RemoteConfigurationClient client = clientFor(parser);
    // Runs an event loop until the coroutine is done, which needs the application object above and
    // keeps `client` and `session` alive throughout.
    return QCoro::waitFor(fetchAndPrint(client, sources, &session, parser.value(QStringLiteral("snapshot"))));
}

int sealEnvelope(const QStringList& arguments) {
    const auto application = consoleApplication();
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("document"), QStringLiteral("Document (JSON)."), QStringLiteral("file")});
    parser.addOption({QStringLiteral("key-file"), QStringLiteral("Master-key file."), QStringLiteral("path")});
    parser.addOption({QStringLiteral("out"), QStringLiteral("Output file."), QStringLiteral("file")});
    if (!parse(parser, arguments, {QStringLiteral("document"), QStringLiteral("out")}, kSealEnvelopeUsage)) return 2;
    const RemoteConfigurationClient client = clientFor(parser);
    QFile document(parser.value(QStringLiteral("document")));
    // get_if answers null when the client holds something other than key bytes. The pointer leads
    // into the client, so `client` must outlive its use.
    const auto* key = std::get_if<QByteArray>(&client.key());
    if (!key || !document.open(QIODevice::ReadOnly)) {
        QTextStream(stderr) << "need a master key and a readable document\n";
        return 1;
    }
    const QByteArray envelope = RemoteConfigurationClient::sealEnvelope(*key, document.readAll());
    return writeFile(parser.value(QStringLiteral("out")), envelope) ? 0 : 1;
}

// mid(14) cuts "remote-config " (13 letters and a space) off both usage texts before they are
// joined.
const tessiv::devtool::AreaRegistration remoteConfig{
    QStringLiteral("remote-config"), QString::fromUtf8(kFetchUsage).mid(14) + QStringLiteral(" | ") +
                                         QString::fromUtf8(kSealEnvelopeUsage).mid(14),
    [](const QStringList& arguments) {
        // "seal" stays in the list as the entry the parser skips. "fetch" is removed because
        // fetchRemoteConfiguration adds it again, and a list with neither verb is taken as fetch
        // options.
        if (arguments.value(0) == QLatin1String("seal")) return sealEnvelope(arguments);
        if (arguments.value(0) == QLatin1String("fetch")) return fetchRemoteConfiguration(arguments.mid(1));
        return fetchRemoteConfiguration(arguments);
    }};

}  // namespace
