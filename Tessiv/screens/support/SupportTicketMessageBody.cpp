#include "screens/support/SupportTicketMessageBody.h"

#include "ui/TextMeasures.h"

#include <QPainter>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace tessiv {

namespace {

// The direction of the text's first strong character decides the whole
// body's, as one layout of it would; no reader waits for a later one.
constexpr qsizetype kDirectionScan = 65'536;

// True when the text offers no line break before its end: every line of it
// then breaks at the width, and breaking anywhere gives those lines without
// looking for the word's end again on each.
bool breaksNowhere(QStringView text) {
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text.data(), text.size());
    const qsizetype first = breaks.toNextBoundary();
    return first < 0 || first >= text.size();
}

}  // namespace

SupportTicketMessageBody::SupportTicketMessageBody(QString shown, QFont font, int width)
    : m_text(std::move(shown)),
      m_font(std::move(font)),
      m_width(std::max(1, width)),
      m_direction(QStringView(m_text).left(kDirectionScan).isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight) {}

SupportTicketMessageBody::~SupportTicketMessageBody() = default;

bool SupportTicketMessageBody::layOut(const QDeadlineTimer& deadline, int lineLimit) {
    bool first = true;
    while (!isComplete() && (first || !deadline.hasExpired())) {
        if (lineCount() >= lineLimit) {
            m_clipped = true;
            break;
        }
        layOutWindow();
        first = false;
    }
    return isComplete();
}

