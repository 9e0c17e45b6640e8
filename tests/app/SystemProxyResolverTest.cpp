#include "PanelFixture.h"
#include "PanelTestSupport.h"
#include "StandInCore.h"

#include "app/SystemProxyResolver.h"
#include "service/RemoteConfigurationError.h"
#include "service/RemoteConfigurationSession.h"
#include "netconfig/DesktopNetConfig.h"
#include "netconfig/FileNetConfig.h"
#include "netconfig/GnomeProxySettings.h"
#include "netconfig/KioslaveRc.h"
#include "netconfig/NetConfigWatcher.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QProcess>
#include <QSaveFile>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessiv;
using namespace tessiv::testing;
using Snapshot = SystemProxyResolver::Snapshot;

namespace {

// Builds the entries of one proxy kind: "https" gives HTTPSEnable, HTTPSProxy and HTTPSPort. Host
// and port are variants so that rows can also pass values of the wrong type, such as a port as
// text.
QVariantMap manual(const QString& kind, const QVariant& host, const QVariant& port) {
    const QString prefix = kind == u"socks" ? QStringLiteral("SOCKS") : kind.toUpper();
    return {{prefix + QStringLiteral("Enable"), 1}, {prefix + QStringLiteral("Proxy"), host},
            {prefix + QStringLiteral("Port"), port}};
}

// Where two parts hold the same key, the later one wins.
QVariantMap merged(std::initializer_list<QVariantMap> parts) {
    QVariantMap result;
    for (const auto& part : parts) result.insert(part);
    return result;
}

QNetworkProxy http(const char* host, quint16 port) { return {QNetworkProxy::HttpProxy, host, port}; }
QNetworkProxy socks(const char* host, quint16 port) { return {QNetworkProxy::Socks5Proxy, host, port}; }
// NoProxy is a definite answer. A default-constructed proxy has another type, so an empty answer
// list read with value(0) does not pass for a direct connection.
const QNetworkProxy kDirect(QNetworkProxy::NoProxy);

QNetworkProxyQuery urlQuery(const char* url) { return QNetworkProxyQuery(QUrl(QString::fromLatin1(url))); }
// A plain socket query has a host and a port but no URL scheme, so the choice of proxy cannot rest
// on the scheme.
QNetworkProxyQuery socketQuery(const char* host) {
    return QNetworkProxyQuery(QString::fromLatin1(host), 443, QString(), QNetworkProxyQuery::TcpSocket);
}

// A file store whose state the test writes, replaced by a rename as the
// real writers do.
struct FileStore {
    // The folder must exist before the store is given its path. Members are built in the order of
    // their declaration, so dir has to stay above config.
    FileStore() : config(std::make_shared<platform::FileNetConfig>(dir.path())) {}
    // The ASSERT here leaves only this function; the calling test goes on with the old state in
    // the file.
    void write(const QVariantMap& proxies) {
        // QSaveFile writes to a temporary file and puts it in place on commit(), so a reader sees
        // the old or the new state and not a half-written one.
        QSaveFile file(dir.path() + QStringLiteral("/state.json"));
        file.open(QIODevice::WriteOnly);
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("proxies"), QJsonObject::fromVariantMap(proxies)}})
                       .toJson());
        ASSERT_TRUE(file.commit());
    }
    QTemporaryDir dir;
    std::shared_ptr<platform::FileNetConfig> config;
};

// Runs the command-line tool as a child process, which inherits the environment the test has set.
// Values are in GVariant text form, so a string needs its own single quotes inside the argument.
void gsettingsSet(const QString& schema, const QString& key, const QString& value) {
    QProcess process;
    process.start(QStringLiteral("gsettings"), {QStringLiteral("set"), schema, key, value});
    ASSERT_TRUE(process.waitForFinished());
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

}  // namespace

