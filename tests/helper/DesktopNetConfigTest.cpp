/*
 * Switches the system proxy on and off through desktop settings stores and checks that a restore
 * gives back exactly what was there. A fixture keeps settings and saved state in a temporary
 * directory and builds an in-process SystemProxy over the given targets; enable writes the local
 * port into them and restore undoes it. The KDE tests compare the bytes of kioslaverc, while the
 * GNOME tests read and change keys through the gsettings tool with a file as the store. Entries
 * changed by hand between the two steps must survive the restore. A target that answers too late
 * shows how the deadline is reported.
 */
#include "SystemProxyTestSupport.h"

#include "netconfig/DesktopNetConfig.h"
#include "netconfig/GnomeProxySettings.h"
#include "netconfig/KioslaveRc.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <thread>

using tessiv::SystemProxy;
using tessiv::testing::errorOf;
using tessiv::testing::run;
using tessiv::testing::ScopedEnvironment;
using tessiv::platform::DesktopNetConfig;
using tessiv::platform::DesktopTarget;
using tessiv::platform::GnomeProxySettings;
using tessiv::platform::KioslaveRc;
using Kind = tessiv::SystemProxyError::Kind;

namespace {

// Holds what a restore could easily lose: other groups, a comment, a blank line, a list of
// exceptions, and an https proxy that is configured but switched off by ProxyType=0.
const QByteArray kKdeFixture =
    "[$Version]\n"
    "update_info=kioslave.upd:change-proxy-settings\n"
    "\n"
    "[Proxy Settings]\n"
    "NoProxyFor=localhost,127.0.0.1\n"
    "ProxyType=0\n"
    "httpsProxy=http://proxy.corp 3128\n"
    "# left alone\n"
    "\n"
    "[Cookie Policy]\n"
    "CookieGlobalAdvice=Accept\n";

// A file that cannot be opened reads as empty, so tests that care whether it exists ask for that
// separately.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

struct DesktopFixture {
    QTemporaryDir root;
    QString configHome() const { return root.path() + "/config"; }
    QString stateDirectory() const { return root.path() + "/state"; }
    QString kioslaverc() const { return configHome() + "/kioslaverc"; }

    // Puts the targets behind one DesktopNetConfig, with a lock file in the config directory and a
    // time limit, and runs SystemProxy in this process. The default of five seconds leaves real
    // stores ample time; only the stalled target is given less.
    std::unique_ptr<SystemProxy> proxyFor(std::vector<std::shared_ptr<DesktopTarget>> targets,
                                          std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
        auto config = std::make_shared<DesktopNetConfig>(std::move(targets), configHome() + "/.lock", deadline);
        return std::make_unique<SystemProxy>(SystemProxy::Mode::InProcess, stateDirectory(), config,
                                             std::make_shared<tessiv::platform::LocalAuthorizer>(), "Fenwold");
    }

