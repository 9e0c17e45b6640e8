#include "ui/widgets/ListKeys.h"

#include "ui/widgets/ScrollArea.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QKeyEvent>
#include <QPersistentModelIndex>
#include <QPointer>

namespace tessiv {
namespace {

class ListKeys final : public QObject {
public:
    ListKeys(QAbstractItemView* view, std::function<void(const QModelIndex&)> choose)
        : QObject(view), m_view(view), m_choose(std::move(choose)) {
        view->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_view) return false;
        switch (event->type()) {
            case QEvent::FocusIn:
                followCurrentRow();
                if (m_left.isValid() && (m_left.flags() & Qt::ItemIsEnabled) && !m_view->currentIndex().isValid())
                    m_view->selectionModel()->setCurrentIndex(m_left, QItemSelectionModel::NoUpdate);
                m_left = QPersistentModelIndex();
                startOnARow();
                m_view->viewport()->update();
                break;
            case QEvent::FocusOut:
                // Only the control with the focus reports itself focused: a
                // list's current row does so as long as it is current, so the
                // row stops being current and comes back with the focus.
                if (m_view->selectionModel() != nullptr && m_view->currentIndex().isValid()) {
                    m_left = m_view->currentIndex();
                    m_view->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
                }
                m_view->viewport()->update();
                break;
            case QEvent::KeyPress: {
                const auto* key = static_cast<QKeyEvent*>(event);
                const bool chooses = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
                                     key->key() == Qt::Key_Space;
                if (!chooses || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) break;
                const QModelIndex current = m_view->currentIndex();
                if (current.isValid() && (current.flags() & Qt::ItemIsEnabled) && m_choose) m_choose(current);
                return true;
            }
            default:
                break;
        }
        return false;
    }

private:
    // A list inside a page that scrolls shows its current row there too.
    void followCurrentRow() {
        QItemSelectionModel* selection = m_view->selectionModel();
        if (selection == nullptr || selection == m_followed) return;
        m_followed = selection;
        connect(selection, &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
            if (current.isValid() && m_view->hasFocus()) scrollIntoView(*m_view);
        });
    }

    // The selected row, brought into view, else the first enabled row in
    // view: a list given the focus back keeps where it was scrolled.
    void startOnARow() {
        QAbstractItemModel* model = m_view->model();
        if (model == nullptr || m_view->currentIndex().isValid()) return;
        QModelIndex start;
        if (const QItemSelectionModel* selection = m_view->selectionModel(); selection && selection->hasSelection()) {
            start = selection->selectedIndexes().value(0);
            m_view->scrollTo(start);
        }
        const QModelIndex top = m_view->indexAt(QPoint(1, 1));
        for (int row = top.isValid() ? top.row() : 0; !start.isValid() && row < model->rowCount(m_view->rootIndex());
             ++row) {
            const QModelIndex index = model->index(row, 0, m_view->rootIndex());
            if (index.flags() & Qt::ItemIsEnabled) start = index;
        }
        if (start.isValid()) m_view->selectionModel()->setCurrentIndex(start, QItemSelectionModel::NoUpdate);
    }

    QAbstractItemView* m_view;
    std::function<void(const QModelIndex&)> m_choose;
    // The current row the list had when the focus left it.
    QPersistentModelIndex m_left;
    QPointer<QItemSelectionModel> m_followed;
};

}  // namespace

void chooseRowsWithKeys(QAbstractItemView* view, std::function<void(const QModelIndex&)> choose) {
    new ListKeys(view, std::move(choose));
}

}  // namespace tessiv
