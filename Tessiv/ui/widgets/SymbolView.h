#pragma once

#include "ui/widgets/ThemeContext.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

namespace tessiv {

// One symbol of the symbol table in a palette colour, centred in a square of
// `side`. Decorative: assistive technologies skip it.
class SymbolView : public QWidget {
    Q_OBJECT

public:
    SymbolView(QString symbol, PaletteColor color, int side, QWidget* parent = nullptr);

    const QString& symbol() const { return m_symbol; }
    void setSymbol(const QString& symbol);
    void setColor(PaletteColor color);
    // A colour that is no palette's (the error red); none goes back to the palette colour.
    void setFixedColor(std::optional<QColor> color);
    // Keeps the drawing `padding` in from every edge, the square growing to
    // hold it, so a small symbol lines up with text beside it.
    void setPadding(int padding);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QString m_symbol;
    PaletteColor m_color;
    std::optional<QColor> m_fixed;
    int m_side;
    int m_padding = 0;
};

}  // namespace tessiv
