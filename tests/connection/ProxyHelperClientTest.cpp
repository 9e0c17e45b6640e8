/*
 * Drives ProxyHelperClient over a real local socket against a scripted daemon that runs in the
 * same process. A ClientBed supplies the temporary folder, the configuration and a registration
 * with a fixed status. The client frames a request, ScriptedDaemon decodes and records it, and the
 * handler's bytes travel back to be matched, rejected or dropped. kindOf() then reduces a finished
 * task to its error kind, so most tests compare one value. The bed is created before the daemon
 * and the client, because its folder holds the socket and goes away with it.
 */
#include "connection/ProxyHelperClient.h"

#include "ipc/FrameCodec.h"
#include "support/TaskFailure.h"

#include "TessivDeployment.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

using tessiv::HelperError;
using tessiv::ProxyHelperClient;
using tessiv::platform::FixedServiceRegistration;
using tessiv::platform::ServiceRegistration;
using tessiv::testing::run;
using Kind = HelperError::Kind;

namespace {

// A daemon stand-in on a real Unix socket: answers each request through a
// handler (no bytes: no answer) and keeps the requests it saw.
class ScriptedDaemon : public QObject {
public:
    using Handler = std::function<std::optional<QByteArray>(const QJsonObject& request)>;

    // A socket file left at the path would make listen() fail, so removeServer() runs first. The
    // handler may capture test locals by reference, and those must outlive the daemon.
    ScriptedDaemon(const QString& path, Handler handler) : m_handler(std::move(handler)) {
        QLocalServer::removeServer(path);
        m_server.listen(path);
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting clients, so the queue is
            // emptied until it yields null.
            while (auto* socket = m_server.nextPendingConnection()) {
                ++connections;
                // One codec per connection, held by the lambda's copy of the pointer. It keeps the
                // start of a frame between two readyRead signals, and sharing it would mix bytes
                // of different clients.
                auto codec = std::make_shared<tessiv::platform::FrameCodec>();
                connect(socket, &QLocalSocket::readyRead, this, [this, socket, codec] {
                    codec->append(socket->readAll());
                    QByteArray payload;
                    // A single read may carry part of a frame or several frames, so decoding goes
                    // on until the codec reports something other than a whole frame.
                    while (codec->next(payload) == tessiv::platform::FrameCodec::Status::Frame) {
                        const auto request = QJsonDocument::fromJson(payload).object();
                        // Recorded before the handler runs, so a request that gets no answer still
                        // counts as seen.
                        requests.append(request);
                        // An empty optional writes nothing, which leaves the client waiting until
                        // its reply limit.
                        if (auto bytes = m_handler(request)) socket->write(*bytes);
                    }
                });
            }
        });
    }

    // Puts a four-byte big-endian length, which does not count itself, before the payload and
    // leaves the payload as it is: "hello" becomes 00 00 00 05 and five bytes. Tests use it for
    // replies that the JSON encoder could not or would not produce.
    static QByteArray frame(const QByteArray& payload) {
        QByteArray bytes(4, '\0');
        qToBigEndian(quint32(payload.size()), bytes.data());
        return bytes + payload;
    }
    // Copies the request's id into the fields, since the client accepts a reply only for an id it
    // is waiting for.
    static QByteArray reply(const QJsonObject& request, const QJsonObject& fields) {
        auto object = fields;
        object.insert("id", request.value("id"));
        return tessiv::platform::FrameCodec::encode(object);
    }
    // Answers as a daemon would: no error text, applied true.
    static std::optional<QByteArray> success(const QJsonObject& request) {
        // The query is answered in its own field, "applied". The other calls report through
        // "error", where null means success.
        if (request.value("call") == "isAppliedWithReply:") return reply(request, {{"applied", true}});
        return reply(request, {{"error", QJsonValue::Null}});
    }

    int connections = 0;
    QList<QJsonObject> requests;

private:
    QLocalServer m_server;
    Handler m_handler;
};

// Owns the folder that holds the socket and, where a test wants them, the unit files. Each bed has
// its own folder, so tests and table rows cannot meet on one socket path.
struct ClientBed {
    QTemporaryDir dir;
    QString socketPath() const { return dir.path() + "/helper.sock"; }

