// The announcements sheet's loading and paging against the loopback
// tessiv-test-server: real gateway calls, with replies the test holds back
// and releases to decide the order in which results arrive.
#include "screens/account/AnnouncementsSheetModel.h"

#include "../../panel/PanelFixture.h"
#include "AccountHarness.h"

#include "panel/PanelClient.h"
#include "panel/PanelStoreOperations.h"

#include <gtest/gtest.h>

namespace tessiv {
namespace {

using testing::PanelFixture;
using testing::waitUntil;
using Content = AnnouncementsSheetModel::Content;
using LoadState = AnnouncementsSheetModel::LoadState;

// Announcements `first` … `last` as the panel's JSON list.
QByteArray items(int first, int last) {
    QByteArray list = "[";
    // The comma goes before each item but the first. A range with `first` above `last` gives an
    // empty list.
    for (int id = first; id <= last; ++id) {
        if (id != first) list += ',';
        // The tags and the &amp; let a test see that entries were cleaned: "Notice 1" and "Body &
        // more".
        list += R"({"id":)" + QByteArray::number(id) + R"(,"title":"<b>Notice )" + QByteArray::number(id) +
                R"(</b>","content":"Body &amp; more","created_at":1767571200})";
    }
    return list + "]";
}

// The rule answering page `page` of the announcements, for the session with
// token `token` when one is given.
QByteArray pageRule(int page, const QByteArray& data, const QByteArray& extra = {}, const QByteArray& token = {}) {
    // The page size is part of the match, so a request for another size would not get this reply.
    QByteArray params = R"("current":")" + QByteArray::number(page) + R"(","pageSize":"5")";
    if (!token.isEmpty()) params += R"(,"auth_data":")" + token + '"';
    // `extra` is raw JSON placed after the data and has to begin with a comma. Tests use it for a
    // status, a limit on uses, or the name under which the reply is held.
    return R"({"path":"user/notice/fetch","method":"GET","params":{)" + params + R"(},"data":)" + data + extra + "}";
}

// The order of the rules is kept, and it matters where two of them match the same request.
QByteArray script(const QList<QByteArray>& rules) {
    QByteArray joined;
    for (const QByteArray& rule : rules) joined += (joined.isEmpty() ? "" : ",") + rule;
    return R"({"rules":[)" + joined + "]}";
}

// The sheet's model over a client of the server; every answered call is
// counted, so a test knows when a released reply has been dealt with.
struct PanelSheet {
    // The order of these members counts. The client is built from the server's origin and gateway,
    // and the model, declared last, is destroyed first, while the client and counter its fetch
    // uses still exist.
    PanelFixture server;
    PanelClient client;
    int answered = 0;
    // Off: a superseded call still waits for its reply, as a call that
    // cannot be taken back would.
    bool honoursStop = true;
    AnnouncementsSheetModel::Inputs inputs;
    std::unique_ptr<AnnouncementsSheetModel> model;

    explicit PanelSheet(const QList<QByteArray>& rules)
        : server(script(rules)), client(server.origin(), server.gateway()) {
        inputs.locale = QLocale(QLocale::English);
        inputs.gatewayOrigin = client.gateway().origin();
        // The lambda captures this, so the sheet must stay where it was constructed for as long as
        // the model may fetch.
        inputs.fetch = [this](AccountSession session, qint64 page,
                              std::stop_token stop) -> QCoro::Task<PanelAnnouncementPage> {
            // Counting in a destructor covers a call that ends by an exception as well as one that
            // returns a page.
            struct Count {
                int& answered;
                ~Count() { ++answered; }
            } count{answered};
            // A default std::stop_token can never report a stop, so with honoursStop off the call
            // runs on until its reply comes.
            auto call = announcements(client, std::move(session), page, honoursStop ? stop : std::stop_token());
            co_return co_await std::move(call);
        };
        // Starts out signed in with "token-a". A test that changes the inputs later passes them on
        // with setInputs().
        inputs.session = session("token-a");
        model = std::make_unique<AnnouncementsSheetModel>(inputs);
    }

    // The email and origin are the same for any token, so two sessions made here differ in the
    // token alone.
    AccountSession session(const QString& token) const {
        return AccountSession{QStringLiteral("a@b.c"), token, client.gateway().origin()};
    }

