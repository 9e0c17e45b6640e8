// The announcements sheet end to end: tessiv-devtool screen announcements
// against the loopback tessiv-test-server, which publishes 12 announcements
// in pages of 5.
#include "../../panel/PanelFixture.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tessiv::testing {
namespace {

// One server rule that answers page `number` with the announcements `first` to `last`. The total
// is 12 whatever the range, which is how the sheet knows whether more pages follow. `extra` is
// inserted as raw JSON after the data, so it has to begin with a comma.
QByteArray page(int number, int first, int last, const QByteArray& extra = {}) {
    QByteArray items;
    for (int id = first; id <= last; ++id) {
        if (!items.isEmpty()) items += ',';
        // The title carries tags to show that rows print cleaned text. The time is the start of
        // January 5, 2026 in UTC, the date expected in the rows.
        items += R"({"id":)" + QByteArray::number(id) + R"(,"title":"<b>Notice )" + QByteArray::number(id) +
                 R"(</b>","content":"Body","created_at":1767571200})";
    }
    return R"({"path":"user/notice/fetch","method":"GET","params":{"current":")" + QByteArray::number(number) +
           R"("},"data":{"data":[)" + items + R"(],"total":12})" + extra + "}";
}

struct ToolRun {
    // The tool's exit code, or -1 when it crashed or was killed.
    int status = -1;
    QString out;
    QString err;
};

class AnnouncementsEndToEnd : public ::testing::Test {
protected:
    // Takes the rules as JSON objects joined by commas. It must run before devtool(), which reads
    // the server's addresses, certificate and key.
    void start(const QByteArray& rules) {
        server = std::make_unique<PanelFixture>(
            R"({"rules":[)" + rules + "]}",
            PanelFixture::ConfigurationSources{PanelFixture::document(), {QStringLiteral("/oss/config.json")}});
        ASSERT_TRUE(server->failure().isEmpty()) << server->failure().toStdString();
    }

    // Runs the tool as a separate process and blocks until it ends. The environment is its link to
    // the test server; the script's steps are separated by semicolons.
    ToolRun devtool(const QString& script) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        QStringList sources;
        for (const QUrl& url : server->sourceURLs()) sources << url.toString();
        environment.insert(QStringLiteral("TESSIV_FAKE_SOURCES"), sources.join(u' '));
        environment.insert(QStringLiteral("TESSIV_FAKE_CA"), server->certificates().caPath());
        environment.insert(QStringLiteral("TEV_CONFIG_MASTER_KEY"), QString::fromUtf8(server->masterKeyText()));
        // Pointing both XDG directories into the temporary home keeps the run away from the user's
        // own settings and data.
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        // Qt's offscreen platform lets the tool create windows on a machine without a display.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(builtTool(QStringLiteral("devtool/tessiv-devtool")),
                      {QStringLiteral("screen"), QStringLiteral("announcements"), QStringLiteral("--lang"),
                       QStringLiteral("en"), QStringLiteral("--script"), script});
        ToolRun run;
        // A tool still running after 90 seconds is killed, and the second wait collects it so that
        // its exit status and output can be read. The killed run then reports -1.
        if (!process.waitForFinished(90'000)) {
            process.kill();
            process.waitForFinished();
        }
        run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = QString::fromUtf8(process.readAllStandardOutput());
        run.err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

    // The pages asked for, as "current/pageSize", in arrival order.
    QStringList pagesAsked() {
        QStringList pages;
        for (const JsonValue& payload : server->payloads()) {
            const JsonValue* path = payload.find("_path");
            // The server records other requests as well, so those for different paths are skipped.
            if (!path || path->toQString() != std::optional(QStringLiteral("user/notice/fetch"))) continue;
            const JsonValue* current = payload.find("current");
            const JsonValue* size = payload.find("pageSize");
            // A missing or non-text value leaves its side of the slash empty, which shows up in
            // the comparison as, say, "1/".
            pages << (current ? current->toQString().value_or(QString()) : QString()) + u'/' +
                         (size ? size->toQString().value_or(QString()) : QString());
        }
        return pages;
    }

    // The prefix should include the equals sign: "row=" then leaves out "rows=5", whose fourth
    // character differs.
    static QStringList lines(const QString& out, const QString& prefix) {
        QStringList found;
        for (const QString& line : out.split(u'\n'))
            if (line.startsWith(prefix)) found << line;
        return found;
    }

    QTemporaryDir home;
    std::unique_ptr<PanelFixture> server;
};

