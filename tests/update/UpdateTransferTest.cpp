#include "update/MacOSUpdateError.h"
#include "update/UpdateTransfer.h"

#include "servicekeys/LoopbackHttpsServer.h"
#include "support/TestCertificates.h"
#include "ui/Cancellation.h"

#include <QFile>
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
constexpr qint64 kLimit = 4096;

enum class Result { ok, download, cancelled };

struct Run {
    Result result;
    QByteArray written;
    std::vector<std::optional<double>> progress;
};

Run fetch(LoopbackHttpsServer& server, const QString& path, std::stop_source* stop = nullptr,
          UpdateTransfer::Timeouts timeouts = {2000ms, 10'000ms}) {
    QTemporaryDir dir;
    const QString file = dir.filePath("update.tsvpkg");
    Run run{Result::ok, {}, {}};
    UpdateTransfer transfer([&](std::optional<double> fraction) { run.progress.push_back(fraction); },
                            TestCertificates::shared().clientConfiguration(), timeouts, kLimit);
    std::stop_source own;
    try {
        transfer.download(QUrl(server.url(path)), file, (stop ? *stop : own).get_token());
    } catch (const MacOSUpdateError& error) {
        EXPECT_EQ(error.kind(), MacOSUpdateError::Kind::download);
        run.result = Result::download;
    } catch (const tessiv::Cancelled&) {
        run.result = Result::cancelled;
    }
    QFile written(file);
    if (written.open(QIODevice::ReadOnly)) run.written = written.readAll();
    struct stat status {};
    if (::stat(QFile::encodeName(file).constData(), &status) == 0) { EXPECT_EQ(status.st_mode & 0777, 0600u); }
    return run;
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
        qint64 written;
    };
    const std::vector<Case> cases{
        {"exactly the limit", {200, exact}, Result::ok, kLimit},
        {"one byte over, announced", {200, QByteArray(kLimit + 1, 'o')}, Result::download, 0},
        {"endless without a length", {200, {}, std::nullopt, true}, Result::download, -1},
        {"partial content", {206, "abc"}, Result::download, 0},
        {"no content", {204, {}}, Result::download, 0},
        {"empty body", {200, {}}, Result::download, 0},
        {"shorter than announced", {200, "abc", 10}, Result::download, -1},
        {"redirect to http", {302, {}, std::nullopt, false, false, "http://127.0.0.1:1/x"}, Result::download, 0},
        {"redirect with user info", {302, {}, std::nullopt, false, false, "https://u@127.0.0.1:1/x"}, Result::download, 0},
        {"stalls after the head", {200, "abc", std::nullopt, false, true}, Result::download, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.route("/file", c.route);
        const auto run = fetch(server, "/file", nullptr, {500ms, 10'000ms});
        EXPECT_EQ(run.result, c.result);
        if (c.written >= 0) { EXPECT_EQ(run.written.size(), c.written); }
        if (c.result == Result::ok) { EXPECT_EQ(run.written, exact); }
    }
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
    for (size_t i = 1; i + 1 < run.progress.size(); ++i) EXPECT_GE(*run.progress[i] - *run.progress[i - 1], 0.01 - 1e-12);
}

TEST(UpdateTransferTest, RefusesBadAddressesAndExistingFilesBeforeAnyRequest) {
    for (const char* address : {"http://127.0.0.1/x", "https://user:pw@127.0.0.1/x", "https://127.0.0.1:0/x",
                                "https://:443/x", "ftp://127.0.0.1/x"}) {
        SCOPED_TRACE(address);
        EXPECT_FALSE(UpdateTransfer::isHTTPS(QUrl(QString::fromLatin1(address))));
    }
    EXPECT_TRUE(UpdateTransfer::isHTTPS(QUrl("HTTPS://127.0.0.1:65535/x")));

    LoopbackHttpsServer server(TestCertificates::shared());
    server.route("/file", {200, "abc"});
    QTemporaryDir dir;
    const QString file = dir.filePath("update.tsvpkg");
    ASSERT_TRUE(QFile::link(dir.filePath("elsewhere"), file));
    UpdateTransfer transfer({}, TestCertificates::shared().clientConfiguration());
    EXPECT_THROW(transfer.download(QUrl(server.url("/file")), file, {}), MacOSUpdateError);
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_FALSE(QFile::exists(dir.filePath("elsewhere")));
}

TEST(UpdateTransferTest, CancellingEndsWithTheCancellationNotAFailure) {
    LoopbackHttpsServer server(TestCertificates::shared());
    server.route("/file", {200, "abc", std::nullopt, false, false, {}, true});  // trickles forever
    std::stop_source stop;
    QTimer::singleShot(300, [&] { stop.request_stop(); });
    const auto run = fetch(server, "/file", &stop);
    EXPECT_EQ(run.result, Result::cancelled);
}

// A body cut short by the server's end of the connection fails there, not at
// a deadline: with deadlines far away, the transfer ends as a failure long
// before the test's own stop would cancel it.
TEST(UpdateTransferTest, ATruncatedBodyFailsWhenTheConnectionEndsNotAtADeadline) {
    LoopbackHttpsServer server(TestCertificates::shared());
    for (const qint64 size : {qint64(3), qint64(3) << 20}) {
        SCOPED_TRACE(size);
        server.route("/cut", {200, QByteArray(size, 'c'), size * 2});
        QTemporaryDir dir;
        UpdateTransfer transfer({}, TestCertificates::shared().clientConfiguration(), {600'000ms, 600'000ms},
                                qint64(64) << 20);
        std::stop_source stop;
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
