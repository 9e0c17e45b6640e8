/*
 * Shows a support conversation as one widget of stacked message cards, with a caret and a
 * selection that run across messages. Geometry comes from cards(), which rebuilds the cards when
 * the body width changes and runs a short first layout slice; a zero timer then calls layOutMore()
 * until the bodies are complete. Caret and anchor are pairs of message index and offset in the
 * message's own text, and displayText() keeps those offsets valid in the layout. Mouse and keys
 * turn into such positions through positionAt() and moved(), and revealRequested asks for the area
 * to bring into view. Asking for geometry can therefore start a layout, even from a const method
 * or from painting.
 */
#include "screens/support/SupportTicketMessageCanvas.h"

#include "screens/support/SupportTicketMessageBody.h"
#include "ui/LocaleFormat.h"
#include "ui/Localization.h"
#include "ui/widgets/FocusRing.h"
#include "ui/widgets/FocusVisibility.h"
#include "ui/widgets/TessivCard.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace tessiv {

namespace {

// Padding counts twice in a card's width and height: a body of 40, the narrowest, makes a card 64
// wide, which is also the minimum size hint.
constexpr int kPadding = 12;
constexpr int kBylineGap = 8;
constexpr int kRadius = 10;
constexpr int kNarrowestBody = 40;
// Each turn of the event loop lays out at most this long, so a long
// conversation comes on screen at once and fills in after; a layout started
// while the window is being laid out or painted takes a shorter first slice,
// as a width may be asked for more than once then.
constexpr int kSliceMilliseconds = 25;
constexpr int kFirstSliceMilliseconds = 8;
// More lines than anyone reads, and short enough that the canvas stays within
// the tallest widget there can be; the text beyond is still selected and copied.
constexpr int kLineLimit = 200'000;

QFont authorFont() { return systemFont(12, QFont::DemiBold); }
QFont timeFont() { return systemFont(12, QFont::Normal); }
QFont bodyFont() { return systemFont(14, QFont::Normal); }

// The author and the time share one line, so the taller of the two fonts sets its height. Card
// heights and body origins both use this value and must agree on it.
int bylineHeight() { return std::max(QFontMetrics(authorFont()).height(), QFontMetrics(timeFont()).height()); }

// The text as the layout shows it, position for position: line ends break the
// line, and the carriage return of a CR LF pair takes no room.
QString displayText(const QString& text) {
    // One character is swapped for one character, so an offset means the same place in the message
    // and in the layout. "a\r\nb" becomes a, a zero-width space, a line separator, b: still four
    // positions and one line break. Adding or dropping a character here would shift selection,
    // caret and copied text.
    QString shown = text;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (shown[i] == u'\n') {
            shown[i] = QChar::LineSeparator;
        } else if (shown[i] == u'\r') {
            // Going forward, the newline after a carriage return has not been replaced yet, so the
            // pair can still be recognised. A carriage return that stands alone or ends the text
            // breaks the line by itself.
            shown[i] = i + 1 < shown.size() && shown[i + 1] == u'\n' ? QChar(0x200B) : QChar::LineSeparator;
        }
    }
    return shown;
}

// The conversation read out as one text: each message's author, time and body.
class CanvasAccessible final : public QAccessibleWidget {
public:
    explicit CanvasAccessible(SupportTicketMessageCanvas* canvas)
        : QAccessibleWidget(canvas, QAccessible::StaticText), m_canvas(canvas) {}

    QString text(QAccessible::Text kind) const override {
        // Description, value and the other kinds keep the widget's own answers; the name alone is
        // built here. It reads each message through spokenText(), which may start the layout for
        // the current width.
        if (kind != QAccessible::Name) return QAccessibleWidget::text(kind);
        QStringList lines;
        for (int i = 0; i < m_canvas->messages().size(); ++i) lines.append(m_canvas->spokenText(i));
        return lines.join(u'\n');
    }

private:
    SupportTicketMessageCanvas* m_canvas;
};

// Returning null for other objects lets Qt go on to its other factories. Qt takes over the
// interface returned here.
QAccessibleInterface* canvasAccessible(const QString&, QObject* object) {
    if (auto* canvas = qobject_cast<SupportTicketMessageCanvas*>(object)) return new CanvasAccessible(canvas);
    return nullptr;
}

}  // namespace

// A card's place in canvas coordinates, with the padding included in width and height. The left
// edge is not stored, because it depends on the canvas width and on who wrote the message;
// cardRect() works it out. Owning the body makes a card movable but not copyable.
struct SupportTicketMessageCanvas::Card {
    QString author;
    QString time;
    std::unique_ptr<SupportTicketMessageBody> body;
    int width = 0;
    int height = 0;
    int top = 0;
};

