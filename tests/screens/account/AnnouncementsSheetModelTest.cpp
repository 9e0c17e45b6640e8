/*
 * Drives AnnouncementsSheetModel through a fetch function the test controls, without widgets.
 * Sheet builds the model over a HeldPanel, which records a call and then suspends it until a
 * release. The usual step is to make the model ask, wait until the call is recorded, check the
 * state in between, then call answer() so that the held replies finish and the model takes them
 * in. Calls and answers are counted over the whole life of a Sheet, so the expected numbers grow
 * from step to step.
 */
#include "screens/account/AnnouncementsSheetModel.h"

#include "AccountHarness.h"

#include "async/Notifier.h"
#include "service/PanelError.h"

#include <gtest/gtest.h>

#include <limits>

namespace tessiv {
namespace {

using testing::drainEvents;
using testing::waitUntil;
using Content = AnnouncementsSheetModel::Content;
using LoadState = AnnouncementsSheetModel::LoadState;

const QUrl kOrigin(QStringLiteral("https://gateway.example"));

// The token is derived from the email, so sessions for two emails differ in both fields. The
// origin defaults to the one Sheet gives the model as its gateway; passing another makes a session
// that belongs to a different panel.
AccountSession sessionOf(const QString& email, const QUrl& origin = kOrigin) {
    return AccountSession{email, QStringLiteral("token-") + email, origin};
}

// The title carries markup on purpose: id 1 gives "<b>Notice</b> 1", which the model has to show
// as "Notice 1". The last field, the date, is left out.
PanelAnnouncement announcement(qint64 id) {
    return PanelAnnouncement{id, QStringLiteral("<b>Notice</b> %1").arg(id), QStringLiteral("Body %1").arg(id),
                             std::nullopt};
}

// The panel's side of the sheet: every call waits until the test releases
// it, then answers from the published announcements (pages of 5 with the
// total), or with the failure the test queued for that page.
class HeldPanel {
public:
    struct Call {
        AccountSession session;
        qint64 page = 0;
    };

    // Read when a call is released, not when it is made, so a change made while a call is held
    // shows up in its answer.
    QList<PanelAnnouncement> published;
    std::optional<qint64> total;
    bool hold = true;
    // A queued failure is removed when it is thrown, so asking for the same page again succeeds
    // unless the test queued a second one.
    std::map<qint64, std::vector<std::exception_ptr>> failures;  // by page, used once each
    std::vector<Call> calls;
    // Counts failed calls as well as successful ones, because it goes up before the failure is
    // looked for.
    int answered = 0;

    // The returned function keeps a pointer to this object, so the HeldPanel must stay in place
    // and outlive every call. The stop token is ignored: a call the model has given up still comes
    // back, which is how the tests deliver late results.
    AnnouncementsSheetModel::Fetch fetch() {
        return [this](AccountSession session, qint64 page, std::stop_token) -> QCoro::Task<PanelAnnouncementPage> {
            // Recorded before the wait, so that a test can see the request while it is still
            // unanswered.
            calls.push_back({session, page});
            if (hold) co_await m_release.wait();
            ++answered;
            auto& queued = failures[page];
            if (!queued.empty()) {
                // Copied out before the erase, which would otherwise destroy the entry about to be
                // thrown.
                const std::exception_ptr failure = queued.front();
                queued.erase(queued.begin());
                std::rethrow_exception(failure);
            }
            AnnouncementsPayload payload;
            // Pages count from 1 and the offset from 0: page 3 of 12 entries starts at 10, and
            // mid() then yields the two that are left. An offset past the end yields an empty
            // list.
            const qint64 first = (PanelAnnouncementPage::effectivePage(page) - 1) * PanelAnnouncementPage::kPageSize;
            payload.data = published.mid(first, PanelAnnouncementPage::kPageSize);
            payload.total = total;
            co_return PanelAnnouncementPage::from(payload, PanelAnnouncementPage::effectivePage(page));
        };
    }

