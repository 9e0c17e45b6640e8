/*
 * Runs RemoteConfigurationClient::fetch, and at the end RemoteConfigurationSession::readJSON
 * alone, against a scripted HTTPS server in the same process. A test registers its routes, runs
 * the coroutine on the thread's event loop, then checks the result or the error kind together with
 * the paths the server saw. Client, session and server are built anew for each test, so every
 * request list starts empty. Routes and callbacks must be in place before the fetch runs, because
 * the server answers from that same loop.
 */
#include "KeyFixtures.h"
#include "LoopbackHttpsServer.h"

#include "service/RemoteConfigurationClient.h"
#include "service/RemoteConfigurationSession.h"
#include "support/TestEnvironment.h"
#include "support/TransferWatch.h"
#include "ui/Cancellation.h"


#include <QCoreApplication>

#include <thread>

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
    // A failed assertion here skips the test body, so no test runs against a server that never
    // started. The session is given the test certificates' configuration because the default one
    // refuses this server, as UntrustedCertificateIsUnavailable shows.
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
        // Only RemoteConfigurationError is turned into a kind. Another exception, such as
        // Cancelled, passes through errorOf and fails the test.
        const auto error = testing::errorOf<RemoteConfigurationError>(std::move(fetch));
        return error ? std::optional(error->kind()) : std::nullopt;
    }
    std::optional<Kind> failureOf(const QList<QUrl>& sources) { return failureKind(client.fetch(sources, &session, {})); }

    // The server is built from this reference, and members are initialised in order of
    // declaration, so it has to stay above the server.
    const testing::TestCertificates& certificates = testing::TestCertificates::shared();
    LoopbackHttpsServer server{certificates};
    RemoteConfigurationSession session;
    // The environment and the settings path are empty and the key is passed as the installed one,
    // so a key file on the machine running the test has no say.
    RemoteConfigurationClient client{QProcessEnvironment(), QString(), kMasterKey};
    const QByteArray envelope = RemoteConfigurationClient::sealEnvelope(kMasterKey, kDocument);
};

TEST_F(FetchTest, NotFoundThenValidGivesTheSecond) {
    server.route(QStringLiteral("/config"), Route{200, envelope});
    const auto before = QDateTime::currentDateTimeUtc();
    const auto fetched = run(client.fetch({at(QStringLiteral("/missing")), at(QStringLiteral("/config"))}, &session, {}));
    EXPECT_EQ(fetched.configuration.domains, QList<QUrl>{QUrl(QStringLiteral("https://panel.example"))});
    EXPECT_EQ(fetched.snapshot.envelope, envelope);
    // The fetch time must lie between two clock readings taken around the call; equal values pass,
    // as all of it can happen within one millisecond.
    EXPECT_GE(fetched.snapshot.fetchedAt, before);
    EXPECT_LE(fetched.snapshot.fetchedAt, QDateTime::currentDateTimeUtc());
    // The exact list shows that sources are tried in the given order and that the failed one is
    // not tried again.
    EXPECT_EQ(server.requests(), (QList<QString>{QStringLiteral("/missing"), QStringLiteral("/config")}));
    EXPECT_EQ(server.acceptHeaders().last(), QByteArray("application/json"));
}

TEST_F(FetchTest, LastSourceFailureIsReported) {
    // Sealed with the right key, so the envelope opens and it is the document inside that breaks a
    // rule. That gives a kind different from that of a source that cannot be reached.
    const QByteArray invalidDocument =
        RemoteConfigurationClient::sealEnvelope(kMasterKey, QByteArray(kDocument).replace("v2board", "other"));
    server.route(QStringLiteral("/invalid"), Route{200, invalidDocument});
    server.route(QStringLiteral("/config"), Route{200, envelope});
    // The same two failures in both orders: the reported kind follows the last source, not the
    // first and not a fixed ranking of kinds.
    EXPECT_EQ(failureOf({at(QStringLiteral("/invalid")), unreachable()}), Kind::unavailable);
    EXPECT_EQ(failureOf({unreachable(), at(QStringLiteral("/invalid"))}), Kind::invalidDocument);
}

