/*
 * These tests check the data usage page from the server's answer to the drawn pixel. The screen
 * tests run a TrafficScreen against a scripted panel server: rule() writes the answers,
 * FixedSource stands in for the settings store, and Page builds the screen and waits for a given
 * content. The figure tests check the arithmetic of the allowance alone, and the details tests
 * build the view directly from values. Requests are counted at the server, so a test can also
 * prove that nothing was sent. The fixture and the source must outlive the page that uses them.
 */
#include "panel/OperationTesting.h"
#include "panel/PanelFixture.h"
#include "panel/PanelTestSupport.h"

#include "screens/usage/TrafficDetailsView.h"
#include "screens/usage/TrafficFigures.h"
#include "screens/usage/TrafficScreen.h"
#include "ui/LocaleFormat.h"
#include "ui/Localization.h"
#include "ui/ThemePalette.h"
#include "ui/widgets/PageLoadingCard.h"
#include "ui/widgets/SymbolView.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/ThemeContext.h"
#include "ui/widgets/ThemedLabel.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QLabel>
#include <QListView>

#include <gtest/gtest.h>

#include <limits>

using namespace tessiv;
using namespace tessiv::testing;
using Content = TrafficPageModel::Content;

namespace {

const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);
const QLocale kChinese(QLocale::Chinese, QLocale::China);
// 1073741824 bytes. The type is 64 bits wide because multiples such as 12 * kGiB would not fit in
// 32.
constexpr qint64 kGiB = qint64(1) << 30;

const std::string kQuotaPath = "user/getSubscribe";
const std::string kRecordsPath = "user/stat/getTrafficLog";

std::string quotaData(qint64 up, qint64 down, qint64 limit) {
    return R"({"u":)" + std::to_string(up) + R"(,"d":)" + std::to_string(down) + R"(,"transfer_enable":)" +
           std::to_string(limit) + "}";
}

// The second record has no server_rate, so both shapes of a record pass through the parser. The
// times are seconds since the epoch, midnight UTC on two successive days.
const std::string kRecords =
    R"([{"record_at":1767225600,"u":1024,"d":2048,"server_rate":"1"},)"
    R"({"record_at":1767312000,"u":5,"d":5}])";

// A rule for `path`: data, or a failure by HTTP status.
std::string rule(const std::string& path, int status, const std::string& data, const std::string& extra = {}) {
    // extra is pasted in before the closing brace, so it has to begin with a comma, as in
    // ,"times":1. For a status other than 200 data is ignored, and callers may pass an empty one.
    if (status == 200)
        return R"({"path":")" + path + R"(","method":"GET","data":)" + data + extra + "}";
    return R"({"path":")" + path + R"(","method":"GET","status":)" + std::to_string(status) +
           R"(,"ok":false,"code":"X","message":"no")" + extra + "}";
}

