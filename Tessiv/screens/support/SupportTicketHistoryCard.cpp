/*
 * Shows the account's support tickets in a card that follows the panel settings and the ticket
 * monitor. Their signals schedule a rebuild(), which settles on one situation, such as loading,
 * signed out or a ticket list, and swaps the content only when that situation changes. The list
 * makes row widgets just for the stretch around the view; fill() works out heights, positions and
 * the Tab chain again when tickets, size or scroll position change. A clicked row reports through
 * the list's callback to the card, which opens the ticket with the client and session it holds.
 */
#include "screens/support/SupportTicketHistoryCard.h"

#include "async/TaskHandle.h"
#include "panel/PanelSettings.h"
#include "screens/support/SupportSymbols.h"
#include "screens/support/SupportTicketMonitor.h"
#include "screens/support/SupportTicketStatusBadge.h"
#include "ui/LocaleFormat.h"
#include "ui/Localization.h"
#include "ui/widgets/FittingLabel.h"
#include "ui/widgets/FocusRing.h"
#include "ui/widgets/FocusVisibility.h"
#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/ProgressSpinner.h"
#include "ui/widgets/SupportTicketUnreadDot.h"
#include "ui/widgets/SymbolIcon.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/ThemedLabel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace tessiv {

namespace {

// A chevron drawn in the muted colour at 10, hidden from assistive technologies.
class Chevron : public QWidget {
public:
    explicit Chevron(QWidget* parent) : QWidget(parent) {
        setFixedSize(10, 14);
        setProperty(kDecorationProperty, true);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The symbol's square of 10 starts at y = 2, which centres it in the height of 14: 2 + 10
        // + 2.
        SymbolIcon::paint(painter, QStringLiteral("chevron.right"), QRectF(0, 2, 10, 10),
                          ThemeContext::palette(this).muted);
    }
};

}  // namespace

// The row as one button whose value tells of an unread reply from support.
class TicketRowAccessible final : public QAccessibleWidget {
public:
    explicit TicketRowAccessible(SupportTicketRow* row) : QAccessibleWidget(row, QAccessible::Button) {}

    // No children are reported, so the labels and the dot inside the row do not appear as separate
    // elements beside the button.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value) return row()->accessibilityValue();
        return QAccessibleWidget::text(kind);
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override {
        // click() takes the same way as the mouse, so an assistive press also ends in the clicked
        // signal that the list listens to.
        if (action == pressAction()) row()->click();
    }

private:
    // The constructor accepts nothing but a SupportTicketRow, which is what makes this cast valid.
    SupportTicketRow* row() const { return static_cast<SupportTicketRow*>(widget()); }
};

// Qt asks the installed factories for an object's interface. Null for anything but a row leaves
// that object to the others.
QAccessibleInterface* ticketRowAccessible(const QString&, QObject* object) {
    if (auto* row = qobject_cast<SupportTicketRow*>(object)) return new TicketRowAccessible(row);
    return nullptr;
}