SupportTicketMessageCanvas::SupportTicketMessageCanvas(std::optional<QLocale> locale, QWidget* parent)
    : QWidget(parent), m_locale(std::move(locale)) {
    // The height follows from the width, since text wraps, so a parent layout has to ask
    // heightForWidth() instead of stretching the canvas.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, moves with no button held would not arrive and the pointer could not
    // change shape over the bodies.
    setMouseTracking(true);
    // The initialiser of a static local runs once, so the factory is installed with the first
    // canvas and not again for later ones.
    static const bool described = [] {
        QAccessible::installFactory(canvasAccessible);
        return true;
    }();
    Q_UNUSED(described);
}

// Defined here, after Card, because destroying the vector of cards needs the complete type.
SupportTicketMessageCanvas::~SupportTicketMessageCanvas() = default;

// Everything derived from the old messages has to go. The width of -1 makes cards() rebuild even
// when the new list is as long as the old one, and the shown texts are emptied because cards()
// appends to them only while they are fewer than the messages. Caret and anchor hold indexes into
// the old list, so they are reset too.
void SupportTicketMessageCanvas::setMessages(QList<PanelSupportTicketMessage> messages) {
    m_messages = std::move(messages);
    m_shownTexts.clear();
    m_cards.clear();
    m_laidOutWidth = -1;
    m_anchor.reset();
    m_cursor.reset();
    m_dragging = false;
    m_goalX.reset();
    updateGeometry();
    update();
}

// A body stopped by the line limit counts as complete, and a canvas without messages is laid out
// at once. The call can itself start a layout if the width has changed.
bool SupportTicketMessageCanvas::isLaidOut() const {
    const auto& laid = cards(width());
    return std::all_of(laid.begin(), laid.end(), [](const Card& card) { return card.body->isComplete(); });
}

void SupportTicketMessageCanvas::layOutMore() {
    // Cleared before any layout work, so that continueLayout() can book the next turn; left set,
    // the layout would stop after this slice.
    m_sliceScheduled = false;
    const int before = heightForWidth(width());
    continueLayout(kSliceMilliseconds);
    updateGeometry();
    update();
    // Announced when the height has changed, and also at completion, as the last slice may finish
    // the text without changing the height.
    if (heightForWidth(width()) != before || isLaidOut()) Q_EMIT laidOutMore();
}

// Works through the cards in order and stops at the first body that is still unfinished, so
// finished text grows from the top down. Afterwards all cards are placed again, because a body
// that grew moves the ones below it. An unfinished card already has a height from its byline, its
// padding and the lines that stand.
void SupportTicketMessageCanvas::continueLayout(int milliseconds) const {
    const QDeadlineTimer deadline(milliseconds);
    int lines = 0;
    for (Card& card : m_cards) {
        if (!card.body->isComplete()) {
            // The line limit is shared by the whole conversation: after a first body of 150,000
            // lines, the second may take 50,000. The lower bound of zero keeps the allowance from
            // going negative.
            card.body->layOut(deadline, std::max(0, kLineLimit - lines));
            if (!card.body->isComplete()) break;
        }
        lines += card.body->lineCount();
    }
    const QFontMetrics authorMetrics(authorFont());
    const QFontMetrics timeMetrics(timeFont());
    const int byline = bylineHeight();
    const int ellipsis = QFontMetrics(bodyFont()).height();
    int top = 0;
    bool complete = true;
    for (Card& card : m_cards) {
        const SupportTicketMessageBody& body = *card.body;
        complete = complete && body.isComplete();
        int natural = authorMetrics.horizontalAdvance(card.author);
        if (!card.time.isEmpty()) natural += kBylineGap + timeMetrics.horizontalAdvance(card.time);
        // Text that wraps fills the card; text that does not keeps it narrow.
        natural = std::max(natural, body.wraps() ? m_laidOutWidth : int(std::ceil(body.widestLine())));
        // With an inner width of 400, a short message whose natural width is 100 gives 102 + 24 =
        // 126, while wrapped text gives 400 + 24 = 424. The clamp needs its upper bound to be no
        // less than kNarrowestBody, which bodyWidth() ensures.
        card.width = std::clamp(natural + 2, kNarrowestBody, m_laidOutWidth) + 2 * kPadding;
        // A clipped body ends in an ellipsis line.
        const int bodyHeight = int(std::ceil(body.height())) + (body.isClipped() ? ellipsis : 0);
        // From top to bottom: padding, byline, gap, body, padding. bodyOrigin() adds up the same
        // first three parts, so a change here must be made there as well, or text and clicks will
        // miss their place.
        card.height = kPadding + byline + kBylineGap + bodyHeight + kPadding;
        card.top = top;
        top += card.height + kSpacing;
    }
    // The flag keeps a single turn pending, however often widths are asked for meanwhile. Passing
    // the canvas as the timer's context drops the call if the canvas is destroyed first.
    if (!complete && !m_sliceScheduled) {
        m_sliceScheduled = true;
        QTimer::singleShot(0, const_cast<SupportTicketMessageCanvas*>(this), &SupportTicketMessageCanvas::layOutMore);
    }
}