    // The ids in the order the model lists them, so a comparison also catches duplicates and
    // misplaced entries.
    std::vector<qint64> ids() const {
        std::vector<qint64> result;
        for (const auto& entry : model->state().entries) result.push_back(entry.id);
        return result;
    }

    // The pages asked for, as "current/pageSize", in arrival order.
    QStringList pagesAsked() {
        QStringList pages;
        for (const JsonValue& payload : server.payloads()) {
            const JsonValue* path = payload.find("_path");
            // Keeps to the announcements requests among those the server has recorded.
            if (!path || path->toQString() != std::optional(QStringLiteral("user/notice/fetch"))) continue;
            pages << payload.find("current")->toQString().value_or(QString()) + u'/' +
                         payload.find("pageSize")->toQString().value_or(QString());
        }
        return pages;
    }
};

// Both ends are included: range(1, 5) has five values.
std::vector<qint64> range(qint64 from, qint64 to) {
    std::vector<qint64> result;
    for (qint64 i = from; i <= to; ++i) result.push_back(i);
    return result;
}

TEST(AnnouncementsPanel, TwelveAnnouncementsComeInThreePagesOfFive) {
    PanelSheet sheet({pageRule(1, R"({"data":)" + items(1, 5) + R"(,"total":12})"),
                      pageRule(2, R"({"data":)" + items(6, 10) + R"(,"total":12})"),
                      pageRule(3, R"({"data":)" + items(11, 12) + R"(,"total":12})")});
    ASSERT_TRUE(sheet.server.failure().isEmpty()) << sheet.server.failure().toStdString();
    sheet.model->appear();
    ASSERT_TRUE(waitUntil([&] { return sheet.model->content() == Content::list; }));
    EXPECT_EQ(sheet.ids(), range(1, 5));
    EXPECT_EQ(sheet.model->state().entries[0].title, QStringLiteral("Notice 1"));
    EXPECT_EQ(sheet.model->state().entries[0].content, QStringLiteral("Body & more"));
    // Twelve entries come as 5, 5 and 2. The next page is 2 and then 3, and it becomes empty once
    // page 3 completes the total. requestedPage is cleared when the answer has been dealt with,
    // which ends the wait.
    for (qint64 next : {2, 3}) {
        EXPECT_EQ(sheet.model->state().nextPage, next);
        sheet.model->loadMore();
        ASSERT_TRUE(waitUntil([&] { return !sheet.model->state().requestedPage; }));
    }
    EXPECT_EQ(sheet.ids(), range(1, 12));
    EXPECT_EQ(sheet.model->state().nextPage, std::nullopt);
    EXPECT_EQ(sheet.pagesAsked(), (QStringList{"1/5", "2/5", "3/5"}));
}

TEST(AnnouncementsPanel, SessionChangeMidLoadDropsTheHeldResult) {
    // Both rules answer page 1 and are told apart by the token. The reply to "token-a" is held
    // under the name "first" until the test releases it.
    PanelSheet sheet({pageRule(1, R"({"data":)" + items(1, 3) + R"(,"total":3})", R"(,"hold":"first")", "token-a"),
                      pageRule(1, R"({"data":)" + items(100, 101) + R"(,"total":2})", {}, "token-b")});
    ASSERT_TRUE(sheet.server.failure().isEmpty()) << sheet.server.failure().toStdString();
    // Keeps the superseded call alive, so that its result really arrives and the model has to
    // discard it.
    sheet.honoursStop = false;
    sheet.model->appear();
    // The session may change only once the first request has reached the server; otherwise there
    // might be no held reply to release.
    ASSERT_TRUE(waitUntil([&] { return sheet.pagesAsked().size() == 1; }));
    sheet.inputs.session = sheet.session(QStringLiteral("token-b"));
    sheet.model->setInputs(sheet.inputs);
    EXPECT_EQ(sheet.model->content(), Content::loading);  // nothing of the old list in between
    ASSERT_TRUE(waitUntil([&] { return sheet.model->content() == Content::list; }));
    EXPECT_EQ(sheet.ids(), (std::vector<qint64>{100, 101}));

    // The first session's page arrives last and changes nothing.
    EXPECT_EQ(sheet.answered, 1);
    ASSERT_TRUE(sheet.server.release(QStringLiteral("first")));
    ASSERT_TRUE(waitUntil([&] { return sheet.answered == 2; }));
    // The counter rises as the fetch coroutine unwinds, before its result is handed to the model.
    // Pending events are run so that a wrongly accepted result would show in the checks below.
    testing::drainEvents();
    EXPECT_EQ(sheet.ids(), (std::vector<qint64>{100, 101}));
    EXPECT_EQ(sheet.model->state().state, LoadState::ready);
}

