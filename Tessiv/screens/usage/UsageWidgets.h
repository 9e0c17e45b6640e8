#pragma once

#include "ui/widgets/ThemeContext.h"

#include <QFont>
#include <QString>
#include <QWidget>

class QPainter;

namespace tessiv {

// Draws one line of text in `box`: at its size when it fits, else shrunk
// down to `minimumScale` of it, and only then cut with an ellipsis.
void drawFittedText(QPainter& painter, const QRectF& box, const QString& text, QFont font, const QColor& color,
                    Qt::Alignment alignment, qreal minimumScale);

// A one-line text that shrinks before it is cut (figures, table cells).
class FittedText : public QWidget {
public:
    FittedText(QString text, QFont font, PaletteColor color, qreal minimumScale, QWidget* parent = nullptr);

    const QString& text() const { return m_text; }
    void setColor(PaletteColor color);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QString m_text;
    PaletteColor m_color;
    qreal m_minimumScale;
};

}  // namespace tessiv