    void release() { m_release.notify(); }

private:
    platform::Notifier m_release;
};

QList<PanelAnnouncement> announcements(qint64 count, qint64 firstId = 1) {
    QList<PanelAnnouncement> list;
    for (qint64 i = 0; i < count; ++i) list << announcement(firstId + i);
    return list;
}

// The panel is declared before the model, so it is destroyed after it, and the fetch function held
// by the model never points to a panel that is gone.
struct Sheet {
    HeldPanel panel;
    AnnouncementsSheetModel::Inputs inputs;
    std::unique_ptr<AnnouncementsSheetModel> model;

    explicit Sheet(qint64 count, std::optional<qint64> total) {
        panel.published = announcements(count);
        panel.total = total;
        inputs.locale = QLocale(QLocale::English);
        inputs.gatewayOrigin = kOrigin;
        inputs.fetch = panel.fetch();
        inputs.session = sessionOf(QStringLiteral("a@b.c"));
        // The model starts out signed in, with a session whose origin matches the gateway. Tests
        // of other states edit inputs and hand them over with setInputs().
        model = std::make_unique<AnnouncementsSheetModel>(inputs);
    }
    ~Sheet() {
        // Lets every held call end before the model goes.
        for (int i = 0; i < 8; ++i) panel.release();
        drainEvents();
    }