SupportTicketRow::SupportTicketRow(const PanelSupportTicket& ticket, bool hasUnreadReply,
                                   std::optional<QLocale> locale, QWidget* parent)
    : QAbstractButton(parent), m_ticket(ticket), m_locale(std::move(locale)) {
    // A local static is initialized once, so the factory is installed with the first row and not
    // again with each one.
    static const bool described = [] {
        QAccessible::installFactory(ticketRowAccessible);
        return true;
    }();
    Q_UNUSED(described);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(48);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(12);

    m_dot = new SupportTicketUnreadDot(this);
    QSizePolicy keep = m_dot->sizePolicy();
    // A hidden dot keeps its space, so the subjects of read and unread tickets start at the same
    // edge.
    keep.setRetainSizeWhenHidden(true);
    m_dot->setSizePolicy(keep);
    row->addWidget(m_dot, 0, Qt::AlignVCenter);

    m_subject = new ClampedLabel(QString(), &ThemePalette::text, 2, this);
    // The subject's own width hint is ignored: it takes what the other parts leave, but the
    // minimum below keeps it from shrinking under 60.
    m_subject->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_subject->setFont(systemFont(14, QFont::DemiBold));
    m_subject->setMinimumWidth(60);
    // Centred on the row's line like the dot, badge, date and chevron: given
    // the whole row's height it would draw from the top.
    row->addWidget(m_subject, 1, Qt::AlignVCenter);

    m_badge = new SupportTicketStatusBadge(ticket.status, m_locale, this);
    row->addWidget(m_badge, 0, Qt::AlignVCenter);

    m_date = new ThemedLabel(QString(), &ThemePalette::secondary, this);
    m_date->setFont(systemFont(12, QFont::Normal));
    // Dates up to 110 wide take the same space, so the badges in front of them end at one edge
    // from row to row.
    m_date->setMinimumWidth(110);
    m_date->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(m_date);
    row->addWidget(new Chevron(this), 0, Qt::AlignVCenter);

    setAccessibleDescription(localized(QStringLiteral("查看工单和回复"), QStringLiteral("View the ticket and replies"), m_locale));
    setToolTip(QString());
    // Reads and fills the badge, subject and date, so it has to wait until all three exist.
    setTicket(ticket);
    // setHasUnreadReply() returns at once when the value is unchanged. Setting the opposite first
    // makes the call go through, so that the dot and the accessible value are set for either
    // starting value.
    m_hasUnreadReply = !hasUnreadReply;
    setHasUnreadReply(hasUnreadReply);
}

void SupportTicketRow::setTicket(const PanelSupportTicket& ticket) {
    if (ticket.status != m_badge->status()) {
        auto* badge = new SupportTicketStatusBadge(ticket.status, m_locale, this);
        // replaceWidget() hands back the old layout item, which then belongs to the caller, and
        // leaves the old badge alive; both have to be deleted.
        delete layout()->replaceWidget(m_badge, badge);
        delete m_badge;
        m_badge = badge;
    }
    // The label of a new row is empty. The second test lets a ticket with an empty subject through
    // as well, so its accessible name is still set.
    if (ticket.subject != m_subject->text() || m_subject->text().isEmpty()) {
        m_subject->setText(ticket.subject);
        setAccessibleName(ticket.subject);
    }
    m_date->setText(dateText(ticket, m_locale));
    m_ticket = ticket;
}

void SupportTicketRow::setHasUnreadReply(bool hasUnreadReply) {
    if (hasUnreadReply == m_hasUnreadReply) return;
    m_hasUnreadReply = hasUnreadReply;
    m_dot->setVisible(hasUnreadReply);
    m_value = hasUnreadReply ? localized(QStringLiteral("有未读客服回复"), QStringLiteral("Unread support replies"), m_locale)
                             : QString();
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent changed(this, m_value);
        QAccessible::updateAccessibility(&changed);
    }
}

QString SupportTicketRow::subjectText() const { return m_subject->text(); }

QString SupportTicketRow::dateText() const { return m_date->text(); }

QString SupportTicketRow::dateText(const PanelSupportTicket& ticket, const std::optional<QLocale>& locale) {
    // The last update counts before the creation. A ticket with neither date, or with one that
    // formats to nothing, gets a dash instead of an empty column.
    const auto date = ticket.updatedAt ? ticket.updatedAt : ticket.createdAt;
    if (!date) return QStringLiteral("\u2014");
    const QString written = LocaleFormat::monthDayTime(*date, locale);
    return written.isEmpty() ? QStringLiteral("\u2014") : written;
}

void SupportTicketRow::paintEvent(QPaintEvent*) {
    // At rest the row draws nothing itself; its labels are child widgets that paint on their own.
    // Below, a pressed row gets the stronger tint, 0.14 against 0.08.
    if (!FocusVisibility::shows(*this) && !isDown()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor tint = ThemeContext::palette(this).accent;
    tint.setAlphaF(isDown() ? 0.14 : 0.08);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 8, 8);
    FocusRing::paintIfFocused(painter, *this, QRectF(rect()), 10);
}

void SupportTicketRow::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    // The row with the focus is the list's one Tab stop from now on.
    if (auto* list = qobject_cast<SupportTicketRowList*>(parentWidget())) list->makeTabStop(this);
}

