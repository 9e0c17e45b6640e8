#include "OperationTesting.h"
#include "PanelFixture.h"
#include "PanelTestSupport.h"

#include "panel/WebsiteHandoff.h"
#include "service/EncryptedGateway.h"
#include "service/EncryptedGatewayError.h"
#include "service/GatewaySession.h"
#include "service/PanelError.h"
#include "service/RemoteConfigurationError.h"
#include "service/RemoteConfigurationSession.h"
#include "support/TestEnvironment.h"
#include "support/TransferWatch.h"
#include "update/MacOSUpdateError.h"
#include "update/UpdateTransfer.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessiv;
using namespace tessiv::testing;
using namespace std::chrono_literals;

namespace {

// Every limit of time shortened alike, so that a row run to its limit is quick.
constexpr std::chrono::milliseconds kIdle = 3s;
constexpr std::chrono::milliseconds kWhole = 5s;
// A call's body limit, small enough that a sanitized build reaches it well
// within the limit on the whole transfer.
constexpr qint64 kGatewayLimit = 65'536;
// The update download's own limit, shortened so that a 200 with an endless
// body reaches it at once.
constexpr qint64 kDownloadLimit = 4 << 20;

struct Shape {
    int status;
    const char* name;
    // The gateway's own road is held to the shapes of a refused answer's body.
    bool gateway = false;
};

// An answer that ends before its head does: nothing of a server to judge.
bool headNeverEnds(const Shape& shape) {
    const QByteArrayView name(shape.name);
    return name == "header-flood" || name == "interim-flood" || name == "head-cut";
}

const std::vector<Shape> kShapes = {
    {500, "endless", true},   {500, "endless-chunked", true},
    {404, "endless", true},   {404, "endless-chunked", true},
    {500, "trickle", true},   {500, "large", true},
    {500, "gzip-bomb", true}, {401, "endless"},
    {407, "endless"},         {401, "endless-chunked"},
    {200, "header-flood"},    {200, "interim-flood"},
    {200, "head-cut"},        {200, "endless"},
    {200, "endless-chunked"}, {200, "large"},
    {200, "gzip-bomb"},
};

// What a call ended with, as its error type and kind.
std::string describe(const std::exception_ptr& failure) {
    if (!failure) return "no failure";
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    }
    return "not a typed error";
}

qsizetype eventCount(PanelFixture& fixture, const char* event) {
    const std::string quoted = std::string("\"") + event + "\"";
    qsizetype count = 0;
    for (const JsonValue& line : fixture.lines())
        count += line.find("event") && line.find("event")->serialized() == quoted;
    return count;
}

}  // namespace

