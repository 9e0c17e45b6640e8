/*
 * Runs UpdateTransfer::download against a loopback HTTPS server and checks how the call ended, the
 * bytes left on disk, the progress reports, the log lines and the requests the server received.
 * Most tests set a route, then call fetch or fetchURL, which turn the exceptions of a download
 * into a Result and gather the rest in a Run. Tests that need other limits or an existing target
 * file call the transfer directly. Log capture goes through one global pointer, so two runs must
 * not overlap.
 */
#include "update/MacOSUpdateError.h"
#include "update/UpdateTransfer.h"

#include "servicekeys/LoopbackHttpsServer.h"
#include "support/TestCertificates.h"
#include "ui/Cancellation.h"

#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

using tessiv::MacOSUpdateError;
using tessiv::UpdateTransfer;
using tessiv::testing::LoopbackHttpsServer;
using tessiv::testing::TestCertificates;

namespace {

using namespace std::chrono_literals;
// The size limit fetchURL passes to the transfer. The expected log lines below spell out 4096 and
// 4097, so they have to change together with it.
constexpr qint64 kLimit = 4096;

// What download did: returned, threw MacOSUpdateError, or threw Cancelled. An exception of another
// type is not translated and reaches the test itself.
enum class Result { ok, download, cancelled };

// Room for a loaded machine where a deadline is not what a case is about.
constexpr UpdateTransfer::Timeouts kRoomy{60'000ms, 300'000ms};

// Everything a test looks at after the download, copied out because the temporary directory is
// gone once fetchURL returns.
struct Run {
    Result result;
    QByteArray written;
    // Kept in the order of the calls, so neighbouring reports can be compared.
    std::vector<std::optional<double>> progress;
    QStringList log;  // the transfer's log lines
};

// A Qt message handler is a plain function and can capture nothing, so the list to fill is reached
// through this pointer. It is null except while fetchURL runs a download.
QStringList* capturedLog = nullptr;

// While installed it replaces the previous handler without forwarding to it, so messages of other
// categories are dropped during a run.
void captureLog(QtMsgType, const QMessageLogContext& context, const QString& message) {
    if (capturedLog && QByteArrayView(context.category) == "tessiv.update.transfer") capturedLog->append(message);
}

// Downloads into a fresh directory and reports the outcome as a value. Without a stop source the
// run cannot be cancelled; the TLS configuration defaults to the one made for the test
// certificates.
Run fetchURL(const QUrl& url, std::stop_source* stop = nullptr, UpdateTransfer::Timeouts timeouts = kRoomy,
             std::optional<QSslConfiguration> ssl = TestCertificates::shared().clientConfiguration()) {
    QTemporaryDir dir;
    const QString file = dir.filePath("update.tsvpkg");
    Run run{Result::ok, {}, {}, {}};
    // The progress callback writes into run by reference, so run has to be declared before the
    // transfer and outlive it.
    UpdateTransfer transfer([&](std::optional<double> fraction) { run.progress.push_back(fraction); }, std::move(ssl),
                            timeouts, kLimit);
    std::stop_source own;
    capturedLog = &run.log;
    const auto previous = qInstallMessageHandler(captureLog);
    try {
        transfer.download(url, file, (stop ? *stop : own).get_token());
    } catch (const MacOSUpdateError& error) {
        // Each refusal, whatever its cause, has to carry the same kind; the cases are told apart
        // by their log line.
        EXPECT_EQ(error.kind(), MacOSUpdateError::Kind::download);
        run.result = Result::download;
    } catch (const tessiv::Cancelled&) {
        run.result = Result::cancelled;
    }
    // Restored before run is returned, so no later message can be appended through a pointer to a
    // local list.
    qInstallMessageHandler(previous);
    capturedLog = nullptr;
    QFile written(file);
    // A missing file and an empty one both leave written empty, so a size of 0 does not tell them
    // apart.
    if (written.open(QIODevice::ReadOnly)) run.written = written.readAll();
    struct stat status {};
    // Whatever file is left, even by a failed transfer, must be readable and writable by its owner
    // alone. The mask drops the file type bits; no file at all passes.
    if (::stat(QFile::encodeName(file).constData(), &status) == 0) { EXPECT_EQ(status.st_mode & 0777, 0600u); }
    return run;
}

Run fetch(LoopbackHttpsServer& server, const QString& path, std::stop_source* stop = nullptr,
          UpdateTransfer::Timeouts timeouts = kRoomy) {
    return fetchURL(QUrl(server.url(path)), stop, timeouts);
}

// The one line a failed transfer logs, or nothing after a success.
QString failureLine(const Run& run) {
    // A second line fails the test, yet the first is still returned for the caller's comparison.
    EXPECT_LE(run.log.size(), 1) << run.log.join(QLatin1Char('\n')).toStdString();
    return run.log.isEmpty() ? QString() : run.log.front();
}

}  // namespace