void SupportTicketRow::keyPressEvent(QKeyEvent* event) {
    // A row of a list: the arrows move to the row above or below, staying in
    // the list (Return and Space open it, as every button).
    const int key = event->key();
    // Arrow keys can carry the keypad modifier, on macOS as a rule, so it is masked out. An arrow
    // with Shift or Control goes on to the button's own handling.
    if ((event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            if (auto* list = qobject_cast<SupportTicketRowList*>(parentWidget())) {
                const QList<SupportTicketRow*> rows = list->rows();
                const qsizetype next = rows.indexOf(this) + (key == Qt::Key_Down ? 1 : -1);
                // With three built rows, Down on index 2 gives 3 and Up on index 0 gives -1. The
                // key still counts as handled, because QAbstractButton would otherwise use the
                // arrow to move the focus itself.
                if (next < 0 || next >= rows.size()) return;
                rows[next]->setFocus(Qt::TabFocusReason);
                // The neighbour is built but may lie out of view, so the nearest scroll area
                // brings it in. That scroll runs fill(), which builds rows further along for the
                // next key press; the neighbour already has the focus by then, so fill() does not
                // delete it.
                for (QWidget* above = list; above != nullptr; above = above->parentWidget()) {
                    if (auto* scroll = qobject_cast<QScrollArea*>(above)) {
                        scroll->ensureWidgetVisible(rows[next]);
                        break;
                    }
                }
                return;
            }
        }
    }
    QAbstractButton::keyPressEvent(event);
}

SupportTicketRowList::SupportTicketRowList(std::optional<QLocale> locale, Activated activated, QWidget* parent)
    : QWidget(parent), m_locale(std::move(locale)), m_activated(std::move(activated)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void SupportTicketRowList::setTickets(const QList<PanelSupportTicket>& tickets, const QSet<qint64>& unread) {
    // Rows of tickets that are gone go; the others keep their widgets, and
    // the measured height of each ticket still listed stays.
    QHash<qint64, int> before;
    for (int i = 0; i < m_tickets.size(); ++i) {
        if (m_measured[size_t(i)]) before.insert(m_tickets[i].id, m_heights[size_t(i)]);
    }
    // Only the few built rows are looked up, not a set made of a long list.
    QSet<qint64> gone;
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it) gone.insert(it.key());
    for (qsizetype i = 0; i < tickets.size() && !gone.isEmpty(); ++i) gone.remove(tickets[i].id);
    for (const qint64 id : std::as_const(gone)) delete m_rows.take(id);
    m_tickets = tickets;
    m_unread = unread;
    // m_heights and m_measured run parallel to m_tickets by index and must be resized with it;
    // fill() brings m_tops to the same length.
    m_heights.assign(size_t(tickets.size()), m_guess);
    m_measured.assign(size_t(tickets.size()), false);
    for (int i = 0; i < tickets.size(); ++i) {
        const qint64 id = tickets[i].id;
        if (SupportTicketRow* row = m_rows.value(id)) {
            row->setTicket(tickets[i]);
            row->setHasUnreadReply(unread.contains(id));
        }
        // Only tickets without a widget take their old height back. A built row has just received
        // new data that may change its height, so it stays unmeasured and fill() asks it again.
        if (const auto known = before.find(id); known != before.end() && !m_rows.contains(id)) {
            m_heights[size_t(i)] = known.value();
            m_measured[size_t(i)] = true;
        }
    }
    fill();
    update();
}

QList<SupportTicketRow*> SupportTicketRowList::rows() const {
    QList<SupportTicketRow*> built;
    // m_rows is keyed by ticket id, so walking m_tickets is what puts the rows in list order.
    // Tickets without a widget are left out, and an index here is not an index into m_tickets.
    for (const PanelSupportTicket& ticket : m_tickets) {
        if (SupportTicketRow* row = m_rows.value(ticket.id)) built.append(row);
    }
    return built;
}

int SupportTicketRowList::totalHeight() const {
    // The last row's top plus its height is the whole height: rows of 48, 48 and 60 have their
    // tops at 0, 49 and 98, which makes 158. An empty list has height 0.
    return m_tops.empty() ? 0 : m_tops.back() + m_heights.back();
}

QSize SupportTicketRowList::sizeHint() const { return {200, totalHeight()}; }

QSize SupportTicketRowList::minimumSizeHint() const { return {100, totalHeight()}; }

