/*
 * Drives a presenter that shows the value of an OperationFeedbackState in a banner over a host
 * widget, and clears that value three seconds later. The tests change the state through show, set
 * or clear, then read the banner, the state and the recorded announcements. The wait runs on a
 * manual clock that moves only through advance(), so its end can be checked to the millisecond
 * without real waiting. The fixture's host starts hidden, and tests that need an active window
 * show and activate it themselves.
 */
#include "ui/widgets/OperationFeedbackPresenter.h"

#include "support/ManualClock.h"
#include "ui/widgets/OperationFeedbackBanner.h"
#include "ui/widgets/ThemeContext.h"

#include <QAccessible>
#include <QApplication>

#include <gtest/gtest.h>

namespace tessiv {
namespace {

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using Kind = OperationFeedback::Kind;

class Presenter : public ::testing::Test {
protected:
    void SetUp() override {
        m_host.resize(800, 600);
        // The offscreen platform has no accessibility bridge: record what
        // would be announced instead.
        m_presenter = new OperationFeedbackPresenter(&m_host, &m_state, m_clock, [this](OperationFeedbackBanner* b) {
            // The text is copied at the moment of the call, so the list keeps a message after the
            // banner has moved on to a newer one.
            m_announcements.push_back(b->text());
        });
        // Without motion the banner is at full opacity at once; the fade has its own test.
        m_presenter->setReduceMotion(true);
    }

    void TearDown() override {
        // The active window belongs to the application, not to the fixture. Left set, it could
        // make a later test announce where it expects silence.
        QApplication::setActiveWindow(nullptr);
    }

    // Advances the clock and lets the real event loop run what became due.
    void advance(std::chrono::milliseconds step) {
        m_clock.advance(step);
        QCoreApplication::processEvents();
    }

    // isVisibleTo asks whether the banner would be seen if the host were shown. isVisible would be
    // false in the tests that leave the host hidden.
    bool bannerShown() const { return m_presenter->banner()->isVisibleTo(&m_host); }

