/*
 * Checks the model that loads commission records page by page, merges them by id and offers them
 * as a table. A test scripts the panel's answers; setClient() starts page one, loadMore() and
 * retry() ask for more, and the footer tells how the latest load ended. Waiting until the footer
 * leaves its loading state comes before each look at loaded records. The recorded requests show
 * which pages were really asked for. The last test leaves the network out and feeds the merging
 * code directly.
 */
#include "InviteTesting.h"

#include "screens/invite/CommissionRecordsModel.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <set>

using namespace tessiv;
using namespace tessiv::testing;
using Footer = CommissionRecordsModel::Footer;

namespace {

// Ids in the order shown, or an empty list when the model shows no snapshot, so dropped records
// and an empty list look the same here.
QList<qint64> shownIds(const CommissionRecordsModel& model) {
    QList<qint64> ids;
    if (const auto* shown = model.shownSnapshot()) {
        for (const auto& record : shown->records.list) ids << record.id;
    }
    return ids;
}

// Also true before any load has begun, so a wait on it makes sense only after a call that starts
// one.
bool settled(const CommissionRecordsModel& model) { return model.footer() != Footer::loading; }

}  // namespace

TEST(commissionRecords, PagesAppendNewIdsOnlyAndStopWhenNothingNewCame) {
    // 10 records, then 10 of which 3 repeat the first page, then none.
    std::string second = recordsJson(8, 3);
    // Joins two JSON arrays into one by cutting the closing bracket of the first and the opening
    // bracket of the second. The page then holds ids 8 to 17, of which 8, 9 and 10 are already
    // known.
    second = second.substr(0, second.size() - 1) + "," + recordsJson(11, 7).substr(1);
    PanelFixture fixture(gatewayScript({pageRule(1, recordsJson(1, 10)), pageRule(2, second), pageRule(3, "[]")}));
    ASSERT_EQ(fixture.failure(), QString());
    CommissionRecordsModel model(sessionFor(fixture), QStringLiteral("CNY"), QLocale(QLocale::English));
    model.setClient(clientOf(fixture));
    ASSERT_TRUE(spinUntil([&] { return settled(model); }));
    EXPECT_EQ(model.footer(), Footer::loadMore);
    EXPECT_EQ(model.table()->rowCount(), 10);

    model.loadMore();
    ASSERT_TRUE(spinUntil([&] { return settled(model); }));
    // Ten records and ten more, less the three repeats, make 17. Because the page still brought
    // new ids, another one is offered.
    EXPECT_EQ(shownIds(model).size(), 17);
    EXPECT_EQ(model.footer(), Footer::loadMore);

    model.loadMore();
    ASSERT_TRUE(spinUntil([&] { return settled(model); }));
    // The empty third page adds nothing, which ends the paging but leaves the 17 records in place.
    EXPECT_EQ(model.footer(), Footer::none);
    QList<qint64> expected;
    for (qint64 id = 1; id <= 17; ++id) expected << id;
    EXPECT_EQ(shownIds(model), expected);
    EXPECT_EQ(model.table()->rowCount(), 17);

    const auto sent = payloadsOf(fixture, QStringLiteral("user/invite/details"));
    ASSERT_EQ(sent.size(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The members are compared as a whole map, so an extra one fails as well. Values are in
        // serialized form: texts keep their quotes, while the page number and size are plain
        // numbers. The page number counts from 1.
        EXPECT_EQ(sentMembers(sent[i]), (std::map<std::string, std::string>{{"_method", R"("GET")"},
                                                                            {"_path", R"("user/invite/details")"},
                                                                            {"current", std::to_string(i + 1)},
                                                                            {"page_size", "10"}}));
    }
}

// The script fails page two once and answers it the next time, so the way from failure to success
// is walked within one model.
TEST(commissionRecords, AFailedPageKeepsTheRecordsAndTryAgainAsksForItAgain) {
    PanelFixture fixture(gatewayScript({
        pageRule(1, recordsJson(1, 10)),
        R"({"path":"user/invite/details","method":"GET","times":1,"params":{"current":2},"status":500})",
        pageRule(2, recordsJson(11, 4)),
    }));
    ASSERT_EQ(fixture.failure(), QString());
    CommissionRecordsModel model(sessionFor(fixture), QStringLiteral("CNY"), QLocale(QLocale::English));
    model.setClient(clientOf(fixture));
    ASSERT_TRUE(spinUntil([&] { return settled(model); }));
    model.loadMore();
    // A second press before the page arrived asks for nothing more.
    model.loadMore();
    ASSERT_TRUE(spinUntil([&] { return settled(model); }));
    EXPECT_EQ(model.footer(), Footer::failed);
    EXPECT_FALSE(model.failureText().isEmpty());
    EXPECT_EQ(shownIds(model).size(), 10);
    // One request for page one and one for page two, although loadMore() was called twice.
    EXPECT_EQ(payloadsOf(fixture, QStringLiteral("user/invite/details")).size(), 2);

    // The second retry() comes while the first is still loading and must not send a request of its
    // own.
    model.retry();
    model.retry();
    EXPECT_EQ(model.footer(), Footer::loading);
    EXPECT_EQ(shownIds(model).size(), 10);  // the table stays while the page loads
    ASSERT_TRUE(spinUntil([&] { return settled(model); }));
    EXPECT_EQ(shownIds(model).size(), 14);
    // Page two brought four new records, fewer than the ten asked for, and such a short page ends
    // the paging.
    EXPECT_EQ(model.footer(), Footer::none);
    const auto sent = payloadsOf(fixture, QStringLiteral("user/invite/details"));
    ASSERT_EQ(sent.size(), 3);
    // A failure does not move the page number on; otherwise records 11 to 14 would be skipped.
    EXPECT_EQ(sent[2].find("current")->serialized(), "2");
}

// Unlike a failed page, a rejected session clears what was already loaded: account data must not
// stay on show once the session has ended.
TEST(commissionRecords, AnExpiredSessionDropsTheRecords) {
    PanelFixture fixture(gatewayScript({
        pageRule(1, recordsJson(1, 10)),
        R"({"path":"user/invite/details","method":"GET","status":401,"ok":false,"code":"AUTH_INVALID"})",
    }));
    ASSERT_EQ(fixture.failure(), QString());
    CommissionRecordsModel model(sessionFor(fixture), QStringLiteral("CNY"), QLocale(QLocale::English));
    model.setClient(clientOf(fixture));
    ASSERT_TRUE(spinUntil([&] { return settled(model); }));
    model.loadMore();
    ASSERT_TRUE(spinUntil([&] { return settled(model); }));
    EXPECT_EQ(model.footer(), Footer::expired);
    EXPECT_TRUE(shownIds(model).isEmpty());
    EXPECT_EQ(model.table()->rowCount(), 0);
}

TEST(commissionRecords, NoClientOrAnotherOriginIsUnavailableAndForgets) {
    // Page one is scripted twice because the model loads it again after its client was taken away
    // and given back.
    PanelFixture fixture(gatewayScript({pageRule(1, recordsJson(1, 3)), pageRule(1, recordsJson(1, 3))}));
    ASSERT_EQ(fixture.failure(), QString());
    AccountSession elsewhere = sessionFor(fixture);
    // Nothing but the panel address differs, so the refusal must come from comparing it with the
    // client's.
    elsewhere.panelURL = QUrl(QStringLiteral("https://other.example.test"));
    CommissionRecordsModel foreign(elsewhere, QStringLiteral("CNY"));
    foreign.setClient(clientOf(fixture));
    EXPECT_FALSE(foreign.request());
    EXPECT_EQ(foreign.footer(), Footer::none);

    CommissionRecordsModel model(sessionFor(fixture), QStringLiteral("CNY"));
    model.setClient(clientOf(fixture));
    ASSERT_TRUE(spinUntil([&] { return settled(model); }));
    EXPECT_EQ(shownIds(model).size(), 3);
    // Taking the client away clears the snapshot and the table within the call, with no event loop
    // turn needed.
    model.setClient(std::nullopt);
    EXPECT_FALSE(model.snapshot());
    EXPECT_EQ(model.table()->rowCount(), 0);
    model.setClient(clientOf(fixture));
    EXPECT_EQ(model.footer(), Footer::loading);
    ASSERT_TRUE(spinUntil([&] { return settled(model); }));
    EXPECT_EQ(shownIds(model).size(), 3);
    // Lets work still queued run first, so that a late request from the foreign model would show
    // in the count below.
    drain();
    // The foreign session never sent anything.
    EXPECT_EQ(payloadsOf(fixture, QStringLiteral("user/invite/details")).size(), 2);
}

// Amounts may come as JSON text or as numbers. Of two records with id -4 the first is kept, and
// zero is an id like others, not a sign of a missing one.
TEST(commissionRecords, RowLabelsAndRepeatedOrNegativeIds) {
    PanelFixture fixture(gatewayScript({pageRule(
        1, R"([{"id":-4,"trade_no":"<b>A</b>\nB","order_amount":"1250","get_amount":"1200"},)"
           R"({"id":-4,"trade_no":"again","order_amount":1,"get_amount":1},)"
           R"({"id":0,"trade_no":"Z","order_amount":"99999999999999999999999999999999999999","get_amount":1}])")}));
    ASSERT_EQ(fixture.failure(), QString());
    CommissionRecordsModel model(sessionFor(fixture), QStringLiteral("CNY"), QLocale(QLocale::English));
    model.setClient(clientOf(fixture));
    ASSERT_TRUE(spinUntil([&] { return settled(model); }));
    EXPECT_EQ(shownIds(model), (QList<qint64>{-4, 0}));
    EXPECT_EQ(model.footer(), Footer::none);
    QAbstractTableModel* table = model.table();
    // The model hands out the order number exactly as received, markup and line break included, so
    // whoever draws it must treat it as plain text.
    EXPECT_EQ(table->index(0, 0).data().toString(), QStringLiteral("<b>A</b>\nB"));
    EXPECT_EQ(table->index(0, 1).data().toString(), QStringLiteral("CN¥12.5"));
    EXPECT_EQ(table->index(0, 2).data().toString(), QStringLiteral("CN¥12"));
    // These records carry no time: the cell shows a dash, while the row label says so in words.
    EXPECT_EQ(table->index(0, 3).data().toString(), QStringLiteral("\u2014"));
    EXPECT_TRUE(table->index(0, 0).data(CommissionRecordsModel::kRowLabelRole).toString().endsWith(
        QStringLiteral("Time Unavailable")));
    // The amount is divided by 100 exactly, leaving 36 digits before the point and two after it.
    EXPECT_TRUE(table->index(1, 1).data().toString().contains(QStringLiteral("999,999,999,999,999,999,999,999,999,999,999,999.99")));

    // A new currency changes the cell texts from the records already held; the single request
    // shows that nothing is loaded again.
    model.setCurrencyCode(QStringLiteral("USD"));
    EXPECT_EQ(table->index(0, 1).data().toString(), QStringLiteral("$12.5"));
    EXPECT_EQ(payloadsOf(fixture, QStringLiteral("user/invite/details")).size(), 1);
}

// rowLabel() needs neither a client nor loaded records, so a record with no time set is enough to
// check the Chinese wording.
TEST(commissionRecords, ChineseTimeReadsUnavailable) {
    PanelCommissionRecord record;
    record.id = 1;
    record.orderNumber = QStringLiteral("T1");
    CommissionRecordsModel model(AccountSession{}, QStringLiteral("CNY"),
                                 QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China));
    EXPECT_TRUE(model.rowLabel(record).endsWith(QStringLiteral("时间 暂无数据")));
}

