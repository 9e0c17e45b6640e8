#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

#include <functional>

class QPainter;

namespace tessiv {

// Drawings that stand in for the system symbols the screens name
// ("clock", "checkmark.circle.fill", ...). Each draws into a square box whose
// side is the symbol's font size; later screens register their own.
class SymbolIcon {
public:
    using Drawing = std::function<void(QPainter& painter, const QRectF& box, const QColor& color)>;

    static void registerSymbol(const QString& name, Drawing drawing);
    static bool contains(const QString& name);
    // Draws the symbol centred in `box`; an unknown name draws nothing.
    static void paint(QPainter& painter, const QString& name, const QRectF& box, const QColor& color);
};

}  // namespace tessiv