int SupportTicketMessageCanvas::bodyWidth(int width) const {
    // A canvas 50 wide would leave 26 for the text, and the body gets 40 instead. Widths above
    // kMessageWidth all give the same result, so widening the canvas further does not start the
    // layout over.
    return std::max(kNarrowestBody, std::min(kMessageWidth, width) - 2 * kPadding);
}

// The cached cards stand while the body width and the number of messages match. Any other width
// discards them with all layout done so far, and references from earlier calls then dangle, so
// code holding a card must not ask for another width.
const std::vector<SupportTicketMessageCanvas::Card>& SupportTicketMessageCanvas::cards(int width) const {
    const int inner = bodyWidth(width);
    if (inner == m_laidOutWidth && m_cards.size() == size_t(m_messages.size())) return m_cards;
    m_laidOutWidth = inner;
    m_cards.clear();
    m_cards.reserve(m_messages.size());
    for (const auto& message : m_messages) {
        Card card;
        card.author = message.isFromCurrentUser ? localized(QStringLiteral("你"), QStringLiteral("You"), m_locale)
                                                : localized(QStringLiteral("客服"), QStringLiteral("Support"), m_locale);
        if (message.createdAt) card.time = LocaleFormat::monthDayTime(*message.createdAt, m_locale);
        // The text as shown is the same at every width: made once per message.
        if (m_shownTexts.size() < m_messages.size()) m_shownTexts.append(displayText(message.text));
        // The card is pushed after this line, so the number of cards so far is the index of the
        // current message. The shown texts outlive a change of width; the bodies, whose lines
        // depend on it, do not.
        card.body = std::make_unique<SupportTicketMessageBody>(m_shownTexts.at(qsizetype(m_cards.size())), bodyFont(), inner);
        m_cards.push_back(std::move(card));
    }
    // A first slice before returning gives the cards their sizes, so callers can read tops and
    // heights right away.
    continueLayout(kFirstSliceMilliseconds);
    return m_cards;
}

int SupportTicketMessageCanvas::heightForWidth(int width) const {
    const auto& laid = cards(width);
    // The spacing is added between cards, not after the last one, so its bottom edge is the canvas
    // height.
    return laid.empty() ? 0 : laid.back().top + laid.back().height;
}

// At any width from a card's widest the layout is the same, so the hint asks
// for no other than the one laid out already.
QSize SupportTicketMessageCanvas::sizeHint() const {
    // Asking at another width would start the layout over; a canvas already
    // laid out answers for its own.
    return {kMessageWidth, heightForWidth(m_laidOutWidth >= 0 ? width() : kMessageWidth)};
}

QSize SupportTicketMessageCanvas::minimumSizeHint() const { return {kNarrowestBody + 2 * kPadding, 0}; }

// The user's own messages sit against the right edge, the others against the left. The index must
// be that of an existing message.
QRect SupportTicketMessageCanvas::cardRect(int index) const {
    const Card& card = cards(width()).at(size_t(index));
    const int left = m_messages.at(index).isFromCurrentUser ? width() - card.width : 0;
    return {left, card.top, card.width, card.height};
}

QString SupportTicketMessageCanvas::spokenText(int index) const {
    const Card& card = cards(width()).at(size_t(index));
    const QString byline = card.time.isEmpty() ? card.author : card.author + u' ' + card.time;
    // The message's own text is read out, not the shown one, so the separators and zero-width
    // spaces put in for the layout stay out of speech.
    return byline + QStringLiteral(": ") + m_messages.at(index).text;
}

// Gives a pointer to a palette member and not a colour, so painting applies it to whatever theme
// is current at that moment.
PaletteColor SupportTicketMessageCanvas::cardFill(int index) const {
    return m_messages.at(index).isFromCurrentUser ? &ThemePalette::raised : &ThemePalette::panel;
}

QPoint SupportTicketMessageCanvas::bodyOrigin(int index) const {
    const QRect card = cardRect(index);
    return card.topLeft() + QPoint(kPadding, kPadding + bylineHeight() + kBylineGap);
}

