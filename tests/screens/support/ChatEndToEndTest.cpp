#include "panel/PanelFixture.h"
#include "panel/PanelTestSupport.h"

#include "desktop/UrlOpener.h"
#include "screens/support/CrispChatSheet.h"
#include "support/TestCertificates.h"
#include "ui/widgets/TessivButton.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QMouseEvent>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <csignal>

using namespace tessiv;
using namespace tessiv::testing;

// The web engine's own code frees some objects with another size than it
// allocated them with, which the sanitizer's sized-delete check reports
// inside the engine; only that check is off in this program.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }

namespace {

// Before the application exists: a real display when there is one, shared
// GL contexts as the web engine asks.
const bool kPrepared = [] {
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return true;
}();

const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);

// A home of its own whose NSS database trusts the test CA, and an xdg-open
// on PATH that writes each address it gets to a file.
class ChatEnvironment {
public:
    ChatEnvironment() {
        if (!m_home.isValid() || !TestCertificates::shared().isValid()) {
            m_failure = QStringLiteral("no temporary folder or certificates");
            return;
        }
        const QString certutil = QStandardPaths::findExecutable(QStringLiteral("certutil"));
        if (certutil.isEmpty()) {
            m_failure = QStringLiteral("certutil is missing (libnss3-tools)");
            return;
        }
        qputenv("HOME", m_home.path().toUtf8());
        qputenv("XDG_DATA_HOME", (m_home.path() + QStringLiteral("/.local/share")).toUtf8());
        const QString database = m_home.path() + QStringLiteral("/.pki/nssdb");
        QDir().mkpath(database);
        const QString sql = QStringLiteral("sql:") + database;
        if (QProcess::execute(certutil, {QStringLiteral("-N"), QStringLiteral("-d"), sql,
                                         QStringLiteral("--empty-password")}) != 0 ||
            QProcess::execute(certutil, {QStringLiteral("-A"), QStringLiteral("-d"), sql, QStringLiteral("-n"),
                                         QStringLiteral("tessiv-test"), QStringLiteral("-t"), QStringLiteral("C,,"),
                                         QStringLiteral("-i"), TestCertificates::shared().caPath()}) != 0) {
            m_failure = QStringLiteral("certutil failed");
            return;
        }
        const QString bin = m_home.path() + QStringLiteral("/bin");
        QDir().mkpath(bin);
        QFile stub(bin + QStringLiteral("/xdg-open"));
        if (!stub.open(QIODevice::WriteOnly) ||
            stub.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + log().toUtf8() + "\"\n") < 0) {
            m_failure = QStringLiteral("cannot write the xdg-open stand-in");
            return;
        }
        stub.close();
        stub.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("PATH", (bin + u':' + qEnvironmentVariable("PATH")).toUtf8());
    }

    static ChatEnvironment& shared() {
        static ChatEnvironment environment;
        return environment;
    }

    const QString& failure() const { return m_failure; }
    QString log() const { return m_home.path() + QStringLiteral("/opened.log"); }
    // The addresses handed to xdg-open so far.
    QStringList opened() const {
        QFile file(log());
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    void clear() const { QFile::remove(log()); }

private:
    QTemporaryDir m_home;
    QString m_failure;
};

// The desktop's opener, which runs xdg-open, on a real display; the
// offscreen platform has no desktop services, so there the addresses go
// straight to the same file.
class HandOff final : public platform::UrlOpener {
public:
    bool open(const QUrl& url) override {
        if (QGuiApplication::platformName() != u"offscreen") return m_desktop.open(url);
        QFile file(ChatEnvironment::shared().log());
        if (!file.open(QIODevice::Append)) return false;
        return file.write(url.toString(QUrl::FullyEncoded).toUtf8() + '\n') > 0;
    }

private:
    platform::DesktopUrlOpener m_desktop;
};

struct ChatRun {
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
        std::optional<QPoint> at;
        bool answered = false;
        sheet.page()->runJavaScript(
            QStringLiteral("(function(){var r=document.getElementById('%1').getBoundingClientRect();"
                           "return [r.left+r.width/2, r.top+r.height/2];})()")
                .arg(id),
            [&](const QVariant& result) {
                const QVariantList point = result.toList();
                if (point.size() == 2) at = QPoint(int(point[0].toDouble()), int(point[1].toDouble()));
                answered = true;
            });
        if (!pumpUntil([&] { return answered; }, 30'000) || !at) return false;
        QWidget* target = sheet.view()->focusProxy();
        if (!target) return false;
        const QPointF local(*at);
        const QPointF global = target->mapToGlobal(local);
        QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(target, &release);
        return true;
    }

    QString pageURL() const { return sheet.page()->url().toString(); }

    HandOff opener;
    QUrl url;
    CrispChatSheet sheet;
};

class ChatEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ChatEnvironment::shared().failure().isEmpty()) {
            GTEST_SKIP() << ChatEnvironment::shared().failure().toStdString();
        }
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
    QStringList expected;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        ASSERT_TRUE(run.click(QString::fromLatin1(row.id)));
        if (row.opened.isEmpty()) continue;
        expected << row.opened;
        ASSERT_TRUE(pumpUntil([&] { return environment().opened().size() >= expected.size(); }, 30'000))
            << environment().opened().join(u' ').toStdString();
        EXPECT_EQ(environment().opened(), expected);
    }
    EXPECT_TRUE(run.pageURL().startsWith(run.url.toString())) << run.pageURL().toStdString();
    EXPECT_EQ(run.sheet.phase(), CrispLoadPhase::ready);

    // A link on the chat host stays in the sheet.
    ASSERT_TRUE(run.click(QStringLiteral("same")));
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
    ASSERT_TRUE(pumpUntil([&] { return run.sheet.page()->title() == u"moved"; }, 30'000));
    ASSERT_TRUE(run.click(QStringLiteral("mail")));
    ASSERT_TRUE(pumpUntil([&] { return !environment().opened().isEmpty(); }, 30'000));
    EXPECT_EQ(environment().opened(), QStringList{QStringLiteral("mailto:help@example.test")});
    EXPECT_TRUE(run.pageURL().contains(u"redirect="));
}

TEST_F(ChatEndToEnd, StatusesOfTheMainFrameAndItsFrames) {
    PanelFixture fixture;
    ASSERT_EQ(fixture.failure(), QString());
    struct Row {
        const char* query;
        CrispLoadPhase phase;
    };
    const std::vector<Row> rows = {
        {"website_id=x&status=404", CrispLoadPhase::failed},
        {"website_id=x&status=503", CrispLoadPhase::failed},
        {"website_id=x&status=299", CrispLoadPhase::ready},
        {"website_id=x&frame=500", CrispLoadPhase::ready},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.query);
        ChatRun run(fixture, QString::fromLatin1(row.query));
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
    const qint64 pid = run.sheet.page()->renderProcessPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    ASSERT_TRUE(run.reaches(CrispLoadPhase::failed));
    ASSERT_NE(run.sheet.retryButton(), nullptr);
    EXPECT_TRUE(run.sheet.overlay()->isVisible());
    QWebEngineView* crashed = run.sheet.view();
    run.sheet.retryButton()->click();
    EXPECT_EQ(run.sheet.phase(), CrispLoadPhase::loading);
    EXPECT_EQ(run.sheet.revision(), 1);
    EXPECT_NE(run.sheet.view(), crashed);
    ASSERT_TRUE(run.reaches(CrispLoadPhase::ready));
    EXPECT_FALSE(run.sheet.overlay()->isVisible());
}