void SupportTicketMessageBody::layOutWindow() {
    const int total = int(m_text.size());
    const int start = m_next;
    Window window;
    window.start = start;
    // Up to kWindow characters of layout from here; marks left out do not
    // count, however far they run.
    QString shown;
    int end = start;
    while (end < total && shown.size() < kWindow) {
        const int until = std::min(total, end + kWindow - int(shown.size()));
        const auto excess = nextExcessMarks(m_text, end, until);
        const int stop = excess ? int(excess->start) : until;
        shown += QStringView(m_text).mid(end, stop - end);
        end = stop;
        if (excess) {
            window.folds.push_back({stop, int(excess->end), int(shown.size())});
            end = int(excess->end);
        }
    }
    bool atLineEnd = false;
    if (end < total) {
        // Nothing after a line end changes the lines before it, so a window
        // that holds one ends there.
        const qsizetype lastBreak = shown.lastIndexOf(QChar::LineSeparator);
        if (lastBreak >= 0) {
            shown.truncate(lastBreak + 1);
            atLineEnd = true;
        } else if (QChar::isHighSurrogate(shown.back().unicode())) {
            shown.chop(1);
        }
        std::erase_if(window.folds, [&shown](const Fold& fold) { return fold.at > shown.size(); });
        end = window.toText(int(shown.size()));
    }

    QTextOption option;
    option.setWrapMode(end < total && !atLineEnd && breaksNowhere(shown) ? QTextOption::WrapAnywhere
                                                                         : QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Right-to-left runs stay inside the card instead of hugging its far edge.
    option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
    option.setTextDirection(m_direction);
    auto layout = std::make_unique<QTextLayout>(shown, m_font);
    layout->setTextOption(option);
    layout->setCacheEnabled(false);
    layout->beginLayout();
    qreal y = 0;
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLineWidth(m_width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout->endLayout();

    int kept = layout->lineCount();
    if (end == total) {
        // The text's end: every line stands.
    } else if (atLineEnd) {
        // The empty line after the window's last line end is the next window's first.
        while (kept > 1 && layout->lineAt(kept - 1).textStart() >= shown.size()) --kept;
    } else {
        // A cut inside a paragraph can change the line it falls in and the
        // one before it, whose last word may run into the cut.
        kept = std::max(1, kept - 2);
    }

    window.top = m_height;
    window.firstLine = lineCount();
    const int windowIndex = int(m_windows.size());
    for (int i = 0; i < kept; ++i) {
        const QTextLine line = layout->lineAt(i);
        m_lines.push_back({windowIndex, i});
        m_widest = std::max(m_widest, line.naturalTextWidth());
        const int lineEnd = window.toText(line.textStart() + line.textLength());
        if (lineEnd < total && lineEnd > 0 && m_text.at(lineEnd - 1) != QChar::LineSeparator) m_wraps = true;
        window.end = lineEnd;
        window.height = line.y() + line.height();
    }
    m_height += window.height;
    if (end == total) {
        window.end = total;
        m_next = total;
        m_done = true;
    } else {
        // A window always moves on, even past a line it could not keep.
        m_next = std::max(window.end, start + 1);
    }
    window.layout = std::move(layout);
    m_windows.push_back(std::move(window));
}

int SupportTicketMessageBody::Window::toLayout(int offset) const {
    const auto after = std::partition_point(folds.begin(), folds.end(),
                                            [offset](const Fold& fold) { return fold.start < offset; });
    if (after == folds.begin()) return offset - start;
    const Fold& fold = *std::prev(after);
    return offset < fold.end ? fold.at : fold.at + offset - fold.end;
}

int SupportTicketMessageBody::Window::toText(int position) const {
    const auto after = std::partition_point(folds.begin(), folds.end(),
                                            [position](const Fold& fold) { return fold.at <= position; });
    if (after == folds.begin()) return start + position;
    const Fold& fold = *std::prev(after);
    return fold.end + position - fold.at;
}

QTextLine SupportTicketMessageBody::textLine(int number) const {
    const LineEntry& entry = m_lines[size_t(number)];
    return m_windows[size_t(entry.window)].layout->lineAt(entry.line);
}

SupportTicketMessageBody::Line SupportTicketMessageBody::lineAt(int number) const {
    if (number < 0 || number >= lineCount()) return {};
    const Window& window = windowOf(number);
    const QTextLine line = textLine(number);
    const int start = window.toText(line.textStart());
    const int end = window.toText(line.textStart() + line.textLength());
    return {number, start, end - start, window.top + line.y(), line.height()};
}

SupportTicketMessageBody::Line SupportTicketMessageBody::lineForTextPosition(int offset) const {
    if (m_lines.empty()) return {};
    // The last line that starts at or before the position.
    int low = 0;
    int high = lineCount() - 1;
    while (low < high) {
        const int middle = (low + high + 1) / 2;
        if (lineAt(middle).start <= offset) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return lineAt(low);
}

SupportTicketMessageBody::Line SupportTicketMessageBody::lineAtY(qreal y) const {
    if (m_lines.empty()) return {};
    int low = 0;
    int high = lineCount() - 1;
    while (low < high) {
        const int middle = (low + high) / 2;
        const Line line = lineAt(middle);
        if (line.y + line.height <= y) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return lineAt(low);
}

int SupportTicketMessageBody::windowAt(int offset) const {
    const auto found = std::partition_point(m_windows.begin(), m_windows.end(),
                                            [offset](const Window& window) { return window.start <= offset; });
    return std::max(0, int(std::distance(m_windows.begin(), found)) - 1);
}

int SupportTicketMessageBody::xToCursor(const Line& line, qreal x) const {
    if (!line.isValid()) return 0;
    const int offset = windowOf(line.number).toText(textLine(line.number).xToCursor(x));
    return std::clamp(offset, line.start, line.end());
}

qreal SupportTicketMessageBody::cursorToX(const Line& line, int offset) const {
    if (!line.isValid()) return 0;
    const int local = windowOf(line.number).toLayout(std::clamp(offset, line.start, line.end()));
    return textLine(line.number).cursorToX(local);
}

int SupportTicketMessageBody::previousCursorPosition(int offset, QTextLayout::CursorMode mode) const {
    if (offset <= 0) return 0;
    if (offset > m_next || m_windows.empty()) {
        // Text not laid out yet moves by code points.
        return offset - (offset >= 2 && m_text.at(offset - 1).isLowSurrogate() ? 2 : 1);
    }
    const Window& window = m_windows[size_t(windowAt(offset - 1))];
    return window.toText(window.layout->previousCursorPosition(window.toLayout(offset), mode));
}

int SupportTicketMessageBody::nextCursorPosition(int offset, QTextLayout::CursorMode mode) const {
    const int total = int(m_text.size());
    if (offset >= total) return total;
    if (offset >= m_next || m_windows.empty()) {
        return std::min(total, offset + (m_text.at(offset).isHighSurrogate() ? 2 : 1));
    }
    const Window& window = m_windows[size_t(windowAt(offset))];
    return std::min(total, window.toText(window.layout->nextCursorPosition(window.toLayout(offset), mode)));
}

void SupportTicketMessageBody::draw(QPainter* painter, const QPointF& origin,
                                    const QList<QTextLayout::FormatRange>& selections, const QRectF& clip) const {
    const qreal top = clip.top() - origin.y();
    const qreal bottom = clip.bottom() - origin.y();
    auto window = std::partition_point(m_windows.begin(), m_windows.end(),
                                       [top](const Window& each) { return each.top + each.height < top; });
    for (; window != m_windows.end() && window->top <= bottom; ++window) {
        // The lines a window dropped at its cut are the next one's; its own
        // end is half a unit above them.
        const QRectF own = clip.intersected(
            QRectF(clip.left(), origin.y() + window->top, clip.width(), std::max<qreal>(0, window->height - 0.5)));
        if (own.isEmpty()) continue;
        QList<QTextLayout::FormatRange> local;
        for (const QTextLayout::FormatRange& range : selections) {
            const int from = window->toLayout(std::max(range.start, window->start));
            const int to = window->toLayout(std::min(range.start + range.length, window->end));
            if (to > from) local.append({from, to - from, range.format});
        }
        window->layout->draw(painter, origin + QPointF(0, window->top), local, own);
    }
}

void SupportTicketMessageBody::drawCursor(QPainter* painter, const QPointF& origin, int offset) const {
    // Past the laid-out text there is no line to draw the caret on yet.
    if (m_windows.empty() || offset > m_next || (offset == m_next && !isComplete())) return;
    const Window& window = m_windows[size_t(windowAt(offset))];
    window.layout->drawCursor(painter, origin + QPointF(0, window.top), window.toLayout(offset), 1);
}

}  // namespace tessiv