QRect SupportTicketRowList::areaInView() const {
    // Each ancestor clips to its own rectangle: a scroll area's viewport
    // leaves only the part scrolled into view.
    QRect area = rect();
    QPoint offset(0, 0);
    // `offset` is where this list's origin lies in the ancestor, so moving the ancestor's
    // rectangle by -offset brings it into the list's coordinates. A tall list at y = -300 in a
    // parent 400 high is left with 300 to 699.
    for (const QWidget* widget = this; widget->parentWidget() && !widget->isWindow(); widget = widget->parentWidget()) {
        offset += widget->pos();
        area = area.intersected(widget->parentWidget()->rect().translated(-offset));
    }
    return area;
}

void SupportTicketRowList::watchAncestors() {
    // The former ancestors are released first, since the list may have been moved under others. An
    // ancestor destroyed in between is null by now and is skipped.
    for (const QPointer<QWidget>& watched : std::as_const(m_watched)) {
        if (watched) watched->removeEventFilter(this);
    }
    m_watched.clear();
    for (QWidget* widget = parentWidget(); widget; widget = widget->isWindow() ? nullptr : widget->parentWidget()) {
        // Scrolling usually moves a widget above the list, which itself gets no event then. That
        // is why each ancestor up to the window is watched.
        widget->installEventFilter(this);
        m_watched.append(widget);
    }
}

bool SupportTicketRowList::eventFilter(QObject* watched, QEvent* event) {
    // A scroll moves the scrolled content, and a resize changes what is in view.
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize) fill();
    return QWidget::eventFilter(watched, event);
}

bool SupportTicketRowList::event(QEvent* event) {
    if (event->type() == QEvent::ParentChange) watchAncestors();
    // A built row asks again for its size: its subject or badge changed.
    if (event->type() == QEvent::LayoutRequest) fill();
    return QWidget::event(event);
}

void SupportTicketRowList::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // ParentChange reaches only the widget that was moved, so an ancestor that changed places
    // since the last call is picked up here.
    watchAncestors();
    fill();
}

void SupportTicketRowList::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Heights measured at another width are guesses again.
    if (event->oldSize().width() != width()) {
        std::fill(m_measured.begin(), m_measured.end(), false);
        // -1 equals no real width, so the first row measured next also renews m_guess.
        m_guessWidth = -1;
    }
    fill();
}

