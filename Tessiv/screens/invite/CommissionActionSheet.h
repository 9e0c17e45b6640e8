#pragma once

#include "screens/invite/CommissionSheetModel.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/TessivPicker.h"

#include <QDialog>
#include <QLocale>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace tessiv {

class ThemedLabel;

// The window-modal sheet that moves available commission to the account
// balance or asks for a payout. It loads the panel's commission settings
// through `loadOptions`, hands `submit` one submission at a time and shows why
// one failed; Cancel and Escape call `cancel` (ignored while submitting).
// Return never submits. The presenter closes it.
class CommissionActionSheet final : public QDialog {
    Q_OBJECT

public:
    static constexpr int kWidth = 460;

    CommissionActionSheet(CommissionAction action, PanelDecimal availableCents,
                          CommissionSheetModel::LoadOptions loadOptions, CommissionSheetModel::Submit submit,
                          std::function<void()> cancel, std::optional<QLocale> locale = std::nullopt,
                          QWidget* parent = nullptr);

    CommissionSheetModel& model() const { return *m_model; }

    QLineEdit* amountField() const { return m_amount; }
    TessivPicker* methodPicker() const { return m_method; }
    QLineEdit* accountField() const { return m_account; }
    TessivButton* submitButton() const { return m_submit; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* retryButton() const { return m_retry; }
    // The texts as shown; empty while hidden.
    QString errorText() const;
    QString hintText() const;
    QString balanceText() const;

    // Cancel and Escape; ignored while a submission runs.
    void reject() override;

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void build();
    void applyTheme();
    void sync();
    QString text(const char16_t* chinese, const char16_t* english) const;

    CommissionSheetModel* m_model;
    std::function<void()> m_cancelAction;
    std::optional<QLocale> m_locale;

    QStackedWidget* m_options = nullptr;
    QPushButton* m_retry = nullptr;
    QWidget* m_balanceCard = nullptr;
    QLabel* m_balance = nullptr;
    QWidget* m_transferForm = nullptr;
    QLineEdit* m_amount = nullptr;
    ThemedLabel* m_currency = nullptr;
    ThemedLabel* m_hint = nullptr;
    QWidget* m_withdrawalForm = nullptr;
    ThemedLabel* m_withdrawalsUnavailable = nullptr;
    QWidget* m_withdrawalFields = nullptr;
    TessivPicker* m_method = nullptr;
    QLineEdit* m_account = nullptr;
    ThemedLabel* m_error = nullptr;
    QPushButton* m_cancel = nullptr;
    TessivButton* m_submit = nullptr;
};

}  // namespace tessiv
