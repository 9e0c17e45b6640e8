#pragma once

#include "panel/PanelOrder.h"
#include "screens/store/StoreCheckoutSheet.h"
#include "service/AccountSession.h"
#include "ui/KeyedTask.h"
#include "ui/OperationFeedback.h"
#include "ui/ThemePalette.h"

#include <QColor>
#include <QLocale>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tessiv {

class OperationFeedbackPresenter;
class OrderPaymentMonitor;
class PanelSettings;

namespace platform {
class UrlOpener;
}

// The orders page's list: a refresh button, then one card per order in the
// panel's order. Rows are made as the list scrolls to them, a batch at a time.
class OrderHistoryList final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kRowBatch = 24;

    struct Actions {
        std::function<void()> refresh;
        std::function<void(const PanelOrder&)> cancel;
        std::function<void(const PanelOrder&)> continuePayment;
    };

    OrderHistoryList(QList<PanelOrder> orders, Actions actions, std::optional<QLocale> locale = std::nullopt,
                     QWidget* parent = nullptr);

    // Makes the next batch of rows, if any are left.
    void appendRows();
    int builtRows() const { return m_builtRows; }
    // The refresh button and the action buttons of the rows made so far.
    const QList<QPushButton*>& buttons() const { return m_buttons; }
    void setActionsEnabled(bool enabled);

private:
    QWidget* buildRow(const PanelOrder& order);
    QString text(const char16_t* chinese, const char16_t* english) const;

    QList<PanelOrder> m_orders;
    Actions m_actions;
    QLocale m_locale;
    QVBoxLayout* m_rows;
    QList<QPushButton*> m_buttons;
    int m_builtRows = 0;
    bool m_enabled = true;
};

// The orders page: every order of the signed-in account as the panel lists
// it, loaded for the session, the page's reload counter and the payment
// monitor's count of completed payments, and shown only while that request
// is current. A pending order can be paid in the checkout sheet or, after a
// confirmation, cancelled; the list reloads after each change, when the sheet
// closes, when asked and after every completed payment.
class OrderHistoryScreen final : public QWidget {
    Q_OBJECT

public:
    struct Request {
        AccountSession session;
        int revision = 0;
        qint64 paymentRevision = 0;

        friend bool operator==(const Request&, const Request&) = default;
    };

    struct LoadResult {
        enum class Kind { orders, failed, expired };
        Kind kind = Kind::orders;
        QList<PanelOrder> orders;
        QString text;  // failed: the failure's text key

        friend bool operator==(const LoadResult&, const LoadResult&) = default;
    };

    struct OrderSelection {
        PanelOrder order;
        Request request;

        friend bool operator==(const OrderSelection&, const OrderSelection&) = default;
    };

    // What stands in the page's place.
    enum class Card { loading, unavailable, signIn, failed, expired, empty, list };

    // `settings`, `paymentMonitor` and `opener` belong to the window and
    // outlive the page.
    OrderHistoryScreen(PanelSettings& settings, std::optional<AccountSession> session,
                       OrderPaymentMonitor& paymentMonitor, std::function<void()> openAccount,
                       platform::UrlOpener& opener, std::optional<QLocale> locale = std::nullopt,
                       QWidget* parent = nullptr);
    ~OrderHistoryScreen() override;

    void setSession(std::optional<AccountSession> session);

    std::optional<Request> request() const;
    bool canChooseAction() const;
    std::optional<OrderSelection> selection(const PanelOrder& order) const;
    int revision() const { return m_revision; }
    Card card() const;
    const std::optional<OrderSelection>& checkout() const { return m_checkout; }
    const std::optional<OrderSelection>& cancelConfirmation() const { return m_cancelConfirmation; }
    const std::optional<OrderSelection>& cancellation() const { return m_cancellation; }
    const std::optional<OperationFeedback>& feedback() const;
    OperationFeedbackState& feedbackState() { return *m_feedback; }

    // The row buttons and the refresh button, as a user presses them.
    void continuePayment(const PanelOrder& order);
    void askToCancel(const PanelOrder& order);
    // The confirmation's buttons: the destructive one, or keeping the order.
    void answerConfirmation(bool cancelOrder);
    void refresh();

    PendingOrderCheckoutSheet* sheet() const { return m_sheet; }
    TessivAlert* confirmationDialog() const { return m_dialog; }
    // The action buttons of the rows built so far and the list's refresh button.
    QList<QPushButton*> actionButtons() const;
    int builtRows() const;

    // The status text and tint of a status.
    static std::pair<QString, QColor ThemePalette::*> statusLabel(const PanelOrderStatus& status, const QLocale& locale);

Q_SIGNALS:
    void resultApplied(const Request& request);
    // A cancellation ended (whatever its outcome).
    void cancellationEnded();

protected:
    // The load runs only while the page is on screen.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Snapshot {
        Request request;
        LoadResult result;

        friend bool operator==(const Snapshot&, const Snapshot&) = default;
    };

    void update();
    void rebuild();
    void updateButtons();
    void sheetFinished(PendingOrderCheckoutSheet* sheet);
    void setCancellation(std::optional<OrderSelection> selection);
    QCoro::Task<void> cancelOrder(OrderSelection selection, std::stop_token stop);
    QString text(const char16_t* chinese, const char16_t* english) const;

    QPointer<PanelSettings> m_settings;
    std::optional<AccountSession> m_session;
    QPointer<OrderPaymentMonitor> m_monitor;
    std::function<void()> m_openAccount;
    platform::UrlOpener& m_opener;
    QLocale m_locale;

    int m_revision = 0;
    std::optional<Snapshot> m_snapshot;
    std::optional<OrderSelection> m_checkout;
    std::optional<OrderSelection> m_cancelConfirmation;
    std::optional<OrderSelection> m_cancellation;
    std::optional<AccountSession> m_watchedSession;
    OperationFeedbackState* m_feedback;
    OperationFeedbackPresenter* m_presenter = nullptr;
    KeyedTask<Request> m_load;
    KeyedTask<OrderSelection> m_cancelTask;
    QPointer<PendingOrderCheckoutSheet> m_sheet;
    QPointer<TessivAlert> m_dialog;

    QScrollArea* m_scroll = nullptr;
    QWidget* m_content = nullptr;
    QPointer<OrderHistoryList> m_list;
    std::optional<std::pair<Card, std::optional<Snapshot>>> m_built;
};

}  // namespace tessiv
