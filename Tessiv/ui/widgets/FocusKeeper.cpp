#include "ui/widgets/FocusKeeper.h"

#include "ui/widgets/ApplicationFilter.h"
#include "ui/widgets/FocusVisibility.h"

#include <QApplication>
#include <QFocusEvent>
#include <QScrollArea>
#include <QWidget>

#include <algorithm>

namespace tessiv {
namespace {

constexpr char kKeepsProperty[] = "tessivKeepsFocus";

// A focus move Qt makes by itself: on to the next control (Tab), or away to
// nothing (Other). A click, an activation or a popup is a person's doing.
bool automatic(Qt::FocusReason reason) {
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::OtherFocusReason;
}

// The control Qt moves the focus on to from `from` when `from` can no
// longer have it: the next one in the window's chain that takes Tab and is
// shown and enabled.
QWidget* nextStop(QWidget& from) {
    QWidget* window = from.window();
    for (QWidget* w = from.nextInFocusChain(); w != nullptr && w != &from; w = w->nextInFocusChain()) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->focusProxy() == nullptr && w->window() == window &&
            w->isVisibleTo(window) && w->isEnabled())
            return w;
    }
    return nullptr;
}

// Whether `control` can take the focus now.
bool takes(const QWidget& control) {
    return control.isEnabled() && control.isVisible() && control.focusPolicy() != Qt::NoFocus;
}

// Whether `holder` can keep the focus: a page or sheet takes it from the
// program whatever its own policy.
bool keeps(const QWidget& holder) { return holder.isEnabled() && holder.isVisible(); }

// A control given the focus back is scrolled into view again: moving on,
// the focus may have scrolled its page to whatever followed it.
void bringIntoView(QWidget& control) {
    for (QWidget* w = control.parentWidget(); w != nullptr && !w->isWindow(); w = w->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(w);
        if (area != nullptr && area->widget() != nullptr && area->widget()->isAncestorOf(&control))
            area->ensureWidgetVisible(&control);
    }
}

}  // namespace

FocusKeeper& FocusKeeper::instance() {
    return applicationFilter<FocusKeeper>([] { return new FocusKeeper; });
}

void FocusKeeper::keepWithin(QWidget& holder) {
    holder.setProperty(kKeepsProperty, true);
    instance();
}

QWidget* FocusKeeper::holderOf(const QWidget& control) {
    for (QWidget* w = control.parentWidget(); w != nullptr; w = w->parentWidget()) {
        if (w->property(kKeepsProperty).toBool()) return w;
        if (w->isWindow()) break;
    }
    return nullptr;
}

bool FocusKeeper::lost(const QWidget& control) { return !control.isEnabled() || !control.isVisible(); }

void FocusKeeper::holdForRebuild(QWidget& holder) {
    QWidget* focused = holder.window()->focusWidget();
    if (focused == nullptr || focused == &holder || !holder.isAncestorOf(focused)) return;
    instance().wait(holder, focused, focused->objectName());
}

void FocusKeeper::focusFirstControl(QWidget& holder) {
    if (QWidget* first = FocusVisibility::firstControl(holder)) {
        instance().focus(*first);
        return;
    }
    instance().wait(holder, nullptr, QString());
}

void FocusKeeper::giveFocus(QWidget& control) {
    FocusKeeper& keeper = instance();
    if (takes(control)) {
        keeper.focus(control);
        return;
    }
    if (QWidget* holder = holderOf(control); holder != nullptr && keeps(*holder))
        keeper.wait(*holder, &control, control.objectName());
}

void FocusKeeper::awaitTwin(QWidget& holder, const QString& name) { instance().wait(holder, nullptr, name); }

bool FocusKeeper::waits(const QWidget& holder) {
    return instance().waitOn(holder) != nullptr && holder.window()->focusWidget() == &holder;
}

