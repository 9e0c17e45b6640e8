/*
 * Runs the built command-line tool as a child process and judges it by its exit code, its two
 * output streams and the files it leaves in a temporary working directory. An HTTPS server inside
 * the test process plays the configuration sources, so the event loop has to keep turning while
 * the child runs. What the tool writes is read back through the service classes, which ties its
 * file formats to what those classes accept.
 */
#include "KeyFixtures.h"
#include "LoopbackHttpsServer.h"

#include "service/RemoteConfigurationClient.h"
#include "service/ServiceConfigurationKeys.h"
#include "support/TestEnvironment.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <qcoro/qcoroprocess.h>

#include <gtest/gtest.h>

#include <vector>

namespace tessiv {
namespace {

using testing::run;
using Route = testing::LoopbackHttpsServer::Route;

// TESSIV_BUILD_DIR must name the build directory, and the tool must have been built there before
// these tests run.
QString devtool() { return qEnvironmentVariable("TESSIV_BUILD_DIR") + QStringLiteral("/tools/devtool/tessiv-devtool"); }

struct Finished {
    // -1 marks a run that did not exit normally and keeps it apart from the exit codes 0, 1 and 2
    // expected below.
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end while this thread's event loop keeps serving.
Finished runProgram(const QString& program, const QStringList& arguments, const QString& directory,
                    const QProcessEnvironment& environment) {
    QProcess process;
    process.setWorkingDirectory(directory);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    // The blocking waitForFinished of QProcess would stop this thread's loop, so the server could
    // not answer and the child would wait in vain. Awaiting hands control back to the loop, for 60
    // seconds at most. The process is passed as a parameter, not captured, because a coroutine
    // keeps its parameters in its own frame while captures die with the lambda.
    run([](QProcess* child) -> QCoro::Task<bool> { co_return co_await qCoro(child).waitForFinished(std::chrono::seconds(60)); }(
        &process));
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

TEST(DevtoolTest, FetchesPrintsAndWritesTheSnapshot) {
    const auto& certificates = testing::TestCertificates::shared();
    ASSERT_TRUE(certificates.isValid());
    testing::LoopbackHttpsServer server(certificates);
    // The envelope is sealed with these 32 bytes, and the tool gets the same key as text through
    // its environment.
    const QByteArray key(32, 'k');
    const QByteArray document =
        R"({"config_version":1,"panel_type":"v2board","domains":["https://Panel.Example:443/","https://backup.example:8443"],)"
        R"("contact":{"website":"https://www.example"},)"
        R"("update":{"latest":{"macos":{"version":"1.2.3","url":"https://www.example/Tessiv-1.2.3.tar","force":false}}}})";
    const QByteArray envelope = RemoteConfigurationClient::sealEnvelope(key, document);
    // Only /config gets a route. The source listed first, /missing, therefore fails, and the tool
    // has to move on to the second.
    server.route(QStringLiteral("/config"), Route{200, envelope});

    QTemporaryDir work;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TEV_CONFIG_MASTER_KEY"), QString::fromLatin1(testing::masterKeyText(32, 'k')));
    const Finished fetched = runProgram(
        devtool(),
        {QStringLiteral("remote-config"), QStringLiteral("--ca"), certificates.caPath(), QStringLiteral("--source"),
         server.url(QStringLiteral("/missing")), QStringLiteral("--source"), server.url(QStringLiteral("/config"))},
        work.path(), environment);
    // Stops here on failure, because the checks below need the output and the snapshot of a
    // successful run.
    ASSERT_EQ(fetched.status, 0) << fetched.err.toStdString();
    const QJsonObject printed = QJsonDocument::fromJson(fetched.out).object();
    EXPECT_EQ(printed.value(QStringLiteral("domains")).toArray(),
              (QJsonArray{QStringLiteral("https://panel.example"), QStringLiteral("https://backup.example:8443")}));
    EXPECT_EQ(printed.value(QStringLiteral("website")).toString(), QStringLiteral("https://www.example"));
    EXPECT_EQ(printed.value(QStringLiteral("release")).toObject().value(QStringLiteral("version")).toString(),
              QStringLiteral("1.2.3"));
    // Shows that the sources were asked in the order given, once each.
    EXPECT_EQ(server.requests(), (QList<QString>{QStringLiteral("/missing"), QStringLiteral("/config")}));

    // The tool writes the snapshot into its working directory. It holds the envelope byte for byte
    // as served, still sealed, and not the decrypted document.
    QFile snapshotFile(work.filePath(QStringLiteral("snapshot.plist")));
    ASSERT_TRUE(snapshotFile.open(QIODevice::ReadOnly));
    const auto snapshot = RemoteConfigurationClient::Snapshot::decoded(snapshotFile.readAll());
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->envelope, envelope);

    // The stock property-list tool reads it as a data and a date of today.
    const Finished shown = runProgram(QStringLiteral("plistutil"), {QStringLiteral("-i"), snapshotFile.fileName()},
                                      work.path(), QProcessEnvironment::systemEnvironment());
    // plistutil must be on the PATH. The checks below also depend on its layout, with each value
    // on a new line after one tab.
    ASSERT_EQ(shown.status, 0);
    EXPECT_TRUE(shown.out.contains("<key>envelope</key>\n\t<data>")) << shown.out.toStdString();
    EXPECT_TRUE(shown.out.contains("<key>fetchedAt</key>\n\t<date>" +
                                   QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate).toLatin1()))
        << shown.out.toStdString();
}

TEST(DevtoolTest, WithoutKeyNothingIsFetched) {
    const auto& certificates = testing::TestCertificates::shared();
    testing::LoopbackHttpsServer server(certificates);
    QTemporaryDir work;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The inherited environment may hold a key on a developer's machine, so both variables are
    // removed. XDG_DATA_HOME points to the empty directory to keep the user's own data out of the
    // run.
    environment.remove(QStringLiteral("TEV_CONFIG_MASTER_KEY"));
    environment.remove(QStringLiteral("TEV_CONFIG_MASTER_KEY_FILE"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), work.path());
    const Finished fetched = runProgram(
        devtool(), {QStringLiteral("remote-config"), QStringLiteral("--source"), server.url(QStringLiteral("/config"))},
        work.path(), environment);
    // 1 is a run that failed; wrong usage gives 2, as the last test shows.
    EXPECT_EQ(fetched.status, 1);
    // The error's own text, named once.
    EXPECT_EQ(fetched.err.trimmed().toStdString(), "remote configuration: missing key");
    // The key is looked for before any source is contacted, so the server sees no request and no
    // snapshot is written.
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_FALSE(QFile::exists(work.filePath(QStringLiteral("snapshot.plist"))));
}

TEST(DevtoolTest, SealsServiceKeysThatOpenForTheirBundle) {
    QTemporaryDir work;
    ASSERT_TRUE(testing::writeFile(work.filePath(QStringLiteral("m.key")), testing::masterKeyText(32, 'b') + "\n"));
    // The blanks and the newline are deliberate: the outer ones must be trimmed and the inner one
    // kept, which leaves "site key" when the file is opened again.
    ASSERT_TRUE(testing::writeFile(work.filePath(QStringLiteral("s.key")), " site key \n"));
    // The file names are relative and resolve against the child's working directory, which is why
    // the test reads the result from there.
    const Finished sealed = runProgram(
        devtool(),
        {QStringLiteral("service-keys"), QStringLiteral("seal"), QStringLiteral("--master"), QStringLiteral("m.key"),
         QStringLiteral("--site"), QStringLiteral("s.key"), QStringLiteral("--out"), QStringLiteral("service-keys.sealed")},
        work.path(), QProcessEnvironment::systemEnvironment());
    ASSERT_EQ(sealed.status, 0) << sealed.err.toStdString();
    // The seal command names no bundle, yet its output has to open for this identifier.
    const auto opened = ServiceConfigurationKeys::openSealed(work.filePath(QStringLiteral("service-keys.sealed")),
                                                             QStringLiteral("local.tessiv.macos"));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->masterKey, QByteArray(32, 'b'));
    EXPECT_EQ(opened->gatewayCrypto, TessivCrypto(QStringLiteral("site key")));
}

// Usage lines hold "…"; they reach the terminal as UTF-8 whatever the locale.
TEST(DevtoolTest, WritesUsageAsUtf8InTheCLocale) {
    QTemporaryDir work;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // LC_ALL overrides LANG and the other locale variables, so setting it is enough to force the C
    // locale.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    environment.remove(QStringLiteral("LANG"));
    struct Row {
        const char* name;
        QStringList arguments;
    };
    const std::vector<Row> rows = {
        {"every area", {}},
        {"remote-config without a source", {QStringLiteral("remote-config")}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Finished finished = runProgram(devtool(), row.arguments, work.path(), environment);
        // No arguments at all and an area without its required option both count as wrong usage.
        EXPECT_EQ(finished.status, 2);
        // E2 80 A6 is the UTF-8 form of U+2026.
        EXPECT_TRUE(finished.err.contains("[--source URL \xE2\x80\xA6]")) << finished.err.toStdString();
        // If those bytes were read as Latin-1 and encoded again, E2 would turn into C3 A2.
        EXPECT_FALSE(finished.err.contains("\xC3\xA2")) << "U+2026 decoded as Latin-1";
    }
}

}  // namespace
}  // namespace tessiv
