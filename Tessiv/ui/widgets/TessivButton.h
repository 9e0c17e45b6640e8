#pragma once

#include <QPushButton>

namespace tessiv {

// The look of every button: primary (filled with the accent, white label) or
// secondary (raised fill, accent label, stroke border).
struct TessivButtonStyle {
    bool primary = false;

    static constexpr qreal kDisabledOpacity = 0.48;
    static constexpr qreal kPressedOpacity = 0.8;

    // Disabled wins over pressed.
    static qreal opacity(bool enabled, bool pressed) {
        if (!enabled) return kDisabledOpacity;
        return pressed ? kPressedOpacity : 1.0;
    }
};

// A push button drawn in the shared button style.
class TessivButton : public QPushButton {
    Q_OBJECT

public:
    explicit TessivButton(const QString& text, TessivButtonStyle style = {}, QWidget* parent = nullptr);

    const TessivButtonStyle& buttonStyle() const { return m_style; }
    void setButtonStyle(TessivButtonStyle style);
    // A symbol of the symbol table before the text, in the text's colour.
    const QString& symbol() const { return m_symbol; }
    void setSymbol(const QString& symbol);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    TessivButtonStyle m_style;
    QString m_symbol;
};

}  // namespace tessiv