    // The directory must exist first, since opening a file for writing does not create its
    // parents.
    DesktopFixture() { QDir().mkpath(configHome()); }
};

QString gsettings(const QStringList& arguments) {
    QProcess process;
    process.start("gsettings", arguments);
    process.waitForFinished();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

}  // namespace

TEST(KioslaveRc, ParsesAddressEntries) {
    using Address = KioslaveRc::ProxyAddress;
    struct Row {
        QString value;
        std::optional<Address> expected;
    };
    // No value means the entry is refused, as with port 99999, above 65535, or with three parts.
    // An empty Address means an empty entry, which is valid, and a host alone is valid without a
    // port. Brackets stay part of an IPv6 host, and a trailing slash is dropped.
    const std::vector<Row> rows{
        {"http://127.0.0.1 7890", Address{"127.0.0.1", 7890}},
        {"http://proxy.corp:3128", Address{"proxy.corp", 3128}},
        {"socks://proxy.corp 1080", Address{"proxy.corp", 1080}},
        {"proxy.corp", Address{"proxy.corp", std::nullopt}},
        {"http://[::1]:8080/", Address{"[::1]", 8080}},
        {"", Address{}},
        {"http://proxy corp 80", std::nullopt},
        {"http://proxy:99999", std::nullopt},
        {"http://user@proxy:80", std::nullopt},
        {"http://proxy:port", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value.toStdString());
        EXPECT_EQ(KioslaveRc::parseAddress(row.value), row.expected);
    }
}

TEST(KioslaveRc, EscapesValuesAsKConfigDoes) {
    struct Row {
        QString plain;
        QString escaped;
    };
    // Only a space at either end becomes \s; those inside stay as they are. Each row is checked in
    // both directions, so escaping and unescaping cannot drift apart.
    const std::vector<Row> rows{
        {"http://127.0.0.1 7890", "http://127.0.0.1 7890"},
        {" lead and trail ", "\\slead and trail\\s"},
        {"a\\b", "a\\\\b"},
        {"line\nbreak\ttab", "line\\nbreak\\ttab"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.plain.toStdString());
        EXPECT_EQ(KioslaveRc::escape(row.plain), row.escaped);
        EXPECT_EQ(KioslaveRc::unescape(row.escaped), row.plain);
    }
}

TEST(DesktopNetConfig, KdeEnableAndRestoreLeaveTheFileAsItWas) {
    // Without either variable no session bus is found, as its address can also be derived from the
    // runtime directory. The test then does not depend on a running desktop, nor disturb one.
    ScopedEnvironment noBus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    ScopedEnvironment noRuntime("XDG_RUNTIME_DIR", std::nullopt);
    DesktopFixture fixture;
    writeAll(fixture.kioslaverc(), kKdeFixture);
    auto proxy = fixture.proxyFor({std::make_shared<KioslaveRc>(fixture.kioslaverc())});
    ASSERT_FALSE(errorOf(proxy->enable(7890, true)));
    const auto applied = readAll(fixture.kioslaverc());
    // The newlines on both sides pin a whole line, so a longer value or key would not match.
    EXPECT_TRUE(applied.contains("\nProxyType=1\n"));
    EXPECT_TRUE(applied.contains("\nhttpProxy=http://127.0.0.1 7890\n"));
    EXPECT_TRUE(applied.contains("\nhttpsProxy=http://127.0.0.1 7890\n"));
    EXPECT_TRUE(applied.contains("\nsocksProxy=socks://127.0.0.1 7890\n"));
    EXPECT_TRUE(applied.contains("[Cookie Policy]\nCookieGlobalAdvice=Accept\n"));
    EXPECT_TRUE(run(proxy->isAppliedToActiveServices()));

    ASSERT_FALSE(errorOf(proxy->restore()));
    // The file had neither httpProxy nor socksProxy, so these must be gone again, while ProxyType
    // returns to 0 and httpsProxy to its old address.
    EXPECT_EQ(readAll(fixture.kioslaverc()).toStdString(), kKdeFixture.toStdString());
}

TEST(DesktopNetConfig, KdeFilesComeBackByteForByte) {
    ScopedEnvironment noBus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    ScopedEnvironment noRuntime("XDG_RUNTIME_DIR", std::nullopt);
    struct Row {
        const char* label;
        QByteArray file;
        QByteArray appliedLine;  // a line the enable must have written
    };
    // The files hold spellings that a parse and rewrite would flatten: spaces around =, a colon or
    // a space before the port, https and socks5 schemes, CRLF, bytes that are not UTF-8, and a key
    // given twice. A new group is set off by one blank line, which is not doubled if the file
    // already ends in one. Where the last line has no newline, a plain one is added before the
    // CRLF lines.
    const std::vector<Row> rows{
        {"CRLF lines, Latin-1 bytes, scheme spellings",
         "[General]\r\nName=Caf\xe9\r\n\r\n[Proxy Settings]\r\nProxyType=0\r\n"
         "httpProxy = http://h.corp:81\r\nhttpsProxy=https://s.corp 82\r\nsocksProxy=socks5://k.corp:83\r\n"
         "NoProxyFor=Gr\xfc\xdf""e\r\n\r\n[Other]\r\nkey=\xe9t\xe9\r\n",
         "\r\nhttpProxy=http://127.0.0.1 7890\r\n"},
        {"no proxy group", "[General]\nName=Caf\xe9\n", "\n\n[Proxy Settings]\nhttpProxy=http://127.0.0.1 7890\n"},
        {"no proxy group, CRLF, no last newline", "[General]\r\nName=Caf\xe9",
         "Caf\xe9\n\r\n[Proxy Settings]\r\nhttpProxy=http://127.0.0.1 7890\r\n"},
        {"no proxy group after a blank line", "[General]\nName=x\n\n", "\n\n[Proxy Settings]\nhttpProxy="},
        {"empty file", "", "[Proxy Settings]\nhttpProxy=http://127.0.0.1 7890\n"},
        {"group with its own entries, manual already",
         "[Proxy Settings]\nProxyType=1\nhttpsProxy=https://s.corp:82\nhttpsProxy=https://older.corp:8\n"
         "Proxy Config Script=\n[Other]\nx=1\n",
         "\nhttpsProxy=http://127.0.0.1 7890\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // A fixture for each row keeps one row's saved state and file away from the next.
        DesktopFixture fixture;
        writeAll(fixture.kioslaverc(), row.file);
        auto proxy = fixture.proxyFor({std::make_shared<KioslaveRc>(fixture.kioslaverc())});
        ASSERT_FALSE(errorOf(proxy->enable(7890, true)));
        const auto applied = readAll(fixture.kioslaverc());
        EXPECT_TRUE(applied.contains(row.appliedLine)) << applied.toStdString();
        EXPECT_TRUE(run(proxy->isAppliedToActiveServices()));
        ASSERT_FALSE(errorOf(proxy->restore()));
        EXPECT_EQ(readAll(fixture.kioslaverc()), row.file);
        // For the row with an empty file the comparison above would also pass if the file were
        // gone. A file that existed before has to stay, even when empty.
        EXPECT_TRUE(QFile::exists(fixture.kioslaverc()));
    }
}

TEST(DesktopNetConfig, KdeEntriesStillOursReturnWhateverTheProxyType) {
    ScopedEnvironment noBus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    ScopedEnvironment noRuntime("XDG_RUNTIME_DIR", std::nullopt);
    DesktopFixture fixture;
    const QByteArray original = "[Proxy Settings]\nProxyType=0\nhttpProxy=http://h.corp:81\nhttpsProxy=https://s.corp 82\n";
    writeAll(fixture.kioslaverc(), original);
    auto proxy = fixture.proxyFor({std::make_shared<KioslaveRc>(fixture.kioslaverc())});
    ASSERT_FALSE(errorOf(proxy->enable(7890, true)));
    // The user turns the proxy off and points https elsewhere by hand.
    auto edited = readAll(fixture.kioslaverc());
    // ProxyType=3 is not what the enable wrote, so the restore has to leave it alone.
    edited.replace("ProxyType=1", "ProxyType=3");
    edited.replace("httpsProxy=http://127.0.0.1 7890", "httpsProxy=http://hand.corp 3129");
    writeAll(fixture.kioslaverc(), edited);
    ASSERT_FALSE(errorOf(proxy->restore()));
    // Each entry is judged by itself. httpProxy still holds our value and gets its old spelling
    // back, httpsProxy was edited and stays, and socksProxy, which the enable had added,
    // disappears.
    EXPECT_EQ(readAll(fixture.kioslaverc()),
              "[Proxy Settings]\nProxyType=3\nhttpProxy=http://h.corp:81\nhttpsProxy=http://hand.corp 3129\n");
}

TEST(DesktopNetConfig, KdeRefusesWhatItCannotRead) {
    struct Row {
        const char* label;
        QByteArray file;
        Kind kind;
    };
    // Unreadable values and the automatic types 2, 3 and 4 are told apart by the kind of error,
    // since in the second case the settings are understood but belong to another way of
    // configuration.
    const std::vector<Row> rows{
        {"unparsable entry", "[Proxy Settings]\nProxyType=1\nhttpProxy=http://a b c\n", Kind::configurationUnavailable},
        {"unparsable type", "[Proxy Settings]\nProxyType=manual\n", Kind::configurationUnavailable},
        {"automatic configuration", "[Proxy Settings]\nProxyType=2\n", Kind::automaticProxyActive},
        {"detection", "[Proxy Settings]\nProxyType=3\n", Kind::automaticProxyActive},
        {"environment", "[Proxy Settings]\nProxyType=4\n", Kind::automaticProxyActive},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        DesktopFixture fixture;
        writeAll(fixture.kioslaverc(), row.file);
        auto proxy = fixture.proxyFor({std::make_shared<KioslaveRc>(fixture.kioslaverc())});
        const auto error = errorOf(proxy->enable(7890, true));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), row.kind);
        // The refusal has to come before the first write: the settings are unchanged and no state
        // file remains for a later restore.
        EXPECT_EQ(readAll(fixture.kioslaverc()), row.file);
        EXPECT_FALSE(QFile::exists(fixture.stateDirectory() + "/system-proxy.plist"));
    }
}

