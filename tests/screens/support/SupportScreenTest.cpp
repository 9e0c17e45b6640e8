/*
 * Tests the support page and its parts as real widgets: the history card and its rows, the subject
 * label, the status badge, the conversation sheet and the whole screen. Small builders write JSON
 * rules for the PanelFixture, and a SupportHarness turns those into settings, a client and a
 * polling monitor for the tests that need them. Checks read the widgets' accessors, grabbed
 * pixels, the accessibility interface and the requests the fixture received. Loads and sends
 * finish in the event loop, so tests wait with pumpUntil for the state they need and call settle()
 * before they measure.
 */
#include "SupportHarness.h"

#include "screens/support/SupportScreen.h"
#include "screens/support/SupportSymbols.h"
#include "screens/support/SupportTicketDetailSheet.h"
#include "screens/support/SupportTicketMessageList.h"
#include "screens/support/SupportTicketHistoryCard.h"
#include "screens/support/SupportTicketSheet.h"
#include "screens/support/SupportTicketStatusBadge.h"
#include "support/RecordingUrlOpener.h"
#include "support/WindowInput.h"
#include "ui/BrandConfiguration.h"
#include "ui/widgets/FittingLabel.h"
#include "ui/widgets/FocusVisibility.h"
#include "ui/widgets/OperationFeedbackBanner.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/ThemeContext.h"

#include <QApplication>
#include <QLabel>
#include <QHash>
#include <QLineEdit>
#include <QPointer>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QAccessible>

#include <gtest/gtest.h>

using namespace tessiv;
using namespace tessiv::testing;
using Situation = SupportTicketHistoryCard::Situation;

namespace {

const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);
const QLocale kChinese(QLocale::Chinese, QLocale::China);

// Without `updated` the member is left out altogether, which is how the tests get a ticket whose
// row shows a dash for its date. `closed` sets the status number to 1, otherwise it is 0.
std::string ticketJson(qint64 id, const std::string& subject, std::optional<qint64> updated, bool closed = false) {
    return R"({"id":)" + std::to_string(id) + R"(,"subject":")" + subject + R"(","status":)" + (closed ? "1" : "0") +
           R"(,"reply_status":1)" + (updated ? R"(,"updated_at":)" + std::to_string(*updated) : std::string()) + "}";
}

// Lists and details share the path "tickets" and the method GET, and differ in the "id" parameter.
// The null here confines the rule to requests without one, so it does not answer for a detail.
// `extra` is placed after the data and must bring its own leading comma.
std::string listRule(const std::vector<std::string>& tickets, const std::string& extra = {}) {
    std::string joined;
    for (const auto& t : tickets) joined += (joined.empty() ? "" : ",") + t;
    return R"({"path":"tickets","method":"GET","params":{"id":null},"data":[)" + joined + "]" + extra + "}";
}

// A detail whose newest message is support's.
std::string detailRule(qint64 id, std::optional<qint64> updated, int messages = 1) {
    // Messages alternate, odd ones from support and even ones from the user, but the last is
    // support's whatever its number. With 4 messages the authors are support, user, support,
    // support; with 30, number 28 is the user's newest. The tests rely on this to find a ticket
    // that can be answered.
    std::string list;
    for (int i = 1; i <= messages; ++i) {
        list += (i > 1 ? "," : "") + std::string(R"({"id":)") + std::to_string(i) + R"(,"message":"line )" +
                std::to_string(i) + R"(","is_me":)" + (i % 2 == 0 && i != messages ? "1" : "0") +
                R"(,"created_at":1767625620})";
    }
    return R"({"path":"tickets","method":"GET","params":{"id":)" + std::to_string(id) + R"(},"data":{"id":)" +
           std::to_string(id) + R"(,"subject":"s)" + std::to_string(id) + R"(","status":0,"reply_status":1)" +
           (updated ? R"(,"updated_at":)" + std::to_string(*updated) : std::string()) + R"(,"message":[)" + list + "]}}";
}

// How many ticket lists the panel was asked for.
int ticketListLoads(PanelFixture& fixture) {
    // A detail request has the same path and method, so the missing "id" is what marks a list. The
    // count covers the whole life of the fixture; tests take a reading first and compare with it
    // later.
    int count = 0;
    for (const auto& p : fixture.payloads()) {
        count += p.find("_path")->toQString() == u"tickets" && p.find("_method")->toQString() == u"GET" &&
                 !p.find("id");
    }
    return count;
}

// The configuration that the fixture serves here includes the chat identity, so after configure()
// the chat and the tickets are both available.
PanelFixture::ConfigurationSources sources() { return {chatDocument(), {QStringLiteral("/config.json")}}; }

}  // namespace

