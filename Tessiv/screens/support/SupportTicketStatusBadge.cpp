#include "screens/support/SupportTicketStatusBadge.h"

#include <QFontMetrics>
#include <QPainter>

namespace tessiv {

namespace {

constexpr int kHorizontalPadding = 10;
constexpr int kVerticalPadding = 5;

QFont badgeFont() { return systemFont(12, QFont::DemiBold); }

}  // namespace

SupportTicketStatusBadge::Presentation SupportTicketStatusBadge::presentation(PanelSupportTicketStatus status) {
    switch (status) {
    case PanelSupportTicketStatus::awaitingSupport: return {&ThemePalette::warning, &ThemePalette::panel};
    case PanelSupportTicketStatus::answered: return {&ThemePalette::accent, &ThemePalette::mint};
    case PanelSupportTicketStatus::closed:
    case PanelSupportTicketStatus::unknown: break;
    }
    return {&ThemePalette::secondary, &ThemePalette::panel};
}

SupportTicketStatusBadge::SupportTicketStatusBadge(PanelSupportTicketStatus status, std::optional<QLocale> locale,
                                                   QWidget* parent)
    : QWidget(parent), m_status(status), m_text(title(status, locale)) {
    setFont(badgeFont());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(m_text);
    // The developer tool's text dump reads painted texts from here.
    setProperty("visibleText", m_text);
}

QSize SupportTicketStatusBadge::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(m_text) + 2 * kHorizontalPadding, metrics.height() + 2 * kVerticalPadding};
}

void SupportTicketStatusBadge::paintEvent(QPaintEvent*) {
    const ThemePalette theme = ThemeContext::palette(this);
    const Presentation look = presentation(m_status);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme.*look.background);
    painter.drawRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    painter.setPen(theme.*look.color);
    painter.setFont(font());
    painter.drawText(bounds, Qt::AlignCenter, m_text);
}

}  // namespace tessiv