    ProxyHelperClient::Configuration configuration() const {
        ProxyHelperClient::Configuration c;
        c.machService = "local.fenwold.macos.proxy.v54.2.1";
        // The literal pieces are joined at compile time, so arg() sees one string and puts the
        // leaf hash in place of %1.
        c.serverRequirement = QStringLiteral(R"(anchor tessiv and certificate leaf = H"%1" and identifier )"
                                             R"("local.fenwold.macos.proxy" and info[CFBundleVersion] = "54.2.1")")
                                  .arg(tessiv::deployment::kCodeSigningLeafSha1);
        c.socketPath = socketPath();
        // Only named here, not created. A test that wants preparation to get past the check for
        // unit files has to make the folder and the file itself.
        c.unitDirectory = dir.path() + "/systemd";
        c.displayName = "Fenwold";
        // Short, because the time-out tests wait for it in full, yet well above the 50 ms pause in
        // OneChangeAtATimeWhileQueriesPass, which needs the enable to be still pending.
        c.replyLimitMilliseconds = 300;
        return c;
    }
    // The status stays the same for the client's whole life, so a test picks the registration
    // state once, at creation.
    std::unique_ptr<ProxyHelperClient> client(long status = ServiceRegistration::kEnabled) const {
        return std::make_unique<ProxyHelperClient>(configuration(), std::make_shared<FixedServiceRegistration>(status));
    }
};

// Runs the task to its end. No value means it succeeded, which is why tests compare with
// std::nullopt. The task is consumed and cannot be awaited again.
std::optional<Kind> kindOf(QCoro::Task<void>&& task) {
    const auto error = tessiv::testing::failureOf<HelperError>(std::move(task));
    return error ? std::optional(error->kind()) : std::nullopt;
}

// The timer is a local of the coroutine and so lives in its frame for as long as the wait lasts,
// while the event loop keeps serving the daemon and the client.
QCoro::Task<void> sleep(int milliseconds) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(milliseconds);
    co_await timer;
}

}  // namespace

// The ports lie on both sides of the valid range 1 to 65535. The daemon would answer gladly, so a
// connection count of zero shows that the client decided by itself.
TEST(ProxyHelperClient, InvalidPortsAndEarlyQueriesNeedNoDaemon) {
    ClientBed bed;
    ScriptedDaemon daemon(bed.socketPath(), ScriptedDaemon::success);
    auto client = bed.client();
    for (const qint64 port : {qint64(0), qint64(65536), qint64(-1)}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(kindOf(client->enable(port)), Kind::invalidPort);
    }
    // Without an earlier enable there is no lease to ask about, so the answer is false and no
    // connection is opened.
    EXPECT_FALSE(run(client->isApplied()));
    EXPECT_EQ(daemon.connections, 0);
    EXPECT_FALSE(client->hasConnection());
}

TEST(ProxyHelperClient, EnableAndLeaseRestore) {
    ClientBed bed;
    ScriptedDaemon daemon(bed.socketPath(), ScriptedDaemon::success);
    auto client = bed.client();
    // A successful enable keeps its connection open as the lease, and the query and the restore
    // that follow travel over it.
    EXPECT_EQ(kindOf(client->enable(7890)), std::nullopt);
    EXPECT_TRUE(run(client->isApplied()));
    EXPECT_EQ(daemon.requests.at(0).value("call").toString(), "enableWithPort:reply:");
    EXPECT_EQ(daemon.requests.at(0).value("port").toInteger(), 7890);
    EXPECT_EQ(kindOf(client->restore(false)), std::nullopt);
    // A successful restore ends the lease: the connection is gone, and the
    // next enable opens a new one.
    EXPECT_FALSE(client->hasConnection());
    EXPECT_FALSE(run(client->isApplied()));
    EXPECT_EQ(kindOf(client->enable(7890)), std::nullopt);
    // One connection served the first enable, the query and the restore, and the second enable
    // opened the other. The query made after the restore added none.
    EXPECT_EQ(daemon.connections, 2);
}

// Any text in "error" turns into serviceRejected, and the text must reach the caller unchanged,
// non-ASCII characters included.
TEST(ProxyHelperClient, DaemonTextIsCarriedAsRejection) {
    ClientBed bed;
    const QString text = QStringLiteral("另一个 Fenwold 正在使用系统代理。请先在其中断开连接并退出，再重试。");
    ScriptedDaemon daemon(bed.socketPath(), [&](const QJsonObject& r) { return ScriptedDaemon::reply(r, {{"error", text}}); });
    auto client = bed.client();
    const auto error = tessiv::testing::failureOf<HelperError>(client->enable(7890));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::serviceRejected);
    EXPECT_EQ(error->serviceText(), text);
}

