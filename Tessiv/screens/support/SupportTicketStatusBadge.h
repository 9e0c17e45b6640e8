/*
 * Declares a widget that paints one ticket status as text on a capsule. Status and text have
 * getters but no setters, so a changed status calls for a new badge.
 */
#pragma once

#include "panel/PanelSupportTicket.h"
#include "ui/widgets/ThemeContext.h"

#include <QLocale>
#include <QWidget>

#include <optional>

namespace tessiv {

// A ticket's status as a coloured capsule, always at its full size.
class SupportTicketStatusBadge : public QWidget {
    Q_OBJECT

public:
    // Holds palette members instead of fixed colours, so the shade depends on the theme they are
    // looked up in.
    struct Presentation {
        PaletteColor color;
        PaletteColor background;
    };
    static Presentation presentation(PanelSupportTicketStatus status);

    explicit SupportTicketStatusBadge(PanelSupportTicketStatus status, std::optional<QLocale> locale = std::nullopt,
                                      QWidget* parent = nullptr);

    QString text() const { return m_text; }
    PanelSupportTicketStatus status() const { return m_status; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PanelSupportTicketStatus m_status;
    QString m_text;
};

}  // namespace tessiv
