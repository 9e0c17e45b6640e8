#pragma once

#include <QDeadlineTimer>
#include <QFont>
#include <QList>
#include <QString>
#include <QTextLayout>

#include <memory>
#include <vector>

class QPainter;

namespace tessiv {

// One message body laid out in windows of at most kWindow characters, each
// its own text layout, so no text costs more than its length: a word longer
// than a line breaks at the card's edge without rescanning the rest of it
// for every line, and the layout goes on in slices that end at a deadline.
// A window cut inside a paragraph keeps only the lines its cut cannot have
// changed, and the next window starts at the first line it dropped, so the
// lines are those one layout of the whole text would give. Combining marks
// past the first kLongestMarkRun in a row are left out of a window's layout:
// they stay in the text, selected and copied with the letter they sit on,
// but are neither shaped nor drawn. Shaped glyphs are dropped after each
// slice and drawing; only line positions stay.
class SupportTicketMessageBody {
public:
    static constexpr int kWindow = 4096;

    struct Line {
        int number = -1;
        int start = 0;
        int length = 0;
        qreal y = 0;
        qreal height = 0;
        bool isValid() const { return number >= 0; }
        int end() const { return start + length; }
    };

    // `shown` is the text as displayed, position for position.
    SupportTicketMessageBody(QString shown, QFont font, int width);
    ~SupportTicketMessageBody();

    // Lays out further until the deadline passes, at least one window, and
    // stops once `lineLimit` lines stand; true when nothing is left to do.
    bool layOut(const QDeadlineTimer& deadline, int lineLimit);
    bool isComplete() const { return m_done || m_clipped; }
    // True when the line limit stopped the layout before the text's end.
    bool isClipped() const { return m_clipped; }
    // The text position up to which lines stand.
    int laidOutEnd() const { return m_next; }

    const QString& text() const { return m_text; }
    int lineCount() const { return int(m_lines.size()); }
    Line lineAt(int number) const;
    // The line holding a position; positions past the laid-out text are on
    // the last line.
    Line lineForTextPosition(int offset) const;
    // The first line that ends below y; past the last line, the last.
    Line lineAtY(qreal y) const;
    qreal height() const { return m_height; }
    qreal widestLine() const { return m_widest; }
    // Whether some line ended at the width rather than at a line end.
    bool wraps() const { return m_wraps; }

    int xToCursor(const Line& line, qreal x) const;
    qreal cursorToX(const Line& line, int offset) const;
    int previousCursorPosition(int offset, QTextLayout::CursorMode mode) const;
    int nextCursorPosition(int offset, QTextLayout::CursorMode mode) const;

    // Draws the lines crossing `clip` (painter coordinates), with the
    // selections given in positions of the whole text.
    void draw(QPainter* painter, const QPointF& origin, const QList<QTextLayout::FormatRange>& selections,
              const QRectF& clip) const;
    void drawCursor(QPainter* painter, const QPointF& origin, int offset) const;

private:
    // Marks left out of a window's layout: the text from `start` to `end`,
    // which stands at `at` in the layout's own text.
    struct Fold {
        int start = 0;
        int end = 0;
        int at = 0;
    };
    struct Window {
        int start = 0;
        int end = 0;
        qreal top = 0;
        qreal height = 0;
        int firstLine = 0;
        std::vector<Fold> folds;
        std::unique_ptr<QTextLayout> layout;

        // A text position in the layout's text; inside a fold, where the fold stands.
        int toLayout(int offset) const;
        // A position of the layout's text in the whole text; where a fold
        // stands, after it, as its marks belong to the letter before.
        int toText(int position) const;
    };
    struct LineEntry {
        int window;
        int line;
    };

    void layOutWindow();
    const Window& windowOf(int number) const { return m_windows[size_t(m_lines[size_t(number)].window)]; }
    QTextLine textLine(int number) const;
    // The window holding a position: its start at or before it, and past
    // its end only for the text's end.
    int windowAt(int offset) const;

    QString m_text;
    QFont m_font;
    int m_width;
    Qt::LayoutDirection m_direction;
    std::vector<Window> m_windows;
    std::vector<LineEntry> m_lines;
    int m_next = 0;
    qreal m_height = 0;
    qreal m_widest = 0;
    bool m_wraps = false;
    bool m_clipped = false;
    bool m_done = false;
};

}  // namespace tessiv