void spinFor(int milliseconds) {
    // Runs for the full time rather than stopping at a condition. That suits checks that something
    // does not happen, since a stray request or answer gets time to show up.
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

int callsTo(PanelFixture& server, const std::string& path) {
    int calls = 0;
    // Payloads without a _path are skipped rather than counted as a mismatch.
    for (const JsonValue& payload : server.payloads())
        if (const JsonValue* p = payload.find("_path"); p && p->toQString() == QString::fromStdString(path)) ++calls;
    return calls;
}

// The settings store as the page meets it, with a client over the fixture.
struct FixedSource {
    // The callbacks of source() read these fields at the time of the call, so a test can change
    // them under a living page. They capture this, hence the object must stay in place and outlive
    // the page.
    std::optional<PanelClient> client;
    bool loading = false;
    int refreshes = 0;

    TrafficPageModel::Source source() {
        TrafficPageModel::Source result;
        result.client = [this] { return client; };
        result.isConfigurationLoading = [this] { return loading; };
        // Counts the request and finishes at once. It changes neither loading nor client, so a
        // refresh by itself brings the page no further.
        result.refreshConfiguration = [this]() -> QCoro::Task<void> {
            ++refreshes;
            co_return;
        };
        return result;
    }
};

QStringList textsOf(const QWidget* root) {
    QStringList texts;
    // The pages here are not shown, so isVisible() would be false throughout. isVisibleTo() asks
    // whether the widget would appear if root were shown.
    for (const QLabel* label : root->findChildren<QLabel*>())
        if (label->isVisibleTo(root)) texts << label->text();
    for (const QPushButton* button : root->findChildren<QPushButton*>())
        if (button->isVisibleTo(root)) texts << button->text();
    for (const PageLoadingCard* card : root->findChildren<PageLoadingCard*>())
        if (card->isVisibleTo(root)) texts << card->title();
    return texts;
}

QString buttonText(const TrafficScreen& screen) {
    // Without a reload button the answer is an empty string, which is how the tables express that
    // the button is missing.
    const auto* reload = screen.findChild<TessivButton*>(QStringLiteral("reload"));
    return reload ? reload->text() : QString();
}

struct Page {
    // The load may start while the screen is being built, before the locale and the theme are set;
    // both can be changed on a living screen.
    explicit Page(FixedSource& source, std::optional<AccountSession> session, QLocale locale = kEnglish)
        : screen(source.source(), std::move(session), [this] { ++accountOpened; }) {
        screen.setLocale(locale);
        screen.resize(760, 640);
        ThemeContext::set(&screen, ThemePalette::green());
    }

    bool settle(Content until) {
        // Turns the event loop until the content is reached and reports whether it was, so callers
        // wrap it in ASSERT_TRUE.
        return pumpUntil([&] { return screen.model().content() == until; });
    }

    int accountOpened = 0;
    TrafficScreen screen;
};

}  // namespace