QRect SupportTicketMessageCanvas::bodyRect(int index) const {
    const QRect card = cardRect(index);
    const QPoint origin = bodyOrigin(index);
    // A QRect built from two points includes both: a card 124 wide at x 0 has its right at 123, so
    // the body runs from 12 to 111, which is 100 pixels or 124 less both paddings.
    return QRect(origin, QPoint(card.right() - kPadding, card.bottom() - kPadding));
}

int SupportTicketMessageCanvas::cardIndexAt(int y) const {
    // The first card that ends at or below y; past the last one, the last.
    const auto& laid = cards(width());
    if (laid.empty()) return -1;
    // Tops rise with the index, so a binary search will do. A card's bottom edge is not part of
    // it: with a first card from 0 to 80, y = 79 finds it and y = 80 finds the next. The space
    // between two cards thus belongs to the lower one.
    const auto found = std::partition_point(laid.begin(), laid.end(),
                                            [y](const Card& card) { return card.top + card.height <= y; });
    return int(std::min(std::distance(laid.begin(), found), std::ptrdiff_t(laid.size()) - 1));
}

SupportTicketMessageCanvas::Position SupportTicketMessageCanvas::positionAt(const QPoint& point) const {
    const int index = cardIndexAt(point.y());
    if (index < 0) return {};
    const SupportTicketMessageBody& body = *cards(width())[size_t(index)].body;
    const QPoint origin = bodyOrigin(index);
    const int length = int(m_messages[index].text.size());
    // A point on the byline, in the padding above the text or in the space above the card means
    // the start of that message, whatever its x.
    if (point.y() < origin.y() || body.lineCount() == 0) return {index, 0};
    const qreal y = point.y() - origin.y();
    const auto last = body.lineAt(body.lineCount() - 1);
    // Below the last line is the text's end, once it is laid out.
    if (y >= last.y + last.height) return {index, body.isComplete() ? length : last.end()};
    const int offset = body.xToCursor(body.lineAtY(y), point.x() - origin.x());
    return {index, std::clamp(offset, 0, length)};
}

std::pair<SupportTicketMessageCanvas::Position, SupportTicketMessageCanvas::Position>
SupportTicketMessageCanvas::orderedSelection() const {
    // With no caret or anchor both ends are equal default positions, so callers need just one
    // test, from against to, for an empty selection. The result is a pair of values, copied from
    // the references std::minmax gives.
    if (!m_anchor || !m_cursor) return {};
    return std::minmax(*m_anchor, *m_cursor);
}

bool SupportTicketMessageCanvas::hasSelection() const {
    const auto [from, to] = orderedSelection();
    return from != to;
}

QString SupportTicketMessageCanvas::selectedText() const {
    // Not const, as the end may be moved back. With messages "abc" and "de", a selection from
    // offset 1 of the first to offset 0 of the second gives "bc". If the second message is empty
    // the end stays, and the result is "bc" and a newline.
    auto [from, to] = orderedSelection();
    if (from == to) return {};
    // A drag that ends before the next message's first character ends with
    // the message before it.
    if (to.offset == 0 && to.message > from.message && !m_messages[to.message].text.isEmpty()) to = {to.message - 1, int(m_messages[to.message - 1].text.size())};
    QStringList parts;
    for (int i = from.message; i <= to.message; ++i) {
        const QString& text = m_messages[i].text;
        const qsizetype start = i == from.message ? from.offset : 0;
        const qsizetype end = i == to.message ? to.offset : text.size();
        parts.append(text.mid(start, end - start));
    }
    return parts.join(u'\n');
}

// Text beyond the laid-out part is included, since the end comes from the message's length and not
// from its lines. No reveal is requested, so the view stays where it is.
void SupportTicketMessageCanvas::selectAll() {
    if (m_messages.isEmpty()) return;
    m_anchor = Position{0, 0};
    m_cursor = Position{int(m_messages.size()) - 1, int(m_messages.constLast().text.size())};
    copyToSelectionClipboard();
    update();
}

// The caret goes along with the selection, so the next motion key starts again from the text in
// view.
void SupportTicketMessageCanvas::clearSelection() {
    m_anchor.reset();
    m_cursor.reset();
    update();
}

void SupportTicketMessageCanvas::copy() const {
    // Without a selection the clipboard keeps what it holds.
    if (hasSelection()) QApplication::clipboard()->setText(selectedText());
}

void SupportTicketMessageCanvas::copyToSelectionClipboard() const {
    QClipboard* clipboard = QApplication::clipboard();
    // The selection clipboard, pasted with the middle button on X11, is filled as a selection is
    // made; on platforms without one nothing happens.
    if (hasSelection() && clipboard->supportsSelection()) clipboard->setText(selectedText(), QClipboard::Selection);
}

