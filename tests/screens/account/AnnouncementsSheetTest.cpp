// The announcements sheet's widgets, offscreen, over panel settings that
// read their configuration from the loopback tessiv-test-server.
#include "screens/account/AnnouncementsSheet.h"

#include "../../panel/PanelFixture.h"
#include "AccountHarness.h"

#include "panel/PanelSettings.h"
#include "service/RemoteConfigurationSession.h"
#include "support/MemoryUserDefaults.h"
#include "ui/BrandConfiguration.h"
#include "ui/widgets/ThemeContext.h"

#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace tessiv {
namespace {

using testing::PanelFixture;
using testing::waitUntil;
using Content = AnnouncementsSheetModel::Content;

// The title, content and date are pasted in as raw JSON, so a string has to bring its own quotes
// and null or a number goes in bare. For example, 5, "Repeat" in quotes and null give an object
// with id 5, that title and a null created_at.
QByteArray announcement(int id, const QByteArray& title, const QByteArray& content, const QByteArray& createdAt) {
    return R"({"id":)" + QByteArray::number(id) + R"(,"title":)" + title + R"(,"content":)" + content +
           R"(,"created_at":)" + createdAt + "}";
}

// Answers one page of the notice request; the page number is matched as a string, "1" rather than
// 1. The outer data is the rule's reply, the inner data the list next to its total. Rules for
// several pages are joined with commas by the caller, as the array brackets are added by
// ServedSettings.
QByteArray noticeRule(int page, const QByteArray& list, int total) {
    return R"({"path":"user/notice/fetch","method":"GET","params":{"current":")" + QByteArray::number(page) +
           R"("},"data":{"data":)" + list + R"(,"total":)" + QByteArray::number(total) + "}}";
}

// Panel settings whose only source is the server's sealed configuration.
class ServedSettings {
public:
    // The server is started by the initializer list, because the body reads its TLS settings,
    // source addresses, master key and gateway environment to build the settings. Nothing is
    // downloaded yet: the settings start without a client, and a test either calls refresh() or
    // lets the sheet's retry button load the configuration.
    explicit ServedSettings(const QByteArray& rules)
        : server(R"({"rules":[)" + rules + "]}",
                 PanelFixture::ConfigurationSources{PanelFixture::document(), {QStringLiteral("/oss/config.json")}}) {
        m_downloads.setSslConfiguration(server.clientTls());
        PanelSettings::Environment environment;
        environment.now = [] { return QDateTime::currentDateTimeUtc(); };
        // This source and the next two answer with nothing, so no key found on the machine running
        // the tests can produce a client before the configuration is loaded.
        environment.loadInstalledKeys = []() -> QCoro::Task<std::optional<ServiceConfigurationKeys>> {
            co_return std::nullopt;
        };
        environment.readLocalGatewaySiteKey = [] { return std::optional<QString>(); };
        environment.bundledGatewayCrypto = [] { return std::optional<TessivCrypto>(); };
        environment.deriveGatewayCrypto = [](const QString& siteKey) { return TessivCrypto(siteKey); };
        // The addresses are copied into the lambda, as is the key below, so neither calls back
        // into the server later.
        environment.brandConfiguration = [sources = server.sourceURLs()] {
            return std::optional(BrandConfiguration{QStringLiteral("Tessiv"), sources});
        };
        // A process environment built from scratch with one variable, so the real environment of
        // the test run does not get in this way.
        environment.processEnvironment = [key = server.masterKeyText()] {
            QProcessEnvironment process;
            process.insert(QStringLiteral("TEV_CONFIG_MASTER_KEY"), QString::fromLatin1(key));
            return process;
        };
        // Only the address is handed over; the session stays a member of this object.
        environment.session = &m_downloads;
        environment.gateway = server.gatewayEnvironment();
        settings = std::make_unique<PanelSettings>(std::make_shared<testing::MemoryUserDefaults>(), environment);
    }

