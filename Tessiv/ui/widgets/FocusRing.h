#pragma once

#include <QColor>
#include <QRectF>

#include <optional>

class QAbstractItemView;
class QModelIndex;
class QPainter;
class QWidget;

namespace tessiv {

// The keyboard focus mark of every control the kit or a screen draws: a
// solid ring, 2 wide, just inside the control's rounded edge, in the theme's
// accent unless the control's fill asks for another colour.
struct FocusRing {
    static constexpr qreal kWidth = 2;

    static void paint(QPainter& painter, const QRectF& bounds, qreal radius, const QColor& color);
    // Draws the ring only while `control` takes the focus at all, holds it,
    // and got it from the keyboard (FocusVisibility).
    static void paintIfFocused(QPainter& painter, const QWidget& control, const QRectF& bounds, qreal radius,
                               std::optional<QColor> color = std::nullopt);
    // The mark of a list's current row: drawn only while `index` is the
    // view's current row and the view's focus came from the keyboard.
    static void paintIfCurrent(QPainter& painter, const QAbstractItemView& view, const QModelIndex& index,
                               const QRectF& bounds, qreal radius);
};

}  // namespace tessiv