QRect SupportTicketMessageCanvas::caretRect() const {
    if (!m_cursor || m_cursor->message >= m_messages.size()) return {};
    return caretRect(*m_cursor);
}

QRect SupportTicketMessageCanvas::caretRect(Position at) const {
    const SupportTicketMessageBody& body = *cards(width())[size_t(at.message)].body;
    const QPoint origin = bodyOrigin(at.message);
    const auto line = body.lineForTextPosition(at.offset);
    // A body with no line yet still needs a caret to show and to scroll to, so it gets one of the
    // body font's height at the text's origin.
    if (!line.isValid()) return {origin, QSize(1, QFontMetrics(bodyFont()).height())};
    const int x = int(std::floor(body.cursorToX(line, at.offset)));
    return {origin + QPoint(x, int(line.y)), QSize(1, int(std::ceil(line.height)))};
}

QVariant SupportTicketMessageCanvas::inputMethodQuery(Qt::InputMethodQuery query) const {
    // A scrolling parent that brings the focus into view looks for the caret here.
    if (query == Qt::ImCursorRectangle && m_cursor) return caretRect();
    return QWidget::inputMethodQuery(query);
}

QRect SupportTicketMessageCanvas::visibleArea() const {
    const QRect shown = visibleRegion().boundingRect();
    // A canvas that is hidden or wholly scrolled out has no visible region. Its full area then
    // stands in, so page moves and the first position still have a height and a top to work with.
    return shown.isEmpty() ? rect() : shown;
}

SupportTicketMessageCanvas::Position SupportTicketMessageCanvas::firstVisiblePosition() const {
    if (m_messages.isEmpty()) return {};
    const QRect shown = visibleArea();
    const int index = cardIndexAt(shown.top());
    // A message whose text begins in view starts there; one already under way,
    // at its first line in view.
    if (bodyOrigin(index).y() >= shown.top()) return {index, 0};
    const SupportTicketMessageBody& body = *cards(width())[size_t(index)].body;
    const qreal y = shown.top() - bodyOrigin(index).y();
    auto line = body.lineAtY(y);
    if (line.isValid() && line.y < y) line = body.lineAt(line.number + 1);
    if (line.isValid()) return {index, line.start};
    // Its last line is cut off: the next message begins in view.
    if (index + 1 < m_messages.size()) return {index + 1, 0};
    return {index, int(m_messages[index].text.size())};
}

SupportTicketMessageCanvas::Position SupportTicketMessageCanvas::lineMoved(Position from, int lines) const {
    const auto& laid = cards(width());
    // The goal is a canvas coordinate. While no vertical run has set one, the caret's own x
    // serves.
    const int goal = m_goalX.value_or(caretRect().x());
    int message = from.message;
    int line = std::max(0, laid[size_t(message)].body->lineForTextPosition(from.offset).number) + lines;
    // Lines past a message's first or last go on through its neighbours.
    while (line < 0 && message > 0) line += std::max(1, laid[size_t(--message)].body->lineCount());
    while (line >= laid[size_t(message)].body->lineCount() && message + 1 < int(laid.size())) {
        line -= std::max(1, laid[size_t(message++)].body->lineCount());
    }
    const int length = int(m_messages[message].text.size());
    if (line < 0) return {message, 0};
    const SupportTicketMessageBody& body = *laid[size_t(message)].body;
    if (line >= body.lineCount()) return {message, length};
    // Cards start at different left edges, so the goal is turned into the target body's own x
    // here. This keeps the caret in the same column of the canvas when it crosses from one card to
    // another.
    const int offset = body.xToCursor(body.lineAt(line), goal - bodyOrigin(message).x());
    return {message, std::clamp(offset, 0, length)};
}

