#include "ui/widgets/FittingLabel.h"

#include "ui/TextMeasures.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace tessiv {

FittingLabel::FittingLabel(const QString& text, PaletteColor color, qreal minimumScale, QWidget* parent)
    : ThemedLabel(text, color, parent), m_minimumScale(std::clamp(minimumScale, 0.05, 1.0)) {
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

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
        const qreal base = font().pixelSize() > 0 ? font().pixelSize() : QFontInfo(font()).pixelSize();
        fitted.setPixelSize(std::max(1, static_cast<int>(std::floor(base * scale))));
    }
    return fitted;
}

bool FittingLabel::isElided() const {
    return QFontMetricsF(fittedFont()).horizontalAdvance(text()) > contentsRect().width() + 0.5;
}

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
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<QTextLine> made;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        made.append(line);
        if (made.size() > m_maxLines) break;
    }
    layout.endLayout();
    for (int i = 0; i < made.size() && i < m_maxLines; ++i) {
        const QTextLine& line = made.at(i);
        QString part = all.mid(line.textStart(), line.textLength());
        const bool last = i == m_maxLines - 1;
        if (last && made.size() > m_maxLines) {
            part = metrics.elidedText(all.mid(line.textStart()).simplified(), Qt::ElideRight, width);
        }
        lines.append(part.trimmed());
    }
    return lines;
}

int ClampedLabel::heightForWidth(int width) const {
    if (width == m_cachedWidth && text() == m_cachedText && font() == m_cachedFont) return m_cachedHeight;
    m_cachedWidth = width;
    m_cachedText = text();
    m_cachedFont = font();
    const QMargins margins = contentsMargins();
    const int inner = std::max(1, width - margins.left() - margins.right());
    const int lines = std::max<qsizetype>(1, linesAt(inner).size());
    // Lines laid out with fallback fonts (CJK, the ellipsis) may stand taller
    // than the label's own font says.
    const QString shown = readablePrefix(text(), m_maxLines);
    QTextLayout layout(shown.isEmpty() ? QStringLiteral(" ") : shown, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal laidOut = 0;
    for (int count = 0; count < lines; ++count) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(inner);
        laidOut += line.height();
    }
    layout.endLayout();
    const int measured = std::max(lines * QFontMetrics(font()).lineSpacing(), int(std::ceil(laidOut)));
    m_cachedHeight = measured + margins.top() + margins.bottom();
    return m_cachedHeight;
}

QSize ClampedLabel::sizeHint() const {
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
    int y = box.top() + metrics.ascent();
    for (const QString& line : linesAt(box.width())) {
        painter.drawText(QPoint(box.left(), y), line);
        y += metrics.lineSpacing();
    }
}

}  // namespace tessiv
