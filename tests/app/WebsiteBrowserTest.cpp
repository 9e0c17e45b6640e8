#include "OperationTesting.h"
#include "PanelFixture.h"
#include "PanelTestSupport.h"

#include "app/WebsiteHandoffAction.h"
#include "desktop/UrlOpener.h"
#include "panel/WebsiteHandoff.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessiv;
using namespace tessiv::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {


QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What a browser makes of the page: the address its refresh goes to.
QString refreshTarget(const QByteArray& page) {
    static const QRegularExpression refresh(uR"re(http-equiv="refresh" content="0;url=([^"]*)")re"_s);
    const auto match = refresh.match(QString::fromUtf8(page));
    if (!match.hasMatch()) return {};
    QString address = match.captured(1);
    static const QRegularExpression entity(uR"re(&#([0-9]+);)re"_s);
    QString decoded;
    qsizetype at = 0;
    for (auto it = entity.globalMatch(address); it.hasNext();) {
        const auto m = it.next();
        decoded += address.mid(at, m.capturedStart() - at) + QChar(m.captured(1).toInt());
        at = m.capturedEnd();
    }
    return decoded + address.mid(at);
}

// Ends the processes the recording opener left running, however the test ends.
struct Ending {
    std::vector<pid_t> processes;
    ~Ending() {
        for (const pid_t pid : processes) ::kill(pid, SIGKILL);
    }
};

// Every process's command line and environment that this test may read.
bool anyProcessHolds(const QByteArray& secret, int& scanned, pid_t& seenBrowser, pid_t browser) {
    const auto pids = QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        bool numeric = false;
        const int value = pid.toInt(&numeric);
        if (!numeric) continue;
        const QByteArray commandLine = readAll(u"/proc/%1/cmdline"_s.arg(pid));
        const QByteArray environment = readAll(u"/proc/%1/environ"_s.arg(pid));
        if (commandLine.isEmpty() && environment.isEmpty()) continue;
        ++scanned;
        if (value == browser && commandLine.contains("xdg-open")) seenBrowser = browser;
        if (commandLine.contains(secret) || environment.contains(secret)) {
            ADD_FAILURE() << "process " << value << " holds the ticket: "
                          << QByteArray(commandLine).replace('\0', ' ').toStdString();
            return true;
        }
    }
    return false;
}

}  // namespace

// The signed-in address leaves through a private page: the desktop's opener
// and the browser it starts see only the page's file address, the page is
// the user's alone, it leads to the signed-in address, and it is gone once
// the browser has read it.
TEST(WebsiteBrowser, theTicketReachesTheBrowserOnlyThroughAPrivatePage) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString runtime = root.filePath(u"run"_s);
    const QString bin = root.filePath(u"bin"_s);
    const QString record = root.filePath(u"record"_s);
    ASSERT_TRUE(QDir().mkpath(runtime) && QDir().mkpath(bin) && QDir().mkpath(record));
    ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
    // A recording opener: it notes what it was given, reads the page as a
    // browser would and stays running, as browsers do.
    QFile opener(bin + u"/xdg-open"_s);
    ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
    opener.write("#!/bin/sh\n"
                 "printf '%s\\n' \"$@\" > \"$TESSIV_BROWSER_RECORD/arguments\"\n"
                 "page=${1#file://}\n"
                 "stat -c '%a %u' \"$page\" > \"$TESSIV_BROWSER_RECORD/mode\"\n"
                 "cat \"$page\" > \"$TESSIV_BROWSER_RECORD/page.part\"\n"
                 "sleep 600 &\n"
                 "echo $$ $! > \"$TESSIV_BROWSER_RECORD/pid\"\n"
                 "mv \"$TESSIV_BROWSER_RECORD/page.part\" \"$TESSIV_BROWSER_RECORD/page\"\n"
                 "wait\n");
    opener.close();
    ASSERT_TRUE(opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    ScopedEnvironment runtimeFolder("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    ScopedEnvironment recordFolder("TESSIV_BROWSER_RECORD", QFile::encodeName(record));

    const QString proof = u"proof_ABCDEFGHIJ-0123"_s;
    PanelFixture fixture(gatewayScript({R"({"path":"passport/auth/getQuickLoginUrl","method":"POST","times":1,)"
                                        R"("data":"https://127.0.0.1/#/login?verify=)" +
                                        proof.toStdString() + R"("})"},
                                       R"({"rules":[]})"));
    ASSERT_EQ(fixture.failure(), QString());
    const QUrl website(u"https://127.0.0.1:%1/"_s.arg(fixture.port()));
    std::optional<PanelClient> client = PanelClient(website, fixture.gateway());
    std::optional<AccountSession> session = sessionFor(fixture);
    QList<OperationFeedback> feedback;
    WebsiteHandoffSession requestSession(WebsiteHandoffSession::Options{fixture.certificates().clientConfiguration()});
    // What the desktop's services do with an address: start its opener with it.
    const auto launch = [&bin](const QUrl& url) {
        return QProcess::startDetached(bin + u"/xdg-open"_s, {url.toString(QUrl::FullyEncoded)});
    };
    platform::DesktopUrlOpener desktopOpener(platform::RedirectPage::Timing{200ms, 60'000ms}, launch);
    WebsiteHandoffAction action({[] { return false; }, [&] { return std::optional(website); }, [&] { return client; },
                                 [&] { return session; }, [&](OperationFeedback f) { feedback.append(f); },
                                 [] { return std::optional(QLocale(QLocale::Chinese, QLocale::China)); }},
                                desktopOpener, requestSession);

    action.openOfficialWebsite();
    ASSERT_TRUE(pumpUntil([&] { return !action.isRunning(); }, 60'000));
    EXPECT_TRUE(feedback.isEmpty());
    ASSERT_TRUE(pumpUntil([&] { return QFileInfo::exists(record + u"/page"_s); }, 60'000));
    // The opener keeps its arguments for as long as it runs, as a browser does.
    const QList<QByteArray> pids = readAll(record + u"/pid"_s).trimmed().split(' ');
    ASSERT_EQ(pids.size(), 2);
    const pid_t browser = pids[0].toInt();
    const pid_t idle = pids[1].toInt();
    ASSERT_GT(browser, 0);
    ASSERT_GT(idle, 0);
    const Ending ending{{idle, browser}};

    // The opener was given a file in the user's runtime folder and nothing else.
    const QList<QByteArray> arguments = readAll(record + u"/arguments"_s).trimmed().split('\n');
    ASSERT_EQ(arguments.size(), 1);
    const QUrl page(QString::fromUtf8(arguments[0]));
    ASSERT_TRUE(page.isLocalFile()) << arguments[0].toStdString();
    EXPECT_EQ(QFileInfo(page.toLocalFile()).path(), runtime);
    EXPECT_EQ(readAll(record + u"/mode"_s).trimmed(), "600 " + QByteArray::number(::geteuid()));

    // The page leads to the signed-in address.
    const QString target = refreshTarget(readAll(record + u"/page"_s));
    const QString prefix = u"https://127.0.0.1:%1/#app-login/"_s.arg(fixture.port());
    ASSERT_TRUE(target.startsWith(prefix)) << target.toStdString();
    const QByteArray ticket = target.mid(prefix.size()).toLatin1();
    ASSERT_EQ(ticket.size(), WebsiteHandoff::kTicketSize);

    // No process shows the ticket, while the browser still runs.
    int scanned = 0;
    pid_t seenBrowser = 0;
    EXPECT_FALSE(anyProcessHolds(ticket, scanned, seenBrowser, browser));
    EXPECT_EQ(seenBrowser, browser) << "the scan must see the running browser";
    EXPECT_GT(scanned, 1);

    // Read once and left alone, the page goes.
    EXPECT_TRUE(pumpUntil([&] { return desktopOpener.pendingPages().empty(); }, 30'000));
    EXPECT_FALSE(QFileInfo::exists(page.toLocalFile()));
    EXPECT_TRUE(QDir(runtime).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST(RedirectPage, theAddressIsWrittenOnlyEscaped) {
    const std::vector<QUrl> targets = {
        QUrl(u"https://example.test:8443/#app-login/abcDEF_-0123456789abcdefghijklmnopqrstuvwxyz"_s),
        QUrl(u"https://example.test/path?a=1&b=\"2\"#frag<script>'x'"_s),
    };
    for (const QUrl& target : targets) {
        SCOPED_TRACE(target.toString().toStdString());
        const QByteArray html = platform::RedirectPage::html(target);
        EXPECT_EQ(refreshTarget(html), QString::fromLatin1(target.toEncoded()));
        // Between the quotes stand only plain characters and references.
        const auto start = html.indexOf("url=") + 4;
        const QByteArray written = html.mid(start, html.indexOf('"', start) - start);
        EXPECT_FALSE(written.contains('<') || written.contains('\'') || written.contains('&' + QByteArray("amp")));
    }
}

TEST(RedirectPage, anUnreadPageGoesAtTheLimitAndAReadOneAfterThePause) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QUrl target(u"https://example.test/#app-login/x"_s);

    auto unread = platform::RedirectPage::create(folder.path(), target, {60'000ms, 100ms});
    ASSERT_TRUE(unread);
    struct stat status {};
    ASSERT_EQ(::lstat(QFile::encodeName(unread->path()).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_TRUE(pumpUntil([&] { return unread->isRemoved(); }, 30'000));
    EXPECT_FALSE(QFileInfo::exists(unread->path()));

    auto read = platform::RedirectPage::create(folder.path(), target, {100ms, 600'000ms});
    ASSERT_TRUE(read);
    EXPECT_EQ(refreshTarget(readAll(read->path())), target.toString());
    EXPECT_TRUE(pumpUntil([&] { return read->isRemoved(); }, 30'000));
    EXPECT_FALSE(QFileInfo::exists(read->path()));

    // The object going takes a page that was never read with it.
    QString left;
    {
        auto page = platform::RedirectPage::create(folder.path(), target, {600'000ms, 600'000ms});
        ASSERT_TRUE(page);
        left = page->path();
    }
    EXPECT_FALSE(QFileInfo::exists(left));
    // A folder that cannot take it gives no page.
    EXPECT_FALSE(platform::RedirectPage::create(folder.filePath(u"missing"_s), target, {}));
}
