/*
 * Shows a plan problem as a title, a detail text and two buttons, and reports the user's choice
 * through signals. The constructor builds the widgets without text; retranslate() fills them from
 * the stored issue and action, and runs again after setNotice() or a language change. The sheet
 * does not close itself or start the purchase.
 */
#include "app/PlanIssueSheet.h"

#include "ui/Localization.h"
#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/ThemeContext.h"
#include "ui/widgets/ThemedLabel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPainter>
#include <QShortcut>
#include <QVBoxLayout>

namespace tessiv {

PlanIssueSheet::PlanIssueSheet(SubscriptionPlanIssue issue, SubscriptionPurchaseAction action, QWidget* parent)
    : QWidget(parent), m_issue(issue), m_action(std::move(action)) {
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    m_title = new ThemedLabel(QString(), &ThemePalette::text, this);
    m_title->setFont(systemFont(22, QFont::DemiBold));
    m_title->setProperty(kHeadingProperty, true);
    m_title->setWordWrap(true);
    m_detail = new ThemedLabel(QString(), &ThemePalette::secondary, this);
    m_detail->setFont(systemFont(14, QFont::Normal));
    m_detail->setWordWrap(true);
    column->addWidget(m_title);
    column->addWidget(m_detail);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    m_close = new TessivButton(QString(), {false}, this);
    m_purchase = new TessivButton(QString(), {true}, this);
    buttons->addWidget(m_close);
    buttons->addWidget(m_purchase);
    column->addLayout(buttons);

    connect(m_close, &QAbstractButton::clicked, this, &PlanIssueSheet::closeRequested);
    // Reads m_action at the time of the click, so a purchase after setNotice() carries the new
    // action.
    connect(m_purchase, &QAbstractButton::clicked, this, [this] { Q_EMIT purchaseRequested(m_action); });
    // The context limits Escape to when the focus is on the sheet or one of its children. It
    // clicks the close button, so the key and the mouse take the same path.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, m_close, &QAbstractButton::click);
    // The answer the sheet opens on: Return at once buys, Return on Close closes.
    m_purchase->setDefault(true);
    // Holds the focus for its keys when given it, but is no Tab stop: it
    // draws no ring.
    setFocusPolicy(Qt::ClickFocus);
    // Must come after all labels and buttons exist, since it writes to each of them.
    retranslate();
}

QAbstractButton* PlanIssueSheet::closeButton() const { return m_close; }
QAbstractButton* PlanIssueSheet::actionButton() const { return m_purchase; }

void PlanIssueSheet::setNotice(SubscriptionPlanIssue issue, SubscriptionPurchaseAction action) {
    m_issue = issue;
    m_action = std::move(action);
    retranslate();
}

void PlanIssueSheet::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Qt sends this event to the widget when its locale changes; the base class has handled it by
    // then.
    if (event->type() == QEvent::LocaleChange) retranslate();
}

// Everything that depends on the issue, the action or the language is set here, and the height
// follows last because it depends on the new texts.
void PlanIssueSheet::retranslate() {
    const QLocale language = locale();
    m_title->setText(title(m_issue, language));
    // The accessible name is a separate copy of the title and would go stale if only the text were
    // set.
    m_title->setAccessibleName(m_title->text());
    m_detail->setText(detail(m_issue, m_action, language));
    m_close->setText(L(QStringLiteral("关闭"), language));
    m_purchase->setText(m_action.title(language));
    // As tall as the wrapped texts need at the fixed width.
    if (layout()) resize(kWidth, layout()->totalHeightForWidth(kWidth));
}

void PlanIssueSheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The colour is looked up on each paint, so a repaint is enough to pick up another palette.
    painter.fillRect(rect(), ThemeContext::palette(this).canvas);
}

}  // namespace tessiv