TEST(DesktopNetConfig, KdeWithoutAFileGetsOneAndLosesItAgain) {
    DesktopFixture fixture;
    auto proxy = fixture.proxyFor({std::make_shared<KioslaveRc>(fixture.kioslaverc())});
    // With false as the second argument no socks entry is written, as the expected text below
    // shows.
    ASSERT_FALSE(errorOf(proxy->enable(7890, false)));
    EXPECT_EQ(readAll(fixture.kioslaverc()),
              "[Proxy Settings]\nhttpProxy=http://127.0.0.1 7890\nhttpsProxy=http://127.0.0.1 7890\nProxyType=1\n");
    ASSERT_FALSE(errorOf(proxy->restore()));
    // No file was there before, so restoring means removing the created one rather than leaving it
    // empty.
    EXPECT_FALSE(QFile::exists(fixture.kioslaverc()));
}

// Runs GSettings on its keyfile backend under the fixture's directory, so neither the code under
// test nor the gsettings tool reaches the user's own settings.
class GnomeKeyfile : public ::testing::Test {
protected:
    void SetUp() override {
        if (!GnomeProxySettings::isAvailable()) GTEST_SKIP() << "org.gnome.system.proxy is not installed";
    }
    // Must come before configHome, whose initializer asks it for the path. Destruction runs the
    // other way, so the environment is put back before the directory is removed.
    DesktopFixture fixture;
    ScopedEnvironment backend{"GSETTINGS_BACKEND", QByteArray("keyfile")};
    ScopedEnvironment configHome{"XDG_CONFIG_HOME", fixture.configHome().toUtf8()};

