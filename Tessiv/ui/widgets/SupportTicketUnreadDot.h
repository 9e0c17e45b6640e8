#pragma once

#include <QWidget>

namespace tessiv {

// The unread-reply marker of the ticket screens: a circle 8 across in a fixed
// red, hidden from assistive technologies.
class SupportTicketUnreadDot : public QWidget {
    Q_OBJECT

public:
    static constexpr int kDiameter = 8;
    static QColor color() { return QColor::fromRgb(0xC93642); }
    // Draws the dot centred on `center`, for rows that paint it themselves.
    static void paint(QPainter& painter, const QPointF& center);

    explicit SupportTicketUnreadDot(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace tessiv