// How the two answers combine, through the real gateway: expiry on either
// side wins, one failed part leaves the other, two failures give the card.
TEST(TrafficScreen, CombinesTheTwoAnswersIntoOneCardOrTheData) {
    struct Case {
        const char* name;
        int quotaStatus;
        int recordsStatus;
        Content content;
        bool hasQuota;
        bool hasRecords;
        // The reload button's text, or empty where the page shows a card instead of data.
        const char* button;
    };
    // A half-filled page offers Try Again in place of Refresh. The mixed rows fix the order of
    // precedence: 502 with 401 is expired, not a failed load, and 403 is expired even though the
    // records arrived.
    const Case cases[] = {
        {"both answered", 200, 200, Content::data, true, true, "Refresh"},
        {"records failed", 200, 502, Content::data, true, false, "Try Again"},
        {"allowance failed", 502, 200, Content::data, false, true, "Try Again"},
        {"failed and refused", 502, 401, Content::expired, false, false, ""},
        {"refused and answered", 403, 200, Content::expired, false, false, ""},
        {"both failed", 502, 502, Content::couldNotLoad, false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PanelFixture server(gatewayScript({rule(kQuotaPath, c.quotaStatus, quotaData(1, 2, 3)),
                                           rule(kRecordsPath, c.recordsStatus, kRecords)}));
        ASSERT_EQ(server.failure(), QString());
        FixedSource source{clientOf(server)};
        Page page(source, sessionFor(server));
        // Read before the event loop turns: with a client and a session the load begins on
        // construction.
        EXPECT_EQ(page.screen.model().content(), Content::loading);
        ASSERT_TRUE(page.settle(c.content));
        const auto shown = page.screen.model().shownResult();
        // Without a shown result the expression is false, which covers the rows that end in a
        // card.
        EXPECT_EQ(shown && shown->quota.has_value(), c.hasQuota);
        EXPECT_EQ(shown && shown->records.has_value(), c.hasRecords);
        EXPECT_EQ(buttonText(page.screen), QString::fromUtf8(c.button));
        // One request to each path in every row: a failure is not retried, and a refusal of one
        // part does not save the request for the other.
        EXPECT_EQ(callsTo(server, kQuotaPath), 1);
        EXPECT_EQ(callsTo(server, kRecordsPath), 1);
        if (c.content == Content::expired) {
            EXPECT_TRUE(textsOf(&page.screen).contains(u"Your session expired"_qs));
        }
    }
}

TEST(TrafficScreen, ShowsTheCardOfEachStateBeforeAnyLoad) {
    // No rules are needed, because this test expects the page to send nothing.
    PanelFixture server(gatewayScript({}));
    ASSERT_EQ(server.failure(), QString());
    FixedSource source;
    source.loading = true;
    Page page(source, sessionFor(server));
    EXPECT_EQ(page.screen.model().content(), Content::configuring);
    EXPECT_TRUE(textsOf(&page.screen).contains(u"Loading data usage…"_qs));

    // The refresh ends without a client: the unavailable card, whose button
    // asks for another refresh and leaves the revision alone.
    source.loading = false;
    // Changing the source's fields is silent, so the page has to be told to read them again.
    page.screen.model().sourceChanged();
    EXPECT_EQ(page.screen.model().content(), Content::serviceUnavailable);
    for (auto* button : page.screen.findChildren<TessivButton*>())
        if (button->text() == u"Try Again"_qs) button->click();
    // The click starts a coroutine, so the count is awaited rather than read at once.
    EXPECT_TRUE(pumpUntil([&] { return source.refreshes == 1; }));
    EXPECT_EQ(page.screen.model().revision(), 0);

    // A session another panel issued counts as signed out, and sends nothing.
    source.client = clientOf(server);
    // A valid session except for the panel URL, so the mismatch with the client's panel is what
    // makes it count as signed out.
    AccountSession foreign = sessionFor(server);
    foreign.panelURL = QUrl(QStringLiteral("https://other.example.test"));
    page.screen.setSession(foreign);
    EXPECT_EQ(page.screen.model().content(), Content::signedOut);
    const QStringList texts = textsOf(&page.screen);
    EXPECT_TRUE(texts.contains(u"Sign in to see data usage"_qs));
    EXPECT_TRUE(texts.contains(u"Sign In"_qs));
    // The sentence is matched by its beginning and end; the name between them is left open.
    bool detail = false;
    for (const QString& text : texts)
        detail |= text.startsWith(u"Sign in with your "_qs) &&
                  text.endsWith(u" account to view your data allowance and usage history."_qs);
    EXPECT_TRUE(detail) << texts.join(u" | ").toStdString();
    for (auto* button : page.screen.findChildren<TessivButton*>())
        if (button->text() == u"Sign In"_qs) button->click();
    EXPECT_EQ(page.accountOpened, 1);
    // A request would need the event loop to get out, so the loop runs for a while before the
    // empty list is taken as proof.
    spinFor(200);
    EXPECT_TRUE(server.payloads().isEmpty());
}

// A sign-out while the answers are on their way: the signed-out card, and
// the late answers are never stored; signing in again loads afresh.
TEST(TrafficScreen, DropsALoadWhoseSessionEndedMeanwhile) {
    // The first answers wait at the server until the session has ended.
    PanelFixture server(gatewayScript({rule(kQuotaPath, 200, quotaData(1, 2, 3), R"(,"times":1,"hold":"quota")"),
                                       rule(kRecordsPath, 200, kRecords, R"(,"times":1,"hold":"records")"),
                                       rule(kQuotaPath, 200, quotaData(1, 2, 3)), rule(kRecordsPath, 200, kRecords)}));
    ASSERT_EQ(server.failure(), QString());
    FixedSource source{clientOf(server)};
    Page page(source, sessionFor(server));
    // Waiting until the server holds both requests makes sure that the session ends while they are
    // on their way, not before they were sent.
    ASSERT_TRUE(pumpUntil([&] { return server.holds(u"quota"_qs) && server.holds(u"records"_qs); }));
    page.screen.setSession(std::nullopt);
    EXPECT_EQ(page.screen.model().content(), Content::signedOut);
    ASSERT_TRUE(server.release(u"quota"_qs));
    ASSERT_TRUE(server.release(u"records"_qs));
    // Room for the late answers to come in, which must change nothing.
    spinFor(1'200);
    EXPECT_EQ(page.screen.model().content(), Content::signedOut);

    // The same session again. The first pair of rules was good for one use, so this load is
    // answered by the second pair, which holds nothing back.
    page.screen.setSession(sessionFor(server));
    EXPECT_EQ(page.screen.model().content(), Content::loading);
    ASSERT_TRUE(page.settle(Content::data));
    // One request from the dropped load and one from the new one; nothing was reused.
    EXPECT_EQ(callsTo(server, kQuotaPath), 2);
}

// Refresh shows the loading card at once, and a failed reload shows its own
// card, never the data of before.
TEST(TrafficScreen, ARefreshThatFailsDoesNotBringTheOldDataBack) {
    // The first pair answers once, and the reload then falls through to the failing pair.
    PanelFixture server(gatewayScript({rule(kQuotaPath, 200, quotaData(1, 2, 3), R"(,"times":1)"),
                                       rule(kRecordsPath, 200, kRecords, R"(,"times":1)"),
                                       rule(kQuotaPath, 502, {}), rule(kRecordsPath, 502, {})}));
    ASSERT_EQ(server.failure(), QString());
    FixedSource source{clientOf(server)};
    Page page(source, sessionFor(server));
    ASSERT_TRUE(page.settle(Content::data));
    auto* reload = page.screen.findChild<TessivButton*>(QStringLiteral("reload"));
    ASSERT_NE(reload, nullptr);
    EXPECT_EQ(reload->text(), u"Refresh"_qs);
    reload->click();
    // Checked with no event loop turn after the click, so the loading card has to appear within
    // the click itself.
    EXPECT_EQ(page.screen.model().content(), Content::loading);
    EXPECT_TRUE(textsOf(&page.screen).contains(u"Loading data usage…"_qs));
    ASSERT_TRUE(page.settle(Content::couldNotLoad));
    // The earlier result is gone from the model, not merely hidden behind the card.
    EXPECT_FALSE(page.screen.model().shownResult().has_value());
    EXPECT_TRUE(textsOf(&page.screen).contains(u"Couldn't load data usage"_qs));
    EXPECT_EQ(callsTo(server, kQuotaPath), 2);
}

// A new language redraws what is there; the server hears nothing more.
TEST(TrafficScreen, SwitchingTheLanguageRedrawsWithoutLoading) {
    PanelFixture server(gatewayScript({rule(kQuotaPath, 200, quotaData(kGiB, kGiB, 10 * kGiB)),
                                       rule(kRecordsPath, 200, kRecords)}));
    ASSERT_EQ(server.failure(), QString());
    FixedSource source{clientOf(server)};
    Page page(source, sessionFor(server), kChinese);
    ASSERT_TRUE(page.settle(Content::data));
    EXPECT_TRUE(textsOf(&page.screen).contains(u"本月流量记录"_qs));
    // Counted after the first load is complete, so a later request would stand out as a
    // difference.
    const auto before = server.payloads().size();
    page.screen.setLocale(kEnglish);
    QApplication::processEvents();
    const QStringList texts = textsOf(&page.screen);
    EXPECT_TRUE(texts.contains(u"This month's traffic records"_qs));
    EXPECT_TRUE(texts.contains(u"Refresh"_qs));
    // Gives a reload that should not exist the time to reach the server before the counts are
    // compared.
    spinFor(200);
    EXPECT_EQ(server.payloads().size(), before);
}

TEST(TrafficAllowanceFigures, ClampsOverflowAndNeverGoesBelowZero) {
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    struct Case {
        PanelTrafficQuota quota;
        TrafficAllowanceFigures figures;
    };
    // The figures are used, remaining and total. 6 + 6 of 10 GiB gives 12 used and 0 remaining,
    // not minus 2. A sum too large for 64 bits stops at the maximum, both for twice the maximum
    // and for the maximum plus 1. With a limit of zero the remainder is zero too.
    const Case cases[] = {
        {{6 * kGiB, 6 * kGiB, 10 * kGiB}, {12 * kGiB, 0, 10 * kGiB}},
        {{kGiB, kGiB, 10 * kGiB}, {2 * kGiB, 8 * kGiB, 10 * kGiB}},
        {{5, 5, 0}, {10, 0, 0}},
        {{kMax, kMax, 10 * kGiB}, {kMax, 0, 10 * kGiB}},
        {{kMax, 1, kMax}, {kMax, 0, kMax}},
        {{0, 0, 1024}, {0, 1024, 1024}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.quota.uploadedBytes) + "+" + std::to_string(c.quota.downloadedBytes));
        EXPECT_EQ(TrafficAllowanceFigures::of(c.quota), c.figures);
    }
}

namespace {

QStringList metricTexts(const TrafficDetailsView& view) {
    QStringList texts;
    // A metric is a widget marked as an accessible group, and its accessible name joins caption
    // and value, such as "Used 12 GB". The test thus reads what a screen reader would announce.
    for (const QWidget* widget : view.findChildren<QWidget*>())
        if (widget->property("accessibleGroup").toBool()) texts << widget->accessibleName();
    return texts;
}

int countNear(const QImage& image, const QColor& color, int tolerance = 30) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // The distance is the sum of the three channel differences. With a tolerance of 30 a
            // pixel that is off by 10 in each channel still counts, and one off by 11 in each, 33
            // in sum, does not. That leaves room for softened edges.
            const QColor p = image.pixelColor(x, y);
            if (std::abs(p.red() - color.red()) + std::abs(p.green() - color.green()) +
                    std::abs(p.blue() - color.blue()) <=
                tolerance)
                ++count;
        }
    return count;
}

