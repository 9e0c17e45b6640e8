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
// text layout, not a widget tree. Layout runs in slices of the event loop:
// what the first slice reaches shows at once, and the canvas grows after. The bodies are plain text, selectable with
// the mouse (across messages, a word by double click) or the keyboard (a
// caret that the arrow, Home, End and page keys move through the messages in
// reading order, Shift extending the selection), and copied with the usual
// keys or the context menu; assistive technologies read the conversation as
// one text. The canvas is a Tab stop; the card holding the caret shows the
// focus.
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

    // True once every body is laid out to its end (or to the line limit).
    bool isLaidOut() const;

    QString selectedText() const;
    bool hasSelection() const;
    void selectAll();
    void clearSelection();
    void copy() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Where the caret is drawn, one unit wide; empty while there is none.
    QRect caretRect() const;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

Q_SIGNALS:
    // A selection drag or the caret wants this part of the canvas in view;
    // the scrolling parent shows it.
    void revealRequested(const QRect& area);
    // A slice of the layout added lines; the canvas has grown.
    void laidOutMore();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Position {
        int message = 0;
        int offset = 0;
        friend auto operator<=>(const Position&, const Position&) = default;
    };
    struct Card;
    enum class Motion {
        PreviousCharacter,
        NextCharacter,
        PreviousWord,
        NextWord,
        PreviousLine,
        NextLine,
        LineStart,
        LineEnd,
        Start,
        End,
        PreviousPage,
        NextPage,
    };

    // The cards laid out for a body width; rebuilt only when that width changes.
    const std::vector<Card>& cards(int width) const;
    // One slice: lays out bodies in order until the slice ends, sizes the
    // cards, and asks for another slice while text is left.
    void continueLayout(int milliseconds) const;
    void layOutMore();
    int bodyWidth(int width) const;
    int cardIndexAt(int y) const;
    Position positionAt(const QPoint& point) const;
    QRect bodyRect(int index) const;
    std::pair<Position, Position> orderedSelection() const;
    // Where the caret goes by a motion; pages move by the part in view.
    Position moved(Position from, Motion motion) const;
    Position lineMoved(Position from, int lines) const;
    QRect caretRect(Position at) const;
    // The first position in view, where a caret placed from the keyboard starts.
    Position firstVisiblePosition() const;
    QRect visibleArea() const;
    void moveCaret(Motion motion, bool select);
    static std::optional<std::pair<Motion, bool>> keyMotion(const QKeyEvent* event);
    void copyToSelectionClipboard() const;

    std::optional<QLocale> m_locale;
    QList<PanelSupportTicketMessage> m_messages;
    mutable QStringList m_shownTexts;
    mutable std::vector<Card> m_cards;
    mutable int m_laidOutWidth = -1;
    mutable bool m_sliceScheduled = false;
    std::optional<Position> m_anchor;
    std::optional<Position> m_cursor;
    bool m_dragging = false;
    // The x the caret keeps while moving up and down through short lines.
    std::optional<int> m_goalX;
};

}  // namespace tessiv
