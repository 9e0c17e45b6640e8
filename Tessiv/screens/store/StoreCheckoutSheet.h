#pragma once

#include "screens/store/CheckoutModel.h"
#include "screens/store/CheckoutPresentation.h"
#include "ui/widgets/TessivAlert.h"

#include <QDialog>
#include <QLocale>
#include <QMap>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QLabel;
class QPushButton;
class QScrollArea;

namespace tessiv {

namespace platform {
class UrlOpener;
}

class TessivButton;
class TessivPicker;
class TextLinkButton;
class ThemedLabel;

// The order and payment sheet: a window-modal dialog 480 wide drawn from its
// checkout model and the payment monitor's check of its order. Its parts are
// made once and brought up to date in place on every change of either, so an
// open method list, the focus and the scroll position stay. While an action
// runs it cannot be closed (the close button, Escape and the window's close
// are refused). It closes itself when the order is paid or cancelled here,
// and cancels its running action when it goes.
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
    QPushButton* primaryButton() const;
    QAbstractButton* cancelButton() const;
    QAbstractButton* closeButton() const { return m_close; }
    // The payment method picker; null while the options card is not shown.
    TessivPicker* methodPicker() const;
    bool isFooterShown() const { return !m_footer->isHidden(); }
    // The status panel's text as shown; empty without one.
    QString statusText() const { return m_statusText; }
    // The cancel confirmation while it is up.
    TessivAlert* confirmation() const { return m_confirmation; }
    // The scroll area of the content between header and footer.
    QScrollArea* contentArea() const { return m_scroll; }

    // Closing by the user: refused while an action runs.
    void reject() override;
    // Closing by the page or by the sheet's own rules: always.
    void dismiss();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Overview;
    void build();
    void refresh();
    void updateOverview(Overview& overview, const QString& name, std::optional<PanelPeriod> period, qint64 amount,
                        std::optional<qint64> balance);
    void updatePaymentOptions(const CheckoutFacts& facts, const PanelOrder& order, bool shown);
    void updateStatusPanel(const CheckoutFacts& facts);
    void updateFooter(const CheckoutFacts& facts);
    void runPrimary();
    void askToCancel();
    QString text(const char16_t* chinese, const char16_t* english) const;

    QLocale m_locale;
    std::unique_ptr<CheckoutModel> m_model;
    QString m_title;
    QString m_statusText;
    CheckoutPrimary m_primaryAction = CheckoutPrimary::none;
    QPointer<TessivAlert> m_confirmation;
    bool m_closing = false;

    ThemedLabel* m_titleLabel = nullptr;
    QAbstractButton* m_close = nullptr;
    QScrollArea* m_scroll = nullptr;
    std::unique_ptr<Overview> m_planOverview;
    std::unique_ptr<Overview> m_orderOverview;
    QWidget* m_demoNotice = nullptr;
    QWidget* m_balanceNote = nullptr;
    QWidget* m_blockNotice = nullptr;
    ThemedLabel* m_blockText = nullptr;
    ThemedLabel* m_instructions = nullptr;
    QWidget* m_paymentOptions = nullptr;
    TessivPicker* m_picker = nullptr;
    QList<PanelPaymentMethod> m_pickerMethods;
    ThemedLabel* m_fee = nullptr;
    QWidget* m_checking = nullptr;
    ThemedLabel* m_checkingText = nullptr;
    QWidget* m_notConfirmed = nullptr;
    ThemedLabel* m_notConfirmedText = nullptr;
    TextLinkButton* m_checkAgain = nullptr;
    QMap<int, QWidget*> m_statusLabels;
    QWidget* m_busyRow = nullptr;
    ThemedLabel* m_busyText = nullptr;
    ThemedLabel* m_orderNumber = nullptr;
    QWidget* m_errorRow = nullptr;
    QLabel* m_errorText = nullptr;
    QWidget* m_footer = nullptr;
    QWidget* m_footerButtons = nullptr;
    TextLinkButton* m_cancel = nullptr;
    TessivButton* m_primary = nullptr;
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