PanelTrafficRecord record(qint64 at, qint64 up, qint64 down, std::optional<const char*> rate) {
    PanelTrafficRecord result;
    result.recordedAt = QDateTime::fromSecsSinceEpoch(at, Qt::UTC);
    result.uploadedBytes = up;
    result.downloadedBytes = down;
    // Without a rate serverRate stays unset, which is different from a rate of 1 and leaves the
    // total unknown.
    if (rate) result.serverRate = PanelDecimal::parse(*rate);
    return result;
}

}  // namespace

TEST(TrafficDetailsView, WritesTheAllowanceInBinaryUnits) {
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    struct Case {
        PanelTrafficQuota quota;
        QStringList metrics;
    };
    // Units step by 1024: 512 + 512 bytes are 1 KB, and 2048 bytes less those leave 1 KB. For the
    // clamped sum the expected text comes from the formatter itself, so the row checks the
    // clamping and not the spelling of a huge number.
    const Case cases[] = {
        {{6 * kGiB, 6 * kGiB, 10 * kGiB}, {u"Used 12 GB"_qs, u"Remaining 0 bytes"_qs, u"Total allowance 10 GB"_qs}},
        {{kMax, kMax, 10 * kGiB},
         {u"Used "_qs + LocaleFormat::byteCount(kMax, kEnglish), u"Remaining 0 bytes"_qs,
          u"Total allowance 10 GB"_qs}},
        {{512, 512, 2048}, {u"Used 1 KB"_qs, u"Remaining 1 KB"_qs, u"Total allowance 2 KB"_qs}},
    };
    for (const Case& c : cases) {
        const TrafficDetailsView view(c.quota, QList<PanelTrafficRecord>{}, kEnglish);
        EXPECT_EQ(metricTexts(view), c.metrics);
    }
}