    const AnnouncementsSheetModel::State& state() const { return model->state(); }
    std::vector<qint64> ids() const {
        std::vector<qint64> result;
        for (const auto& entry : state().entries) result.push_back(entry.id);
        return result;
    }
    // Releases the held calls and waits until `count` have been answered.
    void answer(int count) {
        panel.release();
        ASSERT_TRUE(waitUntil([&] { return panel.answered >= count; }));
        // An answered call has only left the wait; the events are drained so that the model can
        // resume and store the result before the test looks at it.
        drainEvents();
    }
    // Needs a fresh Sheet, since it waits for exactly one recorded call. The loading check works
    // because that call is still held. A queued failure for page 1 also passes through here, as
    // the call counts as answered either way.
    void appearAndLoadFirstPage() {
        model->appear();
        ASSERT_TRUE(waitUntil([&] { return panel.calls.size() == 1; }));
        EXPECT_EQ(model->content(), Content::loading);
        answer(1);
    }
};

std::vector<qint64> range(qint64 from, qint64 to) {
    std::vector<qint64> result;
    for (qint64 i = from; i <= to; ++i) result.push_back(i);
    return result;
}

TEST(AnnouncementsSheet, FurtherPageRule) {
    struct Case {
        qint64 items;
        std::optional<qint64> total;
        qint64 page;
        bool hasMore;
    };
    // With a total, more pages follow a non-empty page if page times 5 is below it: page 2 of 12
    // gives 10, so yes, page 3 gives 15, so no. Without a total, only a page of exactly 5 suggests
    // more. An empty page ends the paging even if the total claims 100. In the last case page
    // times 5 is two short of the largest qint64, so there is more and the arithmetic must not
    // overflow.
    const std::vector<Case> cases = {
        {5, 6, 1, true},   {1, 6, 2, false}, {5, 5, 1, false}, {5, std::nullopt, 1, true},
        {4, std::nullopt, 1, false}, {0, std::nullopt, 1, false}, {0, 100, 1, false},
        {5, 12, 2, true},  {2, 12, 3, false}, {5, -3, 1, false}, {5, 0, 1, false},
        {6, std::nullopt, 1, false},  // not exactly a full page
        {5, std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max() / 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.items << " items, page " << c.page);
        AnnouncementsPayload payload;
        payload.data = announcements(c.items);
        payload.total = c.total;
        EXPECT_EQ(PanelAnnouncementPage::from(payload, c.page).hasMore, c.hasMore);
    }
    EXPECT_EQ(AnnouncementsSheetModel::pageAfter(1, true), 2);
    EXPECT_EQ(AnnouncementsSheetModel::pageAfter(7, false), std::nullopt);
    // The page after the largest qint64 can't be represented, so there is none even though more is
    // claimed.
    EXPECT_EQ(AnnouncementsSheetModel::pageAfter(std::numeric_limits<qint64>::max(), true), std::nullopt);
}

TEST(AnnouncementsSheet, CardsBeforeAnyRequest) {
    struct Case {
        const char* name;
        // Edits the inputs of a complete, signed-in sheet, so each case spells out only what it
        // lacks.
        std::function<void(AnnouncementsSheetModel::Inputs&)> change;
        Content content;
    };
    const std::vector<Case> cases = {
        {"no client", [](auto& in) { in.gatewayOrigin.reset(); in.fetch = nullptr; }, Content::unavailable},
        {"refreshing without client",
         [](auto& in) {
             in.gatewayOrigin.reset();
             in.fetch = nullptr;
             in.isRefreshingConfiguration = true;
         },
         Content::loading},
        {"signed out", [](auto& in) { in.session.reset(); }, Content::signIn},
        {"session of another panel",
         [](auto& in) { in.session = sessionOf("a@b.c", QUrl(QStringLiteral("https://other.example"))); },
         Content::signIn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sheet sheet(3, 3);
        c.change(sheet.inputs);
        sheet.model->setInputs(sheet.inputs);
        EXPECT_EQ(sheet.model->content(), Content::loading);  // before the first load has run
        sheet.model->appear();
        // For the case that stays at loading there is no change to wait for, so the condition
        // holds at once and the drain that follows gives a wrong change the chance to show.
        ASSERT_TRUE(waitUntil([&] { return sheet.model->content() != Content::loading || c.content == Content::loading; }));
        drainEvents();
        EXPECT_EQ(sheet.model->content(), c.content);
        // These cards are decided from the inputs alone; none of them may cost a request.
        EXPECT_TRUE(sheet.panel.calls.empty());
    }
}

TEST(AnnouncementsSheet, PagesOfTwelveLoadOnRequestUntilTheLast) {
    Sheet sheet(12, 12);
    sheet.appearAndLoadFirstPage();
    EXPECT_EQ(sheet.model->content(), Content::list);
    EXPECT_EQ(sheet.ids(), range(1, 5));
    EXPECT_EQ(sheet.state().entries.front().title, QStringLiteral("Notice 1"));
    EXPECT_EQ(sheet.state().nextPage, 2);

    sheet.model->loadMore();
    // Both presses come before any events run, so the second meets a page that is already
    // requested.
    sheet.model->loadMore();  // a second press while the page loads asks nothing more
    ASSERT_TRUE(waitUntil([&] { return sheet.panel.calls.size() == 2; }));
    sheet.answer(2);
    EXPECT_EQ(sheet.ids(), range(1, 10));
    EXPECT_EQ(sheet.state().nextPage, 3);
    EXPECT_EQ(sheet.state().requestedPage, std::nullopt);

    sheet.model->loadMore();
    ASSERT_TRUE(waitUntil([&] { return sheet.panel.calls.size() == 3; }));
    sheet.answer(3);
    EXPECT_EQ(sheet.ids(), range(1, 12));
    EXPECT_EQ(sheet.state().nextPage, std::nullopt);
    // With no next page this must do nothing; the drain gives a stray request time to be recorded
    // before the count is checked.
    sheet.model->loadMore();
    drainEvents();
    ASSERT_EQ(sheet.panel.calls.size(), 3u);
    EXPECT_EQ(sheet.panel.calls[0].page, 1);
    EXPECT_EQ(sheet.panel.calls[1].page, 2);
    EXPECT_EQ(sheet.panel.calls[2].page, 3);
}

TEST(AnnouncementsSheet, RepeatedIdsAreShownOnceAndPagingFollowsThePage) {
    Sheet sheet(0, std::nullopt);
    // Page 1 holds 1, 2, 2, 3, 1 and shows three entries; page 2 holds 3, 4, 1, 2, 4 and adds only
    // 4.
    sheet.panel.published = {announcement(1), announcement(2), announcement(2), announcement(3), announcement(1),
                             announcement(3), announcement(4), announcement(1), announcement(2), announcement(4)};
    sheet.appearAndLoadFirstPage();
    EXPECT_EQ(sheet.ids(), (std::vector<qint64>{1, 2, 3}));
    // The rule looks at the five entries received, not the three shown. Counting after the repeats
    // were removed would end the paging here.
    EXPECT_EQ(sheet.state().nextPage, 2);
    sheet.model->loadMore();
    ASSERT_TRUE(waitUntil([&] { return sheet.panel.calls.size() == 2; }));
    sheet.answer(2);
    EXPECT_EQ(sheet.ids(), (std::vector<qint64>{1, 2, 3, 4}));
    EXPECT_EQ(sheet.state().nextPage, 3);  // a full page without a total suggests more
}

TEST(AnnouncementsSheet, SessionChangeMidLoadDropsTheOldResult) {
    Sheet sheet(3, 3);
    sheet.model->appear();
    ASSERT_TRUE(waitUntil([&] { return sheet.panel.calls.size() == 1; }));
    sheet.panel.published = announcements(2, 100);  // what the new session sees
    sheet.panel.total = 2;
    sheet.inputs.session = sessionOf(QStringLiteral("other@b.c"));
    // New inputs with another session start a first page load by themselves, without another
    // appear(), while the old call is still held.
    sheet.model->setInputs(sheet.inputs);
    EXPECT_EQ(sheet.model->content(), Content::loading);
    ASSERT_TRUE(waitUntil([&] { return sheet.panel.calls.size() == 2; }));
    EXPECT_EQ(sheet.panel.calls[1].session.email, QStringLiteral("other@b.c"));
    // Two answers, because the call of the old session is released along with the new one.
    sheet.answer(2);
    EXPECT_EQ(sheet.model->content(), Content::list);
    EXPECT_EQ(sheet.ids(), (std::vector<qint64>{100, 101}));
    EXPECT_EQ(sheet.state().activeContext, sheet.model->context());
}

TEST(AnnouncementsSheet, PageErrorKeepsTheListAndTheSamePageIsAskedAgain) {
    Sheet sheet(12, 12);
    // Queued for page 2 once, so the first page loads normally and the second attempt at page 2
    // succeeds.
    sheet.panel.failures[2].push_back(std::make_exception_ptr(PanelError::serverStatus(502)));
    sheet.appearAndLoadFirstPage();
    sheet.model->loadMore();
    ASSERT_TRUE(waitUntil([&] { return sheet.panel.calls.size() == 2; }));
    sheet.answer(2);
    EXPECT_EQ(sheet.state().pageError,
              QStringLiteral("The service couldn't complete the request. Try again later."));
    EXPECT_EQ(sheet.model->content(), Content::list);
    EXPECT_EQ(sheet.ids(), range(1, 5));
    // A failed page must not move the paging on, or entries 6 to 10 would be skipped.
    EXPECT_EQ(sheet.state().nextPage, 2);

    sheet.model->loadMore();
    // The message goes as soon as the page is asked for again, before any answer.
    EXPECT_EQ(sheet.state().pageError, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return sheet.panel.calls.size() == 3; }));
    EXPECT_EQ(sheet.panel.calls[2].page, 2);
    sheet.answer(3);
    EXPECT_EQ(sheet.ids(), range(1, 10));
}

TEST(AnnouncementsSheet, FailuresGiveTheirCards) {
    struct Case {
        const char* name;
        qint64 failingPage;
        std::exception_ptr failure;
        // A rejected sign-in replaces the whole content, even when five entries are already
        // listed, and leaves no failure text. An exception of an unknown type gets the same text
        // as an unreadable response.
        Content content;
        QString failureText;
    };
    const std::vector<Case> cases = {
        {"first page rejected", 1, std::make_exception_ptr(PanelError::signInRequired()), Content::expired, {}},
        {"later page rejected", 2, std::make_exception_ptr(PanelError::signInRequired()), Content::expired, {}},
        {"first page failed", 1, std::make_exception_ptr(PanelError::invalidResponse()), Content::failed,
         "Couldn't read the service data. Try again later."},
        {"first page, unknown error", 1, std::make_exception_ptr(std::runtime_error("x")), Content::failed,
         "Couldn't read the service data. Try again later."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sheet sheet(12, 12);
        sheet.panel.failures[c.failingPage].push_back(c.failure);
        sheet.appearAndLoadFirstPage();
        if (c.failingPage == 2) {
            sheet.model->loadMore();
            ASSERT_TRUE(waitUntil([&] { return sheet.panel.calls.size() == 2; }));
            sheet.answer(2);
        }
        EXPECT_EQ(sheet.model->content(), c.content);
        EXPECT_EQ(sheet.state().failure, c.failureText);
    }
}

TEST(AnnouncementsSheet, RetryReloadsFromTheFirstPageWithAnEmptyList) {
    Sheet sheet(3, 3);
    sheet.panel.failures[1].push_back(std::make_exception_ptr(PanelError::serverStatus(500)));
    sheet.appearAndLoadFirstPage();
    ASSERT_EQ(sheet.model->content(), Content::failed);
    sheet.model->retry();
    EXPECT_EQ(sheet.model->content(), Content::loading);
    // The inputs are unchanged on a retry; the revision is what has moved, from 0 on a new model.
    EXPECT_EQ(sheet.state().revision, 1);
    ASSERT_TRUE(waitUntil([&] { return sheet.panel.calls.size() == 2; }));
    EXPECT_EQ(sheet.panel.calls[1].page, 1);
    sheet.answer(2);
    EXPECT_EQ(sheet.model->content(), Content::list);
    EXPECT_EQ(sheet.ids(), range(1, 3));
}

TEST(AnnouncementsSheet, FirstPageLoadAbandonsARunningPageLoad) {
    Sheet sheet(12, 12);
    sheet.appearAndLoadFirstPage();
    sheet.model->select(3);
    ASSERT_NE(sheet.model->selectedEntry(), nullptr);
    sheet.model->loadMore();
    ASSERT_TRUE(waitUntil([&] { return sheet.panel.calls.size() == 2; }));
    sheet.inputs.session = sessionOf(QStringLiteral("new@b.c"));
    sheet.model->setInputs(sheet.inputs);
    ASSERT_TRUE(waitUntil([&] { return sheet.panel.calls.size() == 3; }));
    EXPECT_EQ(sheet.state().requestedPage, std::nullopt);
    EXPECT_EQ(sheet.model->selectedEntry(), nullptr);
    // One answer came earlier; this release lets both the abandoned page 2 and the new first page
    // finish. Had page 2 been kept, entries 6 to 10 would be listed as well.
    sheet.answer(3);
    // The old page 2 came back too, and was dropped.
    EXPECT_EQ(sheet.ids(), range(1, 5));
    EXPECT_EQ(sheet.state().nextPage, 2);
}

// The panel's 0 or less is a missing date: no date line, as for none at all.
TEST(AnnouncementsSheet, ADateOfZeroOrLessIsNoDate) {
    struct Case {
        std::optional<PanelAnnouncementTime> published;
        bool dated;
    };
    // The second field alone makes no date: {0, 250} counts as none, while {1, 0} is the smallest
    // value here that gives one.
    const std::vector<Case> cases = {{std::nullopt, false},
                                     {PanelAnnouncementTime{-86'400, 0}, false},
                                     {PanelAnnouncementTime{0, 0}, false},
                                     {PanelAnnouncementTime{0, 250}, false},
                                     {PanelAnnouncementTime{1, 0}, true},
                                     {PanelAnnouncementTime{1'767'312'000, 0}, true}};
    // Never appears, so no request is made; the model is needed just for its locale and
    // dateText().
    Sheet sheet(0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.published ? c.published->seconds : -1);
        PanelAnnouncement published = announcement(1);
        published.publishedAt = c.published;
        const QString date = sheet.model->dateText(AnnouncementEntry(published), QTimeZone(-8 * 3600));
        EXPECT_EQ(!date.isEmpty(), c.dated) << date.toStdString();
        EXPECT_FALSE(date.contains(u"1969"));
    }
}

}  // namespace
}  // namespace tessiv
