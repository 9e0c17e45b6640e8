#pragma once

#include "screens/home/ServersPresentation.h"

#include <QAbstractListModel>
#include <QDialog>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <vector>

class QBoxLayout;
class QLineEdit;
class QListView;
class QStackedWidget;

namespace tessiv {

class ConnectionModel;
class ElidedLabel;
class ProgressSpinner;
class TessivButton;
class ThemedLabel;

// The listed nodes, in the picker's order, over the connection model: one
// row per visible node, keyed by id. Rows are enabled only while the model
// lets the selection change.
class ServerListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { IdRole = Qt::UserRole + 1, SelectedRole, HasResultRole, ResultKindRole, LastRole };

    ServerListModel(ConnectionModel& model, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Recomputes the rows from the model, the query and the frozen order.
    void refresh(const QString& query, const ServersPresentation::FrozenOrder& orderDuringTest, const QLocale& locale);
    const VPNServer& server(int row) const;
    std::optional<NodeLatencyResult> result(int row) const;
    bool isSelected(int row) const;
    QStringList ids() const;

private:
    ConnectionModel& m_model;
    std::vector<qsizetype> m_rows;
    QLocale m_locale;
};

// Draws one node row: glyph, name and region, status badge, check mark; the
// selected row on mint, the row under the pointer on raised.
class ServerListRow : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int kHeight = 64;
    static constexpr int kStatusWidth = 96;
    static constexpr int kCheckWidth = 20;
    static constexpr int kPadding = 18;
    static constexpr int kSpacing = 16;

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // How many rows were drawn since the last reset; for measuring.
    static int paintCount();
    static void resetPaintCount();
};

// The node picker's content: the search field with refresh and latency
// buttons, then the node list or a card saying why there is none.
class ServersScreen : public QWidget {
    Q_OBJECT

public:
    ServersScreen(ConnectionModel& model, bool isDemo, bool signedIn, bool isLoading, std::function<void()> retry,
                  std::function<void()> testLatency, std::function<void()> openAccount,
                  std::function<void()> openStore, QWidget* parent = nullptr);

    // The window's values that change while the sheet is open.
    void setDemo(bool isDemo);
    void setSignedIn(bool signedIn);
    void setLoading(bool isLoading);
    bool isDemo() const { return m_isDemo; }
    bool isSignedIn() const { return m_signedIn; }
    bool isLoading() const { return m_isLoading; }

    ServersPresentation::Content content() const { return m_content; }
    const ServersPresentation::FrozenOrder& orderDuringTest() const { return m_orderDuringTest; }
    ServerListModel* listModel() const { return m_listModel; }
    QListView* listView() const { return m_list; }
    TessivButton* refreshButton() const { return m_refresh; }
    bool isWideFilters() const { return m_wideFilters; }

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildFilters();
    QWidget* buildList();
    QWidget* placeholder(const QString& title, const QString& detail, const QString& icon, const QString& action,
                         std::function<void()> handler);
    void startLatencyTest();
    void refresh();
    void arrangeFilters();
    void updateVisibleRows();

    ConnectionModel& m_model;
    bool m_isDemo;
    bool m_signedIn;
    bool m_isLoading;
    std::function<void()> m_retry;
    std::function<void()> m_testLatency;
    std::function<void()> m_openAccount;
    std::function<void()> m_openStore;
    ServersPresentation::FrozenOrder m_orderDuringTest;
    ServersPresentation::Content m_content = ServersPresentation::Content::list;

    QWidget* m_filters = nullptr;
    QBoxLayout* m_filtersLayout = nullptr;
    QWidget* m_searchBox = nullptr;
    QWidget* m_actions = nullptr;
    QLineEdit* m_search = nullptr;
    QWidget* m_clear = nullptr;
    TessivButton* m_refresh = nullptr;
    TessivButton* m_test = nullptr;
    bool m_wideFilters = true;

    QStackedWidget* m_stack = nullptr;
    QWidget* m_signedOutCard = nullptr;
    QWidget* m_loadingCard = nullptr;
    QWidget* m_noNodesCard = nullptr;
    QWidget* m_noMatchCard = nullptr;
    QWidget* m_listCard = nullptr;
    std::vector<std::pair<ThemedLabel*, std::function<QString(const QLocale&)>>> m_texts;
    std::vector<std::pair<TessivButton*, std::function<QString(const QLocale&)>>> m_buttonTexts;
    ThemedLabel* m_count = nullptr;
    ThemedLabel* m_statusHeader = nullptr;
    ServerListModel* m_listModel = nullptr;
    QListView* m_list = nullptr;
};

// The node picker as a sheet: its title, a close button (also Escape) and
// the screen; window-modal, 640 by 525.
class ServersSheet : public QDialog {
    Q_OBJECT

public:
    ServersSheet(ConnectionModel& model, bool isDemo, bool signedIn, bool isLoading, std::function<void()> retry,
                 std::function<void()> testLatency, std::function<void()> openAccount,
                 std::function<void()> openStore, QWidget* parent = nullptr);

    ServersScreen* screen() const { return m_screen; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void retranslate();

    ServersScreen* m_screen;
    ThemedLabel* m_title;
    TessivButton* m_close;
};

}  // namespace tessiv
