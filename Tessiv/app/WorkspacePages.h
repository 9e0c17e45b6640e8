#pragma once

#include "service/AccountSession.h"
#include "panel/SubscriptionPlanIssue.h"
#include "ui/KeyedTask.h"
#include "ui/OperationFeedback.h"
#include "app/Page.h"

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <optional>

namespace tessiv {

class AppPreferences;
class ConnectionModel;
class OrderPaymentMonitor;
class OverviewScreen;
class PageLoadingCard;
class PanelSettings;
class SupportTicketMonitor;

// The home page as the window shows it: the overview, the veil with its
// loading card over it while the first node list loads, and the live-rate
// task keyed by the start of the live connection.
class HomePage : public QWidget {
    Q_OBJECT

public:
    static constexpr int kOverlayCardWidth = 310;
    static constexpr qreal kVeilOpacity = 0.68;

    HomePage(ConnectionModel& model, bool isDemo, bool signedIn, std::function<void()> connect,
             std::function<void()> openServers, QWidget* parent = nullptr);

    OverviewScreen* screen() const { return m_screen; }
    QWidget* overlay() const { return m_overlay; }
    PageLoadingCard* loadingCard() const { return m_card; }
    // The overview takes no input while the first node list loads.
    void setLoadingInitialNodes(bool loading);
    bool isLoadingInitialNodes() const { return m_loading; }
    // Publishes the live rates while this connection start stays current.
    void setConnectionStart(std::optional<QDateTime> since);
    const std::optional<QDateTime>& connectionStart() const { return m_rates.key(); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    ConnectionModel& m_model;
    OverviewScreen* m_screen;
    QWidget* m_overlay;
    PageLoadingCard* m_card;
    bool m_loading = false;
    KeyedTask<QDateTime> m_rates;
};

// A page whose screen is not in this build yet: its title and a line saying
// so. The subclasses take the arguments the window hands the real screens.
class PagePlaceholder : public QWidget {
    Q_OBJECT

public:
    explicit PagePlaceholder(Page page, QWidget* parent = nullptr);
    Page page() const { return m_page; }

private:
    Page m_page;
};

class StoreScreenPlaceholder : public PagePlaceholder {
public:
    StoreScreenPlaceholder(PanelSettings& settings, std::optional<AccountSession> session, bool isDemo,
                           OrderPaymentMonitor& paymentMonitor, std::function<void()> openOrders,
                           std::function<void()> openAccount, SubscriptionPurchaseAction planAction,
                           QWidget* parent = nullptr);
    const SubscriptionPurchaseAction& planAction() const { return m_planAction; }

private:
    SubscriptionPurchaseAction m_planAction;
};

class InviteFriendsScreenPlaceholder : public PagePlaceholder {
public:
    InviteFriendsScreenPlaceholder(PanelSettings& settings, std::optional<AccountSession> session,
                                   std::function<void()> openAccount, QWidget* parent = nullptr);
};

class OrderHistoryScreenPlaceholder : public PagePlaceholder {
public:
    OrderHistoryScreenPlaceholder(PanelSettings& settings, std::optional<AccountSession> session,
                                  OrderPaymentMonitor& paymentMonitor, std::function<void()> openAccount,
                                  QWidget* parent = nullptr);
};

class TrafficScreenPlaceholder : public PagePlaceholder {
public:
    TrafficScreenPlaceholder(PanelSettings& settings, std::optional<AccountSession> session,
                             std::function<void()> openAccount, QWidget* parent = nullptr);
};

class SupportScreenPlaceholder : public PagePlaceholder {
public:
    SupportScreenPlaceholder(PanelSettings& settings, SupportTicketMonitor& ticketMonitor,
                             std::optional<AccountSession> session, std::function<void()> openAccount,
                             std::function<void(OperationFeedback)> showOperationFeedback, QWidget* parent = nullptr);
};

class AccountScreenPlaceholder : public PagePlaceholder {
public:
    AccountScreenPlaceholder(std::optional<QString> sessionEmail, bool isPreview, QWidget* parent = nullptr);
};

// The settings page keeps a half-typed port across connection changes: the
// window passes those through setters.
class SettingsScreenPlaceholder : public PagePlaceholder {
public:
    explicit SettingsScreenPlaceholder(AppPreferences& preferences, QWidget* parent = nullptr);
    void setIsConnected(bool connected) { m_isConnected = connected; }
    void setCanCheckForUpdates(bool can) { m_canCheckForUpdates = can; }
    void setCheckForUpdates(std::function<void()> action) { m_checkForUpdates = std::move(action); }
    bool isConnected() const { return m_isConnected; }
    bool canCheckForUpdates() const { return m_canCheckForUpdates; }

private:
    bool m_isConnected = false;
    bool m_canCheckForUpdates = false;
    std::function<void()> m_checkForUpdates;
};

}  // namespace tessiv
