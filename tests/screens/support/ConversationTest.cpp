/*
 * Checks how a support ticket conversation tells a write that was sent from one that is confirmed,
 * using a scripted panel. Each test writes its script as an ordered list of rules: loads of the
 * ticket, then the answer to the reply or close, then what later loads show. Conversation holds
 * the model and counts the changes and loads it reports; load() runs a refresh to its end, while
 * send() only starts an action, so settled() has to follow before results are read. The number of
 * requests the fixture saw proves that nothing was sent twice.
 */
#include "panel/OperationTesting.h"
#include "panel/PanelFixture.h"
#include "panel/PanelTestSupport.h"

#include "screens/support/SupportTicketConversation.h"

#include <gtest/gtest.h>

using namespace tessiv;
using namespace tessiv::testing;
using WriteKind = SupportTicketConversation::WriteState::Kind;

namespace {

const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);
const QLocale kChinese(QLocale::Chinese, QLocale::China);

// The text is a finished JSON value with its own quotes, so R"("Thanks")" gives
// "message":"Thanks". Passing it bare would break the document.
std::string messageJson(qint64 id, const std::string& text, bool own) {
    return R"({"id":)" + std::to_string(id) + R"(,"message":)" + text + R"(,"is_me":)" + (own ? "1" : "0") +
           R"(,"created_at":1767625620})";
}

// A closed ticket has status 1 and an open one 0. The messages are joined with commas in the given
// order, and an empty list gives "message":[].
std::string detailJson(const std::vector<std::string>& messages, bool closed = false) {
    std::string joined;
    for (const auto& m : messages) joined += (joined.empty() ? "" : ",") + m;
    return R"({"id":42,"subject":"Slow nodes","status":)" + std::string(closed ? "1" : "0") +
           R"(,"reply_status":1,"created_at":1767625620,"updated_at":1767625620,"message":[)" + joined + "]}";
}

// The detail of ticket 42; `times` answers only that many loads.
std::string detailRule(const std::string& detail, int times = 0) {
    // With 0 the "times" key is left out and the rule answers without limit. A limited rule gives
    // way to the next one for the same path: detailRule(x, 1) before detailRule(y) answers the
    // first load with x and each later one with y, so the order in the script matters.
    return R"({"path":"tickets","method":"GET","params":{"id":42},)" +
           (times > 0 ? R"("times":)" + std::to_string(times) + "," : std::string()) + R"("data":)" + detail + "}";
}

const std::string kSupportFirst = messageJson(1, R"("How can we help?")", false);

// A conversation on the fixture's panel, as the sheet holds it while shown.
struct Conversation {
    // The callbacks keep a pointer to this struct, so it must stay where it was built for as long
    // as the model may report.
    Conversation(PanelFixture& fixture, QLocale locale) {
        PanelSupportTicket ticket;
        ticket.id = 42;
        ticket.subject = QStringLiteral("Slow nodes");
        model = SupportTicketConversation::make({clientOf(fixture), sessionFor(fixture), ticket,
                                                 [this] { ++changes; },
                                                 [this](const PanelSupportTicketDetail& d) { loaded.append(d.messages.size()); },
                                                 locale});
        model->setPresented(true);
    }

    void load() { run(model->refresh()); }
    void send(const QString& draft) {
        model->setDraft(draft);
        model->perform(model->replyAction());
    }
    // Until no request of the sheet runs.
    bool settled() {
        // Both conditions are needed because a write can be followed by a load of the ticket; with
        // either one alone the wait could end between the two.
        return pumpUntil([this] {
            return !model->isLoading() && model->writeState().kind != WriteKind::submitting;
        });
    }
    // Missing feedback or a missing error reads as an empty string, so a test can compare against
    // QString() for none.
    QString feedback() const { return model->feedback() ? model->feedback()->message : QString(); }
    QString writeError() const { return model->writeError().value_or(QString()); }

    std::shared_ptr<SupportTicketConversation> model;
    int changes = 0;
    QList<qsizetype> loaded;
};

// How many requests went to a path with a method.
int countOf(PanelFixture& fixture, const QString& path, const QString& method) {
    int count = 0;
    for (const auto& payload : fixture.payloads()) {
        // The comparison adds 0 or 1. Both fields are dereferenced unchecked, so each recorded
        // payload is taken to carry them.
        count += payload.find("_path")->toQString() == path && payload.find("_method")->toQString() == method;
    }
    return count;
}

}  // namespace

