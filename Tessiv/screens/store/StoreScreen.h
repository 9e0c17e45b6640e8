#pragma once

#include "panel/PanelOrder.h"
#include "panel/PanelPlan.h"
#include "panel/SubscriptionPlanIssue.h"
#include "screens/store/CheckoutModel.h"
#include "screens/store/Commerce.h"
#include "screens/store/StoreCheckoutSheet.h"
#include "ui/KeyedTask.h"

#include <QLocale>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace tessiv {

class OrderPaymentMonitor;
class PanelSettings;
class StorePlanGrid;

namespace platform {
class UrlOpener;
}

// What the store shows for one load.
struct StoreState {
    enum class Kind { loading, ready, failed, configuration, signIn };
    Kind kind = Kind::loading;
    QList<PanelPlan> plans;
    QList<PanelOrder> orders;  // only unpaid ones
    QString message;           // failed: a text key

    friend bool operator==(const StoreState&, const StoreState&) = default;
};

// One load of the store: its scope and the reload counter.
struct StoreLoadID {
    StoreScope scope;
    int reload = 0;

    friend bool operator==(const StoreLoadID&, const StoreLoadID&) = default;
};

// What the checkout sheet is opened for, with the scope it was chosen in.
struct StoreCheckoutRequest {
    StorePurchase selection;
    StoreScope scope;
    std::optional<PanelClient> client;  // none for sample plans
    std::optional<OrderCreationBlock> orderBlock;

    QString id() const;
};

// The store page: the plans on sale and the account's unpaid orders, loaded
// for the current panel, session and demo state and shown only while that
// request is still current; a period picker, the upgrade plans first when
// the store was opened to buy more data, the renewal of the current plan,
// and the checkout sheet. In demo mode it shows three sample plans and calls
// no panel.
class StoreScreen final : public QWidget {
    Q_OBJECT

public:
    // `settings`, `paymentMonitor` and `opener` belong to the window and
    // outlive the page.
    StoreScreen(PanelSettings& settings, std::optional<AccountSession> session, bool isDemo,
                OrderPaymentMonitor& paymentMonitor, std::function<void()> openOrders,
                std::function<void()> openAccount, SubscriptionPurchaseAction planAction,
                platform::UrlOpener& opener, std::optional<QLocale> locale = std::nullopt, QWidget* parent = nullptr);
    ~StoreScreen() override;

    // The window's inputs as they change while the page shows.
    void setSession(std::optional<AccountSession> session);
    void setIsDemo(bool isDemo);
    void setPlanAction(SubscriptionPurchaseAction action);
    const SubscriptionPurchaseAction& planAction() const { return m_planAction; }

    StoreScope scope() const;
    StoreLoadID request() const;
    // The state shown: the last result while it answers the current request.
    StoreState shownState() const;
    std::optional<PanelPeriod> selectedPeriod() const { return m_selectedPeriod; }
    // The period the picker shows; none when nothing is priced.
    std::optional<PanelPeriod> effectivePeriod() const;
    void selectPeriod(PanelPeriod period);
    int reloadCount() const { return m_reload; }
    void reload();

    // Opens the checkout sheet when the selection may be ordered in the
    // current scope; does nothing otherwise.
    void showCheckout(const StorePurchase& selection, std::optional<OrderCreationBlock> orderBlock);
    const std::optional<StoreCheckoutRequest>& purchase() const { return m_purchase; }
    StoreCheckoutSheet* sheet() const { return m_sheet; }

    QWidget* content() const { return m_content; }

Q_SIGNALS:
    // A load result was applied (for the request it answers).
    void stateApplied(const StoreLoadID& request);

protected:
    // The load runs only while the page is on screen.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Snapshot {
        StoreLoadID request;
        StoreState state;
    };

    void update();
    void rebuild();
    void scopeMayHaveChanged();
    void sheetFinished(StoreCheckoutSheet* sheet);
    QWidget* buildReady(const StoreState& state);
    QWidget* buildPlanList(const QList<PanelPlan>& plans, std::optional<OrderCreationBlock> block);
    QWidget* buildRenewal(qint64 planID, const QList<PanelPlan>& plans, std::optional<OrderCreationBlock> block);
    QWidget* buildOrders(const QList<PanelOrder>& orders);
    QString text(const char16_t* chinese, const char16_t* english) const;

    QPointer<PanelSettings> m_settings;
    std::optional<AccountSession> m_session;
    bool m_isDemo;
    QPointer<OrderPaymentMonitor> m_monitor;
    std::function<void()> m_openOrders;
    std::function<void()> m_openAccount;
    SubscriptionPurchaseAction m_planAction;
    platform::UrlOpener& m_opener;
    QLocale m_locale;

    std::optional<Snapshot> m_snapshot;
    std::optional<PanelPeriod> m_selectedPeriod;
    int m_reload = 0;
    std::optional<StoreCheckoutRequest> m_purchase;
    bool m_openOrdersOnDismiss = false;
    StoreScope m_lastScope;
    QPointer<StoreCheckoutSheet> m_sheet;
    KeyedTask<StoreLoadID> m_load;

    QScrollArea* m_scroll = nullptr;
    // The plan grid on screen, if any; it makes more cards as the page scrolls.
    QPointer<StorePlanGrid> m_grid;
    QWidget* m_content = nullptr;
    // What the content was last built from, so that a redraw with nothing
    // new keeps the widgets.
    std::optional<StoreState> m_builtState;
    std::optional<PanelPeriod> m_builtPeriod;
    bool m_builtRemoteLoading = false;
    bool m_dirty = true;
};

}  // namespace tessiv
