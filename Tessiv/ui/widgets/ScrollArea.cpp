#include "ui/widgets/ScrollArea.h"

#include <QScrollArea>

namespace tessiv {

void bounceWhenContentOverflows(QAbstractScrollArea* area) {
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

QScrollArea* makeScrollArea(QWidget* content, QWidget* parent) {
    auto* area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->viewport()->setAutoFillBackground(false);
    area->setWidget(content);
    // After setWidget, which turns the content's own fill on.
    content->setAutoFillBackground(false);
    bounceWhenContentOverflows(area);
    return area;
}

}  // namespace tessiv
