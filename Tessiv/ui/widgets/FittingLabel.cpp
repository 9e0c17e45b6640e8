/*
 * Draws text in labels whose room is limited, in two ways. The one-line label compares its
 * full-size width with the room it has, shrinks the font to match and elides what still does not
 * fit. The wrapping label breaks its text with QTextLayout, and both its height and its painting
 * come from linesAt() and laidLines(), so the room it asks for suits the lines it paints. Results
 * follow the current text and font; only the wrapping label keeps its last measured height.
 */
#include "ui/widgets/FittingLabel.h"

#include "ui/TextMeasures.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace tessiv {

// The scale is held to 0.05 to 1.0. At 1.0 the text is never shrunk, only cut.
FittingLabel::FittingLabel(const QString& text, PaletteColor color, qreal minimumScale, QWidget* parent)
    : ThemedLabel(text, color, parent), m_minimumScale(std::clamp(minimumScale, 0.05, 1.0)) {
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Text 200 wide in a room of 150 is drawn at 0.75. In a room of 80 it would need 0.4, which a
// minimum of 0.55 raises to 0.55, so the text is then cut. Empty text gives 1.0 and never reaches
// the division.
qreal FittingLabel::drawnScale() const {
    const qreal full = QFontMetricsF(font()).horizontalAdvance(text());
    const qreal room = contentsRect().width();
    if (full <= room || full <= 0) return 1.0;
    return std::max(m_minimumScale, room / full);
}

QFont FittingLabel::fittedFont() const {
    QFont fitted = font();
    const qreal scale = drawnScale();
    if (scale < 1.0) {
        // pixelSize() is -1 for a font set in points; QFontInfo then gives the size in pixels.
        const qreal base = font().pixelSize() > 0 ? font().pixelSize() : QFontInfo(font()).pixelSize();
        // Rounded down so the text does not outgrow its room: 15 pixels at 0.75 is 11.25, drawn at
        // 11. The floor of 1 is there because a pixel size of zero is not valid.
        fitted.setPixelSize(std::max(1, static_cast<int>(std::floor(base * scale))));
    }
    return fitted;
}

// The half pixel of tolerance keeps fractional text widths from counting as a cut.
bool FittingLabel::isElided() const {
    return QFontMetricsF(fittedFont()).horizontalAdvance(text()) > contentsRect().width() + 0.5;
}

// Lets a layout squeeze the label down to an ellipsis, while the height stays that of the
// full-size text.
QSize FittingLabel::minimumSizeHint() const {
    return {QFontMetrics(font()).horizontalAdvance(QStringLiteral("…")) + 2, sizeHint().height()};
}

void FittingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QFont fitted = fittedFont();
    painter.setFont(fitted);
    painter.setPen(palette().color(QPalette::WindowText));
    const QRect box = contentsRect();
    const QFontMetrics metrics(fitted);
    const QString shown = metrics.elidedText(text(), Qt::ElideRight, box.width());
    // Baseline where the full-size text would sit, so a shrunken text stays
    // on the row's baseline.
    const int baseline = box.top() + (box.height() + QFontMetrics(font()).ascent() - QFontMetrics(font()).descent()) / 2;
    const int x = (alignment() & Qt::AlignRight) ? box.right() - metrics.horizontalAdvance(shown) : box.left();
    painter.drawText(QPoint(x, baseline), shown);
}

