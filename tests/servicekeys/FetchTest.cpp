#include "KeyFixtures.h"
#include "LoopbackHttpsServer.h"

#include "service/RemoteConfigurationClient.h"
#include "service/PrivateNetwork.h"
#include "service/RemoteConfigurationSession.h"
#include "support/TestEnvironment.h"
#include "ui/Cancellation.h"


#include <QMutex>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace tessiv {
namespace {

using Kind = RemoteConfigurationError::Kind;
using testing::LoopbackHttpsServer;
using testing::run;
using Route = LoopbackHttpsServer::Route;

const QByteArray kMasterKey(32, 'k');
const QByteArray kDocument =
    R"({"config_version":1,"panel_type":"v2board","domains":["https://panel.example"],)"
    R"("contact":{"website":"https://www.example"}})";

class FetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(certificates.isValid());
        ASSERT_TRUE(server.isListening());
        session.setSslConfiguration(certificates.clientConfiguration());
    }

    QUrl at(const QString& path) const { return QUrl(server.url(path)); }
    // A port on 127.0.0.1 where nothing listens.
    static QUrl unreachable() {
        return QUrl(QStringLiteral("https://127.0.0.1:%1/config").arg(testing::freeLoopbackPort()));
    }
    // The kind of configuration error a fetch ended with; nothing when it succeeded.
    static std::optional<Kind> failureKind(QCoro::Task<RemoteConfigurationClient::Fetched>&& fetch) {
        const auto error = testing::errorOf<RemoteConfigurationError>(std::move(fetch));
        return error ? std::optional(error->kind()) : std::nullopt;
    }
    std::optional<Kind> failureOf(const QList<QUrl>& sources) { return failureKind(client.fetch(sources, &session, {})); }

    const testing::TestCertificates& certificates = testing::TestCertificates::shared();
    LoopbackHttpsServer server{certificates};
    RemoteConfigurationSession session;
    RemoteConfigurationClient client{QProcessEnvironment(), QString(), kMasterKey};
    const QByteArray envelope = RemoteConfigurationClient::sealEnvelope(kMasterKey, kDocument);
};

TEST_F(FetchTest, NotFoundThenValidGivesTheSecond) {
    server.route(QStringLiteral("/config"), Route{200, envelope});
    const auto before = QDateTime::currentDateTimeUtc();
    const auto fetched = run(client.fetch({at(QStringLiteral("/missing")), at(QStringLiteral("/config"))}, &session, {}));
    EXPECT_EQ(fetched.configuration.domains, QList<QUrl>{QUrl(QStringLiteral("https://panel.example"))});
    EXPECT_EQ(fetched.snapshot.envelope, envelope);
    EXPECT_GE(fetched.snapshot.fetchedAt, before);
    EXPECT_LE(fetched.snapshot.fetchedAt, QDateTime::currentDateTimeUtc());
    EXPECT_EQ(server.requests(), (QList<QString>{QStringLiteral("/missing"), QStringLiteral("/config")}));
    EXPECT_EQ(server.acceptHeaders().last(), QByteArray("application/json"));
}

TEST_F(FetchTest, LastSourceFailureIsReported) {
    const QByteArray invalidDocument =
        RemoteConfigurationClient::sealEnvelope(kMasterKey, QByteArray(kDocument).replace("v2board", "other"));
    server.route(QStringLiteral("/invalid"), Route{200, invalidDocument});
    server.route(QStringLiteral("/config"), Route{200, envelope});
    EXPECT_EQ(failureOf({at(QStringLiteral("/invalid")), unreachable()}), Kind::unavailable);
    EXPECT_EQ(failureOf({unreachable(), at(QStringLiteral("/invalid"))}), Kind::invalidDocument);
}

TEST_F(FetchTest, StatusOtherThan200IsUnavailableAndRedirectsAreNotFollowed) {
    server.route(QStringLiteral("/config"), Route{200, envelope});
    const std::vector<std::pair<const char*, Route>> rows = {
        {"301 with location", Route{301, {}, std::nullopt, false, false, server.url(QStringLiteral("/config")).toUtf8()}},
        {"302 with location", Route{302, {}, std::nullopt, false, false, server.url(QStringLiteral("/config")).toUtf8()}},
        {"204", Route{204, {}}},
        {"206 with the envelope", Route{206, envelope}},
        {"404", Route{404, "missing"}},
    };
    for (const auto& [name, route] : rows) {
        SCOPED_TRACE(name);
        server.route(QStringLiteral("/answer"), route);
        EXPECT_EQ(failureOf({at(QStringLiteral("/answer"))}), Kind::unavailable);
    }
    EXPECT_FALSE(server.requests().contains(QStringLiteral("/config")));
}