TEST(TrafficDetailsView, ShowsRowsInOrderWithADashForAMissingTotal) {
    // Three records, not sorted by time, to show that the view keeps the given order. The second
    // lacks both a date and a rate; the third falls on the last day of the year 9999.
    const QList<PanelTrafficRecord> records{record(1767312000, 1024, 1024, "1.5"), record(0, 5, 5, std::nullopt),
                                            record(253402214400, 1, 1, "1")};
    const TrafficDetailsView view(std::nullopt, records, kChinese);
    ASSERT_NE(view.recordList(), nullptr);
    QAbstractItemModel* model = view.recordList()->model();
    ASSERT_EQ(model->rowCount(), 3);
    const QVariantList first = model->index(0, 0).data(TrafficRecordListModel::kCellsRole).toList();
    EXPECT_EQ(first.value(1).toString(), u"1 KB"_qs);
    // Upload and download are 1024 bytes each, and at a rate of 1.5 they make 3072 bytes, or 3 KB.
    // Cell 3 is the total after the rate, cell 0 the date.
    EXPECT_EQ(first.value(3).toString(), u"3 KB"_qs);
    const QVariantList missing = model->index(1, 0).data(TrafficRecordListModel::kCellsRole).toList();
    // The row has byte counts, but no rate to multiply them by, so the model gives an invalid
    // value instead of assuming one.
    EXPECT_FALSE(missing.value(3).isValid());
    // The panel's 0 is no date: the dash, not the last day of 1969.
    EXPECT_FALSE(missing.value(0).isValid());
    // For a screen reader a missing value is spelled out in words, where the drawn cell has a
    // dash. The text begins with the date and ends with the total.
    EXPECT_TRUE(model->index(1, 0).data(Qt::AccessibleTextRole).toString().startsWith(u"日期 暂无数据"_qs));
    EXPECT_TRUE(model->index(1, 0).data(Qt::AccessibleTextRole).toString().endsWith(u"总流量 暂无数据"_qs));
    // A date at the far end of the calendar is still a date and must not turn into a dash.
    EXPECT_FALSE(model->index(2, 0).data(TrafficRecordListModel::kCellsRole).toList().value(0).toString().isEmpty());
    EXPECT_EQ(trafficCellText(std::nullopt), u"—"_qs);
    // Without an allowance the card says why, in the warning colour.
    QStringList texts;
    for (const QLabel* label : view.findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains(u"暂时无法读取套餐流量。"_qs));
}