void SupportTicketRowList::fill() {
    // Placing rows and setting the fixed height can send events that lead back here. The flag
    // turns such calls away, so they never work on half-updated tops and rows.
    if (m_filling) return;
    m_filling = true;
    const int count = int(m_tickets.size());
    // Derives the tops from the heights and gives unmeasured rows the current guess, so it has to
    // run again after a height or the guess has changed.
    const auto place = [this, count] {
        m_tops.resize(size_t(count));
        int top = 0;
        for (int i = 0; i < count; ++i) {
            // A divider of one unit sits above every row but the first.
            if (i > 0) top += 1;
            m_tops[size_t(i)] = top;
            // A row not built at this width is guessed as tall as the first one built at it.
            if (!m_measured[size_t(i)]) m_heights[size_t(i)] = m_guess;
            top += m_heights[size_t(i)];
        }
    };
    place();
    const QRect view = areaInView();
    // A screen's worth of rows beyond the view on either side stays built,
    // so a short scroll shows rows already there.
    const int reach = std::max(view.height(), 200);
    // A view from 1000 to 1599 is 600 high, so rows are built from 400 to 2199 and, further down,
    // kept from -200 to 2799. The margin between the two ranges stops a small scroll from building
    // and deleting the same rows over and over.
    const int from = view.top() - reach;
    const int to = view.bottom() + reach;
    // The first row that ends at or below the reach, found by halving.
    int firstIndex = 0;
    // This works because the row ends rise with the index. With ends at 48, 97 and 146 and `from`
    // at 100, the middle row 1 ends too early, so firstIndex becomes 2; row 2 then lowers `high`
    // to 2 and the search ends there. If no row qualifies, the result is `count` and nothing is
    // built.
    for (int high = count; firstIndex < high;) {
        const int middle = (firstIndex + high) / 2;
        if (m_tops[size_t(middle)] + m_heights[size_t(middle)] < from) {
            firstIndex = middle + 1;
        } else {
            high = middle;
        }
    }
    bool grew = false;
    // A list that is clipped away entirely, or has no width yet, builds nothing, as there would be
    // no width to measure at.
    if (!view.isEmpty() && width() > 0) {
        for (int i = firstIndex; i < count && m_tops[size_t(i)] <= to; ++i) {
            const PanelSupportTicket& ticket = m_tickets[i];
            SupportTicketRow* row = m_rows.value(ticket.id);
            if (!row) {
                row = new SupportTicketRow(ticket, m_unread.contains(ticket.id), m_locale, this);
                // The row keeps only the id and looks the ticket up at the click, so the callback
                // gets the data of the latest setTickets(). Returning right after the call also
                // means the loop does not go on over a list the callback may have changed.
                connect(row, &QAbstractButton::clicked, this, [this, id = ticket.id] {
                    for (const PanelSupportTicket& each : std::as_const(m_tickets)) {
                        if (each.id == id && m_activated) return m_activated(each);
                    }
                });
                m_rows.insert(ticket.id, row);
                // Qt does not show a child added to a parent that is already visible, so the row
                // has to be shown by hand.
                row->show();
            }
            if (!m_measured[size_t(i)]) {
                // Its subject decides its height at the row's own width, so
                // the row takes that width before it is asked.
                row->resize(width(), m_heights[size_t(i)]);
                if (row->layout()) row->layout()->activate();
                // heightForWidth() can fall below the row's minimum of 48, and it is -1 when
                // nothing in the layout depends on the width; the larger value covers both.
                const int height = std::max(row->minimumHeight(), row->heightForWidth(width()));
                if (height != m_heights[size_t(i)]) {
                    m_heights[size_t(i)] = height;
                    grew = true;
                }
                // Has to be set before place() runs, which puts the guess in place of every height
                // not marked as measured.
                m_measured[size_t(i)] = true;
                // The first row measured at this width sets the guess for the rest. If 60
                // unmeasured rows were guessed at 48 and this one turns out 64 high, the other 59
                // count as 64 until they are measured themselves.
                if (m_guessWidth != width()) {
                    m_guessWidth = width();
                    if (m_guess != height) grew = true;
                    m_guess = height;
                }
            }
            // The loop's end test reads m_tops, so they are renewed before the next row is judged:
            // with taller rows, fewer fit within the reach.
            if (grew) place();
        }
    }
    // Rows far out of view go, unless one holds the focus.
    const int keepFrom = from - reach;
    const int keepTo = to + reach;
    for (int i = 0; i < count; ++i) {
        auto found = m_rows.find(m_tickets[i].id);
        if (found == m_rows.end()) continue;
        SupportTicketRow* row = found.value();
        const int top = m_tops[size_t(i)];
        // Deleting the row with the focus would lose the keyboard's place in the list, so that row
        // stays however far it has been scrolled away.
        if ((top + m_heights[size_t(i)] < keepFrom || top > keepTo) && !row->hasFocus()) {
            delete row;
            m_rows.erase(found);
            continue;
        }
        // Rows that were already there are placed again as well, since a height above them may
        // have changed.
        row->setGeometry(0, top, width(), m_heights[size_t(i)]);
    }
    // The rows stand in list order in the Tab chain, where only one of them
    // takes Tab: the list is one stop, the arrows move inside it.
    QWidget* previous = nullptr;
    for (const PanelSupportTicket& ticket : std::as_const(m_tickets)) {
        SupportTicketRow* row = m_rows.value(ticket.id);
        if (!row) continue;
        // When scrolling up, a row is created after the ones below it and would follow them in the
        // chain, so each pair is linked anew.
        if (previous) setTabOrder(previous, row);
        previous = row;
    }
    // Comes after rows were built and deleted: the row that took Tab may be gone, and a new one
    // still has the policy it was created with.
    placeTabStop();
    // setFixedHeight() also sets the minimum height, so the comparison tells whether the total has
    // changed. Without it every scroll step would ask the parents for a new layout.
    if (minimumHeight() != totalHeight()) {
        setFixedHeight(totalHeight());
        updateGeometry();
    }
    update();
    m_filling = false;
    // Sent after the flag is lowered, so a slot that leads to another fill() is not turned away.
    Q_EMIT rowsPlaced();
}