TEST_F(AnnouncementsEndToEnd, LoadMoreTwiceShowsAllTwelveAndRemovesTheFooter) {
    start(page(1, 1, 5) + "," + page(2, 6, 10) + "," + page(3, 11, 12));
    // After page two the footer reads Load More again, which the script waits for before its
    // second click. After page three the total is reached and the footer is gone.
    const ToolRun run = devtool(QStringLiteral("print-rows; click Load More; wait-text Load More; click Load More; "
                                               "print-rows"));
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(lines(run.out, QStringLiteral("rows=")), (QStringList{"rows=5", "rows=12"}));
    EXPECT_EQ(lines(run.out, QStringLiteral("footer=")), (QStringList{"footer=Load More", "footer=none"}));
    const QStringList rows = lines(run.out, QStringLiteral("row="));
    // Both print-rows add to the same output: 5 rows from the first and 12 from the second. Index
    // 5 is therefore the first row of the second print and index 16 its last.
    ASSERT_EQ(rows.size(), 17);
    EXPECT_EQ(rows[5], QStringLiteral("row=Notice 1|Jan 5, 2026|Body"));
    EXPECT_EQ(rows[16], QStringLiteral("row=Notice 12|Jan 5, 2026|Body"));
    EXPECT_EQ(pagesAsked(), (QStringList{"1/5", "2/5", "3/5"}));
}

TEST_F(AnnouncementsEndToEnd, AFailedPageShowsTheWarningAndTheRetrySucceeds) {
    // The 502 rule stands before the good rule for page 2 and applies once, so the first request
    // for that page fails and the retry reaches the good rule.
    start(page(1, 1, 5) + "," +
          R"({"path":"user/notice/fetch","method":"GET","params":{"current":"2"},"status":502,"times":1},)" +
          page(2, 6, 10) + "," + page(3, 11, 12));
    const ToolRun run = devtool(QStringLiteral("click Load More; wait-text Try Again; print-rows; click Try Again; "
                                               "print-rows"));
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(lines(run.out, QStringLiteral("rows=")), (QStringList{"rows=5", "rows=10"}));
    EXPECT_EQ(lines(run.out, QStringLiteral("footer=")), (QStringList{"footer=Try Again", "footer=Load More"}));
    const QStringList warnings = lines(run.out, QStringLiteral("warning="));
    // One warning for two prints: it is there after the failure and gone after the retry. Its
    // wording is left open, but it must not be empty.
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_GT(warnings[0].size(), QStringLiteral("warning=").size());
    // Page 2 appears twice because the retry asks for the failed page again instead of moving on.
    EXPECT_EQ(pagesAsked(), (QStringList{"1/5", "2/5", "2/5"}));
}

TEST_F(AnnouncementsEndToEnd, ARevokedTokenShowsTheExpiredCard) {
    // Without params the rule matches whichever page is asked for, so the very first load is
    // refused.
    start(R"({"path":"user/notice/fetch","method":"GET","status":401,"ok":false,"code":"AUTH_INVALID"})");
    const ToolRun run = devtool(QStringLiteral("wait-text Your session expired; click Open Account"));
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    // The card's button closes the sheet, then opens the account page.
    EXPECT_EQ(run.out, QStringLiteral("closed\nopen-account\n"));
}

}  // namespace
}  // namespace tessiv::testing
