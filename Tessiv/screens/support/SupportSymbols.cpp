#include "screens/support/SupportSymbols.h"

#include "ui/TextMeasures.h"

#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/SymbolIcon.h"
#include "ui/widgets/TessivCard.h"
#include "ui/widgets/ThemeContext.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace tessiv {

namespace {

QRectF square(const QRectF& box) {
    const qreal side = std::min(box.width(), box.height());
    return QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side).adjusted(1, 1, -1, -1);
}

QPen stroke(const QColor& color, const QRectF& r) {
    return QPen(color, std::max<qreal>(1.2, r.width() * 0.09), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

QPointF at(const QRectF& s, qreal x, qreal y) { return {s.left() + s.width() * x, s.top() + s.height() * y}; }

void headset(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF s = square(box);
    p.setPen(stroke(color, s));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(at(s, 0.12, 0.08), at(s, 0.88, 0.84)), 0, 180 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(QRectF(at(s, 0.06, 0.44), at(s, 0.3, 0.78)), s.width() * 0.06, s.width() * 0.06);
    p.drawRoundedRect(QRectF(at(s, 0.7, 0.44), at(s, 0.94, 0.78)), s.width() * 0.06, s.width() * 0.06);
    p.setPen(stroke(color, s));
    p.setBrush(Qt::NoBrush);
    QPainterPath mic;
    mic.moveTo(at(s, 0.82, 0.78));
    mic.quadTo(at(s, 0.8, 0.94), at(s, 0.56, 0.94));
    p.drawPath(mic);
}

void ticket(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF s = square(box);
    const QRectF r(at(s, 0.04, 0.2), at(s, 0.96, 0.8));
    QPainterPath shape;
    shape.addRoundedRect(r, s.width() * 0.08, s.width() * 0.08);
    QPainterPath notch;
    notch.addEllipse(QPointF(r.left(), r.center().y()), s.width() * 0.09, s.width() * 0.09);
    notch.addEllipse(QPointF(r.right(), r.center().y()), s.width() * 0.09, s.width() * 0.09);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(shape.subtracted(notch));
}

void listRectangle(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF s = square(box);
    p.setPen(stroke(color, s));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(at(s, 0.04, 0.12), at(s, 0.96, 0.88)), s.width() * 0.1, s.width() * 0.1);
    for (const qreal y : {0.34, 0.5, 0.66}) {
        p.drawPoint(at(s, 0.24, y));
        p.drawLine(at(s, 0.38, y), at(s, 0.78, y));
    }
}

void chevronRight(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF s = square(box);
    QPen pen = stroke(color, s);
    pen.setWidthF(std::max<qreal>(1.4, s.width() * 0.16));
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    QPainterPath path;
    path.moveTo(at(s, 0.34, 0.12));
    path.lineTo(at(s, 0.7, 0.5));
    path.lineTo(at(s, 0.34, 0.88));
    p.drawPath(path);
}

// A speech bubble filling `r`, its tail at the lower left or right.
QPainterPath bubble(const QRectF& r, bool tailLeft) {
    QPainterPath path;
    const QRectF body(r.left(), r.top(), r.width(), r.height() * 0.8);
    path.addRoundedRect(body, r.width() * 0.28, r.height() * 0.32);
    QPainterPath tail;
    const qreal x = tailLeft ? r.left() + r.width() * 0.22 : r.right() - r.width() * 0.22;
    const qreal dx = tailLeft ? -r.width() * 0.14 : r.width() * 0.14;
    tail.moveTo(x - r.width() * 0.1, body.bottom() - 2);
    tail.lineTo(x + dx, r.bottom());
    tail.lineTo(x + r.width() * 0.14, body.bottom() - 2);
    tail.closeSubpath();
    return path.united(tail);
}

void bubbleLeftFill(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF s = square(box);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(bubble(QRectF(at(s, 0.04, 0.14), at(s, 0.96, 0.9)), true));
}

void bubblesFill(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF s = square(box);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    const QPainterPath back = bubble(QRectF(at(s, 0.34, 0.08), at(s, 0.98, 0.62)), false);
    const QPainterPath front = bubble(QRectF(at(s, 0.02, 0.32), at(s, 0.7, 0.92)), true);
    QPainterPath gap;
    gap.addRoundedRect(QRectF(at(s, 0.0, 0.28), at(s, 0.74, 0.8)), s.width() * 0.22, s.width() * 0.2);
    p.drawPath(back.subtracted(gap));
    p.drawPath(front);
}

void registerOnce(const QString& name, SymbolIcon::Drawing drawing) {
    if (!SymbolIcon::contains(name)) SymbolIcon::registerSymbol(name, std::move(drawing));
}

}  // namespace