    testing::ManualClock m_clock;
    QWidget m_host;
    OperationFeedbackState m_state;
    OperationFeedbackPresenter* m_presenter = nullptr;
    std::vector<QString> m_announcements;
};

TEST_F(Presenter, EveryKindIsClearedThreeSecondsAfterItWasShown) {
    for (const Kind kind : {Kind::progress, Kind::success, Kind::warning, Kind::error}) {
        SCOPED_TRACE(static_cast<int>(kind));
        m_state.show(u"支付成功"_s, kind);
        EXPECT_TRUE(bannerShown());
        // Just short of the limit: 2999 ms must change nothing, and the one millisecond after it
        // completes the 3000. Each kind ends cleared, so the next starts from an empty state.
        advance(2999ms);
        EXPECT_TRUE(m_state.value().has_value());
        EXPECT_TRUE(bannerShown());
        advance(1ms);
        EXPECT_FALSE(m_state.value().has_value());
        EXPECT_FALSE(bannerShown());
    }
}

TEST_F(Presenter, NewerMessageKeepsItsOwnFullWait) {
    m_state.show(u"first"_s, Kind::success);
    advance(2000ms);
    // Shown at 2000 ms, so its own wait ends at 5000. The checks fall at 3000, when the first
    // message's wait would end, at 4999 and at 5000.
    m_state.show(u"second"_s, Kind::warning);
    const QUuid second = m_state.value()->id;
    advance(1000ms);  // the first message's deadline passes without effect
    ASSERT_TRUE(m_state.value().has_value());
    EXPECT_EQ(m_state.value()->id, second);
    EXPECT_EQ(m_presenter->banner()->text(), u"second"_s);
    advance(1999ms);
    EXPECT_TRUE(m_state.value().has_value());
    advance(1ms);
    EXPECT_FALSE(m_state.value().has_value());
}

TEST_F(Presenter, SameIdentityShowsTheNewValueWithoutRestartingTheWait) {
    m_state.show(u"one"_s, Kind::progress);
    // The copy keeps the id, and the id decides whether a value counts as a new message. The
    // update at 2000 ms therefore leaves the end at 3000, counted from the first show.
    OperationFeedback changed = *m_state.value();
    advance(2000ms);
    changed.message = u"one, updated"_s;
    changed.kind = Kind::success;
    m_state.set(changed);
    EXPECT_EQ(m_presenter->banner()->text(), u"one, updated"_s);
    EXPECT_EQ(m_presenter->banner()->feedback().kind, Kind::success);
    advance(1000ms);
    EXPECT_FALSE(m_state.value().has_value());
}

TEST_F(Presenter, SameTextWithAnotherIdentityIsANewMessage) {
    m_state.show(u"same"_s, Kind::success);
    advance(2000ms);
    // show gives the message a new id although text and kind are equal, so the wait starts again
    // at 2000 ms and ends at 5000, not 3000.
    m_state.show(u"same"_s, Kind::success);
    advance(1000ms);
    EXPECT_TRUE(m_state.value().has_value());
    advance(2000ms);
    EXPECT_FALSE(m_state.value().has_value());
}

TEST_F(Presenter, ClearingEarlyRemovesAtOnceAndTheOldWaitClearsNothingLater) {
    m_state.show(u"first"_s, Kind::success);
    advance(1000ms);
    m_state.clear();
    EXPECT_FALSE(bannerShown());
    advance(500ms);
    // Shown at 1500 ms, so it must outlast the 3000 mark of the cleared message and go at 4500.
    m_state.show(u"second"_s, Kind::success);
    advance(1500ms);  // 3 s after the first message
    EXPECT_TRUE(m_state.value().has_value());
    advance(1500ms);
    EXPECT_FALSE(m_state.value().has_value());
}

TEST_F(Presenter, AnnouncesOnlyWhileAWindowIsActiveAndOncePerMessage) {
    m_state.show(u"background"_s, Kind::success);
    // With no window active the message is still shown and timed; only the announcement is left
    // out.
    EXPECT_TRUE(m_announcements.empty());
    EXPECT_TRUE(bannerShown());
    advance(3000ms);
    EXPECT_FALSE(m_state.value().has_value());

    m_host.show();
    QApplication::setActiveWindow(&m_host);
    ASSERT_NE(QApplication::activeWindow(), nullptr);
    m_state.show(u"支付成功"_s, Kind::success);
    OperationFeedback same = *m_state.value();
    // An equal value under the same id is not announced again, while the show after it brings a
    // new id and is. Three updates thus give two announcements.
    m_state.set(same);
    m_state.show(u"支付成功"_s, Kind::success);
    EXPECT_EQ(m_announcements, (std::vector<QString>{u"支付成功"_s, u"支付成功"_s}));
}

TEST_F(Presenter, ShowsAndAnnouncesInTheHostsLanguage) {
    m_host.setLocale(QLocale(QLocale::English));
    m_host.show();
    QApplication::setActiveWindow(&m_host);
    m_state.show(u"支付成功"_s, Kind::success);
    // The state is given the Chinese key, and the banner looks it up in the locale of its host. A
    // text without a row, such as the node message below, is shown as it came.
    EXPECT_EQ(m_presenter->banner()->text(), u"Payment Successful"_s);
    m_state.show(u"Node 7 is down"_s, Kind::error);
    EXPECT_EQ(m_presenter->banner()->text(), u"Node 7 is down"_s);
    EXPECT_EQ(m_announcements, (std::vector<QString>{u"Payment Successful"_s, u"Node 7 is down"_s}));
}

TEST_F(Presenter, BannerSitsInTheBottomTrailingCornerAndWraps) {
    m_state.show(u"short"_s, Kind::success);
    const QRect shortGeometry = m_presenter->banner()->geometry();
    // QRect::right() is left + width - 1, so adding one gives the true edge: 776 in a host 800
    // wide. The same holds for bottom().
    EXPECT_EQ(shortGeometry.right() + 1, 800 - 24);
    EXPECT_EQ(shortGeometry.bottom() + 1, 600 - 20);
    EXPECT_EQ(shortGeometry.width(), OperationFeedbackBanner::kMaximumWidth);
    EXPECT_EQ(shortGeometry.height(), 17 + 2 * 11);

    // These 300 characters do not fit on one line at the fixed width. The bottom edge must stay at
    // 580, so the banner grows upwards.
    m_state.show(QString(u"a long message "_s).repeated(20), Kind::warning);
    const QRect longGeometry = m_presenter->banner()->geometry();
    EXPECT_EQ(longGeometry.width(), OperationFeedbackBanner::kMaximumWidth);
    EXPECT_GT(longGeometry.height(), shortGeometry.height() * 2);
    EXPECT_EQ(longGeometry.bottom() + 1, 600 - 20);

    // A shown host moves its banner as it resizes.
    m_host.show();
    // A visible widget gets its resize event at once, a hidden one only when it is shown. That is
    // why the host is shown first and no events need processing before the checks.
    m_host.resize(640, 480);
    EXPECT_EQ(m_presenter->banner()->geometry().right() + 1, 640 - 24);
    EXPECT_EQ(m_presenter->banner()->geometry().bottom() + 1, 480 - 20);
}

TEST_F(Presenter, FadesInUnlessMotionIsReducedAndLeavesAtOnce) {
    m_presenter->setReduceMotion(false);
    m_state.show(u"one"_s, Kind::success);
    // Read before the event loop runs again, so the fade cannot have finished yet.
    EXPECT_LT(m_presenter->banner()->opacity(), 1.0);
    m_state.clear();
    EXPECT_FALSE(bannerShown());

    m_presenter->setReduceMotion(true);
    m_state.show(u"two"_s, Kind::success);
    EXPECT_EQ(m_presenter->banner()->opacity(), 1.0);
}

TEST_F(Presenter, DefaultAnnouncementIsAnAlertOnTheBanner) {
    QWidget host;
    OperationFeedbackState state;
    // No announcer is passed, so the presenter uses its default one. It needs a host and state of
    // its own, because the fixture's presenter records instead.
    auto* presenter = new OperationFeedbackPresenter(&host, &state, m_clock);
    host.show();
    QApplication::setActiveWindow(&host);
    state.show(u"支付成功"_s, Kind::success);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(presenter->banner());
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::AlertMessage);
    EXPECT_EQ(accessible->text(QAccessible::Name), u"支付成功"_s);
}

TEST_F(Presenter, AGoneHostCancelsTheWait) {
    auto host = std::make_unique<QWidget>();
    OperationFeedbackState state;
    new OperationFeedbackPresenter(host.get(), &state, m_clock);
    state.show(u"one"_s, Kind::success);
    // The state outlives the host on purpose: its value can then show whether the wait still
    // fires. The host's end takes the presenter's wait with it, so the message is still there
    // after the full 3000 ms.
    host.reset();
    advance(3000ms);
    EXPECT_TRUE(state.value().has_value());
}

}  // namespace
}  // namespace tessiv
