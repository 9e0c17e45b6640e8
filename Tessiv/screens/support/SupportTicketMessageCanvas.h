#pragma once

#include "panel/PanelSupportTicket.h"
#include "ui/widgets/ThemeContext.h"

#include <QList>
#include <QLocale>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QTextLayout;

namespace tessiv {

// The messages of a ticket drawn as cards on one widget: the user's own on
// the right on the raised colour, support's on the left on the panel colour,
// each at most kMessageWidth wide. Bodies are laid out once per width and only
// the cards in the exposed area are drawn, so a long conversation costs its
// text layout, not a widget tree. The bodies are plain text, selectable with
// the mouse (across messages, a word by double click) and copied with the
// usual keys or the context menu; assistive technologies read the
// conversation as one text.
class SupportTicketMessageCanvas : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMessageWidth = 460;
    static constexpr int kSpacing = 12;

    explicit SupportTicketMessageCanvas(std::optional<QLocale> locale = std::nullopt, QWidget* parent = nullptr);
    ~SupportTicketMessageCanvas() override;

    void setMessages(QList<PanelSupportTicketMessage> messages);
    const QList<PanelSupportTicketMessage>& messages() const { return m_messages; }

    // Where a message's card sits at the widget's current width.
    QRect cardRect(int index) const;
    // The card's colour: raised for the user's own messages, panel for support's.
    PaletteColor cardFill(int index) const;
    // What assistive technologies read for a message: author, time, text.
    QString spokenText(int index) const;
    // Where a message's body text starts, its first line's top left.
    QPoint bodyOrigin(int index) const;

    QString selectedText() const;
    bool hasSelection() const;
    void selectAll();
    void clearSelection();
    void copy() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // A selection drag reached this point; the scrolling parent follows it.
    void dragged(const QPoint& at);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Position {
        int message = 0;
        int offset = 0;
        friend auto operator<=>(const Position&, const Position&) = default;
    };
    struct Card;

    // The cards laid out for a body width; rebuilt only when that width changes.
    const std::vector<Card>& cards(int width) const;
    int bodyWidth(int width) const;
    int cardIndexAt(int y) const;
    Position positionAt(const QPoint& point) const;
    QRect bodyRect(int index) const;
    std::pair<Position, Position> orderedSelection() const;
    void copyToSelectionClipboard() const;

    std::optional<QLocale> m_locale;
    QList<PanelSupportTicketMessage> m_messages;
    mutable std::vector<Card> m_cards;
    mutable int m_laidOutWidth = -1;
    std::optional<Position> m_anchor;
    std::optional<Position> m_cursor;
    bool m_dragging = false;
};

}  // namespace tessiv
