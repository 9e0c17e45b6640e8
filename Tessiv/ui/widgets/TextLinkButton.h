#pragma once

#include "ui/widgets/ThemeContext.h"

#include <QAbstractButton>

namespace tessiv {

enum class TextLinkSymbolSide { leading, trailing };

// The measures and colour of a text link.
struct TextLinkLook {
    int symbolSize = 12;
    int gap = 5;
    int verticalPadding = 3;
    TextLinkSymbolSide side = TextLinkSymbolSide::leading;
    PaletteColor color = &ThemePalette::accent;
    // Drawn in the shared destructive colour instead of `color`.
    bool destructive = false;
    // The symbol's size when it stands alone.
    int aloneSize = 13;
};

// A text link: the title in a palette colour (the accent unless told) with
// an optional symbol before or after it, at the shared button opacities and
// with the theme's focus ring. With no title it is the symbol alone, centred
// in a fixed frame.
class TextLinkButton : public QAbstractButton {
    Q_OBJECT

public:
    using SymbolSide = TextLinkSymbolSide;
    using Look = TextLinkLook;

    TextLinkButton(const QString& title, const QString& symbol = {}, Look look = {}, QWidget* parent = nullptr);

    void setSymbol(const QString& symbol);
    const QString& symbol() const { return m_symbol; }
    const Look& look() const { return m_look; }
    // A fixed frame (the symbol-only button).
    void setFrame(QSize size);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QString m_symbol;
    Look m_look;
    QSize m_frame;
};

}  // namespace tessiv
