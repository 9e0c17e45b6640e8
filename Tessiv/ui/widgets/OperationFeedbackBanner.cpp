/*
 * Paints one feedback message as a card whose height follows its wrapped text. setFeedback() and a
 * locale change both go through refresh(), which renews the accessible name, the height and the
 * picture. textRect() does the measuring for heightForWidth() and paintEvent() alike, so the space
 * reserved and the text drawn agree.
 */
#include "ui/widgets/OperationFeedbackBanner.h"

#include "ui/Localization.h"
#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/SymbolIcon.h"
#include "ui/widgets/TessivCard.h"
#include "ui/widgets/ThemeContext.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>

namespace tessiv {
namespace {

constexpr int kHorizontalPadding = 14;
constexpr int kVerticalPadding = 11;
constexpr int kSpacing = 10;
constexpr int kSymbolSize = 17;
constexpr qreal kRadius = 13;

QFont messageFont() { return systemFont(13, QFont::Medium); }

}  // namespace

OperationFeedbackBanner::OperationFeedbackBanner(QWidget* parent) : QWidget(parent) {
    installAccessibleControls();
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, qRound(0.12 * 255)));
    shadow->setBlurRadius(14);
    shadow->setOffset(0, 5);
    setGraphicsEffect(shadow);
}

QString OperationFeedbackBanner::symbolName(OperationFeedback::Kind kind) {
    switch (kind) {
        case OperationFeedback::Kind::progress: return QStringLiteral("clock");
        case OperationFeedback::Kind::success: return QStringLiteral("checkmark.circle.fill");
        case OperationFeedback::Kind::warning: return QStringLiteral("exclamationmark.triangle.fill");
        case OperationFeedback::Kind::error: return QStringLiteral("exclamationmark.circle.fill");
    }
    return QString();
}

// Warning and error share one colour, so the symbol is what tells them apart.
QColor OperationFeedbackBanner::tint(OperationFeedback::Kind kind, const ThemePalette& palette) {
    return kind == OperationFeedback::Kind::progress || kind == OperationFeedback::Kind::success ? palette.accent
                                                                                                 : palette.warning;
}

void OperationFeedbackBanner::setFeedback(const OperationFeedback& feedback) {
    m_feedback = feedback;
    refresh();
}

QString OperationFeedbackBanner::text() const { return L(m_feedback.message, locale()); }

// The presenter's fade writes this through the `opacity` property at each animation step, so it
// asks for a repaint and leaves the layout alone.
void OperationFeedbackBanner::setOpacity(qreal opacity) {
    m_opacity = opacity;
    update();
}

// At the full width of 380 the text starts at 14 + 17 + 10 = 41 and may use 380 - 41 - 14 = 325.
// The floor of 1 keeps the wrap width positive on a very narrow banner, and the height of 100000
// leaves the text room to wrap.
QRect OperationFeedbackBanner::textRect(int width) const {
    const int left = kHorizontalPadding + kSymbolSize + kSpacing;
    const int available = std::max(1, width - left - kHorizontalPadding);
    const QRect bounds = QFontMetrics(messageFont()).boundingRect(QRect(0, 0, available, 100000),
                                                                  Qt::TextWordWrap | Qt::AlignLeft, text());
    return {left, kVerticalPadding, bounds.width(), bounds.height()};
}

QSize OperationFeedbackBanner::sizeHint() const { return {kMaximumWidth, heightForWidth(kMaximumWidth)}; }

int OperationFeedbackBanner::heightForWidth(int width) const {
    return std::max(kSymbolSize, textRect(width).height()) + 2 * kVerticalPadding;
}

void OperationFeedbackBanner::refresh() {
    setAccessibleName(text());
    // The width stays as it was. A new height reaches the presenter as a resize event, and it then
    // puts the banner back in its corner.
    resize(width(), heightForWidth(width()));
    update();
}

bool OperationFeedbackBanner::event(QEvent* event) {
    if (event->type() == QEvent::LocaleChange) refresh();
    if (ThemeContext::affectsPalette(event)) update();
    return QWidget::event(event);
}

void OperationFeedbackBanner::paintEvent(QPaintEvent*) {
    const ThemePalette theme = ThemeContext::palette(this);
    const QColor tintColor = tint(m_feedback.kind, theme);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Set before anything is drawn, so that the card, symbol and text fade together.
    painter.setOpacity(m_opacity);

    QColor border = tintColor;
    border.setAlphaF(0.28);
    TessivCard::paint(painter, QRectF(rect()), kRadius, theme.panel, border);

    const QRect textBounds = textRect(width());
    const int contentHeight = height() - 2 * kVerticalPadding;
    SymbolIcon::paint(painter, symbolName(m_feedback.kind),
                      QRectF(kHorizontalPadding, kVerticalPadding + (contentHeight - kSymbolSize) / 2.0, kSymbolSize,
                             kSymbolSize),
                      tintColor);
    painter.setPen(theme.text);
    painter.setFont(messageFont());
    // Takes the whole available width, not the measured one, so that lines break where textRect()
    // broke them.
    painter.drawText(QRect(textBounds.left(), kVerticalPadding + (contentHeight - textBounds.height()) / 2,
                           width() - textBounds.left() - kHorizontalPadding, textBounds.height()),
                     Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter, text());
}

}  // namespace tessiv