    // Runs the asynchronous refresh to its end while the test waits. Finishing is not enough for
    // true: a refresh that ends without a client gives false, as does a wait that runs out.
    bool refresh() {
        bool done = false;
        platform::TaskHandle::start([this, &done](std::stop_token) -> QCoro::Task<void> {
            auto refresh = settings->refreshRemoteConfiguration();
            co_await std::move(refresh);
            done = true;
        });
        return waitUntil([&] { return done; }) && settings->client().has_value();
    }

    // Needs a loaded client, so refresh() or a retry in the sheet has to come first. The origin is
    // taken from that client because the model treats a session of another origin as signed out.
    AccountSession session() const {
        return AccountSession{QStringLiteral("a@b.c"), QStringLiteral("token"), settings->client()->gateway().origin()};
    }

    PanelFixture server;
    std::unique_ptr<PanelSettings> settings;

private:
    RemoteConfigurationSession m_downloads;
};

// The account callback points to this object, so it has to stay where it was built for as long as
// the sheet exists.
struct OpenedSheet {
    int accountOpened = 0;
    std::unique_ptr<AnnouncementsSheet> sheet;

    OpenedSheet(PanelSettings& settings, std::optional<AccountSession> session, QLocale locale) {
        sheet = std::make_unique<AnnouncementsSheet>(settings, std::move(session), [this] { ++accountOpened; },
                                                     locale);
        sheet->show();
    }

    // Checks the requested page too, since the content stays a list while a further page loads and
    // would look settled too early.
    bool settles() {
        return waitUntil([&] {
            return sheet->model().content() != Content::loading && !sheet->model().state().requestedPage;
        });
    }
};

TEST(AnnouncementsSheetView, CardsBeforeAList) {
    ServedSettings served(noticeRule(1, "[]", 0));
    ASSERT_TRUE(served.server.failure().isEmpty()) << served.server.failure().toStdString();

    {
        // No client yet: the unavailable card, whose retry loads the configuration.
        OpenedSheet opened(*served.settings, std::nullopt, QLocale(QLocale::English));
        EXPECT_EQ(opened.sheet->size(), QSize(560, 474));
        ASSERT_TRUE(opened.settles());
        EXPECT_EQ(opened.sheet->cardTitle(), QStringLiteral("Announcements unavailable"));
        ASSERT_NE(opened.sheet->cardButton(), nullptr);
        EXPECT_EQ(opened.sheet->cardButton()->text(), QStringLiteral("Try Again"));
        // The wait that follows names the sign-in card instead of using settles(), which could
        // return at once with the unavailable card still up.
        QTest::mouseClick(opened.sheet->cardButton(), Qt::LeftButton);
        // Without a session the loaded client leads to the sign-in card.
        ASSERT_TRUE(waitUntil([&] { return opened.sheet->model().content() == Content::signIn; }));
        EXPECT_EQ(opened.sheet->cardTitle(), QStringLiteral("Sign in to see announcements"));
        EXPECT_EQ(opened.sheet->cardDetail(), QStringLiteral("Sign in with your ") + BrandConfiguration::name() +
                                                  QStringLiteral(" account to see announcements."));
        // The detail wraps inside the card and gets every line's height.
        testing::drainEvents();
        int details = 0;
        for (const QLabel* label : opened.sheet->findChildren<QLabel*>()) {
            // The search also finds hidden labels and labels with other texts, so just the visible
            // ones showing the detail are measured.
            if (!label->isVisible() || label->text() != opened.sheet->cardDetail()) continue;
            ++details;
            EXPECT_LE(label->width(), 370);
            // A label lower than its height for this width would cut off the last lines of the
            // wrapped text.
            EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        }
        // Without this count, the size checks would pass unseen if no label matched.
        EXPECT_EQ(details, 1);
        ASSERT_NE(opened.sheet->cardButton(), nullptr);
        QTest::mouseClick(opened.sheet->cardButton(), Qt::LeftButton);
        // The sign-in button closes the sheet as rejected and calls the account callback exactly
        // once.
        EXPECT_FALSE(opened.sheet->isVisible());
        EXPECT_EQ(opened.sheet->result(), QDialog::Rejected);
        EXPECT_EQ(opened.accountOpened, 1);
    }
    {
        // Relies on the block above: its retry loaded the client that session() reads. With a
        // session, the empty page leads to the card for no announcements, which offers no button.
        OpenedSheet opened(*served.settings, served.session(), QLocale(QLocale::Chinese, QLocale::China));
        ASSERT_TRUE(opened.settles());
        EXPECT_EQ(opened.sheet->cardTitle(), QStringLiteral("暂无公告"));
        EXPECT_EQ(opened.sheet->cardDetail(), QStringLiteral("发布新公告时会显示在这里。"));
        EXPECT_EQ(opened.sheet->cardButton(), nullptr);
        EXPECT_EQ(opened.sheet->closeButton()->text(), QStringLiteral("关闭"));
    }
}

