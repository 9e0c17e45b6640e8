/*
 * Builds the card's fixed widgets once, then shows the body that setCard is given: spinner,
 * message or rows. setCard updates texts and visibility in place and calls rebuildRows, which
 * replaces the row widgets, when the rows differ from the stored ones. m_card is both the last
 * card shown and the source rebuildRows reads, so it has to be assigned before that call. A button
 * press leaves as purchaseRequested without data; a receiver can find the purchase in
 * card().action.
 */
#include "screens/account/AccountPlanCardView.h"

#include "screens/account/AccountDivider.h"

#include "ui/widgets/ProgressSpinner.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/ThemeContext.h"
#include "ui/widgets/ThemedLabel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace tessiv {

namespace {

ThemedLabel* makeLabel(int size, QFont::Weight weight, PaletteColor color, QWidget* parent) {
    auto* label = new ThemedLabel(QString(), color, parent);
    label->setFont(systemFont(size, weight));
    label->setTextFormat(Qt::PlainText);  // plan names come from the panel
    label->setWordWrap(true);
    return label;
}

}  // namespace

AccountPlanCardView::AccountPlanCardView(QWidget* parent) : TessivCard(18, std::nullopt, parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    m_title = makeLabel(16, QFont::DemiBold, &ThemePalette::text, this);
    // makeLabel turns wrapping on; the title stays on one line beside the button.
    m_title->setWordWrap(false);
    header->addWidget(m_title);
    header->addStretch(1);
    m_button = new TessivButton(QString(), TessivButtonStyle{false}, this);
    connect(m_button, &QPushButton::clicked, this, &AccountPlanCardView::purchaseRequested);
    header->addWidget(m_button);
    layout->addLayout(header);

    m_loading = new QWidget(this);
    auto* loading = new QHBoxLayout(m_loading);
    loading->setContentsMargins(0, 0, 0, 0);
    loading->setSpacing(8);
    loading->addWidget(new ProgressSpinner(14, m_loading));
    m_loadingText = makeLabel(12, QFont::Normal, &ThemePalette::text, m_loading);
    loading->addWidget(m_loadingText, 1);
    layout->addWidget(m_loading);

    m_message = makeLabel(13, QFont::Normal, &ThemePalette::secondary, this);
    layout->addWidget(m_message);

    m_rows = new QWidget(this);
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(16);
    layout->addWidget(m_rows);
    // Comes last because setCard dereferences the widgets and the rows layout created above. It
    // brings the view in line with a default card: a spinner with an empty label, and no button.
    setCard(m_card);
}

void AccountPlanCardView::setCard(const account::PlanCard& card) {
    // Compared before m_card is overwritten, since afterwards the two would be equal. Unchanged
    // rows keep their widgets when the same plan is delivered again. The constructor passes m_card
    // itself, which compares equal, but the empty layout still asks for a rebuild.
    const bool rowsChanged = card.rows != m_card.rows || m_rowsLayout->isEmpty();
    m_card = card;
    m_title->setText(card.title);
    m_title->setAccessibleDescription(QStringLiteral("heading"));
    m_button->setVisible(card.buttonTitle.has_value());
    m_button->setText(card.buttonTitle.value_or(QString()));
    m_loading->setVisible(card.body == account::PlanCard::Body::spinner);
    // Both this label and m_message get the text; the body decides which of them is visible.
    m_loadingText->setText(card.message);
    m_message->setVisible(card.body == account::PlanCard::Body::message);
    m_message->setText(card.message);
    m_rows->setVisible(card.body == account::PlanCard::Body::rows);
    if (rowsChanged) rebuildRows();
}

void AccountPlanCardView::rebuildRows() {
    // takeAt hands over the layout item but does not destroy its widget, so both need disposing
    // of: the item at once, the widget through deleteLater. Until the event loop handles that, the
    // old row widgets are still children of m_rows.
    while (QLayoutItem* item = m_rowsLayout->takeAt(0)) {
        if (QWidget* widget = item->widget()) widget->deleteLater();
        if (QLayout* child = item->layout()) {
            while (QLayoutItem* inner = child->takeAt(0)) {
                if (inner->widget()) inner->widget()->deleteLater();
                delete inner;
            }
        }
        delete item;
    }
    using Kind = account::PlanRow::Kind;
    for (const account::PlanRow& row : m_card.rows) {
        switch (row.kind) {
        case Kind::noPlan:
        case Kind::issue: {
            auto* text = makeLabel(13, QFont::Normal, &ThemePalette::secondary, m_rows);
            text->setText(row.text);
            m_rowsLayout->addWidget(text);
            break;
        }
        case Kind::planName: {
            auto* name = makeLabel(22, QFont::DemiBold, &ThemePalette::text, m_rows);
            name->setText(row.text);
            name->setObjectName(QStringLiteral("planName"));
            m_rowsLayout->addWidget(name);
            break;
        }
        case Kind::divider:
            m_rowsLayout->addWidget(new AccountDivider(m_rows));
            break;
        case Kind::metrics: {
            auto* metrics = new QWidget(m_rows);
            auto* line = new QHBoxLayout(metrics);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(24);
            for (const account::PlanMetric& metric : row.metrics) {
                auto* box = new QWidget(metrics);
                auto* stack = new QVBoxLayout(box);
                stack->setContentsMargins(0, 0, 0, 0);
                stack->setSpacing(5);
                auto* title = makeLabel(12, QFont::Medium, &ThemePalette::secondary, box);
                title->setText(metric.title);
                auto* value = makeLabel(16, QFont::DemiBold, &ThemePalette::text, box);
                value->setText(metric.value);
                stack->addWidget(title);
                stack->addWidget(value);
                // Joins title and value so that the figure has a single accessible name, such as
                // "Expires: " followed by the date.
                box->setAccessibleName(metric.title + QStringLiteral(": ") + metric.value);
                // Equal stretch shares the width: with two figures in a row 424 wide, each box
                // gets (424 - 24) / 2 = 200 if its contents fit, and a lone figure takes the full
                // width. Top alignment keeps the titles level when one value wraps.
                line->addWidget(box, 1, Qt::AlignTop);
            }
            m_rowsLayout->addWidget(metrics);
            break;
        }
        }
    }
}

}  // namespace tessiv