TEST(AnnouncementsPanel, AFailedPageKeepsTheListAndTheRetryAsksForItAgain) {
    // The two rules for page 2 are used in turn: the held 502 applies once, and the retry then
    // gets the page.
    PanelSheet sheet({pageRule(1, R"({"data":)" + items(1, 5) + R"(,"total":12})"),
                      pageRule(2, "null", R"(,"status":502,"times":1,"hold":"second")"),
                      pageRule(2, R"({"data":)" + items(6, 10) + R"(,"total":12})")});
    ASSERT_TRUE(sheet.server.failure().isEmpty()) << sheet.server.failure().toStdString();
    sheet.model->appear();
    ASSERT_TRUE(waitUntil([&] { return sheet.model->content() == Content::list; }));
    sheet.model->loadMore();
    // Once the server has the request, the held reply keeps the model in its loading state for as
    // long as the checks need.
    ASSERT_TRUE(waitUntil([&] { return sheet.pagesAsked().size() == 2; }));
    EXPECT_EQ(sheet.model->loadMoreTitle(), QStringLiteral("Loading…"));  // held: still loading
    ASSERT_TRUE(sheet.server.release(QStringLiteral("second")));
    // requestedPage is cleared after a failure too, so the error has to be checked separately.
    ASSERT_TRUE(waitUntil([&] { return !sheet.model->state().requestedPage; }));
    ASSERT_TRUE(sheet.model->state().pageError.has_value());
    EXPECT_FALSE(sheet.model->state().pageError->isEmpty());
    EXPECT_EQ(sheet.model->loadMoreTitle(), QStringLiteral("Try Again"));
    EXPECT_EQ(sheet.model->content(), Content::list);
    EXPECT_EQ(sheet.ids(), range(1, 5));

    // The same loadMore() serves as the retry. It drops the old error at once, before the new
    // reply arrives, which is why the next line does not wait.
    sheet.model->loadMore();
    EXPECT_EQ(sheet.model->state().pageError, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !sheet.model->state().requestedPage; }));
    EXPECT_EQ(sheet.ids(), range(1, 10));
    // The failed attempt did not advance the page, so 2 is asked for twice.
    EXPECT_EQ(sheet.pagesAsked(), (QStringList{"1/5", "2/5", "2/5"}));
}

TEST(AnnouncementsPanel, ARefusedSessionOnAFurtherPageGivesTheExpiredCard) {
    // This reply gives no total. Five entries fill the page, so the model assumes that another may
    // follow.
    PanelSheet sheet({pageRule(1, R"({"data":)" + items(1, 5) + "}"),
                      pageRule(2, "null", R"(,"status":401,"ok":false,"code":"AUTH_INVALID","hold":"second")")});
    ASSERT_TRUE(sheet.server.failure().isEmpty()) << sheet.server.failure().toStdString();
    sheet.model->appear();
    ASSERT_TRUE(waitUntil([&] { return sheet.model->content() == Content::list; }));
    EXPECT_EQ(sheet.model->state().nextPage, 2);  // a full page without a total
    sheet.model->loadMore();
    ASSERT_TRUE(waitUntil([&] { return sheet.pagesAsked().size() == 2; }));
    // The list stays up while the reply is held, so it is the refusal itself that changes the
    // content.
    EXPECT_EQ(sheet.model->content(), Content::list);
    ASSERT_TRUE(sheet.server.release(QStringLiteral("second")));
    // A 502 on a further page leaves the list with a retry, but a refused session replaces the
    // whole list with the expired card.
    ASSERT_TRUE(waitUntil([&] { return sheet.model->content() == Content::expired; }));
    EXPECT_EQ(sheet.model->card(Content::expired, QStringLiteral("Tessiv")).title, QStringLiteral("Your session expired"));
}

}  // namespace
}  // namespace tessiv