TEST(AnnouncementsSheetView, RowsDetailAndFooter) {
    // In a raw string the \n stays a JSON escape and becomes a line break only when parsed. The
    // first entry mixes an escaped tag with a real one: tags have to be removed before entities
    // are decoded, or the decoded img text would be removed as well.
    QByteArray first = "[" +
                       announcement(1, R"("")", R"("&lt;img src=x&gt; <b>bold</b>\nsecond line")", "1767571200") +
                       "," + announcement(2, R"("Maintenance &amp; upgrades")", R"("")", "null");
    // Fills the page up to five entries; with a total of 7 this makes the sheet offer a second
    // page.
    for (int id = 3; id <= 5; ++id) first += "," + announcement(id, R"("Note")", R"("Body")", "1767571200");
    first += "]";
    // Page 2 repeats id 5 and adds id 6, so six rows are expected although both pages report a
    // total of 7.
    ServedSettings served(noticeRule(1, first, 7) + "," +
                          noticeRule(2, "[" + announcement(5, R"("Repeat")", R"("")", "null") + "," +
                                            announcement(6, R"("Six")", R"("")", "null") + "]",
                                     7));
    ASSERT_TRUE(served.server.failure().isEmpty()) << served.server.failure().toStdString();
    ASSERT_TRUE(served.refresh());
    OpenedSheet opened(*served.settings, served.session(), QLocale(QLocale::English));
    ASSERT_TRUE(opened.settles());
    AnnouncementsSheet& sheet = *opened.sheet;
    EXPECT_EQ(sheet.cardTitle(), QString());

    auto rows = sheet.rowTexts();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].title, QStringLiteral("Announcement"));  // empty title
    // The timestamp 1767571200 is midnight UTC at the start of January 5, 2026.
    EXPECT_EQ(rows[0].date, QStringLiteral("Jan 5, 2026"));
    EXPECT_EQ(rows[0].preview, QStringLiteral("<img src=x> bold\nsecond line"));
    EXPECT_EQ(rows[1].title, QStringLiteral("Maintenance & upgrades"));
    EXPECT_EQ(rows[1].date, QString());  // no date line
    EXPECT_EQ(rows[1].preview, QString());

    // The footer: load more, then the second page appends only what is new.
    QPushButton* more = sheet.loadMoreButton();
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(more->text(), QStringLiteral("Load More"));
    QTest::mouseClick(more, Qt::LeftButton);
    // The loading look is checked before events are handled again, because it ends when the reply
    // arrives.
    EXPECT_TRUE(sheet.showsFooterSpinner());
    EXPECT_FALSE(more->isEnabled());
    EXPECT_EQ(more->text(), QStringLiteral("Loading…"));
    ASSERT_TRUE(opened.settles());
    rows = sheet.rowTexts();
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[5].title, QStringLiteral("Six"));
    // Two pages of 5 cover 10 entries, which is past the total, so the button is gone. It is asked
    // for afresh here; the earlier pointer belongs to the footer that was removed.
    EXPECT_EQ(sheet.loadMoreButton(), nullptr);  // total 7: no third page

    // The detail over the list; the list keeps its scroll position.
    QListView* list = sheet.list();
    testing::drainEvents();  // the list lays out its rows without the footer
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    const int scrolled = list->verticalScrollBar()->value();
    // At position 0 the later comparison would hold even if the list had lost its place.
    EXPECT_GT(scrolled, 0);
    // Selecting through the model avoids a click on the first row, which the scrolling may have
    // moved out of view.
    sheet.model().select(1);
    ASSERT_TRUE(sheet.showsDetail());
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(sheet.detailTitle()->text(), QStringLiteral("Announcement"));
    // The decoded body contains a literal img tag; a label left to detect the format itself could
    // take it for markup.
    EXPECT_EQ(sheet.detailBody()->textFormat(), Qt::PlainText);
    EXPECT_EQ(sheet.detailBody()->text(), QStringLiteral("<img src=x> bold\nsecond line"));
    EXPECT_TRUE(sheet.detailBody()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(sheet.detailDate()->text(), QStringLiteral("Jan 5, 2026"));
    ASSERT_NE(sheet.backButton(), nullptr);
    EXPECT_EQ(sheet.backButton()->text(), QStringLiteral("Back to announcements"));
    QTest::mouseClick(sheet.backButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet.showsDetail());
    EXPECT_TRUE(list->isVisible());
    EXPECT_EQ(list->verticalScrollBar()->value(), scrolled);

    // A row press opens its detail: one without a date or body shows neither.
    list->scrollToTop();
    // The row's rectangle is in viewport coordinates, so the click goes to the viewport and not to
    // the list. Scrolling to the top first brings the second row into reach.
    const QRect second = list->visualRect(list->model()->index(1, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
    ASSERT_TRUE(sheet.showsDetail());
    EXPECT_EQ(sheet.detailTitle()->text(), QStringLiteral("Maintenance & upgrades"));
    // Asks whether the label itself is hidden within the sheet, whatever the sheet's own
    // visibility.
    EXPECT_FALSE(sheet.detailDate()->isVisibleTo(&sheet));
    EXPECT_FALSE(sheet.detailBody()->isVisibleTo(&sheet));

    // Escape closes the whole sheet, also over a detail.
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet.isVisible());
    // Neither the details nor closing by key may call the account callback.
    EXPECT_EQ(opened.accountOpened, 0);
}

TEST(AnnouncementsSheetView, RowsAreDrawnAsCardsOnTheCanvas) {
    QByteArray list = "[" + announcement(1, R"("Title")", R"("Body")", "1767571200") + "]";
    ServedSettings served(noticeRule(1, list, 1));
    ASSERT_TRUE(served.server.failure().isEmpty()) << served.server.failure().toStdString();
    ASSERT_TRUE(served.refresh());
    OpenedSheet opened(*served.settings, served.session(), QLocale(QLocale::English));
    ASSERT_TRUE(opened.settles());
    ASSERT_EQ(opened.sheet->rowTexts().size(), 1u);
    // The expected colours come from the sheet's own palette, so the test holds for whichever
    // theme is active.
    const ThemePalette theme = ThemeContext::palette(opened.sheet.get());
    const QImage picture = opened.sheet->grab().toImage();
    QListView* view = opened.sheet->list();
    const QRect row = view->visualRect(view->model()->index(0, 0));
    // The picture is in sheet coordinates and the row in viewport coordinates; adding this offset
    // joins the two. Points are used directly as pixels, which needs a device pixel ratio of 1.
    const QPoint origin = view->viewport()->mapTo(opened.sheet.get(), QPoint(0, 0));
    // The canvas at the list's left edge, the card's fill inside the row.
    EXPECT_EQ(picture.pixelColor(origin + QPoint(4, row.center().y())).rgb(), theme.canvas.rgb());
    // The card starts 16 below the row's top; its padding holds no text.
    EXPECT_EQ(picture.pixelColor(origin + QPoint(row.width() / 2, row.top() + 16 + 5)).rgb(), theme.panel.rgb());
    // Together with the check before it, this brackets the card's upper edge: 21 below the row's
    // top is card, 11 below is still canvas.
    EXPECT_EQ(picture.pixelColor(origin + QPoint(row.width() / 2, row.top() + 16 - 5)).rgb(), theme.canvas.rgb());
}

}  // namespace
}  // namespace tessiv
