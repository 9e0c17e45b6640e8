/*
 * Builds the tiles of the store's plan list and the grid that holds them. The grid keeps the plans
 * and an ordered list of places, and turns a place into an entry (plan, amount, recommended or
 * not) only when it makes that card, so a long list costs little up front. A card lays itself out
 * from top to bottom in its constructor and has no method to take new data; other data means
 * another card. A click passes from the card's button through the card's callback to the grid's,
 * which gets the entry the card was made from.
 */
#include "screens/store/StorePlanCard.h"

#include "screens/store/Commerce.h"
#include "screens/store/StorePlanContent.h"
#include "screens/store/StoreWidgets.h"
#include "ui/Localization.h"
#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/FittingLabel.h"
#include "ui/widgets/TessivButton.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tessiv {

StorePlanDescription::StorePlanDescription(const QStringList& lines, bool preview, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(preview ? 6 : 9);
    // mid() gives what there is when the list is shorter than three. The limit below goes by the
    // count of all lines, not of the shown ones, which keeps a card's text to three rows: one line
    // may take 3, two lines take 1 each, and of five lines three are shown with 1 each.
    const QStringList shown = preview ? lines.mid(0, 3) : lines;
    // One line alone may wrap to three on a card; several take one each.
    const int limit = !preview ? 10'000 : (lines.size() == 1 ? 3 : 1);
    for (const QString& line : shown) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        auto* bullet = storeLabel(QStringLiteral("•"), 13, QFont::Normal, &ThemePalette::accent);
        bullet->setFixedWidth(8);
        bullet->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        bullet->setProperty(kDecorationProperty, true);
        auto* text = new ClampedLabel(line, &ThemePalette::secondary, limit);
        text->setFont(systemFont(13, QFont::Normal));
        row->addWidget(bullet, 0, Qt::AlignTop);
        row->addWidget(text, 1);
        column->addLayout(row);
        // The labels have no parent when made; adding the row to the column installed on this
        // widget hands them over. The list only points at these children and does not own them.
        m_labels.append(text);
    }
}