TEST(SupportTicketHistoryCard, SevenSituations) {
    ScopedLanguage language("en");
    // `configured`, `signedIn` and `watched` say how far the harness is taken before the card is
    // built, and the remaining fields are what the card must then show. An empty `action` means
    // that there is no action button at all.
    struct Row {
        const char* name;
        std::vector<std::string> rules;
        bool configured;
        bool signedIn;
        bool watched;
        Situation situation;
        QString message;
        QString action;
        bool refresh;
    };
    // The rows go through the stages in order: no client, no session, no outcome yet, and then the
    // four outcomes of a load. The first row is signed in and still unavailable, so a session
    // alone does not bring the tickets up. Refresh is offered once there are both a client and a
    // session, even while loading.
    const std::vector<Row> rows = {
        {"no client", {}, false, true, false, Situation::unavailable,
         QStringLiteral("Support tickets are temporarily unavailable."), QStringLiteral("Try Again"), false},
        {"signed out", {}, true, false, false, Situation::signedOut, QStringLiteral("Sign in to view your support tickets."),
         QStringLiteral("Sign In"), false},
        {"not watched yet", {}, true, true, false, Situation::loading, QStringLiteral("Loading support tickets\u2026"),
         QString(), true},
        {"expired", {R"({"path":"tickets","method":"GET","status":401,"ok":false,"code":"AUTH_INVALID"})"}, true, true,
         true, Situation::expired, QStringLiteral("Your session has expired. Sign in again."),
         QStringLiteral("Open My Account"), true},
        {"failed", {R"({"path":"tickets","method":"GET","status":500})"}, true, true, true, Situation::failed,
         QStringLiteral("Couldn\u2019t load support tickets. Refresh to try again."), QString(), true},
        {"empty", {listRule({})}, true, true, true, Situation::empty,
         QStringLiteral("You haven\u2019t submitted any support tickets."), QString(), true},
        {"tickets", {listRule({ticketJson(3, "Third", 300), ticketJson(9, "Ninth", std::nullopt)})}, true, true, true,
         Situation::tickets, QString(), QString(), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PanelFixture fixture(gatewayScript(row.rules), sources());
        ASSERT_EQ(fixture.failure(), QString());
        SupportHarness harness(fixture);
        if (row.configured) {
            ASSERT_TRUE(harness.configure());
        }
        if (row.watched) {
            ASSERT_TRUE(harness.watch());
        }
        int accountOpened = 0;
        // The session is optional, and its absence is what the signed-out row tests. The callback
        // counts openings of the account page, and the empty argument after it leaves out the one
        // that opens a ticket.
        SupportTicketHistoryCard card(*harness.settings, *harness.monitor,
                                      row.signedIn ? std::optional(harness.session) : std::nullopt,
                                      [&accountOpened] { ++accountOpened; }, {}, kEnglish);
        card.resize(760, 400);
        settle();
        EXPECT_EQ(card.situation(), row.situation);
        EXPECT_EQ(card.messageText(), row.message);
        EXPECT_EQ(card.refreshButton() != nullptr, row.refresh);
        // A fatal check, because the lines below use the button. It compares presence with the
        // expected text, so an unexpected button fails as well as a missing one.
        ASSERT_EQ(card.actionButton() != nullptr, !row.action.isEmpty());
        if (card.actionButton()) {
            EXPECT_EQ(card.actionButton()->text(), row.action);
            EXPECT_TRUE(card.actionButton()->isEnabled());
            // The unavailable card's button says "Try Again" and does not lead to the account, so
            // it is not clicked. Signing in and reopening an expired session both go through the
            // account callback.
            if (row.situation != Situation::unavailable) {
                card.actionButton()->click();
                EXPECT_EQ(accountOpened, 1);
            }
        }
        // Two rows have one divider between them. The second ticket came without an update time
        // and shows an em dash.
        if (row.situation == Situation::tickets) {
            ASSERT_EQ(card.rows().size(), 2);
            EXPECT_EQ(card.dividerCount(), 1);
            EXPECT_EQ(card.rows()[0]->subjectText(), QStringLiteral("Third"));
            EXPECT_EQ(card.rows()[1]->dateText(), QStringLiteral("\u2014"));
        } else {
            EXPECT_TRUE(card.rows().isEmpty());
        }
    }
}

TEST(SupportTicketHistoryCard, UnreadRowsShowTheDotAndOpenTheirTicket) {
    ScopedLanguage language("en");
    // Three tickets for three looks: two with update times and a closed one without. Each has a
    // detail rule of its own, so the monitor finds an answer whichever of them it asks for.
    PanelFixture fixture(gatewayScript({listRule({ticketJson(8, "Eight", 1767625620), ticketJson(5, "Five", 1767600000),
                                                  ticketJson(2, "Two", std::nullopt, true)}),
                                        detailRule(8, 1767625620), detailRule(5, 1767600000), detailRule(2, std::nullopt)}),
                         sources());
    ASSERT_EQ(fixture.failure(), QString());
    SupportHarness harness(fixture);
    ASSERT_TRUE(harness.configure());
    ASSERT_TRUE(harness.watch());
    // watch() returns at the first outcome of the list, and the unread IDs may still be empty
    // then. This waits for the first of them.
    ASSERT_TRUE(pumpUntil([&] { return !harness.monitor->unreadTicketIDs(harness.session).isEmpty(); }));
    std::vector<std::pair<qint64, QString>> opened;
    SupportTicketHistoryCard card(
        *harness.settings, *harness.monitor, harness.session, {},
        [&opened](const PanelSupportTicket& ticket, const PanelClient&, const AccountSession& session) {
            opened.emplace_back(ticket.id, session.email);
        },
        kEnglish);
    ThemeContext::set(&card, ThemePalette::forTheme(ThemeColor::blue));
    card.resize(760, 420);
    card.show();
    settle();
    const auto rows = card.rows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(card.dividerCount(), 2);
    // The expected dots are taken from the monitor, which holds the unread state. The wait above
    // ended at the first unread ticket, so a written list of IDs would depend on how far the
    // monitor had got. Ticket 8 is checked by itself below, so that the loop cannot pass with no
    // unread row.
    const QSet<qint64> unread = harness.monitor->unreadTicketIDs(harness.session);
    const QList<qint64> ids{8, 5, 2};
    for (int i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(ids[i]);
        const bool expected = unread.contains(ids[i]);
        EXPECT_EQ(rows[i]->hasUnreadReply(), expected);
        EXPECT_EQ(rows[i]->accessibilityValue(), expected ? QStringLiteral("Unread support replies") : QString());
        // The dot keeps its place when hidden: the subject starts at the same x.
        EXPECT_EQ(rows[i]->unreadDot()->x(), rows[0]->unreadDot()->x());
        EXPECT_EQ(rows[i]->unreadDot()->size(), rows[0]->unreadDot()->size());
        // The row is grabbed as drawn and read at the centre of the dot. geometry() is in the
        // row's own coordinates while the picture is in device pixels, so the point is scaled: at
        // a ratio of 2, (10, 24) is read at (20, 48).
        const QImage picture = rows[i]->grab().toImage();
        const QPoint centre = rows[i]->unreadDot()->geometry().center();
        const QColor seen = picture.pixelColor(centre * picture.devicePixelRatio());
        // Compared in both directions: an unread row must show exactly this red, and a read one
        // must not. An accessor alone could report a hidden dot that is still painted.
        EXPECT_EQ(seen == QColor(201, 54, 66), expected) << seen.name().toStdString();
    }
    EXPECT_TRUE(unread.contains(8));
    EXPECT_EQ(rows[2]->dateText(), QStringLiteral("\u2014"));
    EXPECT_NE(rows[0]->dateText(), QStringLiteral("\u2014"));
    // The row at index 1 holds ticket 5. It is the click on the row that must deliver its own
    // ticket, along with the session the card was built with.
    rows[1]->click();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].first, 5);
    EXPECT_EQ(opened[0].second, harness.session.email);
}