void registerSupportSymbols() {
    registerOnce(QStringLiteral("headset"), headset);
    registerOnce(QStringLiteral("ticket"), ticket);
    registerOnce(QStringLiteral("list.bullet.rectangle"), listRectangle);
    registerOnce(QStringLiteral("chevron.right"), chevronRight);
    registerOnce(QStringLiteral("bubble.left.fill"), bubbleLeftFill);
    registerOnce(QStringLiteral("bubble.left.and.bubble.right.fill"), bubblesFill);
}

void applySheetCanvas(QWidget* sheet, const QList<QWidget*>& fields) {
    const ThemePalette theme = ThemeContext::palette(sheet);
    QPalette palette = sheet->palette();
    palette.setColor(QPalette::Window, theme.canvas);
    palette.setColor(QPalette::WindowText, theme.text);
    sheet->setPalette(palette);
    sheet->setAutoFillBackground(true);
    for (QWidget* field : fields) {
        QPalette colours = field->palette();
        colours.setColor(QPalette::Base, Qt::transparent);
        colours.setColor(QPalette::Text, theme.text);
        colours.setColor(QPalette::PlaceholderText, theme.muted);
        colours.setColor(QPalette::Highlight, theme.accent);
        field->setPalette(colours);
    }
}

SupportDivider::SupportDivider(int inset, QWidget* parent) : QWidget(parent), m_inset(inset) {
    setFixedHeight(1);
    setProperty(kDecorationProperty, true);
}

void SupportDivider::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(QRect(m_inset, 0, width() - 2 * m_inset, 1), ThemeContext::palette(this).stroke);
}

SupportElidedLabel::SupportElidedLabel(int lines, PaletteColor color, QWidget* parent)
    : ThemedLabel(QString(), color, parent), m_lines(lines) {
    setWordWrap(true);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void SupportElidedLabel::setFullText(const QString& text) {
    m_fullText = text;
    m_laidOutText = readablePrefix(text, m_lines);
    setAccessibleName(text);
    refit();
    updateGeometry();
}

QString SupportElidedLabel::elided(const QString& text, const QFont& font, int width, int lines) {
    if (width <= 0 || lines <= 0) return text;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QString shown;
    for (int line = 0; line < lines; ++line) {
        QTextLine next = layout.createLine();
        if (!next.isValid()) break;
        next.setLineWidth(width);
        const QString part = text.mid(next.textStart(), next.textLength());
        // The label's own wrapping keeps a word whole; each line ends where this layout ended it.
        if (line > 0 && !shown.endsWith(u'\n')) shown += u'\n';
        if (line == lines - 1 && next.textStart() + next.textLength() < text.size()) {
            QString rest = text.mid(next.textStart());
            rest.replace(u'\n', u' ');
            shown += QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
        } else {
            shown += part;
        }
    }
    layout.endLayout();
    return shown;
}

int SupportElidedLabel::heightForWidth(int width) const {
    // Line heights come from the layout, so fallback fonts (CJK) count.
    QTextLayout layout(m_laidOutText.isEmpty() ? QStringLiteral(" ") : m_laidOutText, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal height = 0;
    for (int count = 0; count < m_lines; ++count) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(std::max(1, width));
        height += line.height();
    }
    layout.endLayout();
    return int(std::ceil(height)) + 2;
}

QSize SupportElidedLabel::sizeHint() const {
    const int width = std::max(60, QFontMetrics(font()).horizontalAdvance(m_fullText.left(200)));
    return {width, heightForWidth(width)};
}

QSize SupportElidedLabel::minimumSizeHint() const { return {40, QFontMetrics(font()).lineSpacing()}; }

void SupportElidedLabel::resizeEvent(QResizeEvent* event) {
    ThemedLabel::resizeEvent(event);
    refit();
}

void SupportElidedLabel::changeEvent(QEvent* event) {
    ThemedLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) refit();
}

void SupportElidedLabel::refit() {
    const QString shown = elided(m_laidOutText, font(), width(), m_lines);
    if (shown != text()) setText(shown);
    // Layouts that ask only for the size hint still leave room for every line.
    if (width() > 0) {
        const int needed = heightForWidth(width());
        if (needed != minimumHeight()) setMinimumHeight(needed);
    }
}

SupportIconTile::SupportIconTile(QString symbol, QWidget* parent) : QWidget(parent), m_symbol(std::move(symbol)) {
    registerSupportSymbols();
    setFixedSize(kSide, kSide);
    setProperty(kDecorationProperty, true);
}

void SupportIconTile::paintEvent(QPaintEvent*) {
    const ThemePalette theme = ThemeContext::palette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    TessivCard::paint(painter, QRectF(rect()), 14, theme.mint, std::nullopt);
    SymbolIcon::paint(painter, m_symbol, QRectF((kSide - 23) / 2.0, (kSide - 23) / 2.0, 23, 23), theme.accent);
}

}  // namespace tessiv