TEST(SystemProxyResolver, answersFromTheSettingsByKind) {
    // Each kind has its own host and port, so the expected value tells which entry was picked.
    const auto all = merged({manual("http", "h.corp", 8080), manual("https", "s.corp", 8443),
                             manual("socks", "k.corp", 1080)});
    const auto withoutHttps = merged({manual("http", "h.corp", 8080), manual("socks", "k.corp", 1080)});
    const auto httpsOnly = manual("https", "s.corp", 8443);
    struct Row {
        const char* name;
        // No value stands for a store that could not be read, as opposed to a readable one without
        // proxies.
        std::optional<QVariantMap> settings;
        QNetworkProxyQuery query;
        QNetworkProxy expected;
    };
    // An https address takes the HTTPS proxy and then SOCKS; a plain socket takes SOCKS and then
    // HTTPS. An http address does not borrow the HTTPS proxy. An automatic setting makes
    // everything direct, even with manual entries present, and so does its flag when it is not a
    // number. A bad host or port drops only its own entry: port 65536 must not wrap to 0, and a
    // broken HTTPS entry still leaves SOCKS in use. A query without address or scheme follows the
    // https order.
    const std::vector<Row> rows = {
        {"https", all, urlQuery("https://panel.example/x"), http("s.corp", 8443)},
        {"http", all, urlQuery("http://panel.example/x"), http("h.corp", 8080)},
        {"plain socket", all, socketQuery("panel.example"), socks("k.corp", 1080)},
        {"https falls back to socks", withoutHttps, urlQuery("https://panel.example/"), socks("k.corp", 1080)},
        {"plain socket tunnels through https", httpsOnly, socketQuery("panel.example"), http("s.corp", 8443)},
        {"http without http or socks", httpsOnly, urlQuery("http://panel.example/"), kDirect},
        {"none", QVariantMap{{"HTTPEnable", 0}, {"HTTPProxy", "h.corp"}, {"HTTPPort", 8080}},
         urlQuery("http://panel.example/"), kDirect},
        {"automatic configuration", merged({all, {{"ProxyAutoConfigEnable", 1}}}), urlQuery("https://panel.example/"),
         kDirect},
        {"automatic discovery", merged({all, {{"ProxyAutoDiscoveryEnable", 1}}}), urlQuery("https://panel.example/"),
         kDirect},
        {"automatic flag unreadable", merged({all, {{"ProxyAutoConfigEnable", "0"}}}), urlQuery("https://p.example/"),
         kDirect},
        {"unreadable store", std::nullopt, urlQuery("https://panel.example/"), kDirect},
        {"port 0", manual("https", "s.corp", 0), urlQuery("https://panel.example/"), kDirect},
        {"port 65536", manual("https", "s.corp", 65536), urlQuery("https://panel.example/"), kDirect},
        {"port as text", manual("https", "s.corp", "8443"), urlQuery("https://panel.example/"), kDirect},
        {"port a fraction", manual("https", "s.corp", 8443.5), urlQuery("https://panel.example/"), kDirect},
        {"empty host", manual("https", "", 8443), urlQuery("https://panel.example/"), kDirect},
        {"host with a space", manual("https", "s corp", 8443), urlQuery("https://panel.example/"), kDirect},
        {"host not text", manual("https", QVariantList{}, 8443), urlQuery("https://panel.example/"), kDirect},
        {"a bad https leaves socks", merged({manual("https", "", 1), manual("socks", "k.corp", 1080)}),
         urlQuery("https://panel.example/"), socks("k.corp", 1080)},
        {"exception", merged({all, {{"ExceptionsList", QStringList{"*.corp.example", "10.0.0.0/8"}}}}),
         urlQuery("https://intranet.corp.example/"), kDirect},
        {"exception by range", merged({all, {{"ExceptionsList", QStringList{"10.0.0.0/8"}}}}),
         urlQuery("https://10.1.2.3/"), kDirect},
        {"not an exception", merged({all, {{"ExceptionsList", QStringList{"*.corp.example"}}}}),
         urlQuery("https://corp.example.org/"), http("s.corp", 8443)},
        {"application-wide question", all, QNetworkProxyQuery(), http("s.corp", 8443)},
        {"application-wide, socks only", manual("socks", "k.corp", 1080), QNetworkProxyQuery(), socks("k.corp", 1080)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Both steps are static, so the rules are tested without a store, a watch or an event
        // loop.
        const auto answer = SystemProxyResolver::select(SystemProxyResolver::snapshotOf(row.settings), row.query);
        // Fatal because the next line reads the first element. An answer holds exactly one proxy,
        // so there is no second one to fall back to when the first fails.
        ASSERT_EQ(answer.size(), 1);
        EXPECT_EQ(answer[0], row.expected);
    }
}

TEST(SystemProxyResolver, exceptionEntries) {
    struct Row {
        const char* entry;
        const char* host;
        bool expected;
    };
    const std::vector<Row> rows = {
        {"localhost", "localhost", true},     {"LocalHost", "localhost", true},
        {"example.com", "www.example.com", false}, {"*.example.com", "www.example.com", true},
        {"*.example.com", "example.com", false},  {".example.com", "example.com", true},
        {".example.com", "a.b.example.com", true}, {".example.com", "badexample.com", false},
        {"*", "anything.test", true},         {"<local>", "printer", true},
        {"<local>", "printer.lan", false},    {"192.168.0.0/16", "192.168.4.5", true},
        {"192.168.0.0/16", "192.169.4.5", false}, {"fd00::/8", "fd12::1", true},
        {"10.0.0.1", "10.0.0.1", true},       {"10.0.0.1", "10.0.0.10", false},
        {"bad/entry", "bad", false},          {"example.com", "example.com.", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.entry) + " / " + row.host);
        EXPECT_EQ(SystemProxyResolver::isException({QString::fromLatin1(row.entry)}, QString::fromLatin1(row.host)),
                  row.expected);
    }
}

