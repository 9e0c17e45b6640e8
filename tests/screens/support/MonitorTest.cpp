/*
 * Checks when the ticket monitor polls, which details it fetches, what it counts as unread and
 * what it stores, against a scripted server. The JSON helpers build the rules PanelFixture answers
 * by, and its recorded payloads show what was really asked for. startWatch runs the polling loop
 * as a task; tests mostly wait for a condition, such as a held answer or a pending timer, and
 * several move the time themselves through ManualClock. Each watch has to be finished, by itself
 * or after a cancel, before the monitor it uses goes out of scope.
 */
#include "panel/OperationTesting.h"
#include "panel/PanelFixture.h"
#include "panel/PanelTestSupport.h"

#include "async/TaskHandle.h"
#include "panel/PanelSupportOperations.h"
#include "screens/support/SupportTicketMonitor.h"
#include "settings/FileUserDefaults.h"
#include "support/ManualClock.h"
#include "support/MemoryUserDefaults.h"
#include "support/TestEnvironment.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessiv;
using namespace tessiv::testing;
using Kind = SupportTicketMonitor::LoadState::Kind;

namespace {

// The poll interval as the monitor takes it, in nanoseconds; kIntervalMs is the same length for
// moving the clock. Change both together, or the tests would advance to the wrong moment.
constexpr quint64 kInterval = 50'000'000;  // 50 ms
constexpr std::chrono::milliseconds kIntervalMs{50};

// With supportReplied false a ticket leads to no detail request, which keeps the payloads down to
// list requests in tests about polling. updated decides the order, since the monitor puts the
// newest ticket first.
std::string ticketJson(qint64 id, qint64 updated, bool supportReplied = true) {
    return R"({"id":)" + std::to_string(id) + R"(,"subject":"s)" + std::to_string(id) + R"(","status":0,"reply_status":)" +
           (supportReplied ? "1" : "0") + R"(,"created_at":1,"updated_at":)" + std::to_string(updated) + "}";
}

std::string listJson(const std::vector<std::string>& tickets) {
    std::string joined;
    // The comma goes before each ticket but the first; no tickets give "[]".
    for (const auto& t : tickets) joined += (joined.empty() ? "" : ",") + t;
    return "[" + joined + "]";
}

// The list answers requests without "id"; each detail only its own id.
std::string listRule(const std::string& list, const std::string& extra = {}) {
    // extra is inserted after the data, inside the rule's object, so it has to start with a comma,
    // as the "hold" passed further down does.
    return R"({"path":"tickets","method":"GET","params":{"id":null},"data":)" + list + extra + "}";
}

// messages is the inside of the array: objects separated by commas, without the brackets. The id
// is used twice, as the parameter to match and in the answer, so a rule made here always answers
// for the ticket asked about. The misanswered ticket further down is written out by hand for that
// reason.
std::string detailRule(qint64 id, qint64 updated, const std::string& messages) {
    return R"({"path":"tickets","method":"GET","params":{"id":)" + std::to_string(id) + R"(},"data":)" +
           R"({"id":)" + std::to_string(id) + R"(,"subject":"s","status":0,"reply_status":1,"updated_at":)" +
           std::to_string(updated) + R"(,"message":[)" + messages + "]}}";
}

// The ticket ids the server was asked for in detail, and how many list
// requests it saw, from the payloads after `from`.
struct Traffic {
    int lists = 0;
    QList<qint64> details;
};

// from is an index into the recorded payloads: passing the count seen before an action leaves only
// what that action caused. Each payload has to carry "_path", and an "id" has to be a whole
// number.
Traffic trafficOf(const QList<JsonValue>& payloads, qsizetype from = 0) {
    Traffic traffic;
    for (qsizetype i = from; i < payloads.size(); ++i) {
        if (payloads[i].find("_path")->toQString() != QStringLiteral("tickets")) continue;
        // List and detail requests share one path; the presence of "id" is what tells them apart.
        if (const JsonValue* id = payloads[i].find("id")) {
            traffic.details.append(*id->toInt64());
        } else {
            ++traffic.lists;
        }
    }
    return traffic;
}

// Keeps the order of the state, so comparing the result checks the sorting as well.
QList<qint64> idsOf(const SupportTicketMonitor::LoadState& state) {
    QList<qint64> ids;
    for (const auto& t : state.tickets) ids.append(t.id);
    return ids;
}

// The monitor's published changes, in order, for as long as it lives.
const QStringList& recordEvents(SupportTicketMonitor& monitor) {
    // On the heap because it has to live as long as the connections that write to it. It is
    // deleted with the monitor, so the returned reference must not be read after that. Each entry
    // holds the monitor's value at the moment of the signal, which lets tests compare the whole
    // sequence.
    auto* log = new QStringList;
    QObject::connect(&monitor, &QObject::destroyed, [log] { delete log; });
    QObject::connect(&monitor, &SupportTicketMonitor::stateChanged, [&monitor, log] {
        // Indexed by the numeric value of Kind, so the names have to follow the enum's order, and
        // a new kind needs a name here.
        static const char* names[] = {"idle", "loading", "loaded", "expired", "failed"};
        *log << QStringLiteral("state:%1").arg(QLatin1String(names[static_cast<int>(monitor.state().kind)]));
    });
    QObject::connect(&monitor, &SupportTicketMonitor::unreadTicketIDsChanged, [&monitor, log] {
        QList<qint64> ids = monitor.unreadTicketIDs().values();
        // A QSet has no fixed order; sorting gives equal sets the same text, for example
        // unread:{3,5}.
        std::sort(ids.begin(), ids.end());
        QStringList texts;
        for (const qint64 id : ids) texts << QString::number(id);
        *log << QStringLiteral("unread:{%1}").arg(texts.join(u','));
    });
    QObject::connect(&monitor, &SupportTicketMonitor::isRefreshingChanged, [&monitor, log] {
        *log << QStringLiteral("refreshing:%1").arg(monitor.isRefreshing() ? u"yes" : u"no");
    });
    return *log;
}

// Returns when the refresh is done, so its payloads and state can be checked right after.
void refreshNow(SupportTicketMonitor& monitor) { run(monitor.refresh()); }

// Runs the watch loop as the window does, in a task of its own.
platform::TaskHandle startWatch(SupportTicketMonitor& monitor, std::optional<PanelClient> client,
                                std::optional<AccountSession> session) {
    // Client and session are copied into the task, but the monitor is captured by reference and
    // has to outlive it. The stop token is passed on so that cancel() on the handle reaches the
    // loop.
    return platform::TaskHandle::start([&monitor, client, session](std::stop_token stop) {
        return monitor.watch(client, session, stop);
    });
}


}  // namespace