// The two section messages: unavailable in the warning colour with its
// symbol, nothing to show in the secondary colour with the tray.
TEST(TrafficDetailsView, DrawsTheRecordMessagesInTheirColours) {
    const ThemePalette& theme = ThemePalette::green();
    struct Case {
        // No list means the records could not be read; an empty list means they were read and
        // there are none. The two must not look alike.
        std::optional<QList<PanelTrafficRecord>> records;
        QString text;
        QString symbol;
        QColor color;
    };
    const Case cases[] = {
        {std::nullopt, u"暂时无法读取本月流量记录。"_qs, u"exclamationmark.circle"_qs, theme.warning},
        {QList<PanelTrafficRecord>{}, u"本月暂无流量记录。"_qs, u"tray"_qs, theme.secondary},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        TrafficDetailsView view(PanelTrafficQuota{1, 1, 10}, c.records, kChinese);
        ThemeContext::set(&view, theme);
        view.resize(700, 400);
        ThemedLabel* message = nullptr;
        // Found by text, so a wrong or missing message stops at the assertion below rather than at
        // a null pointer.
        for (ThemedLabel* label : view.findChildren<ThemedLabel*>())
            if (label->text() == c.text) message = label;
        ASSERT_NE(message, nullptr);
        SymbolView* symbol = nullptr;
        for (SymbolView* candidate : view.findChildren<SymbolView*>())
            if (candidate->symbol() == c.symbol) symbol = candidate;
        ASSERT_NE(symbol, nullptr);
        view.show();
        QApplication::processEvents();
        const QImage text = message->grab().toImage();
        const QImage icon = symbol->grab().toImage();
        // A handful of pixels near the colour is enough, because thin strokes are mostly blended
        // with the background.
        EXPECT_GT(countNear(text, c.color), 5);
        EXPECT_GT(countNear(icon, c.color), 5);
        // The other row's colour must be absent. The tolerance is narrower here, so that blended
        // edge pixels are not mistaken for it.
        EXPECT_EQ(countNear(text, c.color == theme.warning ? theme.secondary : theme.warning, 10), 0);
    }
}