// Works out the target without moving the caret. There must be at least one message, as the last
// index is used unchecked; moveCaret() sees to that.
SupportTicketMessageCanvas::Position SupportTicketMessageCanvas::moved(Position from, Motion motion) const {
    const int last = int(m_messages.size()) - 1;
    const SupportTicketMessageBody& body = *cards(width())[size_t(from.message)].body;
    const int length = int(m_messages[from.message].text.size());
    switch (motion) {
        case Motion::PreviousCharacter:
        case Motion::PreviousWord:
            // The start of a message steps back to the end of the one before.
            if (from.offset == 0) return from.message > 0 ? Position{from.message - 1, int(m_messages[from.message - 1].text.size())} : from;
            return {from.message, body.previousCursorPosition(from.offset, motion == Motion::PreviousWord
                                                                                 ? QTextLayout::SkipWords
                                                                                 : QTextLayout::SkipCharacters)};
        case Motion::NextCharacter:
        case Motion::NextWord:
            if (from.offset >= length) return from.message < last ? Position{from.message + 1, 0} : from;
            return {from.message, body.nextCursorPosition(
                                      from.offset, motion == Motion::NextWord ? QTextLayout::SkipWords : QTextLayout::SkipCharacters)};
        case Motion::PreviousLine:
            return lineMoved(from, -1);
        case Motion::NextLine:
            return lineMoved(from, 1);
        case Motion::LineStart:
        case Motion::LineEnd: {
            const auto line = body.lineForTextPosition(from.offset);
            if (!line.isValid()) return from;
            if (motion == Motion::LineStart) return {from.message, line.start};
            // The position after a wrapped line's last character is also the first of the next
            // line, so the caret would show one line too low. For a line "hello " from 0 to 6, End
            // goes to 5. Line separators count as spaces here, so a line that ends in a break
            // stops before it too.
            int end = line.end();
            // A line broken at a space or a line end stops before it.
            if (line.number + 1 < body.lineCount() && end > line.start && body.text().at(end - 1).isSpace()) --end;
            return {from.message, std::min(end, length)};
        }
        case Motion::Start:
            return {0, 0};
        case Motion::End:
            return {last, int(m_messages[last].text.size())};
        case Motion::PreviousPage:
        case Motion::NextPage: {
            // Line by line as far as a page of the view less a line goes, so
            // the view turns by no more than it shows.
            const int direction = motion == Motion::NextPage ? 1 : -1;
            const int top = caretRect(from).top();
            const int page = visibleArea().height() - caretRect(from).height();
            Position at = from;
            for (Position next = lineMoved(at, direction);
                 next != at && std::abs(caretRect(next).top() - top) <= page; next = lineMoved(at, direction)) {
                at = next;
            }
            // If even the nearest line is further than a page, as in a very low view, the key
            // still moves one line and does not get stuck.
            return at == from ? lineMoved(from, direction) : at;
        }
    }
    return from;
}

void SupportTicketMessageCanvas::moveCaret(Motion motion, bool select) {
    if (m_messages.isEmpty()) return;
    if (!m_cursor) m_anchor = m_cursor = firstVisiblePosition();
    const bool vertical = motion == Motion::PreviousLine || motion == Motion::NextLine ||
                          motion == Motion::PreviousPage || motion == Motion::NextPage;
    // Kept for a whole run of vertical moves: from x 200 through a short line ending at 50, the
    // caret comes back to 200 on the next long line. Any other motion ends the run.
    if (vertical && !m_goalX) m_goalX = caretRect().x();
    if (!vertical) m_goalX.reset();
    const auto [from, to] = orderedSelection();
    Position next;
    if (!select && from != to && (motion == Motion::PreviousCharacter || motion == Motion::NextCharacter)) {
        // Left or Right without Shift ends a selection at that side.
        next = motion == Motion::PreviousCharacter ? from : to;
    } else {
        next = moved(*m_cursor, motion);
    }
    const QRect shown = visibleArea();
    // Must be taken before the caret moves. With the view's top at 100 and the caret at 150 this
    // is 50; if the new caret is at 450, the view asked for below starts at 400.
    const int scrolled = caretRect().top() - shown.top();
    m_cursor = next;
    // Without selecting, the anchor follows the caret and the selection becomes empty; with
    // selecting it stays, and the range grows or shrinks from there.
    if (!select) m_anchor = next;
    if (select) copyToSelectionClipboard();
    update();
    const QRect caret = caretRect();
    if (motion == Motion::PreviousPage || motion == Motion::NextPage) {
        // The page turns under the caret, which keeps its place in the view.
        Q_EMIT revealRequested(QRect(QPoint(shown.left(), caret.top() - scrolled), shown.size()));
    }
    // Half a line around the caret, or its card's edge and the space beyond
    // on a first or last line.
    const int margin = caret.height() / 2;
    QRect area = caret.adjusted(0, -margin, 0, margin);
    const SupportTicketMessageBody& body = *cards(width())[size_t(next.message)].body;
    const int line = body.lineForTextPosition(next.offset).number;
    const QRect card = cardRect(next.message);
    // A body with no lines gives line -1 and count 0, which passes this test and the next, so the
    // whole card is asked for.
    if (line <= 0) area.setTop(card.top() - kSpacing);
    if (line >= body.lineCount() - 1) area.setBottom(card.bottom() + kSpacing);
    Q_EMIT revealRequested(area);
}

