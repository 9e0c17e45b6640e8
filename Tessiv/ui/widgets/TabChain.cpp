#include "ui/widgets/TabChain.h"

#include <QWidget>

namespace tessiv {

void chainTabStops(const QList<QWidget*>& stops) {
    QWidget* previous = nullptr;
    for (QWidget* stop : stops) {
        if (stop == nullptr || stop->focusPolicy() == Qt::NoFocus) continue;
        if (previous != nullptr) QWidget::setTabOrder(previous, stop);
        previous = stop;
    }
}

void chainInPlace(QWidget& holder, const QList<QWidget*>& parts) {
    // The nearest control before the holder that is not inside it: what
    // was chained here before stays inside the holder and is passed.
    QWidget* before = nullptr;
    for (QWidget* w = holder.previousInFocusChain(); w != nullptr && w != &holder; w = w->previousInFocusChain()) {
        if (w->isWindow()) break;
        if (!holder.isAncestorOf(w) && w->focusPolicy() != Qt::NoFocus) {
            before = w;
            break;
        }
    }
    QList<QWidget*> stops{before};
    for (QWidget* part : parts) {
        if (part == nullptr) continue;
        if (part->focusPolicy() != Qt::NoFocus) stops << part;
        for (QWidget* child : part->findChildren<QWidget*>()) {
            if (child->focusPolicy() != Qt::NoFocus) stops << child;
        }
    }
    chainTabStops(stops);
}

}  // namespace tessiv