// A pending change blocks another change but not a query. The second change is refused at once
// instead of being queued behind the first.
TEST(ProxyHelperClient, OneChangeAtATimeWhileQueriesPass) {
    ClientBed bed;
    // Enables are answered late (after the others), queries at once.
    ScriptedDaemon daemon(bed.socketPath(), [](const QJsonObject& r) -> std::optional<QByteArray> {
        // No reply is sent at all, so the enable stays pending until the 300 ms limit ends it.
        if (r.value("call") == "enableWithPort:reply:") return std::nullopt;
        return ScriptedDaemon::success(r);
    });
    auto client = bed.client();
    std::optional<HelperError> enableOutcome;
    bool enableDone = false;
    // The coroutine reaches its captures through this lambda object, so the lambda needs a name
    // that outlives the task. A temporary would be gone after the first suspension.
    auto enable = [&]() -> QCoro::Task<void> {
        enableOutcome = co_await tessiv::testing::captureFailure<HelperError>(client->enable(7890));
        enableDone = true;
    };
    // QCoro tasks start when they are called, so the enable is already under way here and runs on
    // whenever the event loop does.
    auto runs = enable();
    // Gives the request time to reach the daemon while staying well inside the reply limit.
    run(sleep(50));
    EXPECT_EQ(kindOf(client->restore(false)), Kind::operationInProgress);
    // The pending enable is not what stops this call: the bed made no unit files, and that is the
    // error reported.
    EXPECT_EQ(kindOf(client->prepareForConnection()), Kind::installationUnavailable);
    EXPECT_TRUE(run(client->isApplied()));
    // Waits for the pending enable, which ends by its time-out.
    run(std::move(runs));
    ASSERT_TRUE(enableDone);
    EXPECT_EQ(enableOutcome->kind(), Kind::responseTimeout);
    // The time-out frees the client: the next call is accepted.
    EXPECT_EQ(kindOf(client->restore(false)), std::nullopt);
}

// The first reply is held back until the client has given up on it, then sent in one write ahead
// of the second call's own reply. Both frames reach the client together, so it has to skip the old
// id and go on to the next frame.
TEST(ProxyHelperClient, LateReplyIsDroppedAndTheNextCallGoesThrough) {
    ClientBed bed;
    int calls = 0;
    QByteArray late;
    ScriptedDaemon daemon(bed.socketPath(), [&](const QJsonObject& r) -> std::optional<QByteArray> {
        if (++calls == 1) {
            // Carries the first request's id and an error text. Were it taken for the answer to
            // the restore, that call would fail with serviceRejected.
            late = ScriptedDaemon::reply(r, {{"error", "late"}});
            return std::nullopt;
        }
        return late + ScriptedDaemon::success(r).value();
    });
    auto client = bed.client();
    EXPECT_EQ(kindOf(client->enable(7890)), Kind::responseTimeout);
    EXPECT_EQ(kindOf(client->restore(false)), std::nullopt);
}

