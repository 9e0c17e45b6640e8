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

}  // namespace tessiv
