#pragma once

#include "ui/widgets/ThemedLabel.h"

#include <vector>

namespace tessiv {

// A one-line plain-text label that keeps its text whole by drawing it
// smaller, down to a given share of its font size, and only then cuts it
// with an ellipsis. Its size hint is the full-size text.
class FittingLabel : public ThemedLabel {
    Q_OBJECT

public:
    static constexpr qreal kDefaultMinimumScale = 0.55;

    FittingLabel(const QString& text, PaletteColor color, qreal minimumScale = kDefaultMinimumScale,
                 QWidget* parent = nullptr);

    // The share of the font size the text is drawn at in the current width.
    qreal drawnScale() const;
    // Whether the text is cut at the current width.
    bool isElided() const;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont fittedFont() const;
    qreal m_minimumScale;
};

// A plain-text label that wraps within its width over at most `maxLines`
// lines and ends the last one with an ellipsis when the text goes on.
class ClampedLabel : public ThemedLabel {
    Q_OBJECT

public:
    ClampedLabel(const QString& text, PaletteColor color, int maxLines, QWidget* parent = nullptr);

    int maxLines() const { return m_maxLines; }
    // The lines drawn at a width, the last one elided when cut.
    QStringList linesAt(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct LaidLine {
        qreal ascent;
        qreal height;
    };
    // The first `count` lines of the shown text laid out at `width`.
    std::vector<LaidLine> laidLines(int width, int count) const;

    int m_maxLines;
    // The last measured width and its height, for the text and font then.
    mutable int m_cachedWidth = -1;
    mutable int m_cachedHeight = 0;
    mutable QString m_cachedText;
    mutable QFont m_cachedFont;
};

}  // namespace tessiv