TEST(SupportConversation, AStoredReplyIsConfirmedOnceAndWritingOpensAgain) {
    // The texts compared below are translated ones, so the language is fixed before the model
    // produces any.
    ScopedLanguage language("en");
    // The panel's answer to the reply says only that it was accepted. The confirmation comes from
    // the load after it, where the reply stands as the second message.
    PanelFixture fixture(gatewayScript({detailRule(detailJson({kSupportFirst}), 1),
                                        answer("tickets/42/messages", "POST", "true"),
                                        detailRule(detailJson({kSupportFirst, messageJson(2, R"("Thanks")", true)}))}));
    ASSERT_EQ(fixture.failure(), QString());
    Conversation run(fixture, kEnglish);
    run.load();
    ASSERT_TRUE(run.model->detail().has_value());
    ASSERT_TRUE(run.model->canSend() == false);
    run.model->setDraft(QStringLiteral("  Thanks \n"));
    EXPECT_TRUE(run.model->canSend());
    run.model->perform(run.model->replyAction());
    // No events have run since perform(), so the state changes inside the call and a second click
    // finds the buttons already off.
    EXPECT_EQ(run.model->writeState().kind, WriteKind::submitting);
    EXPECT_FALSE(run.model->refreshEnabled());
    EXPECT_FALSE(run.model->doneEnabled());
    ASSERT_TRUE(run.settled());
    EXPECT_EQ(run.model->writeState().kind, WriteKind::ready);
    EXPECT_EQ(run.model->writeError(), std::nullopt);
    EXPECT_EQ(run.feedback(), QStringLiteral("Reply sent"));
    EXPECT_EQ(run.changes, 1);
    EXPECT_EQ(run.model->draft(), QString());
    EXPECT_EQ(run.model->detail()->messages.size(), 2);
    // One message from the first load, two from the load that the reply started by itself.
    EXPECT_EQ(run.loaded, (QList<qsizetype>{1, 2}));
    // The serialized value keeps its JSON quotes, and the empty optional tells a request never
    // made from one with an empty text. The spaces and the newline around the draft must be gone.
    std::optional<std::string> sent;
    for (const auto& payload : fixture.payloads()) {
        if (payload.find("_path")->toQString() == u"tickets/42/messages") sent = payload.find("message")->serialized();
    }
    EXPECT_EQ(sent, std::optional<std::string>(R"("Thanks")"));
}

TEST(SupportConversation, AnAcceptedReplyThatDoesNotShowKeepsWritingBlocked) {
    ScopedLanguage language("zh");
    // The detail rule has no limit and never shows the reply, so each load leaves it accepted but
    // unseen.
    PanelFixture fixture(gatewayScript({detailRule(detailJson({kSupportFirst})),
                                        answer("tickets/42/messages", "POST", "true")}));
    ASSERT_EQ(fixture.failure(), QString());
    Conversation run(fixture, kChinese);
    run.load();
    run.send(QStringLiteral("谢谢"));
    ASSERT_TRUE(run.settled());
    // The whole state is compared, with the action in it: the model has to keep the reply's text
    // to look for it in later loads.
    EXPECT_EQ(run.model->writeState(), SupportTicketConversation::WriteState::with(
                                           WriteKind::awaitingRefresh, SupportTicketConversation::Action::reply(QStringLiteral("谢谢"), 1)));
    EXPECT_EQ(run.writeError(), QStringLiteral("操作已提交，点击刷新查看最新记录。"));
    EXPECT_EQ(run.feedback(), QStringLiteral("回复已发送"));
    // The panel's acceptance alone counts as a change and is reported at once, although the ticket
    // does not show the reply yet.
    EXPECT_EQ(run.changes, 1);
    EXPECT_FALSE(run.model->canWrite());
    // Nothing more can be sent, and a refresh that still lacks it changes nothing.
    run.send(QStringLiteral("再来一次"));
    run.load();
    EXPECT_EQ(run.model->writeState().kind, WriteKind::awaitingRefresh);
    EXPECT_EQ(run.changes, 1);
    // The second send left no request behind, so the blocked state holds inside perform() and not
    // only in the buttons.
    EXPECT_EQ(countOf(fixture, QStringLiteral("tickets/42/messages"), QStringLiteral("POST")), 1);
}