// The first rule answers once and holds that answer back; later list requests get the second,
// where ticket 2 has a newer time. No ticket has a support reply, so each payload is a list
// request and the counts below are counts of polls.
TEST(SupportTicketMonitor, PollsAtOnceThenOneIntervalAfterEachRefreshAndJoinsRunningOnes) {
    PanelFixture fixture(gatewayScript({
        R"({"path":"tickets","method":"GET","times":1,"hold":"first","data":)" +
            listJson({ticketJson(1, 10, false), ticketJson(2, 20, false)}) + "}",
        listRule(listJson({ticketJson(1, 10, false), ticketJson(2, 30, false)})),
    }));
    ASSERT_EQ(fixture.failure(), QString());
    ManualClock clock;
    SupportTicketMonitor monitor(std::make_shared<MemoryUserDefaults>(), kInterval, timersOf(clock));
    const QStringList& log = recordEvents(monitor);
    const PanelClient client = clientOf(fixture);
    const AccountSession session = sessionFor(fixture);
    const auto watching = startWatch(monitor, client, session);
    // The first request goes out before any time has passed; the server
    // holds its answer until a second refresh has joined it.
    ASSERT_TRUE(pumpUntil([&] { return fixture.holds(QStringLiteral("first")); }));
    EXPECT_EQ(fixture.payloads().size(), 1);
    EXPECT_TRUE(monitor.isRefreshing());
    // Started while the first answer is held, this refresh has to wait for that answer and send
    // nothing itself, hence still one payload when both are done.
    const auto joining = platform::TaskHandle::start([&](std::stop_token) { return monitor.refresh(); });
    settle();
    EXPECT_FALSE(joining.isFinished());
    ASSERT_TRUE(fixture.release(QStringLiteral("first")));
    ASSERT_TRUE(pumpUntil([&] { return joining.isFinished(); }));
    EXPECT_EQ(fixture.payloads().size(), 1);
    // The server lists 1 before 2; the state puts the later update, 20 against 10, first.
    EXPECT_EQ(idsOf(monitor.state()), QList<qint64>({2, 1}));
    EXPECT_FALSE(monitor.isRefreshing());
    EXPECT_EQ(monitor.loadState(session).kind, Kind::loaded);

    // Nothing more until the interval after that refresh has passed.
    ASSERT_TRUE(pumpUntil([&] { return clock.pendingCount() == 1; }));
    // The timer has to be pending before the clock moves, or this step would not count towards the
    // interval. After 49 ms it is still waiting, and one more completes the 50.
    clock.advance(kIntervalMs - std::chrono::milliseconds(1));
    settle();
    EXPECT_EQ(fixture.payloads().size(), 1);
    clock.advance(std::chrono::milliseconds(1));
    // Waits for the refresh to end and not only for the request, since the server sees a request
    // before its answer has reached the state.
    ASSERT_TRUE(pumpUntil([&] { return fixture.payloads().size() == 2 && !monitor.isRefreshing(); }));
    EXPECT_EQ(idsOf(monitor.state()), QList<qint64>({2, 1}));
    EXPECT_EQ(monitor.state().tickets[0].updatedAt, QDateTime::fromSecsSinceEpoch(30, Qt::UTC));

    watching.cancel();
    ASSERT_TRUE(pumpUntil([&] { return watching.isFinished(); }));
    // Only the first refresh passes through loading. The second goes from loaded to loaded, so the
    // tickets stay available while it runs. No unread entry appears because no ticket has a
    // support reply.
    EXPECT_EQ(log, QStringList({"refreshing:yes", "state:loading", "state:loaded", "refreshing:no", "refreshing:yes",
                                "state:loaded", "refreshing:no"}));
    // Other sessions see nothing; one differing only by its token neither.
    AccountSession other = session;
    other.authorization = QStringLiteral("token-2");
    EXPECT_EQ(monitor.loadState(other).kind, Kind::idle);
    EXPECT_EQ(monitor.loadState(std::nullopt).kind, Kind::idle);
}