TEST(ProxyHelperClient, MalformedRepliesAreCommunicationFailures) {
    struct Row {
        const char* label;
        std::function<QByteArray(const QJsonObject&)> answer;
    };
    // The rows break one rule each: encoding, size (5000 characters against 4096 bytes), id, type
    // of "error", and JSON itself. The bytes ff fe occur in no UTF-8 text and a QString could not
    // carry them, so that row builds its frame by hand. Id 99 belongs to no call made here, unlike
    // the late reply above, which a time-out had left behind.
    const std::vector<Row> rows{
        {"not UTF-8", [](const QJsonObject& r) {
             return ScriptedDaemon::frame(R"({"id":)" + QByteArray::number(r.value("id").toInteger()) + ",\"error\":\"\xff\xfe\"}");
         }},
        {"over 4 KiB", [](const QJsonObject& r) { return ScriptedDaemon::reply(r, {{"error", QString(5000, u'x')}}); }},
        {"wrong id", [](const QJsonObject&) { return ScriptedDaemon::frame(R"({"id":99,"error":null})"); }},
        {"wrong type", [](const QJsonObject& r) { return ScriptedDaemon::reply(r, {{"error", 5}}); }},
        {"not JSON", [](const QJsonObject&) { return ScriptedDaemon::frame("hello"); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        ClientBed bed;
        ScriptedDaemon daemon(bed.socketPath(), [&](const QJsonObject& r) { return row.answer(r); });
        auto client = bed.client();
        EXPECT_EQ(kindOf(client->enable(7890)), Kind::communicationFailed);
        // After a reply it cannot trust, the client gives up the connection as well as the call.
        EXPECT_FALSE(client->hasConnection());
    }
}

TEST(ProxyHelperClient, RegistrationStateDecidesBeforeAnyTraffic) {
    struct Row {
        long status;
        std::optional<Kind> enable;
        std::optional<Kind> restore;  // with approval checked
    };
    // Enabling needs the enabled state. A checked restore fails only where approval is missing;
    // with no registration there is nothing to undo, so it succeeds.
    const std::vector<Row> rows{
        {ServiceRegistration::kEnabled, std::nullopt, std::nullopt},
        {ServiceRegistration::kRequiresApproval, Kind::approvalRequired, Kind::approvalRequired},
        {ServiceRegistration::kNotRegistered, Kind::registrationStateChanged, std::nullopt},
        {ServiceRegistration::kNotFound, Kind::registrationStateChanged, std::nullopt},
        {ServiceRegistration::kOther, Kind::registrationStateChanged, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.status);
        ClientBed bed;
        ScriptedDaemon daemon(bed.socketPath(), ScriptedDaemon::success);
        auto client = bed.client(row.status);
        int opened = 0;
        // Counts over all three calls below. A total of 1 in the approval row therefore means that
        // the failing enable and the unasked restore left the settings closed.
        client->openSettings = [&] { ++opened; };
        // Without a lease and unasked, a restore never complains.
        EXPECT_EQ(kindOf(client->restore(false)), std::nullopt);
        // In the enabled row this creates the lease that the next restore ends. In the other rows
        // no lease comes about.
        EXPECT_EQ(kindOf(client->enable(7890)), row.enable);
        EXPECT_EQ(kindOf(client->restore(true)), row.restore);
        EXPECT_EQ(opened, row.restore == Kind::approvalRequired ? 1 : 0);
    }
}

// Differs from the successful cases only in the folder's mode. Once everyone may write there,
// anybody could swap the socket, so the client refuses before it sends a request.
TEST(ProxyHelperClient, ServerMustBeRootInARootFolder) {
    ClientBed bed;
    ASSERT_EQ(::chmod(QFile::encodeName(bed.dir.path()).constData(), 0777), 0);
    ScriptedDaemon daemon(bed.socketPath(), ScriptedDaemon::success);
    // The temporary client lives until the end of the full expression, and kindOf() has finished
    // the task by then.
    EXPECT_EQ(kindOf(bed.client()->enable(7890)), Kind::communicationFailed);
    EXPECT_TRUE(daemon.requests.isEmpty());
}

TEST(ProxyHelperClient, PreparationAsksBeforeRegistering) {
    struct Row {
        const char* label;
        long status;
        bool unitsPresent;
        std::optional<bool> answer;  // the question's answer; nothing: not asked
        std::optional<Kind> outcome;
    };
    // Missing unit files end the preparation even when the status is enabled. The question is put
    // only for a service that is not registered; a missing approval is reported without asking.
    const std::vector<Row> rows{
        {"enabled: no question", ServiceRegistration::kEnabled, true, std::nullopt, std::nullopt},
        {"no unit files", ServiceRegistration::kEnabled, false, std::nullopt, Kind::installationUnavailable},
        {"cancelled", ServiceRegistration::kNotFound, true, false, Kind::registrationCancelled},
        {"registration fails", ServiceRegistration::kNotRegistered, true, true, Kind::registrationFailed},
        {"needs approval", ServiceRegistration::kRequiresApproval, true, std::nullopt, Kind::approvalRequired},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        ClientBed bed;
        if (row.unitsPresent) {
            QDir().mkpath(bed.dir.path() + "/systemd");
            // The name is the configured service name plus ".socket". An empty file will do, since
            // the enabled row passes with one.
            QFile unit(bed.dir.path() + "/systemd/local.fenwold.macos.proxy.v54.2.1.socket");
            ASSERT_TRUE(unit.open(QIODevice::WriteOnly));
        }
        auto client = bed.client(row.status);
        std::optional<bool> asked;
        client->confirmRegistration = [&]() -> QCoro::Task<bool> {
            // A row that expects no question still records true here, so an unexpected question
            // shows up as true against an empty optional.
            asked = row.answer.value_or(true);
            co_return row.answer.value_or(true);
        };
        EXPECT_EQ(kindOf(client->prepareForConnection()), row.outcome);
        EXPECT_EQ(asked, row.answer);
    }
}

TEST(HelperError, TextsFollowTheInterfaceLanguage) {
    // The language is chosen when text() is called, not when the error is made, so one error
    // object can give both versions.
    const HelperError timeout(Kind::responseTimeout, "Fenwold");
    EXPECT_EQ(timeout.text(QLocale(QLocale::Chinese)), QStringLiteral("更改系统代理超时，请稍后重试刚才的操作。"));
    EXPECT_EQ(timeout.text(QLocale(QLocale::English)),
              QStringLiteral("Changing the system proxy timed out. Try the same action again in a moment."));
    const HelperError inProgress(Kind::operationInProgress, "Fenwold");
    EXPECT_EQ(inProgress.text(QLocale(QLocale::Chinese)), QStringLiteral("上一次网络设置操作还未完成，请稍后重试。"));
    const HelperError failed(Kind::communicationFailed, "Fenwold");
    // The display name given to the constructor has to appear inside the sentence.
    EXPECT_TRUE(failed.text(QLocale(QLocale::English)).contains("Make sure Fenwold can run in the background"));
}