TEST(SupportTicketHistoryCard, ARowsUnreadValueReachesAssistiveTechnologyAndChangesInPlace) {
    // `unread` is the value an unread row reports to assistive technology and `hint` its
    // description. Both depend on the locale handed to the card.
    struct Row {
        const char* name;
        QLocale locale;
        QString unread;
        QString hint;
    };
    const std::vector<Row> rows = {
        {"English", kEnglish, QStringLiteral("Unread support replies"), QStringLiteral("View the ticket and replies")},
        {"Chinese", kChinese, QStringLiteral("有未读客服回复"), QStringLiteral("查看工单和回复")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PanelFixture fixture(gatewayScript({listRule({ticketJson(8, "Eight", 1767625620), ticketJson(2, "Two", 1767600000)}),
                                            detailRule(8, 1767625620), detailRule(2, 1767600000)}),
                             sources());
        ASSERT_EQ(fixture.failure(), QString());
        SupportHarness harness(fixture);
        ASSERT_TRUE(harness.configure());
        ASSERT_TRUE(harness.watch());
        // Waits for ticket 8 by name, since it is the one followed from unread to read below.
        ASSERT_TRUE(pumpUntil([&] { return harness.monitor->unreadTicketIDs(harness.session).contains(8); }));
        SupportTicketHistoryCard card(*harness.settings, *harness.monitor, harness.session, {}, {}, row.locale);
        card.resize(760, 420);
        card.show();
        card.activateWindow();
        // A widget has the focus only in an active window. Without this wait the focus checks
        // below could fail for a reason that has nothing to do with the row.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&card));
        settle();
        const auto shown = card.rows();
        ASSERT_EQ(shown.size(), 2);
        SupportTicketRow* eight = shown[0];
        ASSERT_EQ(eight->ticket().id, 8);
        // Ticket 2 was not waited for and may be in either state, so its state is read and the
        // expectation for the second row follows it.
        const bool twoUnread = harness.monitor->unreadTicketIDs(harness.session).contains(2);

        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(eight);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->role(), QAccessible::Button);
        EXPECT_EQ(read->text(QAccessible::Name), QStringLiteral("Eight"));
        EXPECT_EQ(read->text(QAccessible::Value), row.unread);
        EXPECT_EQ(read->text(QAccessible::Description), row.hint);
        // The row is one button to a screen reader. Its labels and the dot are not offered as
        // children, so the name, the value and the description have to carry all that they show.
        EXPECT_EQ(read->childCount(), 0);
        EXPECT_TRUE(read->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        EXPECT_EQ(QAccessible::queryAccessibleInterface(shown[1])->text(QAccessible::Value),
                  twoUnread ? row.unread : QString());

        // Reading the ticket clears the value on the same row, which keeps the focus.
        eight->setFocus();
        ASSERT_TRUE(eight->hasFocus());
        // The detail is built on the monitor's own record of the ticket, so its update time is the
        // one the monitor knows. To that comes the support message that is now read.
        const auto loaded = harness.monitor->loadState(harness.session).tickets;
        PanelSupportTicketDetail detail;
        detail.ticket = *std::find_if(loaded.begin(), loaded.end(), [](const auto& t) { return t.id == 8; });
        detail.messages.append({1, QStringLiteral("line 1"), false, QDateTime::fromSecsSinceEpoch(1767625620)});
        harness.monitor->markRead(detail, harness.session);
        ASSERT_TRUE(pumpUntil([&] { return !eight->hasUnreadReply(); }));
        // A comparison of pointers: the same row object must have changed. A rebuilt row would
        // look right but would have lost the focus and the object that assistive technology was
        // reading.
        EXPECT_EQ(card.rows().constFirst(), eight);
        EXPECT_TRUE(eight->hasFocus());
        EXPECT_FALSE(eight->unreadDot()->isVisible());
        EXPECT_EQ(QAccessible::queryAccessibleInterface(eight)->text(QAccessible::Value), QString());
    }
}

TEST(SupportTicketHistoryCard, RowsAreBuiltAsTheyScrollIntoViewAndTheFocusedRowStays) {
    ScopedLanguage language("en");
    // Enough tickets that building a row for each would be plainly visible in the counts below.
    constexpr int kTickets = 3'000;
    std::vector<std::string> tickets;
    // IDs run downwards and the update time grows with the ID, so the list is already ordered from
    // newest to oldest.
    for (int id = kTickets; id >= 1; --id) tickets.push_back(ticketJson(id, "Ticket " + std::to_string(id), 1767000000 + id));
    PanelFixture fixture(gatewayScript({listRule(tickets)}), sources());
    ASSERT_EQ(fixture.failure(), QString());
    SupportHarness harness(fixture);
    ASSERT_TRUE(harness.configure());
    ASSERT_TRUE(harness.watch());
    const auto listed = harness.monitor->loadState(harness.session).tickets;
    ASSERT_EQ(listed.size(), kTickets);

    QScrollArea scroll;
    scroll.setWidgetResizable(true);
    // The scroll area takes ownership in setWidget. It is declared after the harness, so the card
    // is gone before the settings and the monitor that it refers to.
    auto* card = new SupportTicketHistoryCard(*harness.settings, *harness.monitor, harness.session, {}, {}, kEnglish);
    scroll.setWidget(card);
    scroll.resize(800, 500);
    scroll.show();
    scroll.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&scroll));
    settle();
    ASSERT_EQ(card->situation(), Situation::tickets);
    // Dividers are counted for the whole list, 2,999 of them, although only a few rows exist as
    // widgets.
    EXPECT_EQ(card->dividerCount(), kTickets - 1);
    // Only the rows in view and a screen beyond are built, in list order.
    const auto first = card->rows();
    ASSERT_GE(first.size(), 5);
    // A loose bound. At 48 pixels a row, the 500 pixel view holds about 10, and another screen
    // beyond makes about 20. The test is meant to catch rows built for the whole list, not to pin
    // the margin.
    EXPECT_LT(first.size(), 60);
    for (int i = 0; i < first.size(); ++i) EXPECT_EQ(first[i]->ticket().id, listed[i].id);
    // The list takes the height of all its tickets, at least 3,000 times 48 or 144,000 pixels. The
    // scroll bar would otherwise have no room for the rows that are not built yet.
    EXPECT_GE(card->ticketList()->height(), kTickets * 48);
    QImage picture = scroll.viewport()->grab().toImage();
    EXPECT_FALSE(picture.isNull());

    // The second row takes the focus before the jump to the end, far out of the range that is kept
    // for the view.
    SupportTicketRow* focused = first[1];
    focused->setFocus();
    ASSERT_TRUE(focused->hasFocus());
    QScrollBar* bar = scroll.verticalScrollBar();
    bar->setValue(bar->maximum());
    settle();
    const auto last = card->rows();
    ASSERT_FALSE(last.isEmpty());
    // Rows come back in list order, so the last one built must be the last ticket, and the focused
    // one from the top stands first.
    EXPECT_EQ(last.constLast()->ticket().id, listed.constLast().id);
    EXPECT_LT(last.size(), 90);
    // The rows left behind are gone, but for the one holding the focus.
    EXPECT_EQ(last.constFirst(), focused);
    EXPECT_TRUE(focused->hasFocus());
    const QRect lastRow = last.constLast()->geometry();
    // QRect::bottom() is the last row of pixels inside, one less than the lower edge, hence the 1.
    // The last ticket must end exactly where the list does.
    EXPECT_EQ(lastRow.bottom() + 1, card->ticketList()->height());
    // The last row is drawn where the view ends.
    const QPoint inView = last.constLast()->mapTo(scroll.viewport(), last.constLast()->rect().center());
    EXPECT_TRUE(scroll.viewport()->rect().contains(inView))
        << inView.y() << " bar " << bar->value() << "/" << bar->maximum() << " list " << card->ticketList()->height()
        << " card " << card->height() << " row " << lastRow.y() << "+" << lastRow.height();
}

// A new list drops the rows of tickets it no longer holds and keeps every
// other row, whichever of the old tickets went.
TEST(SupportTicketRowList, RowsOfTicketsNoLongerListedGoAndTheOthersStay) {
    // Makes tickets that differ in ID and subject alone, so what happens to a row can depend on
    // nothing but its ticket's ID.
    const auto ticket = [](qint64 id) {
        PanelSupportTicket made;
        made.id = id;
        made.subject = QStringLiteral("Ticket %1").arg(id);
        made.status = PanelSupportTicketStatus::awaitingSupport;
        made.isOpen = true;
        return made;
    };
    struct Row {
        const char* name;
        QList<qint64> next;
    };
    // Every row starts from the tickets 4, 3, 2. The cases remove from the middle, from both ends
    // and altogether, add one at the front, and turn the order, where all three rows must survive
    // in new places.
    const std::vector<Row> rows = {
        {"the middle one goes", {4, 2}},
        {"the first and last go", {3}},
        {"all go", {}},
        {"none go, one comes", {5, 4, 3, 2}},
        {"the order turns", {2, 3, 4}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SupportTicketRowList list(kEnglish, {});
        list.setTickets({ticket(4), ticket(3), ticket(2)}, {});
        list.resize(700, 400);
        list.show();
        QApplication::processEvents();
        // A QPointer turns null when its object is deleted. That tells a row that went from one
        // that is merely out of the list, and it can be asked without touching deleted memory.
        QHash<qint64, QPointer<SupportTicketRow>> before;
        for (SupportTicketRow* built : list.rows()) before.insert(built->ticket().id, built);
        ASSERT_EQ(before.size(), 3);

        QList<PanelSupportTicket> next;
        for (const qint64 id : row.next) next.append(ticket(id));
        list.setTickets(next, {});
        QApplication::processEvents();
        QList<qint64> shown;
        for (SupportTicketRow* built : list.rows()) shown.append(built->ticket().id);
        EXPECT_EQ(shown, row.next);
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            const bool kept = row.next.contains(it.key());
            // For the next list {3}, the pointers of 4 and 2 must be null and that of 3 must not.
            // For {5, 4, 3, 2} all three remain.
            EXPECT_EQ(!it.value().isNull(), kept) << it.key();
            if (kept) {
                // Still alive is not enough: the old object itself must be in the list, not a new
                // row built for the same ticket.
                EXPECT_TRUE(list.rows().contains(it.value().data())) << it.key();
            }
        }
    }
}

