// tessiv-devtool screen new-ticket, run as a person runs it: each posed state
// against its own loopback panel.
#include <QProcess>

#include <gtest/gtest.h>

#include <vector>

TEST(NewTicketScreen, PosesEachOutcomeAgainstALoopbackPanel) {
    struct Row {
        QStringList arguments;
        // Exit status 2 belongs to the unknown state `gone`. The posed outcomes exit with 0, even
        // where the screen itself shows an error such as an expired session.
        int status;
        QStringList shown;  // lines `print` writes, or texts of the error output
    };
    const std::vector<Row> rows = {
        {{"--lang", "zh-Hans", "--state", "unconfirmed"},
         0,
         {QStringLiteral("暂时无法确认提交结果，请先在账户网站查看工单。"), QStringLiteral("打开账户网站")}},
        {{"--lang", "en", "--state", "refused"}, 0, {QStringLiteral("Couldn't submit the ticket. Try again later.")}},
        {{"--lang", "en", "--state", "expired"}, 0, {QStringLiteral("Your session expired. Sign in again.")}},
        {{"--lang", "zh-Hans", "--state", "submitting"}, 0, {QStringLiteral("正在提交…")}},
        {{"--lang", "en", "--state", "invalid"}, 0, {QStringLiteral("Shorten the subject and keep it to one line.")}},
        {{"--lang", "en", "--state", "gone"}, 2, {QStringLiteral("takes --state editing|invalid|submitting")}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.join(u' ').toStdString());
        QProcess tool;
        // `--script print` is appended to the row's own arguments, so what the screen shows comes
        // back as text on standard output.
        tool.start(qEnvironmentVariable("TESSIV_BUILD_DIR") + QStringLiteral("/tools/devtool/tessiv-devtool"),
                   QStringList{QStringLiteral("screen"), QStringLiteral("new-ticket")} + row.arguments +
                       QStringList{QStringLiteral("--script"), QStringLiteral("print")});
        // False after 90 seconds and also when the program could not be started, so the output and
        // exit code below are read only from a process that has ended.
        ASSERT_TRUE(tool.waitForFinished(90'000));
        const QString out = QString::fromUtf8(tool.readAllStandardOutput());
        const QString err = QString::fromUtf8(tool.readAllStandardError());
        EXPECT_EQ(tool.exitCode(), row.status) << err.toStdString();
        for (const QString& shown : row.shown) {
            if (row.status == 0) {
                // Whole lines are compared: a longer line that merely contains the text does not
                // count.
                EXPECT_TRUE(out.split(u'\n').contains(shown)) << out.toStdString();
            } else {
                // A substring is enough here, because the row quotes only the start of the list of
                // states.
                EXPECT_TRUE(err.contains(shown)) << err.toStdString();
            }
        }
    }
}

// No `--state` is passed, so the outcome depends on the script: it fills two fields by their
// labels and clicks Submit.
TEST(NewTicketScreen, SendsATypedTicketAndCloses) {
    QProcess tool;
    tool.start(qEnvironmentVariable("TESSIV_BUILD_DIR") + QStringLiteral("/tools/devtool/tessiv-devtool"),
               {QStringLiteral("screen"), QStringLiteral("new-ticket"), QStringLiteral("--lang"), QStringLiteral("en"),
                QStringLiteral("--script"),
                QStringLiteral("type Subject=Slow nodes; type Issue Description=Tokyo is slow; click Submit; "
                               "sleep 3")});
    ASSERT_TRUE(tool.waitForFinished(90'000));
    const QString err = QString::fromUtf8(tool.readAllStandardError());
    EXPECT_EQ(tool.exitCode(), 0) << err.toStdString();
    // The exit code alone would not show that the ticket went through, so the tool's line on
    // standard error is checked too.
    EXPECT_TRUE(err.contains(QStringLiteral("new-ticket: submitted"))) << err.toStdString();
}
