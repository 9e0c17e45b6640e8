/*
 * Runs the built tessiv-devtool binary as a child process against a scripted gateway server and
 * checks what a shell user would see: exit code, standard output and standard error. Each test
 * gives the server its reply rules as JSON, and devtool() adds the origin, site key and
 * certificate authority the tool needs to reach it. The binary is looked up under
 * TESSIV_BUILD_DIR, so that variable has to point at the build.
 */
#include "GatewayTestServer.h"

#include "service/EncryptedGateway.h"

#include <QProcess>

#include <vector>

#include <gtest/gtest.h>

using tessiv::EncryptedGateway;
using tessiv::testing::GatewayTestServer;
using tessiv::testing::GatewayTestSiteKey;
using tessiv::testing::TestCertificates;

namespace {

struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run devtool(GatewayTestServer& server, const QStringList& arguments) {
    QProcess process;
    process.start(qEnvironmentVariable("TESSIV_BUILD_DIR") + "/tools/devtool/tessiv-devtool",
                  QStringList{"gateway"} + arguments +
                      QStringList{"--origin", server.origin().toString(), "--site-key-file",
                                  GatewayTestSiteKey::shared().path, "--ca", TestCertificates::shared().caPath()});
    process.waitForFinished(120'000);
    server.waitForEvents("request", 0);  // keep the server's log flowing
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

}  // namespace

TEST(GatewayDevtool, PrintsTheReplyData) {
    GatewayTestServer server(R"({"rules":[{"path":"guest/comm/config","data":{"n":1.50,"s":"x"}}]})");
    const auto run = devtool(server, {"call", "--path", "guest/comm/config"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // 1.50 keeps its last zero: the number's text survives the trip instead of turning into 1.5.
    EXPECT_EQ(run.out, "{\"n\":1.50,\"s\":\"x\"}\n");

    // The rule covers only guest/comm/config, so this path gets the server's echo of the request,
    // which shows the method, path, parameters and the token without its Bearer prefix.
    const auto echoed = devtool(server, {"call", "--path", "user/update", "--method", "POST", "--params", R"({"a":[1,2]})",
                                         "--token", "Bearer tok"});
    EXPECT_EQ(echoed.exitCode, 0) << echoed.err.toStdString();
    EXPECT_EQ(echoed.out, "{\"_method\":\"POST\",\"_path\":\"user/update\",\"a\":[1,2],\"auth_data\":\"tok\"}\n");
}

// A refusal leaves standard output empty; the user's text goes to standard error with a line break
// after it.
TEST(GatewayDevtool, PrintsTheErrorTextAndFails) {
    GatewayTestServer server(R"({"rules":[{"status":429,"ok":false}]})");
    const auto run = devtool(server, {"call", "--path", "guest/comm/config"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(QString::fromUtf8(run.err), "请求过于频繁，请稍后重试。\n");
}

TEST(GatewayDevtool, FetchesAProfile) {
    GatewayTestServer server(
        R"({"rules":[{"path":"user/getSubscribe","data":{"token":"t1"}},{"path":"client/app/getConfig","data":"p: 1\n"}]})");
    const auto run = devtool(server, {"profile", "--token", "session"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // The config reply is a JSON string and is printed as its contents, with no quotes and no
    // second line break.
    EXPECT_EQ(run.out, "p: 1\n");
}

// A server sending endless header fields, or an endless body, costs the
// call at most twice the largest reply it accepts.
TEST(GatewayDevtool, StopsAnEndlessProfileWithinItsLimit) {
    struct Row {
        const char* name;
        const char* rule;
        const char* error;
    };
    const std::vector<Row> rows = {
        {"endless body", R"({"path":"client/app/getConfig","endless":true})", "线路配置超过允许大小。"},
        {"endless header fields", R"({"path":"client/app/getConfig","endless_headers":true})",
         "暂时无法连接网络，请稍后重试"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The subscription request is answered normally, so that the profile download after it is
        // the one that never ends.
        GatewayTestServer server(QByteArray(R"({"rules":[{"path":"user/getSubscribe","data":{"token":"t1"}},)") +
                                 row.rule + "]}");
        const auto run = devtool(server, {"profile", "--token", "session", "--memory-report"});
        EXPECT_EQ(run.exitCode, 1);
        const QList<QByteArray> lines = run.err.trimmed().split('\n');
        ASSERT_EQ(lines.size(), 2) << run.err.toStdString();
        ASSERT_TRUE(lines[0].startsWith("peak-memory-growth "));
        EXPECT_EQ(QString::fromUtf8(lines[1]), QString::fromUtf8(row.error));
        // The prefix with its space is 19 characters long. toLongLong() gives 0 for text that is
        // no number, so the check above zero also catches an unreadable figure.
        const qint64 growth = lines[0].mid(19).toLongLong();
        EXPECT_GT(growth, 0);
#if !defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer's quarantine and shadow memory make the figure meaningless.
        EXPECT_LE(growth, 2 * EncryptedGateway::kMaxResponseLimit);
#endif
    }
}