// The rule has no "times", so it refuses the poll and the later refresh alike. The watch has to
// return by itself; nothing here cancels it.
TEST(SupportTicketMonitor, StopsPollingWhenTheTokenIsRefusedButStillRefreshesByHand) {
    PanelFixture fixture(gatewayScript({
        R"({"path":"tickets","method":"GET","status":401,"ok":false,"code":"AUTH_INVALID"})",
    }));
    ASSERT_EQ(fixture.failure(), QString());
    ManualClock clock;
    SupportTicketMonitor monitor(std::make_shared<MemoryUserDefaults>(), kInterval, timersOf(clock));
    const QStringList& log = recordEvents(monitor);
    const PanelClient client = clientOf(fixture);
    const AccountSession session = sessionFor(fixture);
    const auto watching = startWatch(monitor, client, session);
    ASSERT_TRUE(pumpUntil([&] { return watching.isFinished(); }));
    EXPECT_EQ(monitor.state().kind, Kind::expired);
    // Ten further intervals would bring out any poll still to come, and the pending count of 0
    // adds that no timer is left either.
    for (int i = 0; i < 10; ++i) {
        clock.advance(kIntervalMs);
        settle();
    }
    EXPECT_EQ(fixture.payloads().size(), 1);
    EXPECT_EQ(clock.pendingCount(), 0U);
    refreshNow(monitor);
    // The refresh goes out although the watch has returned: expiry ends the polling but does not
    // make the monitor forget its client and session.
    EXPECT_EQ(fixture.payloads().size(), 2);
    EXPECT_EQ(monitor.state().kind, Kind::expired);
    // The empty unread set is published at every expiry, the state only once.
    EXPECT_EQ(log, QStringList({"refreshing:yes", "state:loading", "state:expired", "unread:{}", "refreshing:no",
                                "refreshing:yes", "unread:{}", "refreshing:no"}));
}