TEST_F(FetchTest, BodyLimitIsExactAndDeclaredLengthIsRefusedBeforeReading) {
    QByteArray atLimit = envelope;
    atLimit.append(QByteArray(131'072 - envelope.size(), ' '));
    server.route(QStringLiteral("/limit"), Route{200, atLimit});
    server.route(QStringLiteral("/over"), Route{200, atLimit + ' '});
    // The body itself is a valid envelope: only the lying length can refuse it.
    server.route(QStringLiteral("/declared"), Route{200, envelope, 131'073});
    server.route(QStringLiteral("/endless"), Route{200, {}, std::nullopt, true});
    EXPECT_EQ(run(client.fetch({at(QStringLiteral("/limit"))}, &session, {})).snapshot.envelope, atLimit);
    EXPECT_EQ(failureOf({at(QStringLiteral("/over"))}), Kind::invalidDocument);
    EXPECT_EQ(failureOf({at(QStringLiteral("/declared"))}), Kind::invalidDocument);
    EXPECT_EQ(failureOf({at(QStringLiteral("/endless"))}), Kind::invalidDocument);
}

TEST_F(FetchTest, NoRequestWithoutKeyOrSources) {
    EXPECT_EQ(failureOf({}), Kind::unavailable);
    const RemoteConfigurationClient keyless(QProcessEnvironment(), QString(), std::nullopt);
    EXPECT_EQ(failureKind(keyless.fetch({at(QStringLiteral("/config"))}, &session, {})), Kind::missingKey);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(FetchTest, CancelStopsTheTransferAndLaterSources) {
    server.route(QStringLiteral("/stall"), Route{200, {}, std::nullopt, false, true});
    server.route(QStringLiteral("/config"), Route{200, envelope});
    std::stop_source stop;
    // Cancelled while the stalled transfer is under way.
    server.onRequest([&stop](const QString& path) {
        if (path == QLatin1String("/stall")) stop.request_stop();
    });
    EXPECT_THROW(run(client.fetch({at(QStringLiteral("/stall")), at(QStringLiteral("/config"))}, &session, stop.get_token())),
                 Cancelled);
    EXPECT_EQ(server.requests(), QList<QString>{QStringLiteral("/stall")});
    // Already cancelled: nothing is sent at all.
    EXPECT_THROW(run(client.fetch({at(QStringLiteral("/config"))}, &session, stop.get_token())), Cancelled);
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(FetchTest, StalledOrEndlesslySlowSourcesTimeOutAsUnavailable) {
    // An idle limit and a limit on the whole transfer, both shortened.
    RemoteConfigurationSession quick(std::chrono::seconds(1), std::chrono::seconds(3));
    quick.setSslConfiguration(certificates.clientConfiguration());
    server.route(QStringLiteral("/stall"), Route{200, {}, std::nullopt, false, true});
    Route trickle;
    trickle.trickle = true;
    server.route(QStringLiteral("/trickle"), trickle);
    server.route(QStringLiteral("/config"), Route{200, envelope});
    const auto fetched = run(client.fetch({at(QStringLiteral("/stall")), at(QStringLiteral("/config"))}, &quick, {}));
    EXPECT_EQ(fetched.snapshot.envelope, envelope);
    for (const QString& path : {QStringLiteral("/stall"), QStringLiteral("/trickle")}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(failureKind(client.fetch({at(path)}, &quick, {})), Kind::unavailable);
    }
}

TEST_F(FetchTest, UntrustedCertificateIsUnavailable) {
    RemoteConfigurationSession strict;  // the system's CAs only
    server.route(QStringLiteral("/config"), Route{200, envelope});
    EXPECT_EQ(failureKind(client.fetch({at(QStringLiteral("/config"))}, &strict, {})), Kind::unavailable);
}

// Stopping a transfer ends it quietly whatever its state or status: nothing
// of the reply reaches its caller after the stop, even what the network
// thread had already queued (a 404's failure, an error status's end), the
// reply goes from the event loop, and Qt reports no second failure.
TEST_F(FetchTest, StoppingATransferEndsItQuietly) {
    server.route(QStringLiteral("/missing"), Route{404, "missing"});
    server.route(QStringLiteral("/failing"), Route{500, {}, std::nullopt, true});
    server.route(QStringLiteral("/stalled"), Route{200, {}, std::nullopt, false, true});
    server.route(QStringLiteral("/config"), Route{200, envelope});
    struct Row {
        const char* name;
        QString path;
        // Where the stop comes: 0 at the failure, 1 at the head, 2 after the end.
        int when;
    };
    const std::vector<Row> rows = {
        {"a failed reply, before its end", QStringLiteral("/missing"), 0},
        {"a refused answer, at its head", QStringLiteral("/missing"), 1},
        {"an error status with an endless body, at its head", QStringLiteral("/failing"), 1},
        {"a running reply", QStringLiteral("/stalled"), 1},
        {"a finished reply", QStringLiteral("/config"), 2},
    };
    static QStringList printed;
    static QMutex printedLock;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
        const QMutexLocker lock(&printedLock);
        printed << message;
    });
    QNetworkAccessManager manager;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        {
            const QMutexLocker lock(&printedLock);
            printed.clear();
        }
        QPointer<QNetworkReply> reply = manager.get(privatenetwork::request(at(row.path), certificates.clientConfiguration()));
        bool stopped = false;
        int afterStop = 0;
        const auto stopHere = [&] {
            if (stopped) return;
            stopped = true;
            privatenetwork::stop(reply);
        };
        const auto count = [&] { afterStop += stopped ? 1 : 0; };
        QObject::connect(reply, &QNetworkReply::errorOccurred, reply, [&, row] {
            count();
            if (row.when == 0) stopHere();
        });
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&, row] {
            count();
            if (row.when == 1) stopHere();
        });
        QObject::connect(reply, &QNetworkReply::readyRead, reply, count);
        QObject::connect(reply, &QNetworkReply::finished, reply, [&, row] {
            count();
            if (row.when == 2) stopHere();
        });
        // The stop deletes the reply; it ends no other way in these rows but the last.
        ASSERT_TRUE(QTest::qWaitFor([&reply] { return reply.isNull(); }, 15'000));
        EXPECT_TRUE(stopped);
        EXPECT_EQ(afterStop, 0);
        QCoreApplication::processEvents();
        const QMutexLocker lock(&printedLock);
        EXPECT_EQ(printed.filter(QStringLiteral("QNetworkReply")), QStringList());
        EXPECT_EQ(printed.filter(QStringLiteral("QIODevice")), QStringList());
    }
    qInstallMessageHandler(previous);
}

}  // namespace
}  // namespace tessiv
