#pragma once

#include "app/Page.h"
#include "ui/KeyedTask.h"

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <optional>

namespace tessiv {

class ConnectionModel;
class OverviewScreen;
class PageLoadingCard;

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
    // The window's demo flag and whether a session exists, on every change.
    void setAccount(bool isDemo, bool signedIn);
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

// A page the window has no screen for: empty under the heading's title.
class PagePlaceholder : public QWidget {
    Q_OBJECT

public:
    explicit PagePlaceholder(Page page, QWidget* parent = nullptr);
    Page page() const { return m_page; }

private:
    Page m_page;
};

}  // namespace tessiv
