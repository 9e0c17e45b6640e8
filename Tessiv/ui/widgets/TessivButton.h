#pragma once

#include <QPushButton>

#include <optional>

namespace tessiv {

class ProgressSpinner;

// The look of every button: primary (filled with the accent, white label),
// secondary (raised fill, accent label, stroke border), or destructive
// (filled with the error colour, white label), which wins over primary.
// A few screens ask for another corner, a smaller leading symbol or a taller
// button: TessivButtonStyle{.radius = 8, .minimumHeight = 44}.
struct TessivButtonStyle {
    bool primary = false;
    bool destructive = false;
    // A round button of its symbol alone (close): a 32-wide circle of the
    // palette's raised colour, the symbol 12 wide in its secondary colour.
    bool round = false;
    qreal radius = 10;
    int symbolSize = 15;
    int symbolGap = 6;
    int minimumHeight = 40;

    // The colour of actions that destroy something and of error texts.
    static QColor destructiveColor() { return QColor(150, 58, 50); }
    bool isFilled() const { return primary || destructive; }

    static constexpr qreal kDisabledOpacity = 0.48;
    static constexpr qreal kPressedOpacity = 0.8;
    static constexpr int kRoundSide = 32;
    static constexpr int kRoundSymbol = 12;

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
    // A status dot before the text in place of the symbol; the text then
    // takes the palette's text colour. None removes it.
    const std::optional<QColor>& dot() const { return m_dot; }
    void setDot(std::optional<QColor> color);

    // A small progress indicator before the text, in place of the symbol and
    // hidden from assistive technologies; the button's own size makes room.
    bool isBusy() const;
    void setBusy(bool busy);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    // The left edge of what leads the text, the pair centred together.
    qreal leadingStart() const;
    // The box and gap of what leads the text; zero when nothing does.
    int leadingSize() const;
    int leadingGap() const;
    void placeSpinner();

    TessivButtonStyle m_style;
    QString m_symbol;
    std::optional<QColor> m_dot;
    ProgressSpinner* m_spinner = nullptr;
};

}  // namespace tessiv