QWidget* FocusKeeper::awaited(const QWidget& holder) {
    const Wait* wait = instance().waitOn(holder);
    return wait != nullptr ? wait->control.data() : nullptr;
}

FocusKeeper::Wait* FocusKeeper::waitOn(const QWidget& holder) {
    const auto found =
        std::find_if(m_waits.begin(), m_waits.end(), [&holder](const Wait& wait) { return wait.holder == &holder; });
    return found != m_waits.end() ? &*found : nullptr;
}

void FocusKeeper::focus(QWidget& control) {
    control.setFocus(Qt::OtherFocusReason);
    // In a window that is not active the move is silent: remembered here.
    note(*control.window(), &control);
}

void FocusKeeper::wait(QWidget& holder, QWidget* control, const QString& name) {
    m_waits.erase(std::remove_if(m_waits.begin(), m_waits.end(), [](const Wait& wait) { return wait.holder.isNull(); }),
                  m_waits.end());
    Wait* wait = waitOn(holder);
    if (wait == nullptr) {
        m_waits.push_back(Wait{&holder, nullptr, QString()});
        wait = &m_waits.back();
    }
    wait->control = control;
    wait->name = name;
    wait->changed = false;
    focus(holder);
    // What it waits for may be there already.
    schedule(*wait);
}

void FocusKeeper::schedule(Wait& wait) {
    if (wait.scheduled) return;
    wait.scheduled = true;
    QMetaObject::invokeMethod(this, [this, holder = wait.holder] { restore(holder); }, Qt::QueuedConnection);
}

void FocusKeeper::restore(QWidget* holder) {
    if (holder == nullptr) return;
    Wait* wait = waitOn(*holder);
    if (wait == nullptr) return;
    wait->scheduled = false;
    const auto done = [this, holder] {
        m_waits.erase(std::remove_if(m_waits.begin(), m_waits.end(),
                                     [holder](const Wait& w) { return w.holder.isNull() || w.holder == holder; }),
                      m_waits.end());
    };
    // The focus went elsewhere meanwhile (a click, Tab, the page's own
    // choice): nothing is kept any longer.
    if (holder->window()->focusWidget() != holder) {
        done();
        return;
    }
    QWidget* target = nullptr;
    if (wait->control && holder->isAncestorOf(wait->control)) {
        // Still there: it has the focus again once it can take it.
        if (!takes(*wait->control)) return;
        target = wait->control;
    } else {
        // Gone: its twin, once that can take it, else the first control.
        bool twinBusy = false;
        if (!wait->name.isEmpty()) {
            for (QWidget* twin : holder->findChildren<QWidget*>(wait->name)) {
                if (!twin->isVisible()) continue;
                if (takes(*twin)) {
                    target = twin;
                    break;
                }
                twinBusy = true;
            }
        }
        if (target == nullptr && twinBusy) return;
        // A control that went may come back rebuilt later: the first
        // control takes its place only once something new has shown.
        if (target == nullptr && (wait->name.isEmpty() || wait->changed))
            target = FocusVisibility::firstControl(*holder);
        if (target == nullptr) return;
    }
    done();
    focus(*target);
    bringIntoView(*target);
}

