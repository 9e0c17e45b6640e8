#pragma once

#include "ui/widgets/ThemeContext.h"

#include <QString>
#include <QWidget>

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

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QString m_symbol;
    PaletteColor m_color;
};

}  // namespace tessiv
