/*
 * Feeds one AccountPlanCardView two cards in turn and checks what it shows and what a click emits.
 * The first card has rows and a Renew button; the second has just a title and a message, so the
 * widgets found for the first must then be hidden.
 */
#include "screens/account/AccountPlanCardView.h"

#include "ui/widgets/TessivButton.h"
#include "ui/widgets/ThemedLabel.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace tessiv {
namespace {

account::PlanCard availableCard() {
    account::PlanCard card;
    card.title = QStringLiteral("Current plan");
    card.buttonTitle = QStringLiteral("Renew");
    card.action = SubscriptionPurchaseAction::renew(7);
    card.body = account::PlanCard::Body::rows;
    using Kind = account::PlanRow::Kind;
    // The name carries HTML tags so the test can tell a plain-text label from one that renders
    // markup.
    card.rows = {{Kind::planName, QStringLiteral("<b>Pro</b> <img src=x>"), {}},
                 {Kind::divider, {}, {}},
                 {Kind::metrics, {}, {{QStringLiteral("Expires"), QStringLiteral("Feb 4, 2026")},
                                      {QStringLiteral("Plan allowance"), QStringLiteral("100 GB")}}}};
    return card;
}

TEST(AccountPlanCardView, DrawsRowsAsPlainTextAndTheButtonAsked) {
    AccountPlanCardView view;
    view.resize(560, 260);
    view.setCard(availableCard());
    view.show();
    auto* name = view.findChild<ThemedLabel*>(QStringLiteral("planName"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_EQ(name->text(), QStringLiteral("<b>Pro</b> <img src=x>"));
    QStringList texts;
    for (auto* label : view.findChildren<ThemedLabel*>()) {
        // findChildren returns hidden labels too; isVisibleTo filters them without depending on
        // the window being on screen.
        if (label->isVisibleTo(&view)) texts << label->text();
    }
    EXPECT_TRUE(texts.contains(QStringLiteral("Feb 4, 2026")));
    EXPECT_TRUE(texts.contains(QStringLiteral("100 GB")));

    auto* button = view.findChild<TessivButton*>();
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isVisibleTo(&view));
    EXPECT_EQ(button->text(), QStringLiteral("Renew"));
    QSignalSpy pressed(&view, &AccountPlanCardView::purchaseRequested);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(pressed.count(), 1);

    account::PlanCard loading;
    loading.title = QStringLiteral("Current plan");
    loading.message = QStringLiteral("Loading plan…");
    view.setCard(loading);
    // button and name still point at the first card's widgets, so setCard must hide these rather
    // than delete them.
    EXPECT_FALSE(button->isVisibleTo(&view));
    EXPECT_FALSE(name->isVisibleTo(&view));
}

}  // namespace
}  // namespace tessiv