void FocusKeeper::divert(QWidget& control, QWidget* movedTo) {
    QWidget* window = control.window();
    const auto pending =
        std::find_if(m_diverts.begin(), m_diverts.end(), [window](const Divert& d) { return d.window == window; });
    // Passed on through a control that went busy too (a row of buttons
    // disabled together): the first one is the one to wait for.
    if (pending != m_diverts.end() && pending->moved == &control) {
        pending->moved = movedTo;
        pending->toNowhere = movedTo == nullptr;
        return;
    }
    QWidget* holder = holderOf(control);
    if (holder == nullptr || !keeps(*holder)) return;
    // Read now: a control on its way out loses its name with it.
    Divert divert{window, &control, control.objectName(), holder, movedTo, movedTo == nullptr};
    if (pending != m_diverts.end()) {
        *pending = divert;
        return;
    }
    m_diverts.push_back(divert);
    // Looked at once the event loop turns: the code that disabled the
    // control may give the focus a place of its own first.
    QMetaObject::invokeMethod(
        this,
        [this, window = QPointer<QWidget>(window)] {
            const auto found = std::find_if(m_diverts.begin(), m_diverts.end(),
                                            [&window](const Divert& d) { return d.window == window; });
            if (found == m_diverts.end()) return;
            const Divert due = *found;
            m_diverts.erase(found);
            m_diverts.erase(std::remove_if(m_diverts.begin(), m_diverts.end(),
                                           [](const Divert& d) { return d.window.isNull(); }),
                            m_diverts.end());
            if (!due.window || !due.holder || !keeps(*due.holder)) return;
            QWidget* now = due.window->focusWidget();
            if (due.toNowhere ? now != nullptr : now != due.moved) return;
            if (due.control && due.holder->isAncestorOf(due.control) && takes(*due.control)) {
                // Back already.
                focus(*due.control);
                return;
            }
            wait(*due.holder, due.control, due.name);
        },
        Qt::QueuedConnection);
}

void FocusKeeper::note(QWidget& window, QWidget* focus) {
    m_seen.erase(std::remove_if(m_seen.begin(), m_seen.end(), [](const Seen& seen) { return seen.window.isNull(); }),
                 m_seen.end());
    const auto found =
        std::find_if(m_seen.begin(), m_seen.end(), [&window](const Seen& seen) { return seen.window == &window; });
    if (found != m_seen.end()) {
        found->focus = focus;
    } else {
        m_seen.push_back(Seen{&window, focus});
    }
}

QWidget* FocusKeeper::seen(const QWidget& window) const {
    const auto found =
        std::find_if(m_seen.begin(), m_seen.end(), [&window](const Seen& seen) { return seen.window == &window; });
    return found != m_seen.end() ? found->focus.data() : nullptr;
}

bool FocusKeeper::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::FocusIn && type != QEvent::FocusOut && type != QEvent::EnabledChange &&
        type != QEvent::Show && type != QEvent::Hide)
        return false;
    if (!watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    switch (type) {
        case QEvent::FocusIn: {
            QWidget* window = widget->window();
            QWidget* previous = seen(*window);
            note(*window, widget);
            // Qt moved the focus on from a control just disabled or hidden.
            if (previous != nullptr && previous != widget && automatic(static_cast<QFocusEvent*>(event)->reason()) &&
                lost(*previous))
                divert(*previous, widget);
            break;
        }
        case QEvent::FocusOut: {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            // A window that goes inactive keeps its focus widget; a move to
            // another control is told by that control's FocusIn.
            if (!automatic(reason) || QApplication::focusWidget() != nullptr) break;
            note(*widget->window(), nullptr);
            // Dropped with a disabled group or a hidden page.
            if (lost(*widget)) divert(*widget, nullptr);
            break;
        }
        default: {
            // In a window that is not active Qt moves the focus on without
            // a word: what had it is what was seen last.
            if (type != QEvent::Show && !widget->isWindow()) {
                QWidget* window = widget->window();
                QWidget* had = seen(*window);
                if (had != nullptr && !window->isActiveWindow() && (had == widget || widget->isAncestorOf(had)) &&
                    lost(*had)) {
                    QWidget* now = window->focusWidget();
                    if (now != had && (now == nullptr || now == nextStop(*had))) {
                        note(*window, now);
                        divert(*had, now);
                    }
                }
            }
            if (type == QEvent::Hide) break;
            for (Wait& wait : m_waits) {
                if (wait.holder && (wait.holder == widget || wait.holder->isAncestorOf(widget))) {
                    wait.changed = true;
                    schedule(wait);
                }
            }
            break;
        }
    }
    return false;
}

}  // namespace tessiv
