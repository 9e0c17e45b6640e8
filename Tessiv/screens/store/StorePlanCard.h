#pragma once

#include "panel/PanelPeriod.h"
#include "panel/PanelPlan.h"
#include "screens/store/StoreCatalog.h"
#include "ui/widgets/TessivCard.h"

#include <QLocale>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

namespace tessiv {

class FittingLabel;
class ClampedLabel;
class TessivButton;
class ThemedLabel;

// A plan's description as a bulleted list: compact on a store card (the
// first three lines, each on one line, or a single line wrapped to three)
// or in full in the checkout sheet.
class StorePlanDescription final : public QWidget {
    Q_OBJECT

public:
    StorePlanDescription(const QStringList& lines, bool preview, QWidget* parent = nullptr);

    // The labels of the shown lines, in order.
    const QList<ClampedLabel*>& lineLabels() const { return m_labels; }

private:
    QList<ClampedLabel*> m_labels;
};

// One tile of the store's plan grid: name, price for the period, data
// allowance, a short description and the button that opens the checkout.
class StorePlanCard final : public TessivCard {
    Q_OBJECT

public:
    static constexpr int kMinimumHeight = 220;

    StorePlanCard(PanelPlan plan, PanelPeriod period, qint64 amount, bool isDemo, bool isRecommended,
                  std::function<void()> select, std::optional<QLocale> locale = std::nullopt,
                  QWidget* parent = nullptr);

    const PanelPlan& plan() const { return m_plan; }
    bool isRecommended() const { return m_badge != nullptr; }
    QString shownName() const;
    ClampedLabel* nameLabel() const { return m_name; }
    FittingLabel* priceLabel() const { return m_price; }
    ThemedLabel* periodLabel() const { return m_period; }
    // The allowance line, or none without an allowance.
    ThemedLabel* allowanceLabel() const { return m_allowance; }
    StorePlanDescription* description() const { return m_description; }
    TessivButton* button() const { return m_button; }
    QWidget* badge() const { return m_badge; }

private:
    PanelPlan m_plan;
    ClampedLabel* m_name = nullptr;
    QWidget* m_badge = nullptr;
    FittingLabel* m_price = nullptr;
    ThemedLabel* m_period = nullptr;
    ThemedLabel* m_allowance = nullptr;
    StorePlanDescription* m_description = nullptr;
    TessivButton* m_button = nullptr;
};

// The store's grid of plan cards: as many columns of at least 216 as fit,
// 14 apart. Cards are made as the page scrolls to them, a batch at a time.
class StorePlanGrid final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kCardBatch = 24;

    using Select = std::function<void(const storeCatalog::GridEntry& entry)>;

    // `places` set out `plans` (storeCatalog::grid); the list is shared, not copied.
    StorePlanGrid(QList<PanelPlan> plans, QList<storeCatalog::GridSlot> places, PanelPeriod period, bool isDemo,
                  Select select, std::optional<QLocale> locale = std::nullopt, QWidget* parent = nullptr);

    // Makes the next batch of cards, if any are left.
    void appendCards();
    // The cards made so far, in the grid's order.
    const QList<StorePlanCard*>& cards() const { return m_cards; }
    int entryCount() const { return int(m_places.size()); }

private:
    QList<PanelPlan> m_plans;
    QList<storeCatalog::GridSlot> m_places;
    PanelPeriod m_period;
    bool m_isDemo;
    Select m_select;
    std::optional<QLocale> m_locale;
    QLayout* m_grid;
    QList<StorePlanCard*> m_cards;
};

}  // namespace tessiv
