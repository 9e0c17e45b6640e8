#pragma once

#include "screens/store/CheckoutModel.h"
#include "screens/store/CheckoutPresentation.h"

#include <QDialog>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>

#include <functional>
#include <optional>

class QAbstractButton;
class QComboBox;
class QPushButton;
class QVBoxLayout;

namespace tessiv {

namespace platform {
class UrlOpener;
}

// The order and payment sheet: a window-modal dialog 480 wide drawn from its
// checkout model and the payment monitor's check of its order, redrawn on
// every change of either. While an action runs it cannot be closed (the
// close button, Escape and the window's close are refused). It closes itself
// when the order is paid or cancelled here, and cancels its running action
// when it goes.
class StoreCheckoutSheet : public QDialog {
    Q_OBJECT

public:
    struct Inputs {
        StorePurchase purchase;
        std::optional<PanelClient> client;
        std::optional<AccountSession> session;
        OrderPaymentMonitor* paymentMonitor = nullptr;  // outlives the sheet
        std::function<void()> openOrders;               // offered in the blocked state when set
        std::optional<OrderCreationBlock> orderBlock;
    };

    // `opener` opens payment pages and must outlive the sheet; the locale
    // picks the texts (none: the interface language).
    StoreCheckoutSheet(Inputs inputs, platform::UrlOpener& opener, std::optional<QLocale> locale = std::nullopt,
                       QWidget* parent = nullptr);
    ~StoreCheckoutSheet() override;

    CheckoutModel& model() { return *m_model; }
    const CheckoutModel& model() const { return *m_model; }
    CheckoutFacts facts() const { return CheckoutFacts::of(*m_model); }

    QString title() const;
    // The footer's primary button and the cancel button; null when not shown.
    QPushButton* primaryButton() const { return m_primary; }
    QPushButton* cancelButton() const { return m_cancel; }
    QAbstractButton* closeButton() const { return m_close; }
    QComboBox* methodPicker() const { return m_picker; }
    bool isFooterShown() const { return m_footer != nullptr; }
    // The status panel's text as shown; empty without one.
    QString statusText() const { return m_statusText; }
    // The cancel confirmation while it is up.
    QMessageBox* confirmation() const { return m_confirmation; }

    // Closing by the user: refused while an action runs.
    void reject() override;
    // Closing by the page or by the sheet's own rules: always.
    void dismiss();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void rebuild();
    QWidget* buildContent(const CheckoutFacts& facts);
    QWidget* buildOverview(const QString& name, std::optional<PanelPeriod> period, qint64 amount,
                           std::optional<qint64> balance, const QStringList& descriptionLines);
    QWidget* buildPaymentOptions(const PanelOrder& order);
    QWidget* buildStatusPanel(const CheckoutFacts& facts);
    QWidget* buildFooter(const CheckoutFacts& facts);
    void runPrimary(CheckoutPrimary action);
    void askToCancel();
    QString text(const char16_t* chinese, const char16_t* english) const;

    QLocale m_locale;
    std::unique_ptr<CheckoutModel> m_model;
    QVBoxLayout* m_body = nullptr;
    QWidget* m_header = nullptr;
    QWidget* m_content = nullptr;
    QWidget* m_footer = nullptr;
    QAbstractButton* m_close = nullptr;
    QPushButton* m_primary = nullptr;
    QPushButton* m_cancel = nullptr;
    QComboBox* m_picker = nullptr;
    QString m_title;
    QString m_statusText;
    QPointer<QMessageBox> m_confirmation;
    bool m_closing = false;
};

// The sheet for an existing pending order, as the orders page opens it: no
// way to the orders page and no order block.
class PendingOrderCheckoutSheet final : public StoreCheckoutSheet {
    Q_OBJECT

public:
    PendingOrderCheckoutSheet(PanelOrder order, PanelClient client, AccountSession session,
                              OrderPaymentMonitor& paymentMonitor, platform::UrlOpener& opener,
                              std::optional<QLocale> locale = std::nullopt, QWidget* parent = nullptr);
};

}  // namespace tessiv
