#include "KeyFixtures.h"
#include "LoopbackHttpsServer.h"

#include "service/RemoteConfigurationClient.h"
#include "service/PrivateNetwork.h"
#include "service/RemoteConfigurationSession.h"
#include "support/TestEnvironment.h"
#include "ui/Cancellation.h"


#include <QMutex>
#include <QNetworkAccessManager>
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

// Stopping a transfer fails it once: a reply that has already failed (the
// 404 is known, the end not yet delivered) is left to finish by itself, and
// so is one whose head carries an error status, whose failure is already on
// its way from the network thread; a running one is cancelled, a finished
// one stays as it ended. Qt reports a second failure as an internal problem
// on stderr.
TEST_F(FetchTest, StoppingATransferFailsItOnce) {
    server.route(QStringLiteral("/missing"), Route{404, "missing"});
    server.route(QStringLiteral("/stalled"), Route{200, {}, std::nullopt, false, true});
    server.route(QStringLiteral("/config"), Route{200, envelope});
    struct Row {
        const char* name;
        QString path;
        // Where the stop comes: 0 at the failure, 1 at the head, 2 after the end.
        int when;
        QNetworkReply::NetworkError error;
    };
    const std::vector<Row> rows = {
        {"a failed reply, before its end", QStringLiteral("/missing"), 0, QNetworkReply::ContentNotFoundError},
        {"a refused answer, at its head", QStringLiteral("/missing"), 1, QNetworkReply::ContentNotFoundError},
        {"a running reply", QStringLiteral("/stalled"), 1, QNetworkReply::OperationCanceledError},
        {"a finished reply", QStringLiteral("/config"), 2, QNetworkReply::NoError},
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
        QNetworkReply* reply =
            manager.get(privatenetwork::request(at(row.path), std::chrono::seconds(10), certificates.clientConfiguration()));
        if (row.when == 0) {
            QObject::connect(reply, &QNetworkReply::errorOccurred, reply, [reply] { privatenetwork::stop(reply); });
        } else if (row.when == 1) {
            QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply] { privatenetwork::stop(reply); });
        }
        ASSERT_TRUE(QTest::qWaitFor([reply] { return reply->isFinished(); }, 15'000));
        if (row.when == 2) privatenetwork::stop(reply);
        EXPECT_EQ(reply->error(), row.error);
        QCoreApplication::processEvents();
        const QMutexLocker lock(&printedLock);
        EXPECT_EQ(printed.filter(QStringLiteral("QNetworkReply")), QStringList());
        delete reply;
    }
    qInstallMessageHandler(previous);
}

}  // namespace
}  // namespace tessiv