void SupportTicketRowList::makeTabStop(SupportTicketRow* row) {
    // The id is kept rather than the pointer: a row that is deleted while out of view and built
    // again later gets its Tab stop back.
    m_tabStop = row->ticket().id;
    placeTabStop();
}

void SupportTicketRowList::placeTabStop() {
    // The row last focused while it is built, else the first one built.
    SupportTicketRow* stop = m_rows.value(m_tabStop);
    if (stop == nullptr) {
        for (const PanelSupportTicket& ticket : std::as_const(m_tickets)) {
            if ((stop = m_rows.value(ticket.id)) != nullptr) break;
        }
    }
    // StrongFocus accepts Tab and click, ClickFocus the click alone. The arrow keys use
    // setFocus(), which works with either policy.
    for (SupportTicketRow* row : std::as_const(m_rows)) row->setFocusPolicy(row == stop ? Qt::StrongFocus : Qt::ClickFocus);
}

void SupportTicketRowList::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QColor stroke = ThemeContext::palette(this).stroke;
    const QRect exposed = event->rect();
    const auto first = std::partition_point(m_tops.begin(), m_tops.end(),
                                            [&exposed](int top) { return top < exposed.top(); });
    // The walk starts one row before the first top inside the exposed area. Each divider fills the
    // unit left free above a row, so tops at 0, 49 and 98 get lines at y = 48 and 97, inset by the
    // rows' own side margin of 12.
    for (auto it = first == m_tops.begin() ? first : std::prev(first); it != m_tops.end(); ++it) {
        // One unit further than the area, because a row that starts just below it has its divider
        // on the area's last line.
        if (*it > exposed.bottom() + 1) break;
        if (it != m_tops.begin()) painter.fillRect(QRect(12, *it - 1, width() - 24, 1), stroke);
    }
}

// The settings are held by reference and have to outlive the card. The monitor may go earlier, so
// its pointer is tested before use.
SupportTicketHistoryCard::SupportTicketHistoryCard(PanelSettings& settings, SupportTicketMonitor& monitor,
                                                   std::optional<AccountSession> session,
                                                   std::function<void()> openAccount, OpenTicket openTicket,
                                                   std::optional<QLocale> locale, QWidget* parent)
    : TessivCard(18, std::nullopt, parent),
      m_settings(settings),
      m_monitor(&monitor),
      m_session(std::move(session)),
      m_openAccount(std::move(openAccount)),
      m_openTicket(std::move(openTicket)),
      m_locale(std::move(locale)) {
    setFont(systemFont(14, QFont::Normal));
    m_area = new QVBoxLayout(this);
    m_area->setContentsMargins(26, 26, 26, 26);
    m_area->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(new SupportIconTile(QStringLiteral("list.bullet.rectangle"), this));
    auto* title = new ThemedLabel(text(u"工单记录", u"Support Tickets"), &ThemePalette::text, this);
    title->setFont(systemFont(25, QFont::DemiBold));
    title->setProperty(kHeadingProperty, true);
    title->setAccessibleName(title->text());
    header->addWidget(title);
    header->addStretch(1);
    m_refreshButton = new TessivButton(text(u"刷新", u"Refresh"), TessivButtonStyle{false}, this);
    m_refreshButton->setAccessibleName(m_refreshButton->text());
    m_refreshButton->hide();
    connect(m_refreshButton, &QPushButton::clicked, this, [this] {
        if (!m_monitor) return;
        platform::TaskHandle::start([watched = m_monitor](std::stop_token) -> QCoro::Task<void> {
            // Tested again inside the task, which holds only the guarded pointer and does not keep
            // the monitor alive.
            if (!watched) co_return;
            auto refresh = watched->refresh();
            co_await std::move(refresh);
        });
    });
    header->addWidget(m_refreshButton);
    m_area->addLayout(header);

    // Several changes published together rebuild the card once.
    const auto schedule = [this] {
        if (m_pending) return;
        m_pending = true;
        QTimer::singleShot(0, this, [this] {
            // Lowered before rebuild(), so a change set off by the rebuild itself schedules
            // another one instead of being lost.
            m_pending = false;
            rebuild();
        });
    };
    connect(&settings, &PanelSettings::remoteConfigurationChanged, this, schedule);
    connect(&settings, &PanelSettings::remoteStatusChanged, this, schedule);
    connect(&monitor, &SupportTicketMonitor::stateChanged, this, schedule);
    connect(&monitor, &SupportTicketMonitor::unreadTicketIDsChanged, this, schedule);
    connect(&monitor, &SupportTicketMonitor::isRefreshingChanged, this, schedule);
    // Runs at once instead of through the timer, so the card has its content before it is first
    // shown.
    rebuild();
}