TEST(SupportConversation, AResetAfterStoringIsConfirmedOnceByALaterLoad) {
    ScopedLanguage language("en");
    PanelFixture fixture(
        gatewayScript({detailRule(detailJson({kSupportFirst}), 2),
                       R"({"path":"tickets/42/messages","method":"POST","drop":true})",
                       detailRule(detailJson({kSupportFirst, messageJson(2, R"("Still slow")", true)}))}));
    ASSERT_EQ(fixture.failure(), QString());
    Conversation run(fixture, kEnglish);
    run.load();
    run.send(QStringLiteral("Still slow"));
    ASSERT_TRUE(run.settled());
    EXPECT_EQ(run.model->writeState().kind, WriteKind::unconfirmed);
    EXPECT_EQ(run.writeError(), QStringLiteral("Couldn't confirm the result. Refresh the ticket to check it."));
    // Unlike an accepted reply, one without an answer is not reported until a load shows it.
    EXPECT_EQ(run.changes, 0);
    EXPECT_EQ(run.feedback(), QString());
    // The draft stays while the outcome is unknown, so the text is not lost if the reply never
    // arrived.
    EXPECT_EQ(run.model->draft(), QStringLiteral("Still slow"));
    run.load();
    EXPECT_EQ(run.model->writeState().kind, WriteKind::ready);
    EXPECT_EQ(run.changes, 1);
    EXPECT_EQ(run.feedback(), QStringLiteral("Reply sent"));
    EXPECT_EQ(run.writeError(), QString());
    EXPECT_EQ(run.model->draft(), QString());
    run.load();
    // The reply is still in the ticket on this fourth load, yet it must not be reported a second
    // time.
    EXPECT_EQ(run.changes, 1);
}