// Both accounts share one monitor. The first list is held, so the second account loads completely
// while the first request is still out. Ticket 7 has a support reply, so if its late list were
// taken, a detail request would give it away.
TEST(SupportTicketMonitor, AReplacedAccountsLateListChangesNothing) {
    PanelFixture fixture(gatewayScript({
        R"({"path":"tickets","method":"GET","times":1,"hold":"first","data":)" + listJson({ticketJson(7, 70)}) + "}",
        listRule(listJson({ticketJson(8, 80, false)})),
    }));
    ASSERT_EQ(fixture.failure(), QString());
    ManualClock clock;
    auto defaults = std::make_shared<MemoryUserDefaults>();
    SupportTicketMonitor monitor(defaults, kInterval, timersOf(clock));
    const PanelClient client = clientOf(fixture);
    const AccountSession first = sessionFor(fixture);
    AccountSession second = first;
    // The e-mail matters for storage, because the key is made from the origin and the e-mail;
    // another token alone would lead to the same key.
    second.email = QStringLiteral("b@example.test");
    second.authorization = QStringLiteral("token-b");
    const auto watchingFirst = startWatch(monitor, client, first);
    ASSERT_TRUE(pumpUntil([&] { return fixture.holds(QStringLiteral("first")); }));
    // The one-time rule is used up by the first account, so this request gets the list with ticket
    // 8.
    const auto watchingSecond = startWatch(monitor, client, second);
    ASSERT_TRUE(pumpUntil([&] { return monitor.state().kind == Kind::loaded && !monitor.isRefreshing(); }));
    // Let the first list's answer arrive, late.
    ASSERT_TRUE(fixture.release(QStringLiteral("first")));
    ASSERT_TRUE(pumpUntil([&] { return watchingFirst.isFinished(); }));
    // The condition is never true, so this runs to its limit: the test is that nothing happens,
    // and there is no event to wait for.
    pumpUntil([] { return false; }, 500);
    EXPECT_EQ(idsOf(monitor.loadState(second)), QList<qint64>({8}));
    EXPECT_EQ(monitor.loadState(first).kind, Kind::idle);
    EXPECT_TRUE(monitor.unreadTicketIDs(second).isEmpty());
    const Traffic traffic = trafficOf(fixture.payloads());
    EXPECT_EQ(traffic.lists, 2);
    EXPECT_TRUE(traffic.details.isEmpty());
    // No value under the first account's key means that its late list did not reach the stored
    // read state either.
    EXPECT_FALSE(defaults->value(SupportTicketReadState::storageKey(fixture.origin(), first.email)));
    watchingSecond.cancel();
    ASSERT_TRUE(pumpUntil([&] { return watchingSecond.isFinished(); }));
}

