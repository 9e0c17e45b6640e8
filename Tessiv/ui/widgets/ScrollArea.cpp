#include "ui/widgets/ScrollArea.h"

#include "ui/widgets/ScrollBarStyle.h"

#include <QScrollArea>

namespace tessiv {

void bounceWhenContentOverflows(QAbstractScrollArea* area) {
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ScrollBarStyle::apply(area);
}

QScrollArea* makeScrollArea(QWidget* content, QWidget* parent) {
    auto* area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->viewport()->setAutoFillBackground(false);
    area->setWidget(content);
    // The area draws no focus ring, so it is no Tab stop: Tab goes to the
    // controls inside, which the area scrolls into view.
    area->setFocusPolicy(Qt::NoFocus);
    // setWidget turns the content's background filling on; the page shows
    // the window's canvas through it.
    content->setAutoFillBackground(false);
    bounceWhenContentOverflows(area);
    return area;
}

}  // namespace tessiv