TEST(TicketSubjectLabel, LongTextShowsInItsLinesEndingInAnEllipsis) {
    const QString sentence = QStringLiteral("Tokyo nodes are slow after eight in the evening. ");
    struct Row {
        const char* name;
        QString text;
    };
    // The first text, 1,048,576 letters, has no place to break between words; the second has many
    // and is nearly 2,000 characters long. Both are far more than two lines hold.
    const std::vector<Row> rows = {
        {"a word of a megabyte", QString(1 << 20, u'S')},
        {"a sentence many lines long", sentence.repeated(40)},
    };
    const QFont font = systemFont(14, QFont::DemiBold);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ClampedLabel label(row.text, &ThemePalette::text, 2);
        label.setFont(font);
        label.resize(300, 80);
        const QStringList lines = label.linesAt(300);
        ASSERT_EQ(lines.size(), 2);
        EXPECT_TRUE(row.text.startsWith(lines[0]));
        EXPECT_TRUE(lines[1].endsWith(QChar(0x2026)));
        // Trimmed, because a line broken at a blank may end in that blank, which takes up width
        // without being seen.
        for (const QString& line : lines) EXPECT_LE(QFontMetrics(font).horizontalAdvance(line.trimmed()), 300);
        // The cut affects the drawing alone; text() still returns the full subject.
        EXPECT_EQ(label.text(), row.text);
        // Both texts fill the two lines at either width, so the height must be the same. A height
        // that followed the full text would shrink as the width doubles.
        EXPECT_EQ(label.heightForWidth(300), label.heightForWidth(600));
    }
}

