/*
 * Drives the real chat sheet with the web engine against the fixture's chat page and checks where
 * links go, which load phase follows and how a crash is recovered. ChatRun owns the opener and the
 * sheet; it asks the page by script where an element lies and sends mouse events there. Addresses
 * that leave the sheet pass through HandOff into the log of the shared ChatEnvironment, which the
 * tests compare as a whole list. Page and log both change asynchronously, so a test pumps the
 * event loop before it checks them.
 */
#include "panel/PanelFixture.h"
#include "panel/PanelTestSupport.h"

#include "screens/support/ChatEnvironment.h"
#include "screens/support/CrispChatSheet.h"
#include "support/TestEnvironment.h"
#include "ui/widgets/TessivButton.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <csignal>

using namespace tessiv;
using namespace tessiv::testing;

namespace {

const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);

struct ChatRun {
    // The query goes into the address as it stands, so a caller has to percent-encode any value
    // that is an address itself.
    ChatRun(PanelFixture& fixture, const QString& query)
        : url(QStringLiteral("https://localhost:%1/chat/embed/?%2").arg(fixture.port()).arg(query)),
          sheet(url, opener, kEnglish) {
        sheet.show();
    }

    bool reaches(CrispLoadPhase phase) {
        return pumpUntil([&] { return sheet.phase() == phase; }, 60'000);
    }

    // Clicks the element with this id where the page shows it.
    bool click(const QString& id) {
        // The script's answer comes back later through the event loop. For an id the page lacks,
        // the script throws and the result is no two-number list, so the point stays empty and the
        // click reports false.
        std::optional<QPoint> at;
        bool answered = false;
        page()->runJavaScript(
            QStringLiteral("(function(){var r=document.getElementById('%1').getBoundingClientRect();"
                           "return [r.left+r.width/2, r.top+r.height/2];})()")
                .arg(id),
            [&](const QVariant& result) {
                const QVariantList point = result.toList();
                // The rectangle is relative to the visible part of the page, so its centre serves
                // as a widget position. Fractions are cut: left 10 and width 45 give 32.5, clicked
                // at 32.
                if (point.size() == 2) at = QPoint(int(point[0].toDouble()), int(point[1].toDouble()));
                answered = true;
            });
        if (!pumpUntil([&] { return answered; }, 30'000) || !at) return false;
        // QWebEngineView takes its input through its focus proxy, the child widget that shows the
        // page; mouse events sent to the view itself would not reach the link.
        QWidget* target = sheet.view()->focusProxy();
        if (!target) return false;
        const QPointF local(*at);
        const QPointF global = target->mapToGlobal(local);
        QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        // The last button argument is the state after the event, so a release names the left
        // button but holds none.
        QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(target, &release);
        return true;
    }

    QString pageURL() const { return page()->url().toString(); }
    // The module's page, through the engine's own classes.
    QWebEnginePage* page() const { return qobject_cast<QWebEngineView*>(sheet.view())->page(); }

    // The opener and the address stand before the sheet because members are built in this order
    // and the sheet's constructor takes both. They are also destroyed after it.
    HandOff opener;
    QUrl url;
    CrispChatSheet sheet;
};

class ChatEndToEnd : public ::testing::Test {
protected:
    // A machine without the needed tools skips these tests instead of failing them. The skip
    // returns from here, so the log is cleared only in a usable environment.
    void SetUp() override {
        if (!ChatEnvironment::shared().failure().isEmpty()) {
            GTEST_SKIP() << ChatEnvironment::shared().failure().toStdString();
        }
        // All tests in the program share one log, and they compare its full contents, so entries
        // of an earlier test would break them.
        ChatEnvironment::shared().clear();
    }
    ChatEnvironment& environment() { return ChatEnvironment::shared(); }
};

}  // namespace

TEST_F(ChatEndToEnd, LinksStayOnTheChatPageOrGoToTheSystem) {
    PanelFixture fixture;
    ASSERT_EQ(fixture.failure(), QString());
    ChatRun run(fixture, QStringLiteral("website_id=x&locale=en"));
    ASSERT_TRUE(run.reaches(CrispLoadPhase::ready)) << int(run.sheet.phase());
    EXPECT_EQ(run.sheet.size(), QSize(565, 530));
    EXPECT_EQ(run.sheet.browserButton()->symbol(), QStringLiteral("arrow.up.right"));

    const QString port = QString::number(fixture.port());
    struct Row {
        const char* id;
        QString opened;  // empty: nothing is handed on
    };
    // Each hand-off is awaited; a link that hands nothing on is followed by
    // one that does, so the log shows it passed without opening anything.
    const std::vector<Row> rows = {
        {"other", QStringLiteral("https://elsewhere.test/page")},
        {"subdomain", QStringLiteral("https://x.localhost:") + port + QStringLiteral("/chat/embed/")},
        {"lookalike", QStringLiteral("https://localhost.evil.test:") + port + QStringLiteral("/chat/embed/")},
        {"plain", QStringLiteral("http://localhost:") + port + QStringLiteral("/chat/embed/")},
        {"phone", QString()},
        {"script", QString()},
        {"data", QString()},
        {"file", QString()},
        {"mail", QStringLiteral("mailto:help@example.test")},
        {"blank", QStringLiteral("https://elsewhere.test/window")},
    };
    // The rows pin down how closely a link must match to stay: x.localhost would pass a suffix
    // test of the host, localhost.evil.test a prefix test, and the plain row differs from the chat
    // page in its scheme. All three must be handed on.
    QStringList expected;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        ASSERT_TRUE(run.click(QString::fromLatin1(row.id)));
        if (row.opened.isEmpty()) continue;
        expected << row.opened;
        // Waiting for at least the expected number lets a surplus entry end the wait, and the
        // comparison below then shows it.
        ASSERT_TRUE(pumpUntil([&] { return environment().opened().size() >= expected.size(); }, 30'000))
            << environment().opened().join(u' ').toStdString();
        EXPECT_EQ(environment().opened(), expected);
    }
    // None of the ten clicks may have moved the sheet's own page, whether or not an address was
    // handed on.
    EXPECT_TRUE(run.pageURL().startsWith(run.url.toString())) << run.pageURL().toStdString();
    EXPECT_EQ(run.sheet.phase(), CrispLoadPhase::ready);

    // A link on the chat host stays in the sheet.
    ASSERT_TRUE(run.click(QStringLiteral("same")));
    // The phase is still ready from the page before, so the new address has to be awaited first;
    // otherwise the next check could pass on the old page.
    ASSERT_TRUE(pumpUntil([&] { return run.pageURL().contains(u"website_id=next"); }, 30'000));
    ASSERT_TRUE(run.reaches(CrispLoadPhase::ready));
    EXPECT_EQ(environment().opened(), expected);
}

TEST_F(ChatEndToEnd, AScriptRedirectOpensNothing) {
    PanelFixture fixture;
    ASSERT_EQ(fixture.failure(), QString());
    ChatRun run(fixture, QStringLiteral("website_id=x&redirect=https%3A%2F%2Felsewhere.test%2Fscript"));
    ASSERT_TRUE(run.reaches(CrispLoadPhase::ready));
    // The redirect fires on its own shortly after the load and then titles
    // the page; a click after it is the first thing handed on.
    ASSERT_TRUE(pumpUntil([&] { return run.page()->title() == u"moved"; }, 30'000));
    ASSERT_TRUE(run.click(QStringLiteral("mail")));
    ASSERT_TRUE(pumpUntil([&] { return !environment().opened().isEmpty(); }, 30'000));
    // A redirect that had been handed on would stand in the log before the mail address, so
    // equality with a single entry rules it out.
    EXPECT_EQ(environment().opened(), QStringList{QStringLiteral("mailto:help@example.test")});
    // The original query is still in the address, so the redirect did not move the sheet's page
    // either.
    EXPECT_TRUE(run.pageURL().contains(u"redirect="));
}

TEST_F(ChatEndToEnd, StatusesOfTheMainFrameAndItsFrames) {
    PanelFixture fixture;
    ASSERT_EQ(fixture.failure(), QString());
    struct Row {
        const char* query;
        CrispLoadPhase phase;
    };
    // Status 299 counts as success like other 2xx answers, and an error inside an embedded frame
    // does not fail the sheet, whose phase follows the main frame.
    const std::vector<Row> rows = {
        {"website_id=x&status=404", CrispLoadPhase::failed},
        {"website_id=x&status=503", CrispLoadPhase::failed},
        {"website_id=x&status=299", CrispLoadPhase::ready},
        {"website_id=x&frame=500", CrispLoadPhase::ready},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.query);
        ChatRun run(fixture, QString::fromLatin1(row.query));
        // Waiting for the end of loading, not for the row's phase, lets a wrong outcome show at
        // once instead of after the full timeout.
        ASSERT_TRUE(pumpUntil([&] { return run.sheet.phase() != CrispLoadPhase::loading; }, 60'000));
        EXPECT_EQ(run.sheet.phase(), row.phase);
        EXPECT_EQ(run.sheet.retryButton() != nullptr, row.phase == CrispLoadPhase::failed);
    }
}

TEST_F(ChatEndToEnd, ACrashedPageShowsTheFailedCardAndTryAgainRecovers) {
    PanelFixture fixture;
    ASSERT_EQ(fixture.failure(), QString());
    ChatRun run(fixture, QStringLiteral("website_id=x"));
    ASSERT_TRUE(run.reaches(CrispLoadPhase::ready));
    const qint64 pid = run.page()->renderProcessPid();
    // The id is 0 while no render process runs, and kill with 0 would signal the test's own
    // process group.
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    ASSERT_TRUE(run.reaches(CrispLoadPhase::failed));
    ASSERT_NE(run.sheet.retryButton(), nullptr);
    EXPECT_TRUE(run.sheet.overlay()->isVisible());
    // Kept only to compare addresses after the retry, which has to put another view in its place;
    // it is not dereferenced again.
    QWidget* crashed = run.sheet.view();
    run.sheet.retryButton()->click();
    // No events run between the click and these checks, so the retry must reset the phase and
    // replace the view within the click itself.
    EXPECT_EQ(run.sheet.phase(), CrispLoadPhase::loading);
    EXPECT_EQ(run.sheet.revision(), 1);
    EXPECT_NE(run.sheet.view(), crashed);
    ASSERT_TRUE(run.reaches(CrispLoadPhase::ready));
    EXPECT_FALSE(run.sheet.overlay()->isVisible());
}