TEST(UpdateTransferTest, TakesOnlyAPlainCompleteAnswerWithinTheLimit) {
    LoopbackHttpsServer server(TestCertificates::shared());
    ASSERT_TRUE(server.isListening());
    const QByteArray exact(kLimit, 'e');
    struct Case {
        const char* name;
        LoopbackHttpsServer::Route route;
        Result result;
        // Expected file size; -1 skips the check where it depends on how much arrived before the
        // transfer gave up.
        qint64 written;
        const char* logged;  // the cause in the client's log
        UpdateTransfer::Timeouts timeouts = kRoomy;
    };
    // Routes are filled by position: status, body, announced length, endless, stall after the
    // head, redirect target, trickle. In the user info case the logged address lacks the "u@" that
    // was sent.
    const std::vector<Case> cases{
        {"exactly the limit", {200, exact}, Result::ok, kLimit, ""},
        {"one byte over, announced", {200, QByteArray(kLimit + 1, 'o')}, Result::download, 0,
         "Update download failed: announced length 4097 bytes is over the size limit of 4096"},
        {"endless without a length", {200, {}, std::nullopt, true}, Result::download, -1,
         "Update download failed: more than the size limit of 4096 bytes arrived"},
        {"partial content", {206, "abc"}, Result::download, 0, "Update download failed: HTTP status 206"},
        {"no content", {204, {}}, Result::download, 0, "Update download failed: HTTP status 204"},
        {"not found", {404, "gone"}, Result::download, 0, "Update download failed: HTTP status 404"},
        {"empty body", {200, {}}, Result::download, 0, "Update download failed: empty body"},
        {"shorter than announced", {200, "abc", 10}, Result::download, -1,
         "Update download failed: body ended after 3 of 10 announced bytes"},
        {"redirect to http", {302, {}, std::nullopt, false, false, "http://127.0.0.1:1/x"}, Result::download, 0,
         "Update download failed: redirect to an address that is not acceptable: http://127.0.0.1:1/x"},
        {"redirect with user info", {302, {}, std::nullopt, false, false, "https://u@127.0.0.1:1/x"}, Result::download,
         0, "Update download failed: redirect to an address that is not acceptable: https://127.0.0.1:1/x"},
        // The deadlines under test are the only ones short here; each case
        // can end only by its own deadline, so a slow machine changes nothing.
        {"stalls after the head", {200, "abc", std::nullopt, false, true}, Result::download, 0,
         "Update download failed: no data for 500 ms (idle deadline)", {500ms, 300'000ms}},
        {"trickles past the overall deadline", {200, "abc", std::nullopt, false, false, {}, true}, Result::download, -1,
         "Update download failed: not complete after 700 ms (overall deadline)", {60'000ms, 700ms}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.route("/file", c.route);
        const auto run = fetch(server, "/file", nullptr, c.timeouts);
        EXPECT_EQ(run.result, c.result);
        if (c.written >= 0) { EXPECT_EQ(run.written.size(), c.written); }
        if (c.result == Result::ok) { EXPECT_EQ(run.written, exact); }
        // Successful cases expect an empty string, so this also proves that a success logs
        // nothing.
        EXPECT_EQ(failureLine(run).toStdString(), c.logged);
    }
}

TEST(UpdateTransferTest, LogsTlsAndConnectionFailuresWithTheirCause) {
    LoopbackHttpsServer server(TestCertificates::shared());
    server.route("/file", {200, "abc"});
    // The system's authorities do not know the loopback certificate.
    const auto untrusted = fetchURL(QUrl(server.url("/file")), nullptr, kRoomy, QSslConfiguration::defaultConfiguration());
    EXPECT_EQ(untrusted.result, Result::download);
    // Only the prefix is compared, leaving the detail after it free to vary.
    EXPECT_TRUE(failureLine(untrusted).startsWith("Update download failed: TLS error: ")) << failureLine(untrusted).toStdString();

    // Listening on port 0 yields a free port; closing it again leaves an address where a
    // connection is refused. The port is read before the close, since a closed server reports 0.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const QUrl nobody(QStringLiteral("https://127.0.0.1:%1/file").arg(closed.serverPort()));
    closed.close();
    const auto refused = fetchURL(nobody);
    EXPECT_EQ(refused.result, Result::download);
    EXPECT_TRUE(failureLine(refused).startsWith("Update download failed: connection error: "))
        << failureLine(refused).toStdString();
}

TEST(UpdateTransferTest, FollowsHttpsRedirectsAndReportsProgressInSteps) {
    LoopbackHttpsServer server(TestCertificates::shared());
    const QByteArray body(kLimit, 'b');
    server.route("/start", {302, {}, std::nullopt, false, false, server.url("/file").toUtf8()});
    server.route("/file", {200, body});
    const auto run = fetch(server, "/start");
    ASSERT_EQ(run.result, Result::ok);
    EXPECT_EQ(run.written, body);
    ASSERT_GE(run.progress.size(), 2u);
    EXPECT_EQ(run.progress.front(), 0.0);
    EXPECT_EQ(run.progress.back(), 1.0);
    // The last report is left out because the final jump to 1.0 may be smaller than a step: with
    // 0.0, 0.5, 1.0 only the 0.5 is checked. The 1e-12 absorbs rounding.
    for (size_t i = 1; i + 1 < run.progress.size(); ++i) EXPECT_GE(*run.progress[i] - *run.progress[i - 1], 0.01 - 1e-12);
}

// A chain of redirects is followed hop by hop, each hop asked once and
// checked as the first; the sixth is refused, as is any hop to plain HTTP.
TEST(UpdateTransferTest, FollowsAChainOfUpToFiveHttpsRedirects) {
    LoopbackHttpsServer server(TestCertificates::shared());
    const QByteArray body(kLimit, 'b');
    server.route("/file", {200, body});
    struct Row {
        const char* name;
        // Number of redirects in the chain, counting the one that leaves it for the address in
        // last.
        int hops;
        const char* last;  // where the last hop goes, relative to the server
        Result result;
        const char* logged;
    };
    const std::vector<Row> rows{
        {"one hop", 1, "/file", Result::ok, ""},
        {"three hops", 3, "/file", Result::ok, ""},
        {"five hops", 5, "/file", Result::ok, ""},
        {"six hops", 6, "/file", Result::download, "Update download failed: more than 5 redirects"},
        {"three hops, the last to http", 3, "http", Result::download,
         "Update download failed: redirect to an address that is not acceptable: http://127.0.0.1:1/file"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Gives each row its own paths, so "three hops, the last to http" starts at
        // /three-hops-the-last-to-http-1 and cannot meet the routes of "three hops".
        const QString prefix = QStringLiteral("/%1-").arg(QString::fromLatin1(row.name).replace(u' ', u'-').remove(u','));
        for (int hop = 1; hop <= row.hops; ++hop) {
            QByteArray location;
            if (hop < row.hops) {
                // Relative and absolute addresses alike.
                location = hop % 2 ? (prefix + QString::number(hop + 1)).toUtf8()
                                   : server.url(prefix + QString::number(hop + 1)).toUtf8();
            } else {
                location = QByteArrayView(row.last) == "http" ? QByteArray("http://127.0.0.1:1/file")
                                                             : server.url(QString::fromLatin1(row.last)).toUtf8();
            }
            server.route(prefix + QString::number(hop), {302, {}, std::nullopt, false, false, location});
        }
        // The server's request list grows across rows; this count marks where the current row
        // begins.
        const qsizetype before = server.requests().size();
        const auto run = fetch(server, prefix + "1");
        EXPECT_EQ(run.result, row.result);
        EXPECT_EQ(failureLine(run).toStdString(), row.logged);
        QStringList expected;
        // With six hops all six redirecting addresses are asked, and the sixth answer is the one
        // refused, so /file is not expected.
        for (int hop = 1; hop <= std::min(row.hops, 6); ++hop) expected << prefix + QString::number(hop);
        if (row.result == Result::ok) {
            expected << QStringLiteral("/file");
            EXPECT_EQ(run.written, body);
        }
        // Each address asked once, and nothing past a refused hop.
        EXPECT_EQ(server.requests().mid(before), expected);
    }
}

TEST(UpdateTransferTest, RefusesBadAddressesAndExistingFilesBeforeAnyRequest) {
    for (const char* address : {"http://127.0.0.1/x", "https://user:pw@127.0.0.1/x", "https://127.0.0.1:0/x",
                                "https://:443/x", "ftp://127.0.0.1/x"}) {
        SCOPED_TRACE(address);
        EXPECT_FALSE(UpdateTransfer::isHTTPS(QUrl(QString::fromLatin1(address))));
    }
    // The scheme is matched whatever its case, and 65535 is the highest valid port.
    EXPECT_TRUE(UpdateTransfer::isHTTPS(QUrl("HTTPS://127.0.0.1:65535/x")));

    LoopbackHttpsServer server(TestCertificates::shared());
    server.route("/file", {200, "abc"});
    QTemporaryDir dir;
    const QString file = dir.filePath("update.tsvpkg");
    // The target name is a symbolic link to a file that does not exist. QFile::exists follows
    // links and would call such a name free, so this is a harder case than an ordinary file.
    ASSERT_TRUE(QFile::link(dir.filePath("elsewhere"), file));
    UpdateTransfer transfer({}, TestCertificates::shared().clientConfiguration());
    EXPECT_THROW(transfer.download(QUrl(server.url("/file")), file, {}), MacOSUpdateError);
    // The route would have answered, so an empty list shows the refusal came before any request.
    EXPECT_TRUE(server.requests().isEmpty());
    // Nothing was created through the link either.
    EXPECT_FALSE(QFile::exists(dir.filePath("elsewhere")));
}

TEST(UpdateTransferTest, CancellingEndsWithTheCancellationNotAFailure) {
    LoopbackHttpsServer server(TestCertificates::shared());
    server.route("/file", {200, "abc", std::nullopt, false, false, {}, true});  // trickles forever
    std::stop_source stop;
    // The timer fires only if download processes this thread's events while it blocks.
    QTimer::singleShot(300, [&] { stop.request_stop(); });
    const auto run = fetch(server, "/file", &stop);
    EXPECT_EQ(run.result, Result::cancelled);
}

// A body cut short by the server's end of the connection fails there, not at
// a deadline: with deadlines far away, the transfer ends as a failure long
// before the test's own stop would cancel it.
TEST(UpdateTransferTest, ATruncatedBodyFailsWhenTheConnectionEndsNotAtADeadline) {
    LoopbackHttpsServer server(TestCertificates::shared());
    // 3 bytes, then 3 MiB; each is announced at twice its size, 6 bytes and 6 MiB, so the body
    // ends halfway.
    for (const qint64 size : {qint64(3), qint64(3) << 20}) {
        SCOPED_TRACE(size);
        server.route("/cut", {200, QByteArray(size, 'c'), size * 2});
        QTemporaryDir dir;
        // Built directly because fetchURL's limit of 4096 would refuse the large body by its
        // announced length; 64 MiB leaves room for both.
        UpdateTransfer transfer({}, TestCertificates::shared().clientConfiguration(), {600'000ms, 600'000ms},
                                qint64(64) << 20);
        std::stop_source stop;
        // Comes well before the 600 s deadlines, so a transfer that misses the end of the
        // connection shows up as cancelled rather than as a failure.
        QTimer::singleShot(60'000, [&] { stop.request_stop(); });
        Result result = Result::ok;
        try {
            transfer.download(QUrl(server.url("/cut")), dir.filePath("update.tsvpkg"), stop.get_token());
        } catch (const MacOSUpdateError&) {
            result = Result::download;
        } catch (const tessiv::Cancelled&) {
            result = Result::cancelled;
        }
        EXPECT_EQ(result, Result::download);
    }
}
