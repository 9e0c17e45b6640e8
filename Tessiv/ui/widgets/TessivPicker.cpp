/*
 * Draws a closed combo-box-like control and runs the pop-up list that selects from it. The picker
 * holds the entries and the current index; the list keeps its own highlight and scroll position
 * and reads the entries through a plain pointer to the picker, so it must not outlive it.
 * showPopup builds a new list for each opening, and a click or key in the list closes it and hands
 * the index to choose, which sets the current entry and then emits activated. An accessibility
 * interface, installed when a picker is constructed, exposes the current text to screen readers.
 */
#include "ui/widgets/TessivPicker.h"

#include "ui/widgets/FocusRing.h"
#include "ui/widgets/SymbolIcon.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/TessivCard.h"
#include "ui/widgets/ThemeContext.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace tessiv {

namespace {

constexpr int kTextGap = 8;
constexpr int kCheckWidth = 18;
constexpr int kListGap = 4;

QFont pickerFont() { return systemFont(13, QFont::Medium); }

// The up-down chevron pair of a closed picker.
void paintChevrons(QPainter& painter, const QRectF& box, const QColor& color) {
    painter.save();
    painter.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    const qreal x = box.center().x();
    const qreal y = box.center().y();
    // The arms are sized from the box's width alone: a 10-wide box gives half = 4, so the pair
    // spans x - 4 to x + 4 with its tips at y - 6 and y + 6.
    const qreal half = box.width() / 2 - 1;
    painter.drawPolyline(QPolygonF{{x - half, y - 2}, {x, y - 2 - half}, {x + half, y - 2}});
    painter.drawPolyline(QPolygonF{{x - half, y + 2}, {x, y + 2 + half}, {x + half, y + 2}});
    painter.restore();
}

// Screen readers meet a picker as a combo box whose value is the current
// entry; the entry is also its read-only text, which is how the Linux
// accessibility bus carries a combo box's value.
class PickerAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit PickerAccessible(TessivPicker* picker) : QAccessibleWidget(picker, QAccessible::ComboBox) {
        addControllingSignal(QStringLiteral("activated(int)"));
    }
    // The text interface is a second base class, so its pointer must be adjusted by the
    // static_cast before it becomes a void pointer.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return current();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override { return {showMenuAction()}; }
    void doAction(const QString& name) override {
        if (name == showMenuAction()) static_cast<TessivPicker*>(widget())->showPopup();
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }

    // The text: the current entry, read only, without caret or selection.
    QString text(int startOffset, int endOffset) const override {
        // Both offsets are clamped, so a reader may ask past the end: for "Medium", 2 to 99
        // becomes 2 to 6 and gives "dium". An end before the start gives an empty string.
        const QString shown = current();
        const int start = std::clamp(startOffset, 0, int(shown.size()));
        return shown.mid(start, std::clamp(endOffset, start, int(shown.size())) - start);
    }
    int characterCount() const override { return int(current().size()); }
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    void selection(int, int* startOffset, int* endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        *startOffset = offset;
        *endOffset = offset;
        return {};
    }

private:
    QString current() const { return static_cast<const TessivPicker*>(widget())->currentText(); }
};

// Returning null for other objects lets Qt go on to the other installed factories.
QAccessibleInterface* pickerFactory(const QString&, QObject* object) {
    if (auto* picker = qobject_cast<TessivPicker*>(object)) return new PickerAccessible(picker);
    if (auto* list = qobject_cast<TessivPickerList*>(object)) return new QAccessibleWidget(list, QAccessible::List);
    return nullptr;
}