void SupportTicketHistoryCard::setSession(std::optional<AccountSession> session) {
    m_session = std::move(session);
    rebuild();
}

QString SupportTicketHistoryCard::text(const char16_t* chinese, const char16_t* english) const {
    return localized(QString::fromUtf16(chinese), QString::fromUtf16(english), m_locale);
}

QString SupportTicketHistoryCard::messageText() const { return m_message ? m_message->text() : QString(); }

QList<SupportTicketRow*> SupportTicketHistoryCard::rows() const {
    return m_list ? m_list->rows() : QList<SupportTicketRow*>();
}

// Besides returning the row, this sets m_message and m_action to its parts, which is how rebuild()
// and tabStops() reach the button. The connection ends with the button when the content is
// replaced.
QWidget* SupportTicketHistoryCard::promptRow(const QString& message, const QString& label,
                                             const std::function<void()>& action) {
    auto* row = new QWidget(m_content);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    m_message = new ThemedLabel(message, &ThemePalette::secondary, row);
    m_message->setWordWrap(true);
    layout->addWidget(m_message, 1);
    m_action = new TessivButton(label, TessivButtonStyle{false}, row);
    m_action->setAccessibleName(label);
    connect(m_action, &QPushButton::clicked, this, action);
    layout->addWidget(m_action, 0, Qt::AlignVCenter);
    return row;
}

void SupportTicketHistoryCard::rebuild() {
    // One reading of the client serves the header, the situation and every row.
    m_client = m_settings.client();
    SupportTicketMonitor* monitor = m_monitor.data();
    const bool offersRefresh = m_client && m_session && monitor;
    // Null while the button is hidden; tabStops() passes this pointer on instead of the button.
    m_refresh = offersRefresh ? m_refreshButton : nullptr;
    m_refreshButton->setVisible(offersRefresh);
    if (offersRefresh) m_refreshButton->setEnabled(!monitor->isRefreshing());

    Situation situation = Situation::loading;
    SupportTicketMonitor::LoadState state;
    if (!m_client) {
        situation = Situation::unavailable;
    } else if (!m_session) {
        situation = Situation::signedOut;
    } else {
        if (monitor) state = monitor->loadState(m_session);
        using Kind = SupportTicketMonitor::LoadState::Kind;
        // Idle is shown as loading, since the card has no separate view for a load that has not
        // begun. Loaded splits in two, so that no tickets give a sentence and not an empty frame.
        switch (state.kind) {
        case Kind::idle:
        case Kind::loading: situation = Situation::loading; break;
        case Kind::expired: situation = Situation::expired; break;
        case Kind::failed: situation = Situation::failed; break;
        case Kind::loaded: situation = state.tickets.isEmpty() ? Situation::empty : Situation::tickets; break;
        }
    }
    // The same situation stays on screen and takes the change in place: the
    // ticket list keeps its rows, and with them the focus.
    if (situation != m_situation) showSituation(situation);
    if (situation == Situation::unavailable) {
        // promptRow() has set m_action for this situation. The button is updated on every rebuild,
        // because the status can start or finish loading while the situation stays the same.
        m_action->setEnabled(m_settings.remoteStatus().kind() != RemoteConfigurationStatus::Case::loading);
    } else if (situation == Situation::tickets) {
        m_list->setTickets(state.tickets, monitor->unreadTicketIDs(m_session));
    }
    Q_EMIT tabStopsChanged();
}

QList<QWidget*> SupportTicketHistoryCard::tabStops() const {
    // The order is Refresh, the prompt's button, then the rows. Either of the first two can be
    // null, and a caller has to expect that.
    QList<QWidget*> stops{m_refresh, m_action};
    for (SupportTicketRow* row : rows()) stops << row;
    return stops;
}