    std::unique_ptr<SystemProxy> proxy() {
        return fixture.proxyFor({std::make_shared<GnomeProxySettings>(fixture.configHome())});
    }
    // Changes a key from a separate process, as a user would. The value is in GVariant text, so
    // strings need inner quotes ("'manual'") and numbers do not.
    void set(const QString& schema, const QString& key, const QString& value) {
        QProcess process;
        process.start("gsettings", {"set", schema, key, value});
        ASSERT_TRUE(process.waitForFinished());
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    }
};

TEST_F(GnomeKeyfile, EnableAndRestoreKeepWhatTheUserChanged) {
    set("org.gnome.system.proxy.https", "host", "'proxy.corp'");
    set("org.gnome.system.proxy.https", "port", "3128");
    set("org.gnome.system.proxy", "mode", "'manual'");
    auto systemProxy = proxy();
    ASSERT_FALSE(errorOf(systemProxy->enable(7890, true)));
    EXPECT_EQ(gsettings({"get", "org.gnome.system.proxy.http", "host"}), "'127.0.0.1'");
    EXPECT_EQ(gsettings({"get", "org.gnome.system.proxy.socks", "port"}), "7890");
    EXPECT_TRUE(run(systemProxy->isAppliedToActiveServices()));

    set("org.gnome.system.proxy.https", "host", "'other'");
    // One key that differs is enough for the proxy to count as no longer applied.
    EXPECT_FALSE(run(systemProxy->isAppliedToActiveServices()));
    ASSERT_FALSE(errorOf(systemProxy->restore()));
    EXPECT_EQ(gsettings({"get", "org.gnome.system.proxy.http", "host"}), "''");
    // The user's new host stays although 'proxy.corp' was saved before the enable; the untouched
    // http host goes back to empty.
    EXPECT_EQ(gsettings({"get", "org.gnome.system.proxy.https", "host"}), "'other'");
    EXPECT_EQ(gsettings({"get", "org.gnome.system.proxy", "mode"}), "'manual'");
}