// The plan is moved into m_plan before the body runs, so everything below must read m_plan and not
// the emptied parameter. The optional parts (badge, allowance, description) keep a null pointer
// when left out, and the accessors pass that null on.
StorePlanCard::StorePlanCard(PanelPlan plan, PanelPeriod period, qint64 amount, bool isDemo, bool isRecommended,
                             std::function<void()> select, std::optional<QLocale> locale, QWidget* parent)
    : TessivCard(18, std::nullopt, parent), m_plan(std::move(plan)) {
    const QLocale shownLocale = locale.value_or(AppLocalization::locale());
    setMinimumHeight(kMinimumHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(12);

    // Only example plans have their name looked up in the shown language; the name of a plan on
    // sale is shown as it came.
    const QString name = isDemo ? L(m_plan.name, shownLocale) : m_plan.name;
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    m_name = new ClampedLabel(name, &ThemePalette::text, 2);
    m_name->setFont(systemFont(17, QFont::DemiBold));
    m_name->setProperty(kHeadingProperty, true);
    titleRow->addWidget(m_name, 1, Qt::AlignTop);
    // isRecommended() reads this pointer, so the badge must not be made, not even hidden, for a
    // plan that is not recommended.
    if (isRecommended) {
        m_badge = new StoreCapsule(localized(QStringLiteral("推荐"), QStringLiteral("Recommended"), shownLocale), 11,
                                   QFont::DemiBold, &ThemePalette::accent, &ThemePalette::mint, QMargins(8, 4, 8, 4));
        titleRow->addWidget(m_badge, 0, Qt::AlignTop);
    }
    column->addLayout(titleRow);

    auto* priceRow = new QHBoxLayout;
    priceRow->setSpacing(5);
    m_price = new FittingLabel(yuan(amount, shownLocale), &ThemePalette::text);
    m_price->setFont(systemFont(30, QFont::DemiBold));
    // The price gives way first: it shrinks, then is cut; the period stays whole.
    m_price->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_period = storeLabel(tessiv::title(period, shownLocale), 12, QFont::Medium, &ThemePalette::muted);
    m_period->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    priceRow->addWidget(m_price, 0, Qt::AlignBottom);
    priceRow->addWidget(m_period, 0, Qt::AlignBottom);
    // The stretch takes the spare width, so the period stays beside the price instead of drifting
    // to the far edge.
    priceRow->addStretch(1);
    // Read as one element: the price and its period.
    m_price->setAccessibleName(m_price->text() + u' ' + m_period->text());
    column->addLayout(priceRow);

    column->addWidget(storeDivider());

    // The test is for a value being there, not for its size: an allowance of 0 still gets its row
    // and reads as 0 GB.
    if (m_plan.transferGB) {
        auto* allowanceRow = new QHBoxLayout;
        allowanceRow->setSpacing(6);
        allowanceRow->addWidget(storeSymbol(QStringLiteral("arrow.down.up"), 13, &ThemePalette::accent));
        const QString amountText = QString::number(*m_plan.transferGB);
        m_allowance = storeLabel(localized(amountText + QStringLiteral(" GB 流量"), amountText + QStringLiteral(" GB of data"),
                                           shownLocale),
                                 13, QFont::Medium, &ThemePalette::accent);
        allowanceRow->addWidget(m_allowance, 1);
        column->addLayout(allowanceRow);
    }

    // The check is on the resulting lines and not on the raw text, which can hold markup alone: a
    // content of "<br>" becomes one line break, gives no lines and so adds no description. An
    // example's content is looked up whole, before it is split, because the whole text is the key.
    const QStringList lines = StorePlanContent::lines(isDemo ? L(m_plan.content, shownLocale) : m_plan.content);
    if (!lines.isEmpty()) {
        m_description = new StorePlanDescription(lines, true);
        column->addWidget(m_description);
    }
    // Takes the spare height, so the button sits at the bottom of a card that is taller than its
    // content.
    column->addStretch(1);

    m_button = new TessivButton(isDemo ? L(QStringLiteral("查看示例"), shownLocale) : L(QStringLiteral("选择套餐"), shownLocale),
                                TessivButtonStyle{false});
    m_button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Named by its plan, so that a rebuilt page finds it again for the focus.
    m_button->setObjectName(QStringLiteral("storeChoosePlan-%1").arg(m_plan.id));
    // The visible caption is the same on all cards of a list; the accessible name adds the plan,
    // so the buttons can be told apart without seeing the card around them.
    m_button->setAccessibleName(isDemo ? localized(QStringLiteral("查看示例 ") + m_plan.name,
                                                   QStringLiteral("Preview ") + L(m_plan.name, shownLocale), shownLocale)
                                       : localized(QStringLiteral("选择套餐 ") + m_plan.name,
                                                   QStringLiteral("Choose ") + m_plan.name, shownLocale));
    // `select` is moved into the handler and must not be used after this line. With an empty
    // function a click does nothing.
    connect(m_button, &QPushButton::clicked, this, [select = std::move(select)] {
        if (select) select();
    });
    column->addWidget(m_button);
}

QString StorePlanCard::shownName() const { return m_name->text(); }

StorePlanGrid::StorePlanGrid(QList<PanelPlan> plans, QList<storeCatalog::GridSlot> places, PanelPeriod period,
                             bool isDemo, Select select, std::optional<QLocale> locale, QWidget* parent)
    : QWidget(parent),
      m_plans(std::move(plans)),
      m_places(std::move(places)),
      m_period(period),
      m_isDemo(isDemo),
      m_select(std::move(select)),
      m_locale(std::move(locale)) {
    setObjectName(QStringLiteral("storePlanGrid"));
    // The layout has to exist before appendCards(), which adds to it. The first batch is made
    // here, so the grid has cards before any scrolling.
    m_grid = new AdaptiveGridLayout(216, 14, this);
    appendCards();
}

// The number of cards made is also the index of the next place, so no separate position is kept.
// With 60 places the calls bring the count to 24, 48 and 60; after that the loop has nothing to do
// and further calls are harmless.
void StorePlanGrid::appendCards() {
    const int end = std::min<int>(int(m_cards.size()) + kCardBatch, int(m_places.size()));
    for (int i = int(m_cards.size()); i < end; ++i) {
        // The entry is copied into the callback, so a click hands over the very plan and amount
        // that the card shows.
        const storeCatalog::GridEntry entry = m_places.at(i).entry(m_plans, m_period);
        auto* card = new StorePlanCard(entry.plan, m_period, entry.amount, m_isDemo, entry.isRecommended,
                                       [select = m_select, entry] {
                                           if (select) select(entry);
                                       },
                                       m_locale);
        m_grid->addWidget(card);
        m_cards.append(card);
    }
}

}  // namespace tessiv