TEST_F(FetchTest, StatusOtherThan200IsUnavailableAndRedirectsAreNotFollowed) {
    server.route(QStringLiteral("/config"), Route{200, envelope});
    // Route is filled by position: status, body, declared length, endless, stall, location. The
    // redirects point at a route with a valid envelope, so following one would make the fetch
    // succeed. The 206 row carries the whole envelope, so only its status can refuse it.
    const std::vector<std::pair<const char*, Route>> rows = {
        {"301 with location", Route{301, {}, std::nullopt, false, false, server.url(QStringLiteral("/config")).toUtf8()}},
        {"302 with location", Route{302, {}, std::nullopt, false, false, server.url(QStringLiteral("/config")).toUtf8()}},
        {"204", Route{204, {}}},
        {"206 with the envelope", Route{206, envelope}},
        {"404", Route{404, "missing"}},
    };
    for (const auto& [name, route] : rows) {
        SCOPED_TRACE(name);
        // Registering the path again replaces the route of the row before.
        server.route(QStringLiteral("/answer"), route);
        EXPECT_EQ(failureOf({at(QStringLiteral("/answer"))}), Kind::unavailable);
    }
    EXPECT_FALSE(server.requests().contains(QStringLiteral("/config")));
}

TEST_F(FetchTest, BodyLimitIsExactAndDeclaredLengthIsRefusedBeforeReading) {
    QByteArray atLimit = envelope;
    // Spaces after the JSON leave the envelope valid, so size alone separates the two routes:
    // 131,072 bytes pass and 131,073 do not.
    atLimit.append(QByteArray(131'072 - envelope.size(), ' '));
    server.route(QStringLiteral("/limit"), Route{200, atLimit});
    server.route(QStringLiteral("/over"), Route{200, atLimit + ' '});
    // The body itself is a valid envelope: only the lying length can refuse it.
    server.route(QStringLiteral("/declared"), Route{200, envelope, 131'073});
    // With no Content-Length the limit has to be applied while reading. The server sends chunks of
    // 16,384 bytes, so eight of them make exactly 131,072 and the ninth goes over.
    server.route(QStringLiteral("/endless"), Route{200, {}, std::nullopt, true});
    // The snapshot keeps the bytes as received, padding included, not a rewritten envelope.
    EXPECT_EQ(run(client.fetch({at(QStringLiteral("/limit"))}, &session, {})).snapshot.envelope, atLimit);
    EXPECT_EQ(failureOf({at(QStringLiteral("/over"))}), Kind::invalidDocument);
    EXPECT_EQ(failureOf({at(QStringLiteral("/declared"))}), Kind::invalidDocument);
    EXPECT_EQ(failureOf({at(QStringLiteral("/endless"))}), Kind::invalidDocument);
}

TEST_F(FetchTest, NoRequestWithoutKeyOrSources) {
    EXPECT_EQ(failureOf({}), Kind::unavailable);
    const RemoteConfigurationClient keyless(QProcessEnvironment(), QString(), std::nullopt);
    // The path has no route here and would answer 404, so missingKey instead of unavailable shows
    // that the key is checked before the source is tried.
    EXPECT_EQ(failureKind(keyless.fetch({at(QStringLiteral("/config"))}, &session, {})), Kind::missingKey);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(FetchTest, CancelStopsTheTransferAndLaterSources) {
    server.route(QStringLiteral("/stall"), Route{200, {}, std::nullopt, false, true});
    server.route(QStringLiteral("/config"), Route{200, envelope});
    std::stop_source stop;
    // Cancelled while the stalled transfer is under way.
    server.onRequest([&stop](const QString& path) {
        // Runs inside the server's read handler, after the head has been written, so the stop
        // comes from the fetch's own thread.
        if (path == QLatin1String("/stall")) stop.request_stop();
    });
    EXPECT_THROW(run(client.fetch({at(QStringLiteral("/stall")), at(QStringLiteral("/config"))}, &session, stop.get_token())),
                 Cancelled);
    // A cancellation is not a failed source: were it handled like one, the client would go on to
    // /config.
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
    // Unlike a cancellation, a timeout moves on to the next source.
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

// Stopping a fetch ends it quietly whatever its state or status, from the
// fetch's own thread or another: the call ends with the cancellation (or its
// own answer, when that came first), nothing more is read and Qt warns of
// nothing.
TEST_F(FetchTest, StoppingAFetchEndsItQuietly) {
    server.route(QStringLiteral("/missing"), Route{404, "missing"});
    server.route(QStringLiteral("/failing"), Route{500, {}, std::nullopt, true});
    server.route(QStringLiteral("/stalled"), Route{200, {}, std::nullopt, false, true});
    server.route(QStringLiteral("/endless"), Route{200, {}, std::nullopt, true});
    server.route(QStringLiteral("/config"), Route{200, envelope});
    struct Row {
        const char* name;
        QString path;
        bool fromAnotherThread;
        // What the call may end with besides the cancellation; none: only that.
        std::optional<Kind> answered;
    };
    // A 404 may be read before the stop takes effect, and an endless body may pass the size limit
    // first, so those rows allow that answer too. A stalled body never completes, which leaves the
    // cancellation as its only end.
    const std::vector<Row> rows = {
        {"a refused answer", QStringLiteral("/missing"), false, Kind::unavailable},
        {"an error status with an endless body", QStringLiteral("/failing"), true, Kind::unavailable},
        {"a running answer", QStringLiteral("/stalled"), false, std::nullopt},
        {"a running answer, from another thread", QStringLiteral("/stalled"), true, std::nullopt},
        {"an endless body, from another thread", QStringLiteral("/endless"), true, Kind::invalidDocument},
    };
    testing::QtWarningLog warnings;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::stop_source stop;
        // Joined below before the row ends: destroying a joinable thread terminates the program,
        // and its lambda refers to this row's stop source.
        std::thread other;
        // Stopped once the server has the request, before or while it answers.
        server.onRequest([&](const QString&) {
            // Stop callbacks run on the thread that calls request_stop, so the two branches take
            // the session through both cases.
            if (row.fromAnotherThread) {
                other = std::thread([&stop] { stop.request_stop(); });
            } else {
                stop.request_stop();
            }
        });
        bool cancelled = false;
        std::optional<Kind> kind;
        try {
            // Calls the session directly, so one transfer is watched without the client's list of
            // sources or its decoding.
            run(session.readJSON(at(row.path), 131'072, stop.get_token()));
        } catch (const Cancelled&) {
            cancelled = true;
        } catch (const RemoteConfigurationError& error) {
            kind = error.kind();
        }
        if (other.joinable()) other.join();
        // Testing row.answered first matters: had the call simply returned, kind would be empty
        // too, and comparing two empty optionals would pass.
        EXPECT_TRUE(cancelled || (row.answered && kind == row.answered));
        // Lets events left over from the transfer run now, so that a late warning is counted
        // against this row.
        QCoreApplication::processEvents();
        EXPECT_EQ(warnings.take(), QStringList());
    }
    // The callback refers to variables of the loop body, which are gone by now, so it is cleared
    // before the next request.
    server.onRequest({});
    // A stop after the end changes nothing.
    std::stop_source late;
    EXPECT_EQ(run(session.readJSON(at(QStringLiteral("/config")), 131'072, late.get_token())), envelope);
    late.request_stop();
    QCoreApplication::processEvents();
    EXPECT_EQ(warnings.take(), QStringList());
}

}  // namespace
}  // namespace tessiv