void SupportTicketMessageCanvas::paintEvent(QPaintEvent* event) {
    const auto& laid = cards(width());
    if (laid.empty()) return;
    const ThemePalette theme = ThemeContext::palette(this);
    const QRect exposed = event->rect();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont author = authorFont();
    const QFont time = timeFont();
    // Text is drawn from its baseline, so the larger ascent is used for both and the author and
    // the time stand on one line.
    const int ascent = std::max(QFontMetrics(author).ascent(), QFontMetrics(time).ascent());
    const auto [from, to] = orderedSelection();
    QTextCharFormat selected;
    selected.setBackground(theme.accent);
    selected.setForeground(theme.canvas);
    // Starts at the card at the top of the exposed area and stops at the first one below it, so
    // the cost follows what is exposed and not the length of the conversation.
    for (int i = cardIndexAt(exposed.top()); i >= 0 && i < int(laid.size()); ++i) {
        const Card& card = laid[size_t(i)];
        if (card.top > exposed.bottom()) break;
        const QRect box = cardRect(i);
        TessivCard::paint(painter, QRectF(box), kRadius, theme.*cardFill(i), theme.stroke);
        const bool caretHere = hasFocus() && m_cursor && m_cursor->message == i;
        if (caretHere && FocusVisibility::shows(*this)) FocusRing::paint(painter, QRectF(box), kRadius, theme.accent);
        const QPoint byline = box.topLeft() + QPoint(kPadding, kPadding + ascent);
        painter.setFont(author);
        painter.setPen(theme.accent);
        painter.drawText(byline, card.author);
        if (!card.time.isEmpty()) {
            painter.setFont(time);
            painter.setPen(theme.muted);
            painter.drawText(byline + QPoint(QFontMetrics(author).horizontalAdvance(card.author) + kBylineGap, 0),
                             card.time);
        }
        QList<QTextLayout::FormatRange> selections;
        // The first message is marked from the selection's start, the last up to its end, and
        // those between in full. An empty range, as when the selection ends at offset 0, adds
        // nothing.
        if (from != to && i >= from.message && i <= to.message) {
            const int start = i == from.message ? from.offset : 0;
            const int end = i == to.message ? to.offset : int(m_messages[i].text.size());
            if (end > start) selections.append({start, end - start, selected});
        }
        painter.setPen(theme.text);
        card.body->draw(&painter, bodyOrigin(i), selections, exposed);
        if (card.body->isClipped()) {
            painter.setFont(bodyFont());
            // The ellipsis stands just under the last line, in the extra line of height that
            // continueLayout() reserves for a clipped body.
            painter.drawText(bodyOrigin(i) + QPoint(0, int(std::ceil(card.body->height())) + QFontMetrics(bodyFont()).ascent()),
                             QStringLiteral("\u2026"));
        }
        // Drawn last, so that neither the selection's background nor the text covers the caret.
        if (caretHere) card.body->drawCursor(&painter, bodyOrigin(i), m_cursor->offset);
    }
}

void SupportTicketMessageCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || m_messages.isEmpty()) return QWidget::mousePressEvent(event);
    const Position at = positionAt(event->position().toPoint());
    // With Shift held and an anchor present, the click moves just the caret and extends the
    // selection; otherwise a new selection starts here, empty until the pointer moves.
    if (!(event->modifiers() & Qt::ShiftModifier) || !m_anchor) m_anchor = at;
    m_cursor = at;
    m_goalX.reset();
    m_dragging = true;
    update();
}

void SupportTicketMessageCanvas::mouseMoveEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    if (m_dragging && (event->buttons() & Qt::LeftButton)) {
        const Position at = positionAt(point);
        if (at != m_cursor) {
            m_cursor = at;
            update();
        }
        // During a drag the point may lie outside the visible part or the canvas itself, and
        // asking for it to be shown lets the view follow the pointer.
        Q_EMIT revealRequested(QRect(point, QSize(1, 1)));
        return;
    }
    // The text cursor over bodies only; cards are read, not clicked.
    const int index = cardIndexAt(point.y());
    setCursor(index >= 0 && bodyRect(index).contains(point) ? Qt::IBeamCursor : Qt::ArrowCursor);
}

void SupportTicketMessageCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_dragging) return QWidget::mouseReleaseEvent(event);
    m_dragging = false;
    // Copied once at the end of the drag and not at every move, since a long selection would be
    // put together anew each time.
    copyToSelectionClipboard();
}

void SupportTicketMessageCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || m_messages.isEmpty()) return QWidget::mouseDoubleClickEvent(event);
    const Position at = positionAt(event->position().toPoint());
    const QString& text = m_messages[at.message].text;
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
    words.setPosition(at.offset);
    // In "hello world", offset 2 is inside a word and gives 0 to 5; offset 5 is a boundary already
    // and gives 5 to 6, the space. Searching backwards moves the finder, so its position is set
    // again before searching forwards.
    qsizetype start = words.isAtBoundary() ? at.offset : words.toPreviousBoundary();
    words.setPosition(at.offset);
    qsizetype end = words.toNextBoundary();
    if (start < 0) start = 0;
    // The finder answers -1 when no boundary is left, as at the end of the text, and the selection
    // then runs to that end.
    if (end < 0) end = text.size();
    m_anchor = Position{at.message, int(start)};
    m_cursor = Position{at.message, int(end)};
    m_goalX.reset();
    // The release that follows a double click must not end a drag, and small moves must not change
    // the chosen word. As the release then copies nothing, the selection is copied here.
    m_dragging = false;
    copyToSelectionClipboard();
    update();
}

// The motion a key asks for, by the platform's keys, and whether it selects.
std::optional<std::pair<SupportTicketMessageCanvas::Motion, bool>> SupportTicketMessageCanvas::keyMotion(
    const QKeyEvent* event) {
    struct KeyMotion {
        QKeySequence::StandardKey move;
        QKeySequence::StandardKey select;
        Motion motion;
    };
    static constexpr KeyMotion motions[] = {
        {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, Motion::PreviousCharacter},
        {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, Motion::NextCharacter},
        {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord, Motion::PreviousWord},
        {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord, Motion::NextWord},
        {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, Motion::PreviousLine},
        {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, Motion::NextLine},
        {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, Motion::LineStart},
        {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, Motion::LineEnd},
        {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument, Motion::Start},
        {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, Motion::End},
        {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage, Motion::PreviousPage},
        {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, Motion::NextPage},
    };
    // The first entry that matches wins, with moving tried before selecting. Both keyPressEvent()
    // and the shortcut override use this table, so a motion added to it is claimed and carried out
    // alike.
    for (const KeyMotion& entry : motions) {
        if (event->matches(entry.move)) return std::pair(entry.motion, false);
        if (event->matches(entry.select)) return std::pair(entry.motion, true);
    }
    return std::nullopt;
}

void SupportTicketMessageCanvas::keyPressEvent(QKeyEvent* event) {
    if (event == QKeySequence::Copy) {
        copy();
    } else if (event == QKeySequence::SelectAll) {
        selectAll();
    } else if (const auto motion = keyMotion(event); motion && !m_messages.isEmpty()) {
        moveCaret(motion->first, motion->second);
    } else {
        // Keys not used here, and motion keys while there are no messages, go to the base class,
        // which leaves them for the parent to handle.
        QWidget::keyPressEvent(event);
    }
}

void SupportTicketMessageCanvas::focusInEvent(QFocusEvent* event) {
    // Arriving from the keyboard, the caret starts at the text in view; a
    // focus that only moved here (a click elsewhere disabled the control
    // that had it) sets none.
    if (!m_cursor && !m_messages.isEmpty() && event->reason() != Qt::MouseFocusReason && FocusVisibility::shows(*this)) {
        m_anchor = m_cursor = firstVisiblePosition();
    }
    update();
    QWidget::focusInEvent(event);
}

void SupportTicketMessageCanvas::focusOutEvent(QFocusEvent* event) {
    // The caret and the focus ring disappear with the focus, while the selection stays set and is
    // still painted.
    update();
    QWidget::focusOutEvent(event);
}

void SupportTicketMessageCanvas::contextMenuEvent(QContextMenuEvent* event) {
    if (m_messages.isEmpty()) return;
    // The same entries, in Qt's own words, as a selectable label offers.
    QMenu menu(this);
    QAction* copyAction =
        menu.addAction(QCoreApplication::translate("QWidgetTextControl", "&Copy"), this, [this] { copy(); });
    // Shows the key beside the entry; the key itself is handled in keyPressEvent(), as this menu
    // exists only while it is open.
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(hasSelection());
    menu.addSeparator();
    QAction* all =
        menu.addAction(QCoreApplication::translate("QWidgetTextControl", "Select All"), this, [this] { selectAll(); });
    all->setShortcut(QKeySequence::SelectAll);
    menu.exec(event->globalPos());
}

bool SupportTicketMessageCanvas::event(QEvent* event) {
    if (ThemeContext::affectsPalette(event)) update();
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Accepting the override makes Qt deliver the key here as an ordinary key press, where a
        // window shortcut on the same keys would otherwise take it.
        if (key == QKeySequence::Copy || key == QKeySequence::SelectAll || keyMotion(key)) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

}  // namespace tessiv