ClampedLabel::ClampedLabel(const QString& text, PaletteColor color, int maxLines, QWidget* parent)
    : ThemedLabel(text, color, parent), m_maxLines(std::max(1, maxLines)) {
    setWordWrap(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QStringList ClampedLabel::linesAt(int width) const {
    QStringList lines;
    if (width <= 0) width = 1;
    const QFontMetrics metrics(font());
    // Only what the lines can show is laid out, however long the text.
    const QString all = readablePrefix(text(), m_maxLines);
    QTextLayout layout(all, font());
    QTextOption option;
    // Breaks between words where it can, and inside a word that is wider than the line.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<QTextLine> made;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        made.append(line);
        // One line beyond the limit is laid out as a sign that the text goes on. With a limit of
        // 2, a third line means the second gets elided; without it the text fits as it is.
        if (made.size() > m_maxLines) break;
    }
    layout.endLayout();
    for (int i = 0; i < made.size() && i < m_maxLines; ++i) {
        const QTextLine& line = made.at(i);
        QString part = all.mid(line.textStart(), line.textLength());
        const bool last = i == m_maxLines - 1;
        if (last && made.size() > m_maxLines) {
            // Elides everything from this line's start, not just the part that fitted, since that
            // part alone would get no ellipsis. simplified() turns line breaks into spaces for
            // this.
            part = metrics.elidedText(all.mid(line.textStart()).simplified(), Qt::ElideRight, width);
        }
        lines.append(part.trimmed());
    }
    return lines;
}

int ClampedLabel::heightForWidth(int width) const {
    // The text and font are compared on every call, so a change to either needs no reset of the
    // cache.
    if (width == m_cachedWidth && text() == m_cachedText && font() == m_cachedFont) return m_cachedHeight;
    m_cachedWidth = width;
    m_cachedText = text();
    m_cachedFont = font();
    const QMargins margins = contentsMargins();
    const int inner = std::max(1, width - margins.left() - margins.right());
    // Empty text still takes the height of one line.
    const int lines = std::max<qsizetype>(1, linesAt(inner).size());
    qreal laidOut = 0;
    for (const LaidLine& line : laidLines(inner, lines)) laidOut += line.height;
    // The larger measure wins: three lines at a spacing of 18 make 54, but if they were laid out
    // 20 high each, the label asks for 60.
    const int measured = std::max(lines * QFontMetrics(font()).lineSpacing(), int(std::ceil(laidOut)));
    m_cachedHeight = measured + margins.top() + margins.bottom();
    return m_cachedHeight;
}

QSize ClampedLabel::sizeHint() const {
    // Prefers one line up to 320 pixels wide: text 500 wide asks for 320 and the height it wraps
    // to there.
    const int natural = QFontMetrics(font()).horizontalAdvance(readablePrefix(text(), 1)) + 2;
    const int width = std::min(natural, 320);
    return {width, heightForWidth(width)};
}

QSize ClampedLabel::minimumSizeHint() const {
    return {QFontMetrics(font()).horizontalAdvance(QStringLiteral("…")) + 2, QFontMetrics(font()).lineSpacing()};
}

void ClampedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    const QRect box = contentsRect();
    const QFontMetrics metrics(font());
    const QStringList lines = linesAt(box.width());
    // Each line on the baseline its laid-out text has, as heightForWidth()
    // measured it: a line in a taller fallback face (CJK) sits lower than
    // the label's own ascent says, and the lines fill the measured height.
    const std::vector<LaidLine> laid = laidLines(box.width(), int(lines.size()));
    qreal top = box.top();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // A line without a laid-out counterpart falls back on the label's own font metrics.
        const bool measured = size_t(i) < laid.size();
        const qreal ascent = std::max<qreal>(metrics.ascent(), measured ? laid[size_t(i)].ascent : 0);
        // Only the drawn baseline is rounded; top keeps its fraction, so rounding errors do not
        // add up from line to line.
        painter.drawText(QPointF(box.left(), std::round(top + ascent)), lines[i]);
        top += std::max<qreal>(metrics.lineSpacing(), measured ? laid[size_t(i)].height : 0);
    }
}

std::vector<ClampedLabel::LaidLine> ClampedLabel::laidLines(int width, int count) const {
    // Lines laid out with fallback fonts (CJK, the ellipsis) may stand taller
    // than the label's own font says.
    const QString shown = readablePrefix(text(), m_maxLines);
    // The space gives empty text a line to measure, in step with the one line heightForWidth()
    // counts for it.
    QTextLayout layout(shown.isEmpty() ? QStringLiteral(" ") : shown, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    std::vector<LaidLine> laid;
    while (int(laid.size()) < count) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(std::max(1, width));
        laid.push_back({line.ascent(), line.height()});
    }
    layout.endLayout();
    return laid;
}

}  // namespace tessiv
