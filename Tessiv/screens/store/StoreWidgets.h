#pragma once

#include "ui/ThemePalette.h"
#include "ui/widgets/SymbolView.h"
#include "ui/widgets/ThemeContext.h"
#include "ui/widgets/ThemedLabel.h"

#include "panel/PanelOrder.h"

#include <QColor>
#include <QLocale>
#include "ui/widgets/TessivAlert.h"
#include "ui/widgets/TessivButton.h"
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QBoxLayout;
class QScrollArea;

namespace tessiv {

// Small pieces the store, the checkout sheet and the orders page share.

// A symbol of the shared table set beside a line of text, one unit in from
// its edges; decoration only, and clicks pass through it.
SymbolView* storeSymbol(const QString& name, int size, PaletteColor color, QWidget* parent = nullptr);

// A plain-text label in the system font at a size and weight.
ThemedLabel* storeLabel(const QString& text, int pixelSize, QFont::Weight weight, PaletteColor color,
                        QWidget* parent = nullptr);

// A text on a capsule: the tint as text colour, the tint at 10 % (or a
// palette colour) behind it. Never narrower than its text.
class StoreCapsule final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString visibleText READ text)

public:
    StoreCapsule(const QString& text, int pixelSize, QFont::Weight weight, PaletteColor tint,
                 std::optional<PaletteColor> fill, QMargins padding, QWidget* parent = nullptr);
    QString text() const { return m_text; }
    PaletteColor tint() const { return m_tint; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QString m_text;
    PaletteColor m_tint;
    std::optional<PaletteColor> m_fill;
    QMargins m_padding;
};

// A 1-high line in the palette's stroke.
QWidget* storeDivider(QWidget* parent = nullptr);

// A rounded panel filled with a palette colour at an opacity.
class StoreTintPanel final : public QWidget {
    Q_OBJECT

public:
    StoreTintPanel(qreal radius, PaletteColor fill, qreal opacity, QWidget* parent = nullptr);
    void setFill(PaletteColor fill) {
        m_fill = fill;
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    qreal m_radius;
    PaletteColor m_fill;
    qreal m_opacity;
};

// A plain-text label in the system's monospaced font, selectable for copying.
ThemedLabel* storeMonospacedLabel(const QString& text, int pixelSize, PaletteColor color, QWidget* parent = nullptr);

// The message card with one button that runs `action`.
QWidget* storeMessageCard(const QString& icon, const QString& title, const QString& detail, const QString& button,
                          bool primary, std::function<void()> action);

// The window-modal confirmation before cancelling an unpaid order: the
// order's number (and, when balance was applied, that it goes back), "取消订单"
// as the destructive button and "保留订单" as the cancel button. `answer`
// gets whether the order is to be cancelled, once, when the dialog closes.
// Opened at once; deletes itself when closed.
TessivAlert* openCancelConfirmation(QWidget* parent, const std::optional<PanelOrder>& order, const QLocale& locale,
                                    std::function<void(bool cancel)> answer);

// Puts `content` in the scroll area; the old content goes once the event
// that replaced it is done (a button of it may be in its own click). A
// focus in the old content goes to its rebuilt twin (FocusKeeper).
void replaceScrollContent(QScrollArea* area, QWidget* content);

// Starts a refresh of the remote configuration that is tied to no page.
class PanelSettings;
void startConfigurationRefresh(PanelSettings* settings);

// The error colour of the checkout sheet.
inline QColor storeErrorColor() { return TessivButtonStyle::destructiveColor(); }

}  // namespace tessiv

#include <QLayout>

namespace tessiv {

// Columns of equal width, as many as fit: max(1, ⌊(w + gap) / (minimum + gap)⌋),
// rows as tall as their tallest item, `gap` between columns and rows.
class AdaptiveGridLayout final : public QLayout {
public:
    AdaptiveGridLayout(int minimumColumnWidth, int gap, QWidget* parent = nullptr);
    ~AdaptiveGridLayout() override;

    static int columnsFor(int width, int minimumColumnWidth, int gap);

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(m_items.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    void invalidate() override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }

private:
    int place(const QRect& rect, bool apply) const;
    int columnMinimum() const;

    // The last height asked for, by width: layouts ask many times per pass.
    mutable int m_cachedWidth = -1;
    mutable int m_cachedHeight = 0;

    QList<QLayoutItem*> m_items;
    int m_minimum;
    int m_gap;
};

}  // namespace tessiv