TEST(SystemProxyResolver, followsTheFileStoreAndKeepsTheApplicationProxyInStep) {
    FileStore store;
    // Written before the resolver is installed, because the first checks below expect these values
    // without waiting for an event.
    store.write(merged({manual("https", "s.corp", 8443), {{"ExceptionsList", QStringList{"*.corp.example"}}}}));
    auto* resolver = SystemProxyResolver::installForApplication(store.config);
    // Created after the installation, so it counts only the refreshes that follow a change of the
    // store.
    QSignalSpy refreshed(resolver, &SystemProxyResolver::refreshed);
    EXPECT_EQ(QNetworkProxy::applicationProxy(), http("s.corp", 8443));
    EXPECT_EQ(QNetworkProxyFactory::proxyForQuery(urlQuery("https://panel.example/")).value(0), http("s.corp", 8443));
    EXPECT_EQ(QNetworkProxyFactory::proxyForQuery(urlQuery("https://a.corp.example/")).value(0), kDirect);
    // Qt answers loopback hosts itself, before any application factory.
    EXPECT_EQ(QNetworkProxyFactory::proxyForQuery(urlQuery("https://127.0.0.1:9/")).value(0), kDirect);

    // The store changes: the watch refreshes the snapshot without being asked.
    store.write(manual("socks", "k.corp", 1080));
    // The watch reports through the event loop, so the test has to pump it. It waits for the new
    // content and not for a signal, since a signal alone does not tell which state was read.
    ASSERT_TRUE(pumpUntil([&] { return resolver->snapshot().socks.has_value(); }));
    // At least one, because a single replacement of the file may raise several notifications.
    EXPECT_GE(refreshed.count(), 1);
    EXPECT_EQ(QNetworkProxy::applicationProxy(), socks("k.corp", 1080));
    EXPECT_EQ(QNetworkProxyFactory::proxyForQuery(urlQuery("https://panel.example/")).value(0), socks("k.corp", 1080));

    // Unreadable state: direct.
    QSaveFile broken(store.dir.path() + QStringLiteral("/state.json"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // Invalid JSON, put in place as a complete file. The SOCKS entry from the step before serves
    // as the marker: its disappearance shows that the broken state was read.
    broken.write("{not json");
    ASSERT_TRUE(broken.commit());
    ASSERT_TRUE(pumpUntil([&] { return !resolver->snapshot().socks.has_value(); }));
    EXPECT_EQ(QNetworkProxy::applicationProxy(), kDirect);

    // The application's factory is global to the process. It is removed before the resolver is
    // deleted, so that later queries in other tests do not reach a resolver that is gone.
    QNetworkProxyFactory::setApplicationProxyFactory(nullptr);
    delete resolver;
}

TEST(SystemProxyResolver, readsTheKdeExceptions) {
    QTemporaryDir home;
    const QString path = home.path() + QStringLiteral("/kioslaverc");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Host and port are separated by a blank and not by a colon, and the exception list has a
    // blank after its first comma. Both forms must be understood.
    file.write("[Proxy Settings]\nProxyType=1\nhttpsProxy=http://s.corp 8443\nNoProxyFor=localhost, .corp.example,10.0.0.0/8\n");
    // Closing flushes the buffered text; the settings are read from the path afterwards.
    file.close();
    auto config = std::make_shared<platform::DesktopNetConfig>(
        std::vector<std::shared_ptr<platform::DesktopTarget>>{std::make_shared<platform::KioslaveRc>(path)},
        home.path() + QStringLiteral("/lock"));
    // The folder is watched instead of the file, because a file replaced by a rename would leave a
    // watch on the old one behind.
    EXPECT_EQ(config->watchPaths(), QStringList{home.path()});
    SystemProxyResolver resolver(config);
    // This resolver is not installed for the application, so the test asks for the first reading
    // itself.
    resolver.refreshNow();
    const auto snapshot = resolver.snapshot();
    EXPECT_EQ(snapshot.https, http("s.corp", 8443));
    // The list keeps its order, and the blank before .corp.example is gone.
    EXPECT_EQ(snapshot.exceptions,
              (QStringList{QStringLiteral("localhost"), QStringLiteral(".corp.example"), QStringLiteral("10.0.0.0/8")}));
    // The leading dot covers subdomains, so x.corp.example goes direct while other.example takes
    // the HTTPS proxy.
    EXPECT_EQ(resolver.proxiesFor(urlQuery("https://x.corp.example/")).value(0), kDirect);
    EXPECT_EQ(resolver.proxiesFor(urlQuery("https://other.example/")).value(0), http("s.corp", 8443));
}

TEST(SystemProxyResolver, watcherWaitsForAFolderThatDoesNotExistYet) {
    QTemporaryDir home;
    // Two levels are missing, glib-2.0 and settings below it, so the nearest folder that can be
    // watched is the temporary home.
    const QString inner = home.path() + QStringLiteral("/glib-2.0/settings");
    platform::NetConfigWatcher watcher({inner});
    EXPECT_EQ(watcher.watched(), QStringList{home.path()});
    QSignalSpy changed(&watcher, &platform::NetConfigWatcher::changed);
    ASSERT_TRUE(QDir().mkpath(inner));
    // Both levels appear almost at once. The watcher must work its way down to the inner folder
    // even if the second level was made before it looked at the first.
    ASSERT_TRUE(pumpUntil([&] { return watcher.watched().contains(inner); }));
    // Creating the folders may already have raised the signal, so the file is measured against the
    // count reached by now.
    const int before = int(changed.count());
    QFile file(inner + QStringLiteral("/keyfile"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_TRUE(pumpUntil([&] { return changed.count() > before; }));
}

// The stand-in core's mixed port as the proxy of the settings, and the
// loopback test server behind it.
class ThroughTheCore : public ::testing::Test {
protected:
    void SetUp() override {
        // A fixture that failed to start is reported here with its own message, before anything
        // depends on its port.
        ASSERT_EQ(fixture.failure(), QString());
        // The port is chosen before the core starts, because the core's document has to name it.
        mixedPort = freeLoopbackPort();
        ASSERT_TRUE(core.start(standInDocument(mixedPort, QStringLiteral("s3cret"), {{QStringLiteral("node"), 0}})));
    }

    QStringList tunnels() const {
        QFile file(log);
        // A missing log reads as no tunnels at all, so a test for direct traffic is meaningful
        // only next to one that has seen a line appear.
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    QString target() const { return QStringLiteral("CONNECT 127.0.0.1:%1").arg(fixture.port()); }

    // A download with the resolver's answers (a manager with its own factory
    // is asked about loopback hosts too).
    int download(SystemProxyResolver& resolver) {
        QNetworkAccessManager manager;
        // Set on this manager alone, which leaves the application's own factory untouched. The
        // manager takes ownership of the factory.
        manager.setProxyFactory(resolver.makeFactory());
        QNetworkRequest request(fixture.sourceURLs().first());
        request.setSslConfiguration(fixture.clientTls());
        QNetworkReply* reply = manager.get(request);
        // The result of the wait is not checked: an unfinished reply has no status yet and ends up
        // as 0 below.
        pumpUntil([&] { return reply->isFinished(); }, 20'000);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool hasBody = !reply->readAll().isEmpty();
        delete reply;
        // One number carries both facts. A 200 with a body gives 200, a 200 without one gives
        // -200, and no HTTP answer gives 0, so expecting 200 covers status and content.
        return hasBody ? status : -status;
    }

    // The gateway's kind of connection: a TLS socket asking for a plain
    // socket's proxy.
    bool gatewayHandshake(SystemProxyResolver& resolver) {
        QSslSocket socket;
        socket.setSslConfiguration(fixture.clientTls());
        // The proxy must be set before connecting, as a socket settles its route when the
        // connection begins.
        socket.setProxy(resolver.proxiesFor(QNetworkProxyQuery(QStringLiteral("127.0.0.1"), fixture.port(), QString(),
                                                               QNetworkProxyQuery::TcpSocket))
                            .value(0));
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), fixture.port());
        // Blocks without running this thread's event loop, so the server and the core have to
        // answer from elsewhere.
        return socket.waitForEncrypted(10'000);
    }

    PanelFixture fixture{R"({"rules":[]})",
                         PanelFixture::ConfigurationSources{PanelFixture::document(), {"/config.json"}}};
    // The order of these members counts: the log path is built from the folder, and the core is
    // given the log path when it is constructed.
    QTemporaryDir dir;
    QString log = dir.path() + QStringLiteral("/tunnels.log");
    StandInCore core{{QStringLiteral("connect-log=") + log}};
    int mixedPort = 0;
};

TEST_F(ThroughTheCore, fileStoreSettingsCarryTheTrafficAndNoneGoesDirect) {
    FileStore store;
    // No SOCKS entry is set, so the plain socket of the handshake below falls back to the HTTPS
    // proxy and leaves a tunnel line too.
    store.write(merged({manual("http", "127.0.0.1", mixedPort), manual("https", "127.0.0.1", mixedPort)}));
    SystemProxyResolver resolver(store.config);
    resolver.refreshNow();
    EXPECT_EQ(download(resolver), 200);
    EXPECT_EQ(tunnels(), QStringList{target()});
    EXPECT_TRUE(gatewayHandshake(resolver));
    // The log grows by one line per connection: one from the download, a second from the
    // handshake.
    EXPECT_EQ(tunnels(), (QStringList{target(), target()}));

    // Set to none: the same calls go direct.
    store.write({{"HTTPEnable", 0}, {"HTTPSEnable", 0}, {"SOCKSEnable", 0}});
    // Refreshes by hand and waits for the end, so the next connection is sure to see the new
    // settings without relying on the watch.
    run(resolver.refresh());
    EXPECT_EQ(download(resolver), 200);
    EXPECT_TRUE(gatewayHandshake(resolver));
    // Still the two lines from before: both connections succeeded without passing through the
    // core.
    EXPECT_EQ(tunnels().size(), 2);

    // The host on the exception list goes direct as well.
    store.write(merged({manual("https", "127.0.0.1", mixedPort), {{"ExceptionsList", QStringList{"127.0.0.1"}}}}));
    run(resolver.refresh());
    EXPECT_EQ(download(resolver), 200);
    // The HTTPS proxy is set again, so only the exception entry can have kept this download out of
    // the log.
    EXPECT_EQ(tunnels().size(), 2);
}

TEST_F(ThroughTheCore, aGnomeKeyfileSettingIsFollowedAlike) {
    // Without the installed schema there is nothing to set or read, so the test is skipped and not
    // failed.
    if (!platform::GnomeProxySettings::isAvailable()) GTEST_SKIP() << "org.gnome.system.proxy is not installed";
    QTemporaryDir home;
    // Set before the first access to the settings. The keyfile backend stores them below the
    // configuration folder, so the test works on its temporary home and not on the settings of the
    // user who runs it.
    ScopedEnvironment backend{"GSETTINGS_BACKEND", QByteArray("keyfile")};
    ScopedEnvironment configHome{"XDG_CONFIG_HOME", home.path().toUtf8()};
    gsettingsSet(QStringLiteral("org.gnome.system.proxy.https"), QStringLiteral("host"), QStringLiteral("'127.0.0.1'"));
    gsettingsSet(QStringLiteral("org.gnome.system.proxy.https"), QStringLiteral("port"), QString::number(mixedPort));
    gsettingsSet(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("ignore-hosts"), QStringLiteral("['*.corp.example']"));
    // The mode comes last: host, port and exceptions are in place by the time the manual proxy is
    // switched on.
    gsettingsSet(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode"), QStringLiteral("'manual'"));
    auto config = std::make_shared<platform::DesktopNetConfig>(
        std::vector<std::shared_ptr<platform::DesktopTarget>>{
            std::make_shared<platform::GnomeProxySettings>(home.path())},
        home.path() + QStringLiteral("/lock"));
    SystemProxyResolver resolver(config);
    resolver.refreshNow();
    EXPECT_EQ(resolver.snapshot().exceptions, QStringList{QStringLiteral("*.corp.example")});
    EXPECT_EQ(download(resolver), 200);
    EXPECT_EQ(tunnels(), QStringList{target()});

    // The user switches the proxy off; the keyfile's folder tells the resolver.
    resolver.watch();
    QSignalSpy refreshed(&resolver, &SystemProxyResolver::refreshed);
    gsettingsSet(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode"), QStringLiteral("'none'"));
    // Waits until the snapshot has lost its HTTPS proxy. The host and port are still in the
    // keyfile, so it is the mode that removes it.
    ASSERT_TRUE(pumpUntil([&] { return !resolver.snapshot().https.has_value(); }));
    EXPECT_EQ(download(resolver), 200);
    // The one line is from the first download; the second succeeded directly.
    EXPECT_EQ(tunnels().size(), 1);
}

// A road that fetches an address of its own asks the application's proxy
// factory about the address as a URL of its scheme, as the network manager it
// replaced did: an https address tunnels through the HTTPS proxy (where the
// gateway's plain socket would take SOCKS first), and an address on the
// exception list goes direct. The core logs the tunnel it was asked for,
// whether or not it can reach the name.
TEST_F(ThroughTheCore, aFetchingRoadTakesTheProxyOfItsAddressesScheme) {
    FileStore store;
    // SOCKS points at another port than the core's. A request that wrongly took SOCKS would leave
    // no line in the core's log and fail the check of the tunnels.
    const auto settings = merged({manual("https", "127.0.0.1", mixedPort), manual("socks", "127.0.0.1", 9)});
    store.write(settings);
    auto* resolver = SystemProxyResolver::installForApplication(store.config);
    RemoteConfigurationSession session(std::chrono::seconds(3), std::chrono::seconds(5));
    session.setSslConfiguration(fixture.clientTls());
    // Qt never proxies a loopback host: a name of no host at all stands in.
    const QUrl address(QStringLiteral("https://fetch-road.invalid:%1/config.json").arg(fixture.port()));
    // Turns the outcome into one number: the kind of the error, or -1 when the read succeeded. Any
    // other exception passes through and fails the test.
    const auto kindOf = [&] {
        try {
            run(session.readJSON(address, 131'072, {}));
        } catch (const RemoteConfigurationError& error) {
            return int(error.kind());
        }
        return -1;
    };
    // The name ends in .invalid, which is reserved and resolves nowhere, so the fetch fails by
    // either route. The kind of error cannot tell them apart; the core's log does.
    EXPECT_EQ(kindOf(), int(RemoteConfigurationError::Kind::unavailable));
    EXPECT_EQ(tunnels(), QStringList{QStringLiteral("CONNECT fetch-road.invalid:%1").arg(fixture.port())});

    // The store's watch brings the change in.
    store.write(merged({settings, {{"ExceptionsList", QStringList{"*.invalid"}}}}));
    // The exception list was empty until now, so its first entry shows that the new settings have
    // arrived.
    ASSERT_TRUE(pumpUntil([&] { return !resolver->snapshot().exceptions.isEmpty(); }));
    EXPECT_EQ(kindOf(), int(RemoteConfigurationError::Kind::unavailable));
    // The second fetch added no line, so it did not ask the core for a tunnel although the HTTPS
    // proxy is still set.
    EXPECT_EQ(tunnels().size(), 1) << tunnels().join(u' ').toStdString();

    QNetworkProxyFactory::setApplicationProxyFactory(nullptr);
    delete resolver;
}