TEST(commissionRecords, MergedRecordsKeepEachIdOnceInArrivalOrder) {
    // Pages of ids that probe the id table: the extremes of 64 bits (the
    // smallest stands for an empty slot inside the table), zero, negatives,
    // strides of powers of two that crowd simple hashes, and repeats within
    // and across pages, through many doublings of the table.
    std::vector<QList<qint64>> pages = {
        {std::numeric_limits<qint64>::min(), 0, -1, std::numeric_limits<qint64>::max(), 0},
        {std::numeric_limits<qint64>::min(), 1, -1, std::numeric_limits<qint64>::max() - 1},
    };
    for (int shift : {1, 16, 32, 48, 62}) {
        QList<qint64> strided;
        for (qint64 i = -300; i < 300; ++i) strided << i * (qint64(1) << shift);
        pages.push_back(strided);
        pages.push_back(strided);  // every one of them again
    }
    QList<qint64> sequence;
    // A fixed seed gives the same sequence in each run, so a failure can be repeated.
    std::mt19937_64 random(32);
    // 20,000 draws from the 5,000 values between -2,500 and 2,499 make at least 15,000 repeats
    // within this one page.
    for (int i = 0; i < 20'000; ++i) sequence << qint64(random() % 5'000) - 2'500;
    pages.push_back(sequence);

    CommissionRecordsModel::Records records;
    // A standard set serves as the reference: it decides which ids are new, and the expected list
    // takes them in order of arrival.
    std::set<qint64> seen;
    QList<qint64> expected;
    for (const QList<qint64>& ids : pages) {
        QList<PanelCommissionRecord> page;
        qsizetype fresh = 0;
        for (const qint64 id : ids) {
            PanelCommissionRecord record;
            record.id = id;
            record.orderNumber = QString::number(id);
            page << record;
            if (seen.insert(id).second) {
                expected << id;
                ++fresh;
            }
        }
        // append() returns how many records were new. The first page has five ids with zero twice,
        // so it gives 4; the second gives 2, for 1 and the maximum less one.
        EXPECT_EQ(records.append(page), fresh);
    }
    QList<qint64> merged;
    for (const PanelCommissionRecord& record : records.list) {
        merged << record.id;
        EXPECT_EQ(record.orderNumber, QString::number(record.id));  // the first record of each id
    }
    EXPECT_EQ(merged, expected);
    EXPECT_EQ(records.ids.size(), qsizetype(seen.size()));
    for (const qint64 id : {std::numeric_limits<qint64>::min(), qint64(0), qint64(-2'500), qint64(1) << 62}) {
        EXPECT_TRUE(records.ids.contains(id)) << id;
    }
    // Near misses: 2,500 is one past the largest random id, and the minimum plus one is next to
    // the value that marks an empty slot.
    for (const qint64 id : {qint64(2'500), qint64(3) << 61, std::numeric_limits<qint64>::min() + 1}) {
        EXPECT_FALSE(records.ids.contains(id)) << id;
    }
}
