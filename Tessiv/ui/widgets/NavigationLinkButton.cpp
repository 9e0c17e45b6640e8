/*
 * Draws a sidebar row by hand on a button base and tells assistive technologies about changes in
 * what it shows. The setters store a flag, raise an accessibility event and ask for a repaint;
 * painting, size hint and accessible value read the flags afresh on each call. paintEvent() and
 * sizeHint() add up the same paddings and spacings, so a change to the layout has to be made in
 * both.
 */
#include "ui/widgets/NavigationLinkButton.h"

#include "ui/Localization.h"
#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/FocusRing.h"
#include "ui/widgets/SupportTicketUnreadDot.h"
#include "ui/widgets/SymbolIcon.h"
#include "ui/widgets/ThemeContext.h"

#include <QAccessible>
#include <QPainter>
#include <QPainterPath>

namespace tessiv {
namespace {

constexpr int kHeight = 42;
constexpr int kPadding = 11;
constexpr int kSpacing = 10;
constexpr int kIconFrame = 21;
constexpr qreal kRadius = 10;

}  // namespace

NavigationLinkButton::NavigationLinkButton(const QString& title, const QString& icon, bool selected,
                                           bool hasUnreadReply, std::function<void()> action, QWidget* parent)
    : HoverButton(parent), m_icon(icon), m_selected(selected), m_hasUnreadReply(hasUnreadReply) {
    installAccessibleControls();
    setText(title);
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A clicked row takes the focus too, as a push button does.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // An empty action is left unconnected, since calling an empty std::function throws.
    if (action) connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

// An unchanged value returns early, so no event goes out for nothing. The flag is stored before
// the event because a listener may read the state back while handling it. The event's `selected`
// bit says which state changed, not its new value.
void NavigationLinkButton::setSelected(bool selected) {
    if (selected == m_selected) return;
    m_selected = selected;
    QAccessible::State changed;
    changed.selected = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
    update();
}

void NavigationLinkButton::setHasUnreadReply(bool hasUnreadReply) {
    if (hasUnreadReply == m_hasUnreadReply) return;
    m_hasUnreadReply = hasUnreadReply;
    // The event carries accessibilityValue(), which is computed from the flag, so the flag has to
    // be set first.
    QAccessibleValueChangeEvent event(this, accessibilityValue());
    QAccessible::updateAccessibility(&event);
    update();
}

QString NavigationLinkButton::accessibilityValue() const {
    if (!m_hasUnreadReply) return QString();
    return localized(QStringLiteral("有未读客服回复"), QStringLiteral("Unread support replies"), locale());
}

QSize NavigationLinkButton::sizeHint() const {
    // Measured in DemiBold even for an unselected row, which is painted in Medium, so the title's
    // share does not depend on the selection. A plain row asks for 11 + 21 + 10 + title + 11, that
    // is 53 plus the title.
    const QFontMetrics metrics(systemFont(13, QFont::DemiBold));
    int width = kPadding + kIconFrame + kSpacing + metrics.horizontalAdvance(text()) + kPadding;
    if (m_hasUnreadReply) width += kSpacing + SupportTicketUnreadDot::kDiameter;
    if (m_selected) width += kSpacing + 4;
    return {width, kHeight};
}

// Clicks count inside the same rounded shape that paintEvent() fills, so the cut-off corners do
// not react.
bool NavigationLinkButton::hitButton(const QPoint& position) const {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    return shape.contains(position);
}

bool NavigationLinkButton::event(QEvent* event) {
    if (event->type() == QEvent::LocaleChange) update();
    return HoverButton::event(event);
}

void NavigationLinkButton::paintEvent(QPaintEvent*) {
    const ThemePalette theme = ThemeContext::palette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    // The selection fill wins over the hover tint.
    if (m_selected) {
        painter.fillPath(shape, theme.selection);
    } else if (isHovering()) {
        QColor tint = theme.panel;
        tint.setAlphaF(0.55);
        painter.fillPath(shape, tint);
    }

    const QColor content = m_selected ? theme.accent : theme.secondary;
    int x = kPadding;
    const qreal middle = height() / 2.0;
    SymbolIcon::paint(painter, m_icon, QRectF(x + (kIconFrame - 15) / 2.0, middle - 7.5, 15, 15), content);
    x += kIconFrame + kSpacing;

    const QFont font = systemFont(13, m_selected ? QFont::DemiBold : QFont::Medium);
    const QFontMetrics metrics(font);
    // Room for the marker and the dot is taken off before the title is elided, so a long title
    // shortens instead of running under them. For a selected row 200 wide without a dot, right is
    // 200 - 11 - 14 = 175, x is 42 and the title gets 133.
    int right = width() - kPadding;
    if (m_selected) right -= 4 + kSpacing;
    if (m_hasUnreadReply) right -= SupportTicketUnreadDot::kDiameter + kSpacing;
    const QString title = metrics.elidedText(text(), Qt::ElideRight, std::max(0, right - x));
    painter.setFont(font);
    painter.setPen(content);
    painter.drawText(QRect(x, 0, std::max(0, right - x), height()), Qt::AlignLeft | Qt::AlignVCenter, title);
    // Advances by the elided title, so the dot follows the text directly instead of sitting at the
    // right edge.
    x += metrics.horizontalAdvance(title);

    if (m_hasUnreadReply) {
        x += kSpacing;
        SupportTicketUnreadDot::paint(painter, QPointF(x + SupportTicketUnreadDot::kDiameter / 2.0, middle));
    }
    if (m_selected) {
        QPainterPath capsule;
        capsule.addRoundedRect(QRectF(width() - kPadding - 4, middle - 7, 4, 14), 2, 2);
        painter.fillPath(capsule, theme.signal);
    }
    FocusRing::paintIfFocused(painter, *this, QRectF(rect()), kRadius);
}

}  // namespace tessiv