void SupportTicketHistoryCard::showSituation(Situation situation) {
    if (m_content) {
        // A click on a button in the old content can lead back here, through setSession() for one,
        // so the content is deleted only once control is back in the event loop. Hiding it first
        // keeps it from standing above the new content until then.
        m_content->hide();
        m_content->deleteLater();
    }
    m_situation = situation;
    // These point into the old content. Each case below sets only the ones it uses, and the rest
    // must read as absent: rows(), for example, returns an empty list without m_list.
    m_action = nullptr;
    m_message = nullptr;
    m_list = nullptr;
    m_content = new QWidget(this);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_area->addWidget(m_content);

    switch (situation) {
    case Situation::unavailable:
        column->addWidget(promptRow(text(u"工单服务暂时不可用。", u"Support tickets are temporarily unavailable."),
                                    text(u"重试", u"Try Again"), [settings = QPointer<PanelSettings>(&m_settings)] {
                                        platform::TaskHandle::start(
                                            [settings](std::stop_token) -> QCoro::Task<void> {
                                                if (!settings) co_return;
                                                auto refresh = settings->refreshRemoteConfiguration();
                                                co_await std::move(refresh);
                                            });
                                    }));
        break;
    case Situation::signedOut:
        column->addWidget(promptRow(text(u"登录后查看工单记录。", u"Sign in to view your support tickets."),
                                    text(u"前往登录", u"Sign In"), [this] {
                                        if (m_openAccount) m_openAccount();
                                    }));
        break;
    case Situation::loading: {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* spinner = new ProgressSpinner(14, m_content);
        // The text beside it already says that tickets are loading, so the spinner is marked as
        // decoration.
        spinner->setProperty(kDecorationProperty, true);
        row->addWidget(spinner);
        m_message = new ThemedLabel(text(u"正在加载工单…", u"Loading support tickets…"), &ThemePalette::secondary,
                                    m_content);
        row->addWidget(m_message, 1);
        column->addLayout(row);
        break;
    }
    case Situation::expired:
        column->addWidget(promptRow(text(u"登录已过期，请重新登录。", u"Your session has expired. Sign in again."),
                                    text(u"前往我的账户", u"Open My Account"), [this] {
                                        if (m_openAccount) m_openAccount();
                                    }));
        break;
    case Situation::failed:
        // This view has no button of its own. Its text points to Refresh in the header, which is
        // offered here because a failed state is reached only with a client, a session and a
        // monitor.
        m_message = new ThemedLabel(text(u"暂时无法加载工单记录，请刷新重试。",
                                         u"Couldn\u2019t load support tickets. Refresh to try again."),
                                    &ThemePalette::secondary, m_content);
        m_message->setWordWrap(true);
        column->addWidget(m_message);
        break;
    case Situation::empty:
        m_message = new ThemedLabel(text(u"暂无工单记录。", u"You haven\u2019t submitted any support tickets."),
                                    &ThemePalette::secondary, m_content);
        m_message->setWordWrap(true);
        column->addWidget(m_message);
        break;
    case Situation::tickets: {
        auto* card = new TessivCard(12, &ThemePalette::raised, m_content);
        auto* inside = new QVBoxLayout(card);
        inside->setContentsMargins(0, 0, 0, 0);
        inside->setSpacing(0);
        // A row always opens with the client and the session of the last rebuild.
        m_list = new SupportTicketRowList(
            m_locale,
            [this](const PanelSupportTicket& ticket) {
                // The list is shown only while client and session are both present; the tests keep
                // the dereferences valid should a click arrive at any other time.
                if (m_openTicket && m_client && m_session) m_openTicket(ticket, *m_client, *m_session);
            },
            card);
        // Scrolling builds and deletes rows without a rebuild, so the list's own signal has to
        // announce the changed Tab stops.
        connect(m_list, &SupportTicketRowList::rowsPlaced, this, &SupportTicketHistoryCard::tabStopsChanged);
        inside->addWidget(m_list);
        column->addWidget(card);
        break;
    }
    }
}

}  // namespace tessiv