// Every road that fetches gives up on a hostile answer, whatever its status
// and whatever follows or breaks its head: at once (before any limit of time
// could end it, but for the gateway reading a refusal's trickling body), with
// its own typed error, holding nothing of the body, with no Qt warning, its
// request sent once and its connection closed behind it.
TEST(FetchRoads, EveryRoadGivesUpAHostileAnswerAtOnce) {
    constexpr qint64 kMemoryBound = 120 * 1024 * 1024;
    std::vector<std::string> rules;
    std::string website;
    for (const Shape& shape : kShapes) {
        const std::string rule =
            R"("times":1,"status":)" + std::to_string(shape.status) + R"(,"shape":")" + shape.name + "\"}";
        if (shape.gateway) rules.push_back(R"({"path":"user/info",)" + rule);
        website += (website.empty() ? "{" : ",{") + rule;
    }
    PanelFixture fixture(gatewayScript(rules, R"({"rules":[)" + website + "]}"));
    ASSERT_EQ(fixture.failure(), QString());

    RemoteConfigurationSession configuration(kIdle, kWhole);
    configuration.setSslConfiguration(fixture.clientTls());
    WebsiteHandoffSession handoff({fixture.clientTls(), kIdle, kWhole});
    GatewaySession::Options gatewayOptions;
    gatewayOptions.sslConfiguration = fixture.clientTls();
    gatewayOptions.idleTimeout = kIdle;
    gatewayOptions.transferTimeout = kWhole;
    GatewaySession gatewaySession(gatewayOptions);
    EncryptedGateway::Environment environment;
    environment.transport = gatewaySession.transport();
    const auto gateway = EncryptedGateway::make({fixture.origin()}, fixture.crypto(), environment);
    ASSERT_TRUE(gateway.has_value());
    QTemporaryDir downloads;
    int downloadCount = 0;
    const std::string invalidResponse = PanelError::invalidResponse().what();

    struct Road {
        const char* name;
        std::function<std::exception_ptr(const QUrl& shaped)> call;
        // The road's typed error for the answer.
        std::function<std::string(const Shape&)> expected;
        bool gatewayOnly = false;
    };
    const std::vector<Road> roads = {
        {"website hand-off",
         [&](const QUrl&) {
             const QUrl origin(QStringLiteral("https://127.0.0.1:%1/").arg(fixture.port()));
             return failureOf(WebsiteHandoff::browserURL(origin, QStringLiteral("proof_ABCDEFGHIJ-0123"),
                                                         QStringLiteral("Bearer token-1"), handoff));
         },
         [&](const Shape& shape) {
             return headNeverEnds(shape) ? std::string("website hand-off: network failure") : invalidResponse;
         }},
        {"remote configuration",
         [&](const QUrl& shaped) { return failureOf(configuration.readJSON(shaped, 131'072, {})); },
         [](const Shape& shape) {
             if (shape.status != 200 || headNeverEnds(shape)) return std::string("remote configuration: unavailable");
             return std::string("remote configuration: invalid document");
         }},
        {"update download",
         [&](const QUrl& shaped) -> std::exception_ptr {
             UpdateTransfer transfer({}, fixture.clientTls(), UpdateTransfer::Timeouts{kIdle, kWhole}, kDownloadLimit);
             const QString package = downloads.filePath(QString::number(++downloadCount));
             try {
                 transfer.download(shaped, package, {});
             } catch (...) {
                 EXPECT_LE(QFileInfo(package).size(), kDownloadLimit);
                 return std::current_exception();
             }
             return nullptr;
         },
         [](const Shape&) { return std::string(MacOSUpdateError(MacOSUpdateError::Kind::download).what()); }},
        {"gateway",
         [&](const QUrl&) {
             return failureOf(gateway->requestData(QStringLiteral("user/info"), QStringLiteral("GET"),
                                                   nlohmann::json::object(), QStringLiteral("token-1"), kGatewayLimit));
         },
         [](const Shape& shape) {
             // The gateway reads a refusal's body too, up to the call's limit.
             if (QByteArrayView(shape.name) == "trickle") return std::string("gateway: unavailable");
             return std::string("gateway: response too large");
         },
         true},
    };

    QtWarningLog warnings;
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        for (const Shape& shape : kShapes) {
            if (road.gatewayOnly && !shape.gateway) continue;
            SCOPED_TRACE(std::to_string(shape.status) + " " + shape.name);
            const QUrl shaped(QStringLiteral("https://127.0.0.1:%1/shape/%2/%3")
                                  .arg(fixture.port())
                                  .arg(shape.status)
                                  .arg(QString::fromLatin1(shape.name)));
            const qsizetype closedBefore = eventCount(fixture, "closed");
            const qsizetype shapedBefore = eventCount(fixture, "shaped");
            const qsizetype handoffsBefore = eventCount(fixture, "handoff");
            PeakMemoryGrowth memory;
            QElapsedTimer clock;
            clock.start();
            const std::exception_ptr failure = road.call(shaped);
            const qint64 elapsed = clock.elapsed();
            EXPECT_EQ(describe(failure), road.expected(shape));
            if (road.gatewayOnly && QByteArrayView(shape.name) == "trickle") {
                // Never idle: the limit on the whole transfer ends it.
                EXPECT_LT(elapsed, kWhole.count() + 2'000);
            } else {
                EXPECT_LT(elapsed, kIdle.count());
            }
            // The transfer was stopped, not left to run: its connection closes.
            EXPECT_TRUE(pumpUntil([&] { return eventCount(fixture, "closed") > closedBefore; }, 5'000));
            // The request went once: nothing was sent again on its own.
            EXPECT_EQ(eventCount(fixture, "shaped"), shapedBefore + 1);
            if (QByteArrayView(road.name) == "website hand-off") {
                EXPECT_EQ(eventCount(fixture, "handoff"), handoffsBefore + 1);
            }
            EXPECT_TRUE(memory.measured());
            EXPECT_LT(memory.bytes(), kMemoryBound);
            EXPECT_EQ(warnings.take(), QStringList());
        }
    }
}