// A subject of a megabyte of marks on one letter shows the letter with its
// first thirty marks and the ellipsis of a cut, on one line.
TEST(TicketSubjectLabel, MarksOnOneLetterShowBoundedWithTheCutMarked) {
    // The letter and its 999,999 combining marks make one character as a reader sees it, a million
    // code units long. Line breaking finds no boundary inside it, so the label has to limit the
    // marks by itself.
    const QString marks(999'999, QChar(0x0301));
    ClampedLabel label(u'a' + marks, &ThemePalette::text, 2);
    label.setFont(systemFont(22, QFont::DemiBold));
    label.resize(300, 80);
    EXPECT_EQ(label.linesAt(300), QStringList{u'a' + marks.left(30) + QChar(0x2026)});
    // Checked for the bounded text as well: the height may not grow with marks that are not drawn.
    EXPECT_EQ(label.heightForWidth(300), label.heightForWidth(600));
    EXPECT_EQ(label.text().size(), 1'000'000);
}

TEST(SupportTicketStatusBadge, ColoursAndTexts) {
    using S = PanelSupportTicketStatus;
    // The colours are pointers to members of ThemePalette, not colours. They name a role that is
    // looked up in whichever palette applies.
    struct Row {
        S status;
        PaletteColor color;
        PaletteColor background;
        const char16_t* chinese;
        const char16_t* english;
    };
    const std::vector<Row> rows = {
        {S::awaitingSupport, &ThemePalette::warning, &ThemePalette::panel, u"待客服回复", u"Awaiting Support"},
        {S::answered, &ThemePalette::accent, &ThemePalette::mint, u"已回复", u"Answered"},
        {S::closed, &ThemePalette::secondary, &ThemePalette::panel, u"已关闭", u"Closed"},
        {S::unknown, &ThemePalette::secondary, &ThemePalette::panel, u"状态未知", u"Unknown"},
    };
    for (const auto& row : rows) {
        // A SCOPED_TRACE message cannot take a QString as it is, so the English text is converted
        // and names the failing row.
        SCOPED_TRACE(QString::fromUtf16(row.english).toStdString());
        const auto look = SupportTicketStatusBadge::presentation(row.status);
        EXPECT_EQ(look.color, row.color);
        EXPECT_EQ(look.background, row.background);
        EXPECT_EQ(SupportTicketStatusBadge(row.status, kChinese).text(), QString::fromUtf16(row.chinese));
        SupportTicketStatusBadge badge(row.status, kEnglish);
        EXPECT_EQ(badge.text(), QString::fromUtf16(row.english));
        // Drawn on its background at its full size.
        badge.resize(badge.sizeHint());
        const QImage picture = badge.grab().toImage();
        const ThemePalette palette = ThemeContext::palette(&badge);
        // The pixel is halfway across and two rows from the top, where the background shows above
        // the text. The row's pointer to member picks the colour from the badge's own palette.
        EXPECT_EQ(picture.pixelColor(QPoint(picture.width() / 2, 2)), palette.*row.background);
        // The badge must be wider than its text, or there would be no padding at the sides.
        EXPECT_GT(badge.sizeHint().width(), QFontMetrics(badge.font()).horizontalAdvance(badge.text()));
    }
}

TEST(SupportTicketDetailSheet, AFailedFirstLoadShowsTheListRecordAndNoActions) {
    ScopedLanguage language("en");
    // The rule has no "id", so the ticket's own load fails like any other GET of tickets, and the
    // sheet has nothing but the record it was opened with.
    PanelFixture fixture(gatewayScript({R"({"path":"tickets","method":"GET","status":500})"}));
    ASSERT_EQ(fixture.failure(), QString());
    PanelSupportTicket ticket;
    ticket.id = 42;
    // Markup and a right-to-left override in a subject must come out as characters. The label has
    // to return them unchanged, and its plain text format keeps the tags from being rendered as
    // bold.
    ticket.subject = QStringLiteral("<b>Slow</b> \u202enodes");
    ticket.status = PanelSupportTicketStatus::answered;
    SupportTicketDetailSheet sheet(clientOf(fixture), sessionFor(fixture), ticket, {}, {}, kEnglish);
    sheet.show();
    // The failure arrives through the event loop, and the notice cannot be expected before the
    // conversation holds its error.
    ASSERT_TRUE(pumpUntil([&] { return sheet.conversation().loadError().has_value(); }));
    settle();
    EXPECT_EQ(sheet.size(), QSize(620, 586));
    EXPECT_EQ(sheet.subjectLabel()->text(), ticket.subject);
    EXPECT_EQ(sheet.subjectLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(sheet.noticeTexts(), QStringList{QStringLiteral("Couldn't load the ticket. Choose Refresh to try again.")});
    // isVisibleTo asks whether the widget would show if the sheet did, so the result depends on
    // the sheet's layout and not on the state of the window.
    EXPECT_FALSE(sheet.editor()->isVisibleTo(&sheet));
    EXPECT_FALSE(sheet.sendButton()->isVisibleTo(&sheet));
    // Refresh has to stay usable, since the notice sends the user to it.
    EXPECT_TRUE(sheet.refreshButton()->isEnabled());
    EXPECT_EQ(sheet.refreshButton()->symbol(), QStringLiteral("arrow.clockwise"));
}

TEST(SupportTicketDetailSheet, MessagesSitByAuthorAndTheListEndsAtTheNewest) {
    ScopedLanguage language("en");
    // Thirty messages are more than the view holds, which makes the scroll position at the end
    // meaningful. The 30th is support's, so the ticket can be answered.
    PanelFixture fixture(gatewayScript({detailRule(42, 1767625620, 30)}));
    ASSERT_EQ(fixture.failure(), QString());
    PanelSupportTicket ticket;
    ticket.id = 42;
    // A different subject from the one in the detail, so that the label shows whether the loaded
    // record replaced it.
    ticket.subject = QStringLiteral("List record");
    int loads = 0;
    SupportTicketDetailSheet sheet(clientOf(fixture), sessionFor(fixture), ticket, {},
                                   [&loads](const PanelSupportTicketDetail&) { ++loads; }, kEnglish);
    sheet.show();
    SupportTicketMessageList* list = sheet.messageList();
    ASSERT_TRUE(pumpUntil([&] { return list->messages()->messages().size() == 30; }));
    settle();
    // One load calls the callback once, however many messages it brought.
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(sheet.subjectLabel()->text(), QStringLiteral("s42"));
    const auto& messages = sheet.conversation().detail()->messages;
    EXPECT_EQ(list->messages()->messages(), messages);
    const int listWidth = sheet.conversationArea()->viewport()->width();
    const ThemePalette palette = ThemeContext::palette(&sheet);
    for (int i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(i);
        const QRect card = list->messageRect(i);
        EXPECT_LE(card.width(), SupportTicketMessageList::kMessageWidth);
        if (i > 0) {
            // QRect::bottom() is the last pixel inside, so 1 leads to the edge and 12 is the gap.
            // A card with top 20 and height 50 has bottom 69, and the next one starts at 82.
            EXPECT_EQ(card.top(), list->messageRect(i - 1).bottom() + 1 + 12);
        }
        if (messages[i].isFromCurrentUser) {
            EXPECT_EQ(list->messages()->cardFill(i), &ThemePalette::raised);
            EXPECT_GT(card.left(), listWidth / 4);
            // The user's cards end 20 pixels before the right edge, mirroring the 20 at the left
            // for support. The last pixel inside is therefore at the width less 21, with 2 pixels
            // of tolerance.
            EXPECT_NEAR(card.right(), listWidth - 21, 2);
        } else {
            EXPECT_EQ(list->messages()->cardFill(i), &ThemePalette::panel);
            EXPECT_EQ(card.left(), 20);
        }
    }
    // What shows is the newest messages on their colours: support's last one on
    // the panel at the left, the user's one two above it on the raised colour.
    const QImage shown = sheet.conversationArea()->viewport()->grab().toImage();
    // messageRect gives positions in the whole list, while the picture shows only the part in
    // view. Moving a card up by the scroll value gives its place in the picture.
    const QPoint scrolled(0, -sheet.conversationArea()->verticalScrollBar()->value());
    // Index 29 is message 30, from support, and index 27 is message 28, the newest from the user.
    // Message 29 between them is support's too and would show nothing new.
    for (const int i : {29, 27}) {
        SCOPED_TRACE(i);
        const QRect card = list->messageRect(i).translated(scrolled);
        ASSERT_TRUE(shown.rect().contains(card.center()));
        // Read four pixels inside the right edge at half height, a spot that the short texts of
        // these messages leave free.
        EXPECT_EQ(shown.pixelColor(card.right() - 4, card.center().y()),
                  palette.*(messages[i].isFromCurrentUser ? &ThemePalette::raised : &ThemePalette::panel));
    }
    QScrollBar* bar = sheet.conversationArea()->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    // The editor and the buttons follow the rules of a ticket support wrote last.
    EXPECT_TRUE(sheet.editor()->isVisibleTo(&sheet));
    EXPECT_TRUE(sheet.editor()->isEnabled());
    // Send follows the text: off while the editor is empty or holds just blanks, on for "Thanks",
    // and off again at 65,536 characters. Only the last of these also brings a notice, because
    // nothing typed yet is no mistake.
    EXPECT_FALSE(sheet.sendButton()->isEnabled());
    sheet.editor()->setPlainText(QStringLiteral("   "));
    EXPECT_FALSE(sheet.sendButton()->isEnabled());
    sheet.editor()->setPlainText(QStringLiteral("Thanks"));
    EXPECT_TRUE(sheet.sendButton()->isEnabled());
    sheet.editor()->setPlainText(QString(65'536, u'x'));
    EXPECT_FALSE(sheet.sendButton()->isEnabled());
    EXPECT_TRUE(sheet.noticeTexts().contains(QStringLiteral("Shorten your reply before sending.")));
}

// How many times the panel was asked to close ticket 42.
int closeRequests(PanelFixture& fixture) {
    // Compares the path alone, so a close request counts whatever method it was sent with.
    int count = 0;
    for (const auto& p : fixture.payloads()) count += p.find("_path")->toQString() == u"tickets/42/close";
    return count;
}

TEST(SupportTicketDetailSheet, TheCloseConfirmationIsTheThemedAlertAndOnlyItsDestructiveAnswerCloses) {
    // The alert's wording in one language. `closedNotice` is what the sheet itself shows once the
    // ticket is closed.
    struct Case {
        const char* language;
        QLocale locale;
        QString title, message, confirm, cancel, closedNotice;
    };
    const Case cases[] = {
        {"zh", kChinese, QStringLiteral("关闭此工单？"), QStringLiteral("关闭后仍可查看对话记录。"),
         QStringLiteral("关闭工单"), QStringLiteral("取消"), QStringLiteral("工单已关闭。")},
        {"en", kEnglish, QStringLiteral("Close this ticket?"),
         QStringLiteral("The conversation will remain available in your ticket history."),
         QStringLiteral("Close Ticket"), QStringLiteral("Cancel"), QStringLiteral("This ticket is closed.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        ScopedLanguage language(c.language);
        // Open until the close, closed in every load after it.
        PanelFixture fixture(gatewayScript({R"({"path":"tickets","method":"GET","params":{"id":42},"times":1,"data":{"id":42,"subject":"Slow","status":0,"reply_status":1,"message":[{"id":1,"message":"How can we help?","is_me":0,"created_at":1767625620}]}})",
                                            answer("tickets/42/close", "POST", "true"),
                                            R"({"path":"tickets","method":"GET","params":{"id":42},"data":{"id":42,"subject":"Slow","status":1,"reply_status":1,"message":[{"id":1,"message":"How can we help?","is_me":0,"created_at":1767625620}]}})"}));
        ASSERT_EQ(fixture.failure(), QString());
        PanelSupportTicket ticket;
        ticket.id = 42;
        ticket.subject = QStringLiteral("Slow");
        int changes = 0;
        SupportTicketDetailSheet sheet(clientOf(fixture), sessionFor(fixture), ticket, [&changes] { ++changes; }, {},
                                       c.locale);
        sheet.show();
        // The close button appears with the first loaded detail, so its visibility also tells that
        // the load has finished.
        ASSERT_TRUE(pumpUntil([&] { return sheet.closeTicketButton()->isVisible(); }));
        ASSERT_TRUE(sheet.closeTicketButton()->isEnabled());

        // Opens the confirmation and waits until it is on screen. It returns null if there is
        // none, and the caller asserts on that: gtest's ASSERT macros return without a value and
        // cannot be used in a lambda that returns a pointer.
        const auto ask = [&]() -> TessivAlert* {
            sheet.closeTicketButton()->click();
            TessivAlert* alert = sheet.closeConfirmation();
            if (alert == nullptr || !pumpUntil([&] { return alert->isVisible(); })) return nullptr;
            return alert;
        };

        // Backing out, by the cancel answer or by Escape, leaves the ticket open.
        for (const bool byEscape : {false, true}) {
            SCOPED_TRACE(byEscape ? "Escape" : "cancel answer");
            // Held in a QPointer because the alert is deleted after its answer, and the pointer
            // turning null is the sign for that. The second round asks again, which also shows
            // that a dismissed alert can be followed by a new one.
            QPointer<TessivAlert> alert = ask();
            ASSERT_FALSE(alert.isNull());
            EXPECT_EQ(alert->parentWidget(), &sheet);
            EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
            EXPECT_EQ(alert->windowTitle(), BrandConfiguration::name());
            EXPECT_EQ(alert->message(), c.title);
            EXPECT_EQ(alert->informativeText(), c.message);
            ASSERT_EQ(alert->buttons().size(), 2);
            QStringList answers;
            for (const TessivButton* button : alert->buttons()) answers << button->text();
            EXPECT_EQ(answers, (QStringList{c.confirm, c.cancel}));
            TessivButton* cancel = alert->cancelButton();
            ASSERT_NE(cancel, nullptr);
            EXPECT_EQ(cancel->text(), c.cancel);
            // Cancel is the default answer, so a Return pressed without thought leaves the ticket
            // open. The destructive role is on the other button.
            EXPECT_EQ(alert->defaultButton(), cancel);
            EXPECT_EQ(alert->role(alert->buttons()[0]), TessivAlert::Role::destructive);
            if (byEscape) {
                QTest::keyClick(alert, Qt::Key_Escape);
            } else {
                cancel->click();
            }
            ASSERT_TRUE(pumpUntil([&] { return alert.isNull(); }));
            // Backing out must leave nothing behind: no alert, no pending confirmation in the
            // conversation, and a ticket with its button and status as before.
            EXPECT_EQ(sheet.closeConfirmation(), nullptr);
            EXPECT_FALSE(sheet.conversation().confirmClose());
            EXPECT_TRUE(sheet.closeTicketButton()->isVisible());
            EXPECT_EQ(sheet.conversation().headerTicket().status, PanelSupportTicketStatus::answered);
        }
        // Gives a request sent by mistake time to reach the fixture before the count of zero is
        // believed.
        settle();
        EXPECT_EQ(closeRequests(fixture), 0);

        // The destructive answer closes the ticket through the panel, once.
        QPointer<TessivAlert> alert = ask();
        ASSERT_FALSE(alert.isNull());
        alert->buttons()[0]->click();
        // Waits for two things that may come in either order: the alert has been deleted, and the
        // sheet has reported the change after the panel's answer.
        ASSERT_TRUE(pumpUntil([&] { return alert.isNull() && changes > 0; }));
        EXPECT_EQ(closeRequests(fixture), 1);
        // Refresh asks for the ticket again, and the panel now answers with status 1. The count at
        // the end stays at 1, so loading again does not repeat the close.
        sheet.refreshButton()->click();
        ASSERT_TRUE(pumpUntil([&] { return sheet.conversation().headerTicket().status == PanelSupportTicketStatus::closed; }));
        settle();
        EXPECT_FALSE(sheet.closeTicketButton()->isVisibleTo(&sheet));
        EXPECT_TRUE(sheet.noticeTexts().contains(c.closedNotice)) << sheet.noticeTexts().join(u'|').toStdString();
        EXPECT_EQ(closeRequests(fixture), 1);
    }
}

TEST(SupportTicketDetailSheet, AfterAWriteTheFocusComesBackUnmarkedAndTheBannerLeavesTheActionsClear) {
    ScopedLanguage language("en");
    const std::string support = R"({"id":1,"message":"How can we help?","is_me":0,"created_at":1767625620})";
    const std::string mine = R"({"id":2,"message":"Thanks","is_me":1,"created_at":1767625680})";
    // `once` adds "times":1, which uses the rule up after one answer. The next request for the
    // same ticket then falls to the later rule, and so the conversation changes between the loads.
    const auto detail = [](int status, const std::string& messages, bool once) {
        return R"({"path":"tickets","method":"GET","params":{"id":42},)" + std::string(once ? R"("times":1,)" : "") +
               R"("data":{"id":42,"subject":"Slow","status":)" + std::to_string(status) +
               R"(,"reply_status":1,"message":[)" + messages + "]}}";
    };
    // `rules` scripts the panel before and after the write, and `write` performs it on the open
    // sheet. An empty `banner` means that no text is expected; the place of the banner is checked
    // all the same.
    struct Case {
        const char* name;
        std::vector<std::string> rules;
        std::function<void(SupportTicketDetailSheet&)> write;
        QString banner;
    };
    const std::vector<Case> cases = {
        {"a reply",
         {detail(0, support, true), answer("tickets/42/messages", "POST", "true"), detail(0, support + "," + mine, false)},
         [](SupportTicketDetailSheet& sheet) {
             // Input goes through the window instead of click(), which would not move the focus.
             // The checks below are about where the focus ends up after a click and whether it is
             // marked.
             clickThroughWindow(sheet.editor());
             QTest::keyClicks(sheet.editor(), QStringLiteral("Thanks"));
             clickThroughWindow(sheet.sendButton());
         },
         QStringLiteral("Reply sent")},
        {"a close",
         {detail(0, support, true), answer("tickets/42/close", "POST", "true"), detail(1, support, false)},
         [](SupportTicketDetailSheet& sheet) {
             clickThroughWindow(sheet.closeTicketButton());
             QPointer<TessivAlert> alert = sheet.closeConfirmation();
             // An ASSERT inside this lambda leaves the lambda, not the test. The failure is
             // recorded, and the checks after the write still run.
             ASSERT_FALSE(alert.isNull());
             ASSERT_TRUE(QTest::qWaitForWindowActive(alert));
             clickThroughWindow(alert->buttons()[0]);
             ASSERT_TRUE(pumpUntil([&] { return alert.isNull(); }));
             // What the window manager does when the alert goes.
             sheet.activateWindow();
         },
         QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PanelFixture fixture(gatewayScript(c.rules));
        ASSERT_EQ(fixture.failure(), QString());
        PanelSupportTicket ticket;
        ticket.id = 42;
        ticket.subject = QStringLiteral("Slow");
        SupportTicketDetailSheet sheet(clientOf(fixture), sessionFor(fixture), ticket, {}, {}, kEnglish);
        sheet.show();
        ASSERT_TRUE(activateWindow(&sheet));
        // An enabled editor means that the first load is done and the ticket can be answered, so
        // both kinds of write are possible from here.
        ASSERT_TRUE(pumpUntil([&] { return sheet.sendButton()->isVisible() && sheet.editor()->isEnabled(); }));
        c.write(sheet);
        using WriteKind = SupportTicketConversation::WriteState::Kind;
        // Three conditions, as the answer, the enabling of the buttons and the return of the
        // window each take their own time. The active window matters because
        // QApplication::focusWidget() gives null while no window of the application is active.
        ASSERT_TRUE(pumpUntil([&] {
            return sheet.conversation().writeState().kind != WriteKind::submitting && sheet.doneButton()->isEnabled() &&
                   sheet.isActiveWindow();
        }));
        settle();
        // Not the conversation, which the disabled buttons would have passed
        // the focus to, framed with a caret in its first message.
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        EXPECT_NE(focused, sheet.messageList()->messages());
        // Either place is acceptable: the editor if it can still be used, or Done when the ticket
        // no longer takes a reply.
        EXPECT_TRUE(focused == sheet.editor() || focused == sheet.doneButton()) << focused->metaObject()->className();
        EXPECT_FALSE(FocusVisibility::shows(*focused)) << "no mark after a click";
        EXPECT_TRUE(sheet.messageList()->messages()->caretRect().isEmpty());
        // The banner stands over the conversation, not over the buttons.
        auto* banner = sheet.findChild<OperationFeedbackBanner*>();
        ASSERT_NE(banner, nullptr);
        if (!c.banner.isEmpty()) {
            ASSERT_TRUE(banner->isVisible());
            EXPECT_EQ(banner->text(), c.banner);
        }
        // Two steps up from the button is the area that holds the actions. This follows the
        // nesting of the layout and has to change along with it.
        QWidget* actions = sheet.sendButton()->parentWidget()->parentWidget();
        // Both areas are mapped to the sheet, since the two widgets have different parents and
        // their own geometries cannot be compared.
        const QRect bannerArea(banner->mapTo(&sheet, QPoint(0, 0)), banner->size());
        const QRect actionsArea(actions->mapTo(&sheet, QPoint(0, 0)), actions->size());
        EXPECT_FALSE(bannerArea.intersects(actionsArea));
        // Not overlapping would also hold for a banner below or beside the buttons. This requires
        // it to stand above them.
        EXPECT_LE(bannerArea.bottom(), actionsArea.top());
    }
}

TEST(SupportTicketRow, TheSubjectStandsOnTheRowsCentreLine) {
    // Two scripts, because the fonts used for them place their ink differently within a line.
    struct Case {
        const char* name;
        QString subject;
        QLocale locale;
    };
    const Case cases[] = {
        {"English", QStringLiteral("Slow nodes"), kEnglish},
        {"Chinese", QStringLiteral("节点很慢"), kChinese},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PanelSupportTicket ticket;
        ticket.id = 7;
        ticket.subject = c.subject;
        ticket.status = PanelSupportTicketStatus::answered;
        ticket.updatedAt = QDateTime::fromSecsSinceEpoch(1767625620);
        QWidget host;
        ThemeContext::set(&host, ThemePalette::green());
        // The host owns the row and supplies the theme. `true` marks the ticket as unread, so that
        // there is a dot to measure.
        auto* row = new SupportTicketRow(ticket, true, c.locale, &host);
        row->setGeometry(0, 0, 700, 48);
        host.resize(700, 48);
        host.show();
        settle();
        ASSERT_EQ(row->height(), 48);
        const QImage picture = row->grab().toImage();
        // The background colour is taken from the top right corner, where neither text nor dot
        // reaches. Ink is whatever differs enough from it.
        const QColor ground = picture.pixelColor(picture.width() - 2, 1);
        // The middle of the rows that hold ink between two columns.
        const auto inkCentre = [&](int from, int to) {
            int top = -1;
            int bottom = -1;
            for (int y = 0; y < picture.height(); ++y) {
                for (int x = from; x < to; ++x) {
                    const QColor pixel = picture.pixelColor(x, y);
                    // The three channel differences are added up, and the faint edges of
                    // antialiasing stay below the limit. On a ground of 250 in each channel, a
                    // pixel of 230 differs by 60 and is ignored, and one of 200 differs by 150 and
                    // counts.
                    if (std::abs(pixel.red() - ground.red()) + std::abs(pixel.green() - ground.green()) +
                            std::abs(pixel.blue() - ground.blue()) > 90) {
                        if (top < 0) top = y;
                        bottom = y;
                        // One pixel of ink is enough to count the row of pixels, so the search
                        // moves on to the next.
                        break;
                    }
                }
            }
            // Ink from 17 to 30 gives 23.5, close to the middle of a 48 pixel row at 24. Without
            // ink the result is -1, which the callers rule out before they compare.
            return top < 0 ? -1.0 : (top + bottom) / 2.0;
        };
        const auto* subject = row->findChild<ClampedLabel*>();
        ASSERT_NE(subject, nullptr);
        const QRect area = subject->geometry();
        // The first 60 columns of the subject are enough to find the height of its letters and
        // keep the search away from the badge and the date.
        const double text = inkCentre(area.left(), area.left() + 60);
        ASSERT_GE(text, 0.0);
        // Text ink sits a little off its line's middle; the fault was 8 above.
        EXPECT_NEAR(text, row->height() / 2.0, 3.0);
        // The dot before it, which was always centred.
        const double dot = inkCentre(0, area.left());
        // The dot lies left of the subject, so the columns before it hold no other ink. A round
        // dot has an exact middle, which allows a tighter tolerance than text.
        ASSERT_GE(dot, 0.0);
        EXPECT_NEAR(dot, row->height() / 2.0, 1.5);
    }
}

TEST(SupportScreen, CardsDecideOnTheirOwnAndTheSheetSlotFollowsItsRules) {
    ScopedLanguage language("en");
    PanelFixture fixture(gatewayScript({listRule({ticketJson(8, "Eight", 1767625620)}), detailRule(8, 1767625620),
                                        answer("tickets", "POST", "true")}),
                         sources());
    ASSERT_EQ(fixture.failure(), QString());
    SupportHarness harness(fixture);
    RecordingUrlOpener opener;
    std::vector<OperationFeedback> banners;
    int accountOpened = 0;
    // Stores an identity before any configuration is loaded. That gives the chat card an address
    // while the ticket card still has no client, so the two cards are seen in different states at
    // once.
    harness.settings->setCrispWebsiteID(kChatIdentity);
    auto screen = std::make_unique<SupportScreen>(
        *harness.settings, *harness.monitor, harness.session, [&accountOpened] { ++accountOpened; },
        [&banners](OperationFeedback feedback) { banners.push_back(std::move(feedback)); }, opener, kEnglish);
    screen->resize(960, 900);
    screen->show();
    settle();
    // Chat from the stored identity while no configuration gives tickets.
    ASSERT_NE(screen->startChatButton(), nullptr);
    EXPECT_EQ(screen->chatDetailText(),
              QStringLiteral("Chat with support for help with your connection, subscription, or account."));
    EXPECT_EQ(screen->ticketDetailText(), QStringLiteral("Support tickets are temporarily unavailable."));
    // The ticket card offers a retry in place of its button, so the one exists and the other is
    // null.
    ASSERT_NE(screen->ticketRetryButton(), nullptr);
    EXPECT_EQ(screen->ticketButton(), nullptr);
    EXPECT_EQ(screen->browserButton()->symbol(), QStringLiteral("arrow.up.right"));
    screen->browserButton()->click();
    ASSERT_EQ(opener.opened.size(), 1);
    // The address opened in the browser carries the stored identity and, last, the locale of the
    // screen.
    EXPECT_EQ(opener.opened[0].query(), QStringLiteral("website_id=") + kChatIdentity + QStringLiteral("&locale=en"));

    ASSERT_TRUE(harness.configure());
    // The screen follows the settings: once a client exists, the ticket button replaces the retry
    // without the page being built again.
    ASSERT_TRUE(pumpUntil([&] { return screen->ticketButton() != nullptr; }));
    ASSERT_TRUE(harness.watch());
    settle();
    EXPECT_EQ(screen->ticketButton()->text(), QStringLiteral("Submit a Ticket"));

    // The new-ticket form: submitting shows the banner and refreshes the monitor.
    screen->ticketButton()->click();
    ASSERT_EQ(screen->activeSheet()->id(), QStringLiteral("ticket"));
    auto* form = qobject_cast<SupportTicketSheet*>(screen->sheetWidget());
    ASSERT_NE(form, nullptr);
    const auto listLoads = [&] { return ticketListLoads(fixture); };
    // Read before submitting, since the monitor has already loaded the list. The check below needs
    // the difference, not the total.
    const int before = listLoads();
    form->subjectField()->setText(QStringLiteral("Slow"));
    form->messageEditor()->setPlainText(QStringLiteral("Tokyo is slow"));
    form->submitButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return !banners.empty(); }));
    EXPECT_EQ(banners[0].message, QStringLiteral("Support ticket submitted"));
    EXPECT_EQ(banners[0].kind, OperationFeedback::Kind::success);
    // Exactly one more list must have been asked for. Waiting until the monitor is idle keeps that
    // reload from running into the steps that follow.
    ASSERT_TRUE(pumpUntil([&] { return listLoads() == before + 1 && !harness.monitor->isRefreshing(); }));
    EXPECT_FALSE(screen->activeSheet().has_value());

    // A conversation marks its ticket read for the session it was opened with.
    ASSERT_TRUE(pumpUntil([&] { return harness.monitor->unreadTicketIDs(harness.session).contains(8); }));
    ASSERT_EQ(screen->historyCard()->rows().size(), 1);
    screen->historyCard()->rows()[0]->click();
    ASSERT_EQ(screen->activeSheet()->id(), QStringLiteral("ticket-8"));
    // Loading the conversation is enough to mark the ticket read; nothing else is done to the
    // sheet here.
    ASSERT_TRUE(pumpUntil([&] { return harness.monitor->unreadTicketIDs(harness.session).isEmpty(); }));

    // Another sheet of the same identity keeps the shown one.
    QDialog* shown = screen->sheetWidget();
    // A record with the ID and nothing more. Its identity is "ticket-8" like that of the open
    // sheet, so the dialog must stay the same object even though the ticket's other fields differ.
    PanelSupportTicket again;
    again.id = 8;
    screen->setActiveSheet(SupportSheet::ticketDetail(again, *harness.settings->client(), harness.session));
    EXPECT_EQ(screen->sheetWidget(), shown);

    // A new session closes the conversation; the chat would stay.
    AccountSession other = harness.session;
    // The email stays and the token changes, which is enough to make it another session and close
    // the conversation.
    other.authorization = QStringLiteral("token-2");
    screen->setSession(other);
    EXPECT_FALSE(screen->activeSheet().has_value());
    EXPECT_EQ(screen->sheetWidget(), nullptr);
    // Signed out, the ticket button remains but leads to the account. The counter was still 0 up
    // to here, so no earlier step had opened that page.
    screen->setSession(std::nullopt);
    ASSERT_NE(screen->ticketButton(), nullptr);
    EXPECT_EQ(screen->ticketButton()->text(), QStringLiteral("Sign In to Submit"));
    screen->ticketButton()->click();
    EXPECT_EQ(accountOpened, 1);
}

// A new ticket's confirmation belongs to the window: the banner and the
// monitor's reload come even when the page went while the ticket was sent.
TEST(SupportScreen, ATicketConfirmedAfterThePageWentStillShowsTheBannerAndReloads) {
    ScopedLanguage language("en");
    // The "hold" member keeps the panel's answer back until the test releases it by the name
    // "confirm". The page can thus be destroyed at a moment when the ticket is certainly on its
    // way.
    PanelFixture fixture(gatewayScript({listRule({ticketJson(8, "Eight", 1767625620)}),
                                        R"({"path":"tickets","method":"POST","hold":"confirm","data":true})"}),
                         sources());
    ASSERT_EQ(fixture.failure(), QString());
    SupportHarness harness(fixture);
    ASSERT_TRUE(harness.configure());
    ASSERT_TRUE(harness.watch());
    RecordingUrlOpener opener;
    // Declared before the screen, and used after it is gone: the callback refers to this list and
    // is called when the answer arrives.
    std::vector<OperationFeedback> banners;
    // Held by pointer so that the page can be destroyed in the middle of the test.
    auto screen = std::make_unique<SupportScreen>(
        *harness.settings, *harness.monitor, harness.session, [] {},
        [&banners](OperationFeedback feedback) { banners.push_back(std::move(feedback)); }, opener, kEnglish);
    screen->resize(960, 900);
    screen->show();
    settle();
    ASSERT_NE(screen->ticketButton(), nullptr);
    screen->ticketButton()->click();
    auto* form = qobject_cast<SupportTicketSheet*>(screen->sheetWidget());
    ASSERT_NE(form, nullptr);
    form->subjectField()->setText(QStringLiteral("Slow"));
    form->messageEditor()->setPlainText(QStringLiteral("Tokyo is slow"));
    form->submitButton()->click();
    // Waits until the fixture reports that it is holding the request. Destroying the page earlier
    // might happen before the ticket was sent, and the test would then show something else.
    ASSERT_TRUE(pumpUntil([&] {
        for (const auto& p : fixture.lines())
            if (p.find("event") && p.find("event")->toQString() == u"held") return true;
        return false;
    }));
    const auto listLoads = [&] { return ticketListLoads(fixture); };
    // Taken while the answer is held, so the one extra load below can come only after the
    // confirmation.
    const int before = listLoads();

    // The user leaves the page; the panel confirms afterwards.
    screen.reset();
    // Lets the deletion and whatever it posts run to the end before the answer is released, so
    // that the confirmation meets a page that is really gone.
    settle();
    ASSERT_TRUE(fixture.release(QStringLiteral("confirm")));
    ASSERT_TRUE(pumpUntil([&] { return !banners.empty(); }));
    // One confirmation gives one banner. A second would mean that two places report the same
    // ticket.
    ASSERT_EQ(banners.size(), 1u);
    EXPECT_EQ(banners[0].message, QStringLiteral("Support ticket submitted"));
    EXPECT_EQ(banners[0].kind, OperationFeedback::Kind::success);
    EXPECT_TRUE(pumpUntil([&] { return listLoads() == before + 1 && !harness.monitor->isRefreshing(); }));
}

TEST(SupportScreen, RetryButtonsWaitForARunningRefresh) {
    ScopedLanguage language("zh");
    PanelFixture fixture(gatewayScript({}), sources());
    ASSERT_EQ(fixture.failure(), QString());
    SupportHarness harness(fixture);
    RecordingUrlOpener opener;
    // No configure() before this and no stored identity, so both cards start with a retry. The
    // callbacks are empty because nothing here signs in or shows a banner.
    SupportScreen screen(*harness.settings, *harness.monitor, std::nullopt, {}, {}, opener, kChinese);
    settle();
    ASSERT_NE(screen.chatRetryButton(), nullptr);
    ASSERT_NE(screen.ticketRetryButton(), nullptr);
    EXPECT_EQ(screen.chatDetailText(), QStringLiteral("暂时无法使用在线客服，请稍后重试。"));
    screen.chatRetryButton()->click();
    // The refresh starts in the event loop, so its state is waited for. The button is fetched anew
    // and tested for null each time, since the card may replace it while the state changes.
    ASSERT_TRUE(pumpUntil([&] {
        return harness.settings->remoteStatus().kind() == RemoteConfigurationStatus::Case::loading &&
               screen.chatRetryButton() && !screen.chatRetryButton()->isEnabled();
    }));
    // Just the chat's retry was pressed, but both cards wait for the same refresh, so the other
    // button is disabled with it.
    EXPECT_FALSE(screen.ticketRetryButton()->isEnabled());
    // The fixture serves the configuration this time, so both retries give way to the real
    // buttons. Without a session the ticket button asks the user to sign in first.
    ASSERT_TRUE(pumpUntil([&] { return screen.startChatButton() != nullptr && screen.ticketButton() != nullptr; }));
    EXPECT_EQ(screen.ticketButton()->text(), QStringLiteral("登录后提交"));
    EXPECT_EQ(screen.chatURL()->query(), QStringLiteral("website_id=") + kChatIdentity + QStringLiteral("&locale=zh"));
}
