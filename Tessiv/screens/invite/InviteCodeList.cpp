/*
 * Reserves the full height of a column of invite codes and builds a card only when its slot nears
 * the visible part. Show, resize, move and scroll events all go through scheduleMaterialize(),
 * which queues one materialize() pass; that pass turns the visible region into a range of indexes
 * and asks the factory for the cards m_rows lacks. Built cards stay in m_rows under their index
 * and are stretched again on resize.
 */
#include "screens/invite/InviteCodeList.h"

#include "ui/widgets/TabChain.h"

#include <QAbstractScrollArea>
#include <QScrollBar>

#include <algorithm>

namespace tessiv {

InviteCodeList::InviteCodeList(QList<PanelInviteCode> codes, RowFactory factory, QWidget* parent)
    : QWidget(parent), m_codes(std::move(codes)), m_factory(std::move(factory)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(sizeHint().height());
}

QSize InviteCodeList::sizeHint() const {
    const qsizetype count = m_codes.size();
    // Gaps lie only between cards: 3 codes give 3 * 84 + 2 * 10 = 272. Zero is split off because
    // the formula would give -10.
    const qint64 height = count == 0 ? 0 : count * kRowHeight + (count - 1) * kSpacing;
    return {320, int(std::min<qint64>(height, QWIDGETSIZE_MAX))};
}

void InviteCodeList::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Follow the scroll area the list sits in, so scrolling builds more.
    for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(ancestor)) {
            // Repeated shows must not connect the same bar twice.
            if (m_watched != area->verticalScrollBar()) {
                m_watched = area->verticalScrollBar();
                connect(m_watched, &QScrollBar::valueChanged, this, &InviteCodeList::scheduleMaterialize);
            }
            break;
        }
    }
    scheduleMaterialize();
}

void InviteCodeList::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it) {
        it.value()->setGeometry(0, it.key() * (kRowHeight + kSpacing), width(), kRowHeight);
    }
    scheduleMaterialize();
}

void InviteCodeList::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    scheduleMaterialize();
}

// Several events in a row share one queued pass, run once their handlers have returned. The flag
// is cleared before materialize(), so events raised while it builds can queue another.
void InviteCodeList::scheduleMaterialize() {
    if (m_scheduled) return;
    m_scheduled = true;
    QMetaObject::invokeMethod(this, [this] {
        m_scheduled = false;
        materialize();
    }, Qt::QueuedConnection);
}

void InviteCodeList::materialize() {
    if (m_codes.isEmpty() || !isVisible()) return;
    const QRect visible = visibleRegion().boundingRect();
    if (visible.isEmpty()) return;
    const int stride = kRowHeight + kSpacing;
    // One screen more below, so a scroll finds the next cards ready.
    const int first = std::max(0, visible.top() / stride);
    // For a visible part from 200 to 599, first is 200 / 94 = 2 and last is (599 + 400) / 94 = 10,
    // capped at the last code.
    const int last = std::min(int(m_codes.size()) - 1, (visible.bottom() + visible.height()) / stride);
    bool built = false;
    for (int index = first; index <= last; ++index) {
        if (m_rows.contains(index)) continue;
        QWidget* card = m_factory(m_codes[index], this);
        card->setGeometry(0, index * stride, width(), kRowHeight);
        card->show();
        m_rows.insert(index, card);
        built = true;
    }
    if (!built) return;
    // Cards made now would come last in the window's Tab order; they are
    // read where the list stands, top to bottom.
    QList<int> indexes = m_rows.keys();
    std::sort(indexes.begin(), indexes.end());
    QList<QWidget*> cards;
    for (int index : std::as_const(indexes)) cards << m_rows.value(index);
    chainInPlace(*this, cards);
}

}  // namespace tessiv