// Ticket n was updated at 10n and has a support message with id n + 1, so 6 is the newest. Ticket
// 9, updated at 1, is the oldest, and its detail answers with id 5. At four details per refresh
// the seven tickets take two: 6, 5, 4, 3 and then 2, 1, 9.
TEST(SupportTicketMonitor, FetchesAtMostFourDetailsPerRefreshNewestFirst) {
    std::vector<std::string> rules;
    std::vector<std::string> tickets;
    for (qint64 id = 1; id <= 6; ++id) {
        tickets.push_back(ticketJson(id, id * 10));
        rules.push_back(detailRule(id, id * 10, R"({"id":1,"message":"q","is_me":1},{"id":)" +
                                                    std::to_string(id + 1) + R"(,"message":"a","is_me":0})"));
    }
    // A detail answering for another ticket than asked.
    tickets.push_back(ticketJson(9, 1));
    rules.push_back(R"({"path":"tickets","method":"GET","params":{"id":9},"data":{"id":5,"subject":"s","status":0,)"
                    R"("reply_status":1,"message":[{"id":99,"message":"a","is_me":0}]}})");
    rules.push_back(listRule(listJson(tickets)));
    PanelFixture fixture(gatewayScript(rules));
    ASSERT_EQ(fixture.failure(), QString());
    auto defaults = std::make_shared<MemoryUserDefaults>();
    ManualClock clock;
    SupportTicketMonitor monitor(defaults, kInterval, timersOf(clock));
    const PanelClient client = clientOf(fixture);
    const AccountSession session = sessionFor(fixture);
    // The first poll; the clock never moves, so refreshes after it are by hand.
    const auto watching = startWatch(monitor, client, session);
    // A pending timer means that the first refresh is over and the loop is waiting out the
    // interval.
    ASSERT_TRUE(pumpUntil([&] { return clock.pendingCount() == 1; }));
    const QString key = SupportTicketReadState::storageKey(fixture.origin(), session.email);
    struct Step {
        const char* name;
        std::function<void()> act;
        QList<qint64> details;  // asked for in this refresh, in any order
        QSet<qint64> unread;
    };
    qsizetype seen = 0;
    // The first step does nothing, as its refresh is the watch's own. A ticket already found
    // unread is not asked for again, which leaves room for the others. Ticket 9 stays out of the
    // unread set and is asked for again, because its answer was for another ticket.
    const std::vector<Step> steps = {
        {"first refresh: the four newest", [] {}, {6, 5, 4, 3}, {6, 5, 4, 3}},
        {"second: the other two, then the misanswered one", [&] { refreshNow(monitor); }, {2, 1, 9}, {6, 5, 4, 3, 2, 1}},
        {"third: the failed one again", [&] { refreshNow(monitor); }, {9}, {6, 5, 4, 3, 2, 1}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        const auto payloads = fixture.payloads();
        // Counts from where the step before ended, so each step is judged by its own refresh.
        Traffic traffic = trafficOf(payloads, seen);
        seen = payloads.size();
        std::sort(traffic.details.begin(), traffic.details.end());
        QList<qint64> expected = step.details;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(traffic.lists, 1);
        EXPECT_LE(traffic.details.size(), 4);
        EXPECT_EQ(traffic.details, expected);
        EXPECT_EQ(monitor.unreadTicketIDs(), step.unread);
    }
    // Nothing was recorded under the id the reply claimed.
    EXPECT_EQ(SupportTicketReadState::decode(*defaults->data(key)).entries().count(5), 1U);
    // Ticket 5's own detail has support message 5 + 1 = 6. A value of 99 would mean that the
    // answer given for ticket 9 had been filed under ticket 5.
    EXPECT_EQ(SupportTicketReadState::decode(*defaults->data(key)).entries().at(5).latestSupportID, 6);

    // Opening a ticket marks it read and stores that; again, nothing new.
    const PanelSupportTicketDetail opened = run(supportTicket(client, 6, session));
    const QByteArray before = *defaults->data(key);
    monitor.markRead(opened, session);
    EXPECT_EQ(monitor.unreadTicketIDs(), QSet<qint64>({5, 4, 3, 2, 1}));
    const QByteArray after = *defaults->data(key);
    EXPECT_NE(after, before);
    // The opened detail's newest support message is 6 + 1 = 7, so the ticket counts as read
    // through 7.
    EXPECT_EQ(SupportTicketReadState::decode(after).entries().at(6).readThroughID, 7);
    // With the value removed, a second markRead that stored anything would bring the key back, so
    // its absence shows that nothing was written.
    defaults->remove(key);
    monitor.markRead(opened, session);
    EXPECT_FALSE(defaults->value(key));
    // Another session of the same account changes nothing.
    AccountSession other = session;
    other.authorization = QStringLiteral("token-2");
    // The key is still missing from the step before, so a write for this session would show in the
    // same way.
    monitor.markRead(run(supportTicket(client, 5, session)), other);
    EXPECT_EQ(monitor.unreadTicketIDs(), QSet<qint64>({5, 4, 3, 2, 1}));
    EXPECT_FALSE(defaults->value(key));
    // The read ticket is answered and looks read: checked again once there is room.
    seen = fixture.payloads().size();
    // seen was taken after the direct fetches of 6 and 5, which would otherwise count as the
    // monitor's. Tickets 1 to 5 are still known to be unread and are not asked for.
    refreshNow(monitor);
    Traffic traffic = trafficOf(fixture.payloads(), seen);
    std::sort(traffic.details.begin(), traffic.details.end());
    EXPECT_EQ(traffic.details, QList<qint64>({6, 9}));
    watching.cancel();
    ASSERT_TRUE(pumpUntil([&] { return watching.isFinished(); }));
}

// Two monitors use one settings file in turn, and other programs check its contents in between.
// The test therefore needs sh, sha256sum and python3 on the machine.
TEST(SupportTicketMonitor, ReadStateSurvivesARestartInTheSettingsFile) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // Has to be set before defaultPath() is called, so that the file ends up in the temporary
    // directory and not among the user's own settings.
    ScopedEnvironment config("XDG_CONFIG_HOME", home.path().toUtf8());
    // Larger than 2147483647, so it does not fit a signed 32-bit number of seconds.
    const qint64 year2100 = 4102444800;
    PanelFixture fixture(gatewayScript({
        detailRule(3, year2100, R"({"id":4,"message":"a","is_me":0})"),
        listRule(listJson({ticketJson(3, year2100)})),
    }));
    ASSERT_EQ(fixture.failure(), QString());
    const PanelClient client = clientOf(fixture);
    AccountSession session = sessionFor(fixture);
    // The spaces and capitals have to make no difference: the digest below is taken from the
    // trimmed lower-case form, and the later sign-in uses that form too.
    session.email = QStringLiteral(" User@Example.COM ");
    const auto watchOnce = [&](SupportTicketMonitor& monitor, const AccountSession& who) {
        const auto watching = startWatch(monitor, client, who);
        // Waits for refreshing to end as well, because fetching details and working out what is
        // unread belong to the same refresh.
        EXPECT_TRUE(pumpUntil([&] { return monitor.state().kind == Kind::loaded && !monitor.isRefreshing(); }));
        watching.cancel();
        EXPECT_TRUE(pumpUntil([&] { return watching.isFinished(); }));
    };
    {
        // The inner scope ends the monitor and its settings object before the file is examined, as
        // quitting would.
        SupportTicketMonitor monitor(std::make_shared<platform::FileUserDefaults>(
                                         platform::FileUserDefaults::defaultPath()),
                                     kInterval);
        watchOnce(monitor, session);
        EXPECT_EQ(monitor.unreadTicketIDs(session), QSet<qint64>({3}));
    }
    EXPECT_EQ(trafficOf(fixture.payloads()).details, QList<qint64>({3}));

    // The key, by an independent digest of the origin, a NUL and the e-mail.
    const QString path = platform::FileUserDefaults::defaultPath();
    ASSERT_TRUE(path.startsWith(home.path()));
    QProcess digest;
    // With sh -c the two arguments become $0 and $1. printf has to write the NUL itself because a
    // program argument cannot contain one.
    digest.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf '%s\\0%s' \"$0\" \"$1\" | sha256sum"),
                                        fixture.origin().toString(), QStringLiteral("user@example.com")});
    ASSERT_TRUE(digest.waitForFinished(10'000));
    // sha256sum prints 64 hex digits and then a file name; only the digits belong to the key.
    const QString key = QStringLiteral("tessiv.supportTickets.read.") +
                        QString::fromLatin1(digest.readAllStandardOutput().left(64));
    EXPECT_EQ(key, SupportTicketReadState::storageKey(fixture.origin(), session.email));

    // The stored value, as Python's own property-list reader sees it.
    const char* script = R"(
import plistlib, sys
settings = plistlib.load(open(sys.argv[1], 'rb'))
state = plistlib.loads(settings[sys.argv[2]])
def shape(value):
    if isinstance(value, dict):
        return '{' + ','.join(k + ':' + shape(value[k]) for k in sorted(value)) + '}'
    if isinstance(value, bool):
        return 'bool=' + str(value)
    if isinstance(value, int):
        return 'int=' + str(value)
    return type(value).__name__ + '=' + value.isoformat()
print(shape(state))
)";
    // path and key arrive as sys.argv[1] and sys.argv[2]. The value under the key is itself a
    // property list, so the script parses a second time. It sorts the keys for a stable text and
    // tests for bool before int, since Python's bool is a kind of int and would be printed as one.
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(script), path, key});
    ASSERT_TRUE(python.waitForFinished(20'000));
    EXPECT_EQ(python.readAllStandardError(), QByteArray());
    // Ticket 3 has support message 4 and nothing read yet, hence 4 and 0. The types are part of
    // the text, so a flag stored as a number would fail even if its value were right.
    EXPECT_EQ(python.readAllStandardOutput().trimmed(),
              QByteArray("{3:{latestSupportID:int=4,readThroughID:int=0,verifiedSummary:{date:datetime=2100-01-01T00:00:00,"
                         "isClosed:bool=False,lastReplyIsFromSupport:bool=True}}}"));

    // A second monitor, as after a restart, and a new sign-in to the same
    // account: unread at once, without asking for the detail again.
    AccountSession again = session;
    // Another token and another spelling of the e-mail, but the same storage key, so this session
    // finds what the first one stored.
    again.email = QStringLiteral("user@example.com");
    again.authorization = QStringLiteral("token-9");
    {
        SupportTicketMonitor monitor(std::make_shared<platform::FileUserDefaults>(path), kInterval);
        watchOnce(monitor, again);
        EXPECT_EQ(monitor.unreadTicketIDs(again), QSet<qint64>({3}));
    }
    // Payloads are counted from the start of the test, so a single 3 means that the second monitor
    // asked for no detail.
    EXPECT_EQ(trafficOf(fixture.payloads()).details, QList<qint64>({3}));
}

// The stored bytes begin like a binary property list but do not hold one. Holding the list's
// answer back gives a moment at which the monitor is running and has nothing new to store.
TEST(SupportTicketMonitor, AnUnreadableStoredValueStartsEmptyAndIsOverwrittenLater) {
    PanelFixture fixture(gatewayScript({
        detailRule(3, 30, R"({"id":4,"message":"a","is_me":0})"),
        listRule(listJson({ticketJson(3, 30)}), R"(,"hold":"list")"),
    }));
    ASSERT_EQ(fixture.failure(), QString());
    const PanelClient client = clientOf(fixture);
    const AccountSession session = sessionFor(fixture);
    const QString key = SupportTicketReadState::storageKey(fixture.origin(), session.email);
    auto defaults = std::make_shared<MemoryUserDefaults>();
    defaults->setValue(key, QByteArray("bplist00 not really"));
    SupportTicketMonitor monitor(defaults, kInterval);
    const auto watching = startWatch(monitor, client, session);
    // Watching reads the value and leaves it in place while the list is out.
    ASSERT_TRUE(pumpUntil([&] { return fixture.holds(QStringLiteral("list")); }));
    EXPECT_TRUE(monitor.isRefreshing());
    EXPECT_EQ(*defaults->data(key), QByteArray("bplist00 not really"));
    ASSERT_TRUE(fixture.release(QStringLiteral("list")));
    ASSERT_TRUE(pumpUntil([&] { return monitor.state().kind == Kind::loaded && !monitor.isRefreshing(); }));
    watching.cancel();
    ASSERT_TRUE(pumpUntil([&] { return watching.isFinished(); }));
    EXPECT_EQ(monitor.unreadTicketIDs(), QSet<qint64>({3}));
    // One entry, for ticket 3: the value decodes again and the old bytes have left nothing behind.
    EXPECT_EQ(SupportTicketReadState::decode(*defaults->data(key)).entries().size(), 1U);
}

// Covers three ways of having nothing to watch, and a watch that is cancelled before it starts.
// Ticket 3 has no support reply, so no detail requests mix with the lists that are counted.
TEST(SupportTicketMonitor, WatchingNothingOrAForeignSessionResetsAndReturns) {
    PanelFixture fixture(gatewayScript({listRule(listJson({ticketJson(3, 30, false)}))}));
    ASSERT_EQ(fixture.failure(), QString());
    ManualClock clock;
    SupportTicketMonitor monitor(std::make_shared<MemoryUserDefaults>(), kInterval, timersOf(clock));
    const PanelClient client = clientOf(fixture);
    const AccountSession session = sessionFor(fixture);
    AccountSession foreign = session;
    // E-mail and token still match, so the origin alone makes this session foreign to the client.
    foreign.panelURL = QUrl(QStringLiteral("https://other.example.test"));
    // Watches until the watch returns, or until its first refresh is over.
    const auto watchAndCancel = [&](const std::optional<PanelClient>& c, const std::optional<AccountSession>& s) {
        const qsizetype before = fixture.payloads().size();
        const auto watching = startWatch(monitor, c, s);
        // The payload count is part of the condition because isRefreshing is false before the
        // first request too; without it the wait could end before anything was sent. A watch that
        // returns without sending is caught by isFinished.
        EXPECT_TRUE(pumpUntil([&] {
            return watching.isFinished() || (fixture.payloads().size() > before && !monitor.isRefreshing());
        }));
        watching.cancel();
        EXPECT_TRUE(pumpUntil([&] { return watching.isFinished(); }));
    };
    watchAndCancel(client, session);
    ASSERT_EQ(monitor.state().kind, Kind::loaded);
    struct Row {
        const char* name;
        std::optional<PanelClient> client;
        std::optional<AccountSession> session;
    };
    const std::vector<Row> rows = {
        {"no session", client, std::nullopt},
        {"no client", std::nullopt, session},
        {"a session of another origin", client, foreign},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Loads again for each row, so that the idle state found afterwards is the work of that
        // row's watch and not left over from the row before.
        watchAndCancel(client, session);
        ASSERT_EQ(monitor.state().kind, Kind::loaded);
        watchAndCancel(row.client, row.session);
        EXPECT_EQ(monitor.state().kind, Kind::idle);
        EXPECT_FALSE(monitor.isRefreshing());
        run(monitor.refresh());  // nothing watched: nothing sent
    }
    // One load before the table and one at the start of each of its three rows make 1 + 3 = 4; the
    // resetting watches and the refreshes after them add none.
    EXPECT_EQ(trafficOf(fixture.payloads()).lists, 4);
    // A watch whose task is already cancelled does not even reset.
    watchAndCancel(client, session);
    std::stop_source stopped;
    stopped.request_stop();
    // In the rows above, a missing client or session reset the monitor. Here the stop was
    // requested beforehand, so the loaded state has to stay.
    run(monitor.watch(std::nullopt, std::nullopt, stopped.get_token()));
    EXPECT_EQ(monitor.state().kind, Kind::loaded);
}