// No proxy was set beforehand, so nothing manual remains after the restore and the mode has to go
// back to 'none'.
TEST_F(GnomeKeyfile, RestoringTheLastManualKindTurnsTheProxyOff) {
    auto systemProxy = proxy();
    ASSERT_FALSE(errorOf(systemProxy->enable(7890, true)));
    EXPECT_EQ(gsettings({"get", "org.gnome.system.proxy", "mode"}), "'manual'");
    ASSERT_FALSE(errorOf(systemProxy->restore()));
    EXPECT_EQ(gsettings({"get", "org.gnome.system.proxy", "mode"}), "'none'");
    // The port the key had before the enable, which no test step set: the default from the schema.
    EXPECT_EQ(gsettings({"get", "org.gnome.system.proxy.http", "port"}), "8080");
}

TEST_F(GnomeKeyfile, KeysStillOursReturnWhateverTheMode) {
    set("org.gnome.system.proxy.http", "host", "'h.corp'");
    set("org.gnome.system.proxy.http", "port", "81");
    set("org.gnome.system.proxy", "mode", "'none'");
    auto systemProxy = proxy();
    ASSERT_FALSE(errorOf(systemProxy->enable(7890, true)));
    // The user switches the proxy to automatic and sets the socks port by hand.
    set("org.gnome.system.proxy", "mode", "'auto'");
    set("org.gnome.system.proxy.socks", "port", "1080");
    // The mode is now the user's 'auto', yet the keys that still hold our values must be returned
    // all the same.
    ASSERT_FALSE(errorOf(systemProxy->restore()));
    EXPECT_EQ(gsettings({"get", "org.gnome.system.proxy.http", "host"}), "'h.corp'");
    EXPECT_EQ(gsettings({"get", "org.gnome.system.proxy.http", "port"}), "81");
    EXPECT_EQ(gsettings({"get", "org.gnome.system.proxy.https", "host"}), "''");
    EXPECT_EQ(gsettings({"get", "org.gnome.system.proxy.socks", "host"}), "''");
    // Host and port are judged separately: the socks host was still ours and is emptied, the port
    // was set by hand and stays.
    EXPECT_EQ(gsettings({"get", "org.gnome.system.proxy.socks", "port"}), "1080");
    EXPECT_EQ(gsettings({"get", "org.gnome.system.proxy", "mode"}), "'auto'");
    // The restore counts as complete even though it left two of the user's values in place, so no
    // state is kept for another attempt.
    EXPECT_FALSE(QFile::exists(fixture.stateDirectory() + "/system-proxy.plist"));
}

TEST_F(GnomeKeyfile, AutomaticModeIsRefused) {
    set("org.gnome.system.proxy", "mode", "'auto'");
    const auto error = errorOf(proxy()->enable(7890, true));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::automaticProxyActive);
    // Nothing was changed, so there must be nothing saved to restore either.
    EXPECT_FALSE(QFile::exists(fixture.stateDirectory() + "/system-proxy.plist"));
}

namespace {

// A desktop store that never answers in time.
class StalledTarget final : public DesktopTarget {
public:
    QString id() const override { return "stalled"; }
    QString name() const override { return "Stalled"; }
    // Succeeds, but 300 ms late, and does not touch the error argument. The timeout the test sees
    // therefore comes from the caller's deadline and not from this target.
    std::optional<QVariantMap> read(int&) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return QVariantMap{};
    }
    // Planning, writing and notifying answer at once, which leaves the read as the only slow call.
    std::optional<tessiv::platform::StoreKeys> plan(const QVariantMap&, int&) override {
        return tessiv::platform::StoreKeys{};
    }
    std::optional<tessiv::platform::StoreKeys> planReturn(const tessiv::platform::StoreKeys&, int&) override {
        return tessiv::platform::StoreKeys{};
    }
    bool write(const tessiv::platform::StoreKeys&, int&) override { return true; }
    bool notify(int&) override { return true; }
};

}  // namespace

TEST(DesktopNetConfig, TargetCallsPastTheirDeadlineFailTheStep) {
    DesktopFixture fixture;
    // The deadline of 50 ms is well below the 300 ms the read takes, so the result does not hinge
    // on exact timing.
    auto proxy = fixture.proxyFor({std::make_shared<StalledTarget>()}, std::chrono::milliseconds(50));
    const auto error = errorOf(proxy->enable(7890, true));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::configFailure);
    // The error names the step of opening the network settings, so the late read fails there and
    // not at a later write.
    EXPECT_EQ(error->operation(), QStringLiteral("打开网络设置"));
    EXPECT_EQ(error->status(), ETIMEDOUT);
}
