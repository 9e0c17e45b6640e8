#include "ui/widgets/ScrollArea.h"

#include "ui/widgets/FocusVisibility.h"
#include "ui/widgets/ScrollBarStyle.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QScrollArea>

namespace tessiv {
namespace {

// Room kept around a control brought into view: its ring and a little of
// what surrounds it.
constexpr int kViewMargin = 12;

// Qt scrolls an area to a control only when Tab moves within it; a control
// reached from outside the area, or by a shortcut, stayed out of sight.
void followKeyboardFocus() {
    static const bool connected = [] {
        auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
        if (application == nullptr) return false;
        QObject::connect(application, &QApplication::focusChanged, application, [](QWidget*, QWidget* now) {
            if (now != nullptr && FocusVisibility::shows(*now)) scrollIntoView(*now);
        });
        return true;
    }();
    Q_UNUSED(connected);
}

}  // namespace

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
    followKeyboardFocus();
    return area;
}

void scrollIntoView(QWidget& control) {
    QRect shown(QPoint(0, 0), control.size());
    if (auto* view = qobject_cast<QAbstractItemView*>(&control); view != nullptr && view->currentIndex().isValid()) {
        const QRect row = view->visualRect(view->currentIndex());
        shown = QRect(view->viewport()->mapTo(view, row.topLeft()), row.size()).intersected(shown);
    }
    for (QWidget* w = control.parentWidget(); w != nullptr && !w->isWindow(); w = w->parentWidget()) {
        // A list's row widget (a footer's button): the list shows its row.
        if (auto* list = qobject_cast<QAbstractItemView*>(w); list != nullptr && list->viewport()->isAncestorOf(&control)) {
            const QModelIndex row = list->indexAt(control.mapTo(list->viewport(), control.rect().center()));
            if (row.isValid()) list->scrollTo(row);
            continue;
        }
        auto* area = qobject_cast<QScrollArea*>(w);
        if (area == nullptr || area->widget() == nullptr || !area->widget()->isAncestorOf(&control)) continue;
        const QRect inContent(control.mapTo(area->widget(), shown.topLeft()), shown.size());
        const QSize room = (area->viewport()->size() - QSize(2 * kViewMargin, 2 * kViewMargin)).expandedTo({1, 1});
        const QRect visible(-area->widget()->pos(), area->viewport()->size());
        const bool larger = inContent.height() > room.height() || inContent.width() > room.width();
        // A part larger than the area that is in sight already stays: it
        // keeps its own caret in view. Out of sight, it shows from its top.
        if (larger && visible.intersects(inContent)) continue;
        const QRect target(inContent.topLeft(), inContent.size().boundedTo(room));
        const QPoint centre = target.center();
        area->ensureVisible(centre.x(), centre.y(), target.width() / 2 + kViewMargin,
                            target.height() / 2 + kViewMargin);
    }
}

}  // namespace tessiv