void installPickerAccessibility() {
    // The static's initialiser runs on the first call only, so the constructor can call this for
    // every picker.
    static const bool installed = [] {
        QAccessible::installFactory(pickerFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

}  // namespace

TessivPicker::TessivPicker(QWidget* parent) : QWidget(parent) {
    installPickerAccessibility();
    setFont(pickerFont());
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// The list is deleted here, while the picker is still whole, rather than later by QWidget's
// destructor as a child. Its destroyed signal is disconnected first, since it would call update()
// on a picker that is going away.
TessivPicker::~TessivPicker() {
    if (m_list) {
        m_list->disconnect(this);
        delete m_list.data();
    }
}

// While nothing is current, adding an entry makes entry 0 current, so the first add already emits
// currentIndexChanged(0), though not activated.
void TessivPicker::addItem(const QString& text, const QVariant& value) {
    m_items.append({text, value});
    if (m_current < 0) setCurrentIndex(0);
    updateGeometry();
    update();
}

void TessivPicker::addItems(const QStringList& texts) {
    for (const QString& text : texts) addItem(text);
}

// The list closes first because it reads its rows from m_items. The old index and text are taken
// before the wipe, and the signals go out last, so their receivers find the picker already empty.
void TessivPicker::clear() {
    hidePopup();
    const bool had = m_current >= 0;
    const QString before = currentText();
    m_items.clear();
    m_current = -1;
    updateGeometry();
    update();
    if (!had) return;
    QAccessibleValueChangeEvent change(this, QString());
    QAccessible::updateAccessibility(&change);
    Q_EMIT currentIndexChanged(-1);
    if (!before.isEmpty()) Q_EMIT currentTextChanged(QString());
}

QString TessivPicker::itemText(int index) const {
    return index >= 0 && index < count() ? m_items[index].text : QString();
}

QVariant TessivPicker::itemData(int index) const {
    return index >= 0 && index < count() ? m_items[index].data : QVariant();
}

int TessivPicker::findData(const QVariant& value) const {
    for (int i = 0; i < count(); ++i)
        if (m_items[i].data == value) return i;
    return -1;
}

int TessivPicker::findText(const QString& text) const {
    for (int i = 0; i < count(); ++i)
        if (m_items[i].text == text) return i;
    return -1;
}

// An index out of range counts as -1, and setting the same index again emits nothing. The text
// signal depends on the text, not the index: moving between two entries with the same label emits
// currentIndexChanged alone.
void TessivPicker::setCurrentIndex(int index) {
    if (index < -1 || index >= count()) index = -1;
    if (index == m_current) return;
    const QString before = currentText();
    m_current = index;
    update();
    QAccessibleValueChangeEvent change(this, currentText());
    QAccessible::updateAccessibility(&change);
    Q_EMIT currentIndexChanged(index);
    if (currentText() != before) Q_EMIT currentTextChanged(currentText());
}

// The path for choices made by the user, from the list or the arrow keys. activated follows the
// index change, so receivers see the new current entry, and it is emitted even when the index
// stays the same.
void TessivPicker::choose(int index) {
    if (index < 0 || index >= count()) return;
    setCurrentIndex(index);
    Q_EMIT activated(index);
}

QWidget* TessivPicker::popup() const { return m_list && m_list->isVisible() ? m_list.data() : nullptr; }

void TessivPicker::showPopup() {
    if (popup() || count() == 0 || !isEnabled()) return;
    // A closed list is deleted through the event loop, so a hidden one may still be held here when
    // the picker is opened again at once.
    delete m_list.data();
    m_list = new TessivPickerList(this);
    // The closed picker drops its pressed look once the list is gone.
    connect(m_list, &QObject::destroyed, this, [this] { update(); });
    const int widest = widestText();
    const int rows = std::min(count(), TessivPickerList::kMaximumRows);
    // The list is at least as wide as the picker. Otherwise the extras come to 18 + 24 + 10 = 52,
    // and the row's label loses 44 of the list's width to insets and margins, so the widest entry
    // keeps 8 to spare. Three entries give a height of 3 * 28 + 10 = 94.
    const QSize size(std::max(width(), widest + kCheckWidth + 2 * kHorizontalPadding + 2 * TessivPickerList::kInset),
                     rows * TessivPickerList::kRowHeight + 2 * TessivPickerList::kInset);
    // A list wider than the picker grows towards the side of the window with
    // more room, so it never runs past the content's edge beside the picker.
    int left = 0;
    if (size.width() > width()) {
        const QWidget* top = window();
        const int x = mapTo(top, QPoint(0, 0)).x();
        // The right edges are lined up: a picker 100 wide with a list 160 wide gets left = -60.
        if (x + width() / 2 > top->width() / 2) left = width() - size.width();
    }
    QPoint at = mapToGlobal(QPoint(left, height() + kListGap));
    // Above the picker when the screen has no room below it.
    if (const QScreen* shown = screen()) {
        const QRect available = shown->availableGeometry();
        // The list moves up only if it fits there; with too little room on both sides it stays
        // below. With the picker's top at 900, a list 290 high and a screen ending at 1079, below
        // would reach 934 + 290 = 1224, so the list goes to 900 - 4 - 290 = 606.
        if (at.y() + size.height() > available.bottom() && mapToGlobal(QPoint(0, 0)).y() - kListGap - size.height() >= available.top())
            at.setY(mapToGlobal(QPoint(0, 0)).y() - kListGap - size.height());
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // requires, when the list is wider than the screen.
        at.setX(std::clamp(at.x(), available.left(), std::max(available.left(), available.right() - size.width())));
    }
    m_list->setGeometry(QRect(at, size));
    // Opening on the current entry also scrolls to it, so a long list does not start at its top
    // when the choice lies further down.
    m_list->setHighlighted(m_current);
    m_list->show();
    m_list->setFocus(Qt::PopupFocusReason);
    update();
}

void TessivPicker::hidePopup() {
    if (m_list) m_list->close();
    update();
}

int TessivPicker::widestText() const {
    // Whole-pixel advances round down as often as up, and a label a fraction
    // of a pixel too narrow loses its last letters to the ellipsis.
    const QFontMetricsF metrics(font());
    qreal widest = 0;
    for (const Item& item : m_items) widest = std::max(widest, metrics.horizontalAdvance(item.text));
    return static_cast<int>(std::ceil(widest));
}

QSize TessivPicker::sizeHint() const {
    return {widestText() + 2 * kHorizontalPadding + kTextGap + kChevronWidth, kHeight};
}

// Mirrors sizeHint: both take 2 * 12 + 8 + 10 = 42 off the width for padding, gap and chevron, so
// at the hinted width the label gets exactly widestText(). Change the two together.
QRectF TessivPicker::labelRect() const {
    const qreal chevronLeft = width() - kHorizontalPadding - kChevronWidth;
    return {static_cast<qreal>(kHorizontalPadding), 0, chevronLeft - kTextGap - kHorizontalPadding,
            static_cast<qreal>(height())};
}

QString TessivPicker::shownText() const {
    return fontMetrics().elidedText(currentText(), Qt::ElideRight, qRound(labelRect().width()));
}

QSize TessivPicker::minimumSizeHint() const {
    return {2 * kHorizontalPadding + kTextGap + kChevronWidth + QFontMetrics(font()).averageCharWidth() * 4, kHeight};
}

void TessivPicker::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    if (popup())
        hidePopup();
    else
        showPopup();
}

// Plain Up and Down step the choice without opening the list and stop at the ends; with nothing
// current, Down chooses entry 0 and Up does nothing. These keys are consumed even when nothing
// changes, so they do not reach the parent.
void TessivPicker::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_F4:
        showPopup();
        return;
    case Qt::Key_Down:
        if (event->modifiers() & Qt::AltModifier) {
            showPopup();
        } else if (m_current + 1 < count()) {
            choose(m_current + 1);
        }
        return;
    case Qt::Key_Up:
        if (m_current > 0) choose(m_current - 1);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

bool TessivPicker::event(QEvent* event) {
    if (ThemeContext::affectsPalette(event) || event->type() == QEvent::EnabledChange) update();
    // An open list would otherwise still let the user choose from a disabled picker.
    if (event->type() == QEvent::EnabledChange && !isEnabled()) hidePopup();
    return QWidget::event(event);
}

void TessivPicker::paintEvent(QPaintEvent*) {
    const ThemePalette theme = ThemeContext::palette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(TessivButtonStyle::opacity(isEnabled(), popup() != nullptr));
    const QRectF bounds = QRectF(rect());
    TessivCard::paint(painter, bounds, kRadius, theme.raised, theme.stroke);
    FocusRing::paintIfFocused(painter, *this, bounds, kRadius, theme.accent);
    const QRectF chevron(bounds.right() - kHorizontalPadding - kChevronWidth, bounds.center().y() - kChevronWidth / 2.0,
                         kChevronWidth, kChevronWidth);
    paintChevrons(painter, chevron, theme.secondary);
    painter.setPen(theme.text);
    painter.setFont(font());
    painter.drawText(labelRect(), Qt::AlignVCenter | Qt::AlignLeft, shownText());
}

TessivPickerList::TessivPickerList(TessivPicker* picker)
    : QWidget(picker, Qt::Popup | Qt::FramelessWindowHint), m_picker(picker) {
    // Closing also schedules deletion; the picker's QPointer then turns null by itself.
    setAttribute(Qt::WA_DeleteOnClose);
    // Without tracking, move events arrive only while a button is held, and the highlight would
    // not follow a hovering pointer.
    setMouseTracking(true);
    setFont(picker->font());
    setAccessibleName(picker->accessibleName());
    setFocusPolicy(Qt::StrongFocus);
}

int TessivPickerList::shownRows() const { return std::min(m_picker->count(), kMaximumRows); }

// Rows are placed relative to the first one shown: with m_first = 3, entry 5 has its top at 5 + 2
// * 28 = 61. An entry scrolled off gets a rectangle outside the visible rows.
QRect TessivPickerList::rowRect(int index) const {
    return {kInset, kInset + (index - m_first) * kRowHeight, width() - 2 * kInset, kRowHeight};
}

int TessivPickerList::indexAt(const QPoint& point) const {
    // The top inset needs its own test, because integer division rounds towards zero and (0 - 5) /
    // 28 would give row 0.
    if (point.x() < kInset || point.x() >= width() - kInset || point.y() < kInset) return -1;
    const int row = (point.y() - kInset) / kRowHeight;
    if (row >= shownRows()) return -1;
    const int index = m_first + row;
    return index < m_picker->count() ? index : -1;
}

void TessivPickerList::setHighlighted(int index) {
    if (index < -1 || index >= m_picker->count()) index = -1;
    m_highlighted = index;
    if (index >= 0) scrollTo(index);
    update();
}

// Scrolls no further than needed to show the entry: with 10 rows shown from 0, entry 14 gives
// m_first = 14 - 10 + 1 = 5, so it becomes the last row.
void TessivPickerList::scrollTo(int index) {
    if (index < m_first) m_first = index;
    if (index >= m_first + shownRows()) m_first = index - shownRows() + 1;
}

void TessivPickerList::mouseMoveEvent(QMouseEvent* event) {
    const int index = indexAt(event->position().toPoint());
    if (index >= 0 && index != m_highlighted) setHighlighted(index);
}

void TessivPickerList::mousePressEvent(QMouseEvent* event) {
    // A press outside the list closes it, as any pop-up does.
    if (!rect().contains(event->position().toPoint())) close();
}

void TessivPickerList::mouseReleaseEvent(QMouseEvent* event) {
    const int index = indexAt(event->position().toPoint());
    if (index < 0) return;
    // The picker is held in a local guard, so after close() nothing is read from the list, and
    // choose is skipped if the picker has gone.
    QPointer<TessivPicker> picker(m_picker);
    close();
    if (picker) picker->choose(index);
}

// Moves stop at the ends rather than wrapping, and from no highlight (-1) both arrows go to entry
// 0. The confirming keys close the list even with nothing highlighted, but then choose nothing.
void TessivPickerList::keyPressEvent(QKeyEvent* event) {
    const int last = m_picker->count() - 1;
    switch (event->key()) {
    case Qt::Key_Down:
        setHighlighted(std::min(last, m_highlighted + 1));
        return;
    case Qt::Key_Up:
        setHighlighted(std::max(0, m_highlighted - 1));
        return;
    case Qt::Key_Home:
        setHighlighted(0);
        return;
    case Qt::Key_End:
        setHighlighted(last);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space: {
        const int chosen = m_highlighted;
        QPointer<TessivPicker> picker(m_picker);
        close();
        if (picker && chosen >= 0) picker->choose(chosen);
        return;
    }
    case Qt::Key_Escape:
    case Qt::Key_Tab:
        close();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void TessivPickerList::wheelEvent(QWheelEvent* event) {
    const int steps = event->angleDelta().y() / 120;
    const int most = std::max(0, m_picker->count() - shownRows());
    // One wheel notch is 120 and moves one row, upwards for a positive delta. With 14 entries and
    // 10 rows the first row stays within 0 to 4. The highlight keeps its entry, even if that
    // scrolls out of view.
    m_first = std::clamp(m_first - steps, 0, most);
    update();
}

void TessivPickerList::paintEvent(QPaintEvent*) {
    const ThemePalette theme = ThemeContext::palette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), theme.panel);
    painter.setPen(QPen(theme.stroke, 1));
    // The half-pixel inset centres the 1-wide pen on the outermost pixels, so the border is sharp
    // and not cut off at the window's edge.
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    painter.setFont(font());
    const QFontMetrics metrics(font());
    for (int index = m_first; index < std::min(m_picker->count(), m_first + shownRows()); ++index) {
        const QRectF row = rowRect(index);
        const bool lit = index == m_highlighted;
        if (lit) TessivCard::paint(painter, row, 6, theme.accent, std::nullopt);
        const QColor content = lit ? QColor(Qt::white) : theme.text;
        if (index == m_picker->currentIndex()) {
            // On a highlighted row the mark takes the text's white, since the accent would vanish
            // against the accent fill.
            SymbolIcon::paint(painter, QStringLiteral("checkmark"), QRectF(row.left() + 5, row.center().y() - 5, 10, 10),
                              lit ? content : theme.accent);
        }
        // The space for the check mark is kept on every row, so the labels line up whether or not
        // an entry is current.
        const QRectF label = row.adjusted(kCheckWidth + 4, 0, -TessivPicker::kHorizontalPadding, 0);
        painter.setPen(content);
        painter.drawText(label, Qt::AlignVCenter | Qt::AlignLeft,
                         metrics.elidedText(m_picker->itemText(index), Qt::ElideRight, qRound(label.width())));
    }
}

}  // namespace tessiv