TEST(SupportConversation, RefusalsAndExpiredSessions) {
    ScopedLanguage language("en");
    struct Row {
        const char* name;
        std::string rule;
        WriteKind state;
        QString error;
        bool keepsDraft;
        bool canWriteAfter;
    };
    // The rows differ in what the answer proves. A "false" is a clear refusal, so writing stays
    // open; a 401 ends the session; a 502 leaves it unknown whether the reply was stored, so
    // writing is blocked until the ticket is checked. The draft survives all three.
    const std::vector<Row> rows = {
        {"refused by the panel", answer("tickets/42/messages", "POST", "false"), WriteKind::ready,
         QStringLiteral("Couldn't send the reply. Try again later."), true, true},
        {"session refused", R"({"path":"tickets/42/messages","method":"POST","status":401,"ok":false,"code":"AUTH_INVALID"})",
         WriteKind::expired, QStringLiteral("Your session expired. Sign in again."), true, false},
        {"server error", R"({"path":"tickets/42/messages","method":"POST","status":502})", WriteKind::unconfirmed,
         QStringLiteral("Couldn't confirm the result. Refresh the ticket to check it."), true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PanelFixture fixture(gatewayScript({detailRule(detailJson({kSupportFirst})), row.rule}));
        ASSERT_EQ(fixture.failure(), QString());
        Conversation run(fixture, kEnglish);
        run.load();
        // Counted before the send, so that a load made after it shows up as a difference.
        const int loads = countOf(fixture, QStringLiteral("tickets"), QStringLiteral("GET"));
        run.send(QStringLiteral("Hello"));
        ASSERT_TRUE(run.settled());
        EXPECT_EQ(run.model->writeState().kind, row.state);
        EXPECT_EQ(run.writeError(), row.error);
        EXPECT_EQ(run.model->draft() == u"Hello", row.keepsDraft);
        EXPECT_EQ(run.model->canWrite(), row.canWriteAfter);
        EXPECT_EQ(run.changes, 0);
        EXPECT_EQ(run.feedback(), QString());
        // Only an unconfirmed outcome loads the ticket again by itself.
        EXPECT_EQ(countOf(fixture, QStringLiteral("tickets"), QStringLiteral("GET")), loads + (row.state == WriteKind::unconfirmed ? 1 : 0));
    }
}

// The draft holds e followed by U+0301 and the panel returns the single character U+00E9, the
// bytes c3 a9. They look the same but differ in code points, so the match has to normalize both; a
// plain comparison would leave the reply waiting.
TEST(SupportConversation, ADecomposedDraftMatchesItsComposedStoredForm) {
    ScopedLanguage language("en");
    PanelFixture fixture(gatewayScript({detailRule(detailJson({kSupportFirst}), 1),
                                        answer("tickets/42/messages", "POST", "true"),
                                        detailRule(detailJson({kSupportFirst, messageJson(2, "\"Caf\xc3\xa9\"", true)}))}));
    ASSERT_EQ(fixture.failure(), QString());
    Conversation run(fixture, kEnglish);
    run.load();
    run.send(QStringLiteral("Cafe\u0301"));
    ASSERT_TRUE(run.settled());
    EXPECT_EQ(run.model->writeState().kind, WriteKind::ready);
    EXPECT_EQ(run.changes, 1);
}

// The ticket already holds an own message "ok" before the same text is sent again. Matching by
// text alone would take that old message for the new reply, so only a message that was not there
// before the send may confirm it.
TEST(SupportConversation, AnOlderIdenticalReplyNeverConfirmsANewOne) {
    ScopedLanguage language("en");
    PanelFixture fixture(gatewayScript({detailRule(detailJson({messageJson(1, R"("ok")", true), messageJson(2, R"("?")", false)})),
                                        answer("tickets/42/messages", "POST", "true")}));
    ASSERT_EQ(fixture.failure(), QString());
    Conversation run(fixture, kEnglish);
    run.load();
    run.send(QStringLiteral("ok"));
    ASSERT_TRUE(run.settled());
    EXPECT_EQ(run.model->writeState().kind, WriteKind::awaitingRefresh);
}

TEST(SupportConversation, ACloseIsConfirmedByTheClosedStatus) {
    ScopedLanguage language("en");
    // The open ticket is served twice, for the first load and for the one right after the close,
    // so the close is accepted before it can be seen.
    PanelFixture fixture(gatewayScript({detailRule(detailJson({kSupportFirst}), 2),
                                        answer("tickets/42/close", "POST", "true"),
                                        detailRule(detailJson({kSupportFirst}, true))}));
    ASSERT_EQ(fixture.failure(), QString());
    Conversation run(fixture, kEnglish);
    run.load();
    run.model->setDraft(QStringLiteral("half-written"));
    run.model->perform(SupportTicketConversation::Action::close());
    ASSERT_TRUE(run.settled());
    // The first load after the close still shows the ticket open.
    EXPECT_EQ(run.model->writeState().kind, WriteKind::awaitingRefresh);
    EXPECT_EQ(run.writeError(), QStringLiteral("The action was submitted. Choose Refresh to see the latest activity."));
    // The notice follows the panel's acceptance and does not wait for the closed status.
    EXPECT_EQ(run.feedback(), QStringLiteral("Ticket closed"));
    // An accepted close drops the half-written draft, as no reply can follow it.
    EXPECT_EQ(run.model->draft(), QString());
    run.load();
    EXPECT_EQ(run.model->writeState().kind, WriteKind::ready);
    EXPECT_EQ(run.writeError(), QString());
    EXPECT_EQ(run.model->headerTicket().status, PanelSupportTicketStatus::closed);
    EXPECT_EQ(run.model->replyAvailability(), std::optional<QString>(QStringLiteral("This ticket is closed.")));
    EXPECT_FALSE(run.model->showsButtonRow());
    // The close was reported when it was accepted; the load that confirms it adds no second
    // report.
    EXPECT_EQ(run.changes, 1);
}

TEST(SupportConversation, AnActionFinishesAndReportsOnceAfterTheSheetWentAway) {
    ScopedLanguage language("en");
    // The delay keeps the close running while the block below ends, so the model has to outlive
    // the test's own reference to it.
    PanelFixture fixture(gatewayScript({detailRule(detailJson({kSupportFirst}), 1),
                                        R"({"path":"tickets/42/close","method":"POST","delay_ms":300,"data":true})",
                                        detailRule(detailJson({kSupportFirst}, true))}));
    ASSERT_EQ(fixture.failure(), QString());
    int changes = 0;
    int loads = 0;
    std::weak_ptr<SupportTicketConversation> watched;
    {
        PanelSupportTicket ticket;
        ticket.id = 42;
        // The callbacks refer to counters outside the block, because they may still be called
        // after it has ended.
        auto model = SupportTicketConversation::make({clientOf(fixture), sessionFor(fixture), ticket,
                                                      [&changes] { ++changes; },
                                                      [&loads](const PanelSupportTicketDetail&) { ++loads; }, kEnglish});
        model->setPresented(true);
        run(model->refresh());
        ASSERT_TRUE(model->canClose());
        model->perform(SupportTicketConversation::Action::close());
        model->setPresented(false);
        // A weak pointer watches the model without keeping it alive.
        watched = model;
    }
    // The only strong reference of the test is gone, so the running action itself holds the model.
    // That it expires later shows that the action lets go once it is done.
    EXPECT_FALSE(watched.expired());
    ASSERT_TRUE(pumpUntil([&] { return watched.expired(); }));
    EXPECT_EQ(changes, 1);
    // Two loads reached the panel but one was reported: the load after the close still runs to
    // confirm it, while a sheet no longer shown gets no new detail.
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(countOf(fixture, QStringLiteral("tickets/42/close"), QStringLiteral("POST")), 1);
    EXPECT_EQ(countOf(fixture, QStringLiteral("tickets"), QStringLiteral("GET")), 2);
}

TEST(SupportConversation, DraftLimitsDecideWhatMaySend) {
    ScopedLanguage language("en");
    PanelFixture fixture(gatewayScript({detailRule(detailJson({kSupportFirst}))}));
    ASSERT_EQ(fixture.failure(), QString());
    Conversation run(fixture, kEnglish);
    // Nothing may be sent before the ticket is loaded.
    run.send(QStringLiteral("early"));
    // The draft itself is sendable, so it is the missing detail that stops the reply.
    EXPECT_EQ(run.model->writeState().kind, WriteKind::ready);
    run.load();
    struct Row {
        const char* name;
        QString draft;
        bool tooLong;
        bool canSend;
    };
    // This character takes three bytes in UTF-8, which shows that the limit counts bytes: 21,845
    // of them make 65,535 bytes and fit, and one more "a" makes 65,536 and is too long.
    const QString threeBytes = QStringLiteral("\u4f60");
    const std::vector<Row> rows = {
        {"empty", QString(), false, false},
        {"spaces and newlines", QStringLiteral(" \n\t\u3000\n"), false, false},
        {"65,535 bytes after trimming", QStringLiteral("  ") + QString(65'535, u'a') + QStringLiteral("\n"), false, true},
        {"65,536 bytes", QString(65'536, u'a'), true, false},
        {"21,845 three-byte characters", threeBytes.repeated(21'845), false, true},
        {"one more byte", threeBytes.repeated(21'845) + u'a', true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The draft is trimmed before it is measured. Two spaces, 65,535 letters and a newline are
        // 65,538 bytes as typed, yet they may be sent. The wide space U+3000 counts as blank too.
        run.model->setDraft(row.draft);
        EXPECT_EQ(run.model->draftIsTooLong(), row.tooLong);
        EXPECT_EQ(run.model->canSend(), row.canSend);
        if (!row.canSend) {
            // Called although canSend() is false, because perform() has to refuse by itself and
            // not rely on a disabled button.
            run.model->perform(run.model->replyAction());
            EXPECT_EQ(run.model->writeState().kind, WriteKind::ready);
        }
    }
    // No row was really sent, not even the sendable ones, so one request here would come from a
    // draft that should have been refused.
    EXPECT_EQ(countOf(fixture, QStringLiteral("tickets/42/messages"), QStringLiteral("POST")), 0);
}

TEST(SupportConversation, LoadFailuresKeepTheConversationAndBlockWriting) {
    ScopedLanguage language("en");
    // The rules answer in turn: the first load succeeds, the second gets a 503 and each later one
    // a 401.
    PanelFixture fixture(gatewayScript({detailRule(detailJson({kSupportFirst}), 1),
                                        R"({"path":"tickets","method":"GET","times":1,"status":503})",
                                        R"({"path":"tickets","method":"GET","status":401,"ok":false,"code":"AUTH_INVALID"})"}));
    ASSERT_EQ(fixture.failure(), QString());
    Conversation run(fixture, kEnglish);
    run.load();
    run.model->setDraft(QStringLiteral("draft"));
    run.load();
    EXPECT_EQ(run.model->loadError(),
              std::optional<QString>(QStringLiteral("Couldn't load the ticket. Choose Refresh to try again.")));
    ASSERT_TRUE(run.model->detail().has_value());
    // The old messages stay readable after the failed load, but they may be out of date, so no
    // reply can be based on them.
    EXPECT_FALSE(run.model->canWrite());
    EXPECT_FALSE(run.model->canSend());
    run.model->perform(run.model->replyAction());
    EXPECT_EQ(run.model->writeState().kind, WriteKind::ready);
    run.load();
    EXPECT_EQ(run.model->loadError(), std::optional<QString>(QStringLiteral("Your session expired. Sign in again.")));
    // An expired session met while loading shows as a load error; the write state changes only
    // through a write.
    EXPECT_EQ(run.model->writeState().kind, WriteKind::ready);
    // Failed loads keep the detail and do not call the loaded callback, so only the first load is
    // counted.
    EXPECT_EQ(run.loaded.size(), 1);
    // A stopped load applies nothing.
    std::stop_source stop;
    stop.request_stop();
    // The token is stopped before the refresh begins. The name is qualified because the local
    // variable "run" hides the function.
    tessiv::testing::run(run.model->refresh(stop.get_token()));
    // The error of the load before is still there, so the stopped refresh neither cleared it nor
    // put a result in its place.
    EXPECT_TRUE(run.model->loadError().has_value());
}
