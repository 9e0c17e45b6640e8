#pragma once

#include "ui/widgets/ThemeContext.h"

#include <QPointer>
#include <QWidget>

#include <optional>
#include <variant>

class QPainter;

namespace tessiv {

// The shared card look: a rounded rectangle filled with the given colour (or
// the palette's panel), outlined 1 wide in the palette's stroke.
class TessivCard : public QWidget {
    Q_OBJECT

public:
    // A fixed colour, or a palette colour that follows the theme.
    using Fill = std::variant<QColor, PaletteColor>;

    explicit TessivCard(qreal radius, std::optional<Fill> fill = std::nullopt, QWidget* parent = nullptr);

    // Lays `content` on a new card with no margins of its own; a content that
    // takes the focus is the card's field (setFocusField).
    static TessivCard* wrap(QWidget* content, qreal radius, std::optional<Fill> fill = std::nullopt,
                            QWidget* parent = nullptr);

    // Draws the card shape for controls that paint it themselves: the rounded
    // rectangle filled, then, when given, a 1-wide border drawn inside the edge.
    static void paint(QPainter& painter, const QRectF& bounds, qreal radius, const QColor& fill,
                      const std::optional<QColor>& border);

    // Colours a text control that has no frame of its own and sits inside a
    // card (TessivCard::wrap): clear base, the palette's text (muted while
    // disabled), placeholder and selection colours.
    static void styleField(QWidget* field, const ThemePalette& theme);

    // The text field that the card frames: the card draws the focus ring
    // while the field holds a keyboard focus, since the field has no frame.
    void setFocusField(QWidget* field);

    qreal radius() const { return m_radius; }
    QColor fillColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QColor fillColor(const ThemePalette& theme) const;

    qreal m_radius;
    std::optional<Fill> m_fill;
    QPointer<QWidget> m_focusField;
};

}  // namespace tessiv
