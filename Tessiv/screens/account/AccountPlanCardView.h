#pragma once

#include "screens/account/AccountPlanCard.h"

#include "ui/widgets/TessivCard.h"

class QHBoxLayout;
class QVBoxLayout;

namespace tessiv {

class ProgressSpinner;
class TessivButton;
class ThemedLabel;

// The signed-in account's plan card: title and purchase button, then the
// spinner, a message or the plan's rows. Draws what it is given.
class AccountPlanCardView final : public TessivCard {
    Q_OBJECT

public:
    explicit AccountPlanCardView(QWidget* parent = nullptr);

    void setCard(const account::PlanCard& card);
    const account::PlanCard& card() const { return m_card; }

Q_SIGNALS:
    // The header button was pressed.
    void purchaseRequested();

private:
    void rebuildRows();

    account::PlanCard m_card;
    ThemedLabel* m_title = nullptr;
    TessivButton* m_button = nullptr;
    QWidget* m_loading = nullptr;
    ThemedLabel* m_loadingText = nullptr;
    ThemedLabel* m_message = nullptr;
    QWidget* m_rows = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
};

}  // namespace tessiv
