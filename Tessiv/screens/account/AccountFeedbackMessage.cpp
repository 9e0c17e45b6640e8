/*
 * Shows a message beside a painted symbol on a rounded fill, in one of two colour sets. setMessage
 * stores the error flag, and fillColor and textColor derive the colours from it and the current
 * theme. The text is a child label that draws itself from its own palette, so applyColors has to
 * push the colour into it; the fill and the symbol come from paintEvent and need just a repaint.
 */
#include "screens/account/AccountFeedbackMessage.h"

#include "ui/widgets/SymbolIcon.h"
#include "ui/widgets/TessivCard.h"
#include "ui/widgets/ThemeContext.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace tessiv {
namespace {

constexpr int kPadding = 10;
constexpr int kSymbolSize = 13;
constexpr int kGap = 7;

}  // namespace

AccountFeedbackMessage::AccountFeedbackMessage(QWidget* parent) : QWidget(parent), m_text(new QLabel(this)) {
    auto* layout = new QHBoxLayout(this);
    // The left margin is 10 + 13 + 7 = 30 pixels. The symbol is painted rather than laid out, so
    // this margin is what keeps the text off it.
    layout->setContentsMargins(kPadding + kSymbolSize + kGap, kPadding, kPadding, kPadding);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setFont(systemFont(12, QFont::Medium));
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_text, 1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
}

void AccountFeedbackMessage::setMessage(const QString& text, bool isError) {
    m_text->setText(text);
    m_isError = isError;
    setAccessibleName(text);
    applyColors();
    update();
}

QString AccountFeedbackMessage::text() const { return m_text->text(); }

QColor AccountFeedbackMessage::fillColor() const {
    return m_isError ? errorFill() : ThemeContext::palette(this).mint;
}

QColor AccountFeedbackMessage::textColor() const {
    return m_isError ? errorText() : ThemeContext::palette(this).accent;
}

bool AccountFeedbackMessage::event(QEvent* event) {
    // Show is included so that the label has its colours when it appears, even if setMessage was
    // not called before.
    if (ThemeContext::affectsPalette(event) || event->type() == QEvent::Show) applyColors();
    return QWidget::event(event);
}

void AccountFeedbackMessage::applyColors() {
    QPalette p = m_text->palette();
    p.setColor(QPalette::WindowText, textColor());
    m_text->setPalette(p);
}

void AccountFeedbackMessage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    TessivCard::paint(painter, QRectF(rect()), 8, fillColor(), std::nullopt);
    const QFontMetrics metrics(m_text->font());
    // Lines the symbol up with a first text line that starts at the padding: for a line height of
    // 17, top is 10 + (17 - 13) / 2 = 12.
    const qreal top = kPadding + (metrics.height() - kSymbolSize) / 2.0;
    SymbolIcon::paint(painter, m_isError ? QStringLiteral("exclamationmark.circle") : QStringLiteral("checkmark.circle"),
                      QRectF(kPadding, top, kSymbolSize, kSymbolSize), textColor());
}

}  // namespace tessiv
