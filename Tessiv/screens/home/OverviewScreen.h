#pragma once

#include "screens/home/HomeWidgets.h"
#include "screens/home/OverviewPresentation.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>

class QBoxLayout;
class QStackedWidget;

namespace tessiv {

class ConnectionModel;
class ConnectionClock;
class CurrentNodeCard;
class QuickNodeButton;
class HeadlineLabel;
class ClampedLabel;
class PowerButton;
class RouteModeButton;
class ShrinkingLabel;
class ThemedLabel;

// The home page: the connection panel (status line, headline, explanation,
// the current node's slot and the power button), the quick-switch slot, and
// the settings row with the route-mode and live traffic cards. It shows a
// pure function of the model's state, the window's two flags, the locale and
// the theme; pressing the power button runs `connect`, a route tile calls
// ConnectionModel::changeMode, and nothing else reaches the model. Made anew
// on each visit.
class OverviewScreen : public QWidget {
    Q_OBJECT

public:
    OverviewScreen(ConnectionModel& model, bool isDemo, bool signedIn, std::function<void()> connect,
                   std::function<void()> openServers, HomeTiming timing = {}, QWidget* parent = nullptr);

    OverviewPresentation presentation() const;
    // The window's two flags, which change while the page is shown (a
    // sign-out, a configuration that ends demo mode).
    void setAccount(bool isDemo, bool signedIn);
    bool isDemo() const { return m_isDemo; }
    bool isSignedIn() const { return m_signedIn; }

    // The current node row (inside the panel) and the quick-switch block
    // (under it, shown only while the model lists nodes).
    QWidget* currentNodeSlot() const { return m_currentNodeSlot; }
    QWidget* quickNodesSlot() const { return m_quickNodesSlot; }
    CurrentNodeCard* currentNode() const { return m_currentNode; }
    const QList<QuickNodeButton*>& quickNodeButtons() const { return m_quickButtons; }
    // Opens the node picker; for the current node row.
    const std::function<void()>& openServers() const { return m_openServers; }

    bool isWideSettings() const { return m_wide; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildPanel();
    QWidget* buildModeCard();
    QWidget* buildNetworkCard();
    void buildCurrentNode();
    void buildQuickNodes();
    void refresh();
    void refreshNodes();
    // Lays the Tab order in reading order.
    void chainStops();
    void refreshNetwork(const OverviewPresentation& presentation);
    void arrangeSettings(int width);

    ConnectionModel& m_model;
    bool m_isDemo;
    bool m_signedIn;
    std::function<void()> m_connect;
    std::function<void()> m_openServers;
    HomeTiming m_timing;

    QWidget* m_markerDot = nullptr;
    ThemedLabel* m_marker = nullptr;
    HeadlineLabel* m_headline = nullptr;
    ClampedLabel* m_detail = nullptr;
    ConnectionClock* m_connectionClock = nullptr;
    QWidget* m_currentNodeSlot = nullptr;
    PowerButton* m_power = nullptr;
    QWidget* m_quickNodesSlot = nullptr;
    CurrentNodeCard* m_currentNode = nullptr;
    ThemedLabel* m_quickTitle = nullptr;
    QAbstractButton* m_allNodes = nullptr;
    ThemedLabel* m_noQuickNodes = nullptr;
    QWidget* m_quickRow = nullptr;
    QList<QuickNodeButton*> m_quickButtons;
    // How many quick buttons the Tab order was last laid through.
    qsizetype m_chainedQuickButtons = -1;

    QWidget* m_settingsRow = nullptr;
    QBoxLayout* m_settingsLayout = nullptr;
    QWidget* m_modeCard = nullptr;
    ThemedLabel* m_modeTitle = nullptr;
    QList<RouteModeButton*> m_modeButtons;
    QWidget* m_networkCard = nullptr;
    ThemedLabel* m_networkTitle = nullptr;
    QList<ShrinkingLabel*> m_metricTitles;
    QList<QWidget*> m_metricCells;
    ShrinkingLabel* m_upload = nullptr;
    ShrinkingLabel* m_download = nullptr;
    ConnectionClock* m_sessionClock = nullptr;
    bool m_wide = false;
};

}  // namespace tessiv
