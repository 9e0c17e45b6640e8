#include "OperationTesting.h"
#include "PanelFixture.h"
#include "PanelTestSupport.h"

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

struct Shape {
    int status;
    const char* name;
};

const std::vector<Shape> kShapes = {
    {500, "endless"}, {500, "endless-chunked"}, {404, "endless"}, {404, "endless-chunked"},
    {500, "trickle"}, {500, "large"},           {500, "gzip-bomb"},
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

}  // namespace

// Every other road that fetches gives up on a hostile answer as the
// hand-off does: within its limit, with its own typed error, holding
// nothing of the body, with no Qt warning, its connection closed behind it.
TEST(FetchRoads, EveryRoadGivesUpAHostileAnswerAtOnce) {
    constexpr qint64 kMemoryBound = 120 * 1024 * 1024;
    std::vector<std::string> rules;
    for (const Shape& shape : kShapes) {
        rules.push_back(R"({"path":"user/info","times":1,"status":)" + std::to_string(shape.status) + R"(,"shape":")" +
                        shape.name + "\"}");
    }
    PanelFixture fixture(gatewayScript(rules));
    ASSERT_EQ(fixture.failure(), QString());

    RemoteConfigurationSession configuration(kIdle, kWhole);
    configuration.setSslConfiguration(fixture.clientTls());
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

    struct Road {
        const char* name;
        std::function<std::exception_ptr(const QUrl& shaped)> call;
        // The road's typed error for every one of these answers.
        std::function<std::string(const Shape&)> expected;
    };
    const std::vector<Road> roads = {
        {"remote configuration",
         [&](const QUrl& shaped) { return failureOf(configuration.readJSON(shaped, 131'072, {})); },
         [](const Shape&) { return std::string("remote configuration: unavailable"); }},
        {"update download",
         [&](const QUrl& shaped) -> std::exception_ptr {
             UpdateTransfer transfer({}, fixture.clientTls(), UpdateTransfer::Timeouts{kIdle, kWhole});
             try {
                 transfer.download(shaped, downloads.filePath(QString::number(++downloadCount)), {});
             } catch (...) {
                 return std::current_exception();
             }
             return nullptr;
         },
         [](const Shape&) { return std::string(MacOSUpdateError(MacOSUpdateError::Kind::download).what()); }},
        {"gateway",
         [&](const QUrl&) {
             return failureOf(gateway->requestData(QStringLiteral("user/info"), QStringLiteral("GET"),
                                                   nlohmann::json::object(), QStringLiteral("token-1"),
                                                   kGatewayLimit));
         },
         [](const Shape& shape) {
             // The gateway reads a refusal's body too, up to the call's limit.
             if (QByteArrayView(shape.name) == "trickle") return std::string("gateway: unavailable");
             return std::string("gateway: response too large");
         }},
    };

    QtWarningLog warnings;
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        for (const Shape& shape : kShapes) {
            SCOPED_TRACE(std::to_string(shape.status) + " " + shape.name);
            const QUrl shaped(QStringLiteral("https://127.0.0.1:%1/shape/%2/%3")
                                  .arg(fixture.port())
                                  .arg(shape.status)
                                  .arg(QString::fromLatin1(shape.name)));
            const auto closed = [&fixture] {
                qsizetype count = 0;
                for (const JsonValue& line : fixture.lines()) count += line.find("event") && line.find("event")->serialized() == R"("closed")";
                return count;
            };
            const qsizetype closedBefore = closed();
            PeakMemoryGrowth memory;
            QElapsedTimer clock;
            clock.start();
            const std::exception_ptr failure = road.call(shaped);
            const qint64 elapsed = clock.elapsed();
            EXPECT_EQ(describe(failure), road.expected(shape));
            // A row that runs into the limit on the whole transfer ends there.
            EXPECT_LT(elapsed, kWhole.count() + 2'000);
            // The transfer was stopped, not left to run: its connection closes.
            EXPECT_TRUE(pumpUntil([&] { return closed() > closedBefore; }, 5'000));
            EXPECT_TRUE(memory.measured());
            EXPECT_LT(memory.bytes(), kMemoryBound);
            EXPECT_EQ(warnings.take(), QStringList());
        }
    }
}
