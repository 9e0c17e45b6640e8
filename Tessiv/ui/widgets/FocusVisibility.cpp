#include "ui/widgets/FocusVisibility.h"

#include "ui/widgets/ApplicationFilter.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollArea>
#include <QWidget>

namespace tessiv {
namespace {

bool isModifierKey(int key) {
    switch (key) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Meta:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_CapsLock:
        case Qt::Key_NumLock:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
        case Qt::Key_Hyper_L:
        case Qt::Key_Hyper_R:
            return true;
        default:
            return false;
    }
}

// The control a press on `widget` acts on: the widget itself or the nearest
// of its ancestors that the keyboard can reach.
QWidget* controlOf(QWidget* widget) {
    for (QWidget* w = widget; w != nullptr && !w->isWindow(); w = w->parentWidget()) {
        if (w->focusPolicy() & Qt::TabFocus) return w;
    }
    return nullptr;
}

}  // namespace

FocusVisibility& FocusVisibility::instance() {
    return applicationFilter<FocusVisibility>([] { return new FocusVisibility; });
}

bool FocusVisibility::shows(const QWidget& control) { return control.hasFocus() && instance().m_marked; }

QWidget* FocusVisibility::lastControl() { return instance().m_lastControl; }

QWidget* FocusVisibility::firstControl(const QWidget& root) {
    // The chain is a ring through the whole window; a control may have been
    // moved in it anywhere, so the ring is walked once from `root`.
    for (QWidget* w = root.nextInFocusChain(); w != nullptr && w != &root; w = w->nextInFocusChain()) {
        if (!root.isAncestorOf(w) || !w->isVisibleTo(&root) || !w->isEnabled()) continue;
        if ((w->focusPolicy() & Qt::TabFocus) && qobject_cast<QScrollArea*>(w) == nullptr) return w;
    }
    return nullptr;
}

void FocusVisibility::pressed(QWidget* widget, quint64 timestamp) {
    // A press nobody takes travels up to the parents: the first widget that
    // saw it names the control.
    if (timestamp == m_pressTimestamp && m_pressedWidget && widget->isAncestorOf(m_pressedWidget)) return;
    m_input = Input::pointer;
    m_pressTimestamp = timestamp;
    m_pressedWidget = widget;
    m_lastControl = controlOf(widget);
}

bool FocusVisibility::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        // A key that a shortcut takes arrives as this alone, never as a press.
        case QEvent::ShortcutOverride:
            if (!isModifierKey(static_cast<QKeyEvent*>(event)->key())) {
                m_input = Input::keyboard;
                m_lastControl = QApplication::focusWidget();
            }
            break;
        case QEvent::Shortcut:
            m_input = Input::keyboard;
            m_lastControl = QApplication::focusWidget();
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            if (watched->isWidgetType())
                pressed(static_cast<QWidget*>(watched), static_cast<QMouseEvent*>(event)->timestamp());
            break;
        case QEvent::TouchBegin:
        case QEvent::TabletPress:
            if (watched->isWidgetType()) pressed(static_cast<QWidget*>(watched), static_cast<QInputEvent*>(event)->timestamp());
            break;
        case QEvent::FocusIn:
            if (watched->isWidgetType()) {
                switch (static_cast<QFocusEvent*>(event)->reason()) {
                    case Qt::MouseFocusReason:
                        m_marked = false;
                        break;
                    case Qt::TabFocusReason:
                    case Qt::BacktabFocusReason:
                    case Qt::ShortcutFocusReason:
                        // Also the move away from a control the mouse just
                        // disabled or hid, which Qt makes as a Tab.
                        m_marked = m_input != Input::pointer;
                        break;
                    default:
                        // Given by the program, by a window's activation or
                        // a closing popup: marked after a key, not after a click.
                        m_marked = m_input == Input::keyboard;
                        break;
                }
            }
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tessiv
