#include "ui/widgets/FocusKeeper.h"

#include "ui/widgets/ApplicationFilter.h"
#include "ui/widgets/FocusVisibility.h"
#include "ui/widgets/ScrollArea.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/TessivCard.h"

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

// The card `control` stands in under `holder`: its nearest ancestor drawn
// as a card, or null.
QWidget* cardOf(const QWidget& control, const QWidget& holder) {
    for (QWidget* w = control.parentWidget(); w != nullptr && w != &holder; w = w->parentWidget()) {
        if (qobject_cast<TessivCard*>(w) != nullptr) return w;
        if (w->isWindow()) break;
    }
    return nullptr;
}

// Whether `widget`, not shown yet, will be once the event loop turns: a
// widget just put in a shown layout is, unless it or a parent up to `root`
// was hidden on purpose (a content on its way out).
bool willShow(const QWidget& widget, const QWidget& root) {
    if (!root.isVisible() || !root.isAncestorOf(&widget)) return false;
    for (const QWidget* w = &widget; w != &root; w = w->parentWidget()) {
        if (w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide)) return false;
    }
    return true;
}

// The widget named `name` under `root` that is shown or about to be, or null.
QWidget* shownNamed(const QWidget& root, const QString& name) {
    for (QWidget* w : root.findChildren<QWidget*>(name))
        if (w->isVisible() || willShow(*w, root)) return w;
    return nullptr;
}

// Whether `holder` can keep the focus: a page or sheet takes it from the
// program whatever its own policy.
bool keeps(const QWidget& holder) { return holder.isEnabled() && holder.isVisible(); }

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

void FocusKeeper::handOn(QWidget& control) {
    if (QWidget* next = nearestStop(control)) {
        instance().focus(*next);
        scrollIntoView(*next);
    }
}

QWidget* FocusKeeper::nearestStop(QWidget& control) {
    QWidget* holder = holderOf(control);
    QWidget* card = holder != nullptr ? cardOf(control, *holder) : nullptr;
    const auto stop = [&control](QWidget* w) {
        return w != &control && (w->focusPolicy() & Qt::TabFocus) && w->focusProxy() == nullptr && takes(*w) &&
               qobject_cast<QScrollArea*>(w) == nullptr;
    };
    for (QWidget* scope : {card, holder}) {
        if (scope == nullptr) continue;
        for (const bool forward : {true, false}) {
            for (QWidget* w = forward ? control.nextInFocusChain() : control.previousInFocusChain();
                 w != nullptr && w != &control; w = forward ? w->nextInFocusChain() : w->previousInFocusChain()) {
                if (scope->isAncestorOf(w) && stop(w)) return w;
            }
        }
    }
    return nullptr;
}

void FocusKeeper::awaitTwin(QWidget& holder, const QString& name) { instance().wait(holder, nullptr, name); }

bool FocusKeeper::waits(const QWidget& holder) {
    return instance().waitOn(holder) != nullptr && holder.window()->focusWidget() == &holder;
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

void FocusKeeper::wait(QWidget& holder, QWidget* control, const QString& name, QWidget* card,
                       const QString& cardName) {
    m_waits.erase(std::remove_if(m_waits.begin(), m_waits.end(), [](const Wait& wait) { return wait.holder.isNull(); }),
                  m_waits.end());
    if (card == nullptr && control != nullptr) card = cardOf(*control, holder);
    Wait* wait = waitOn(holder);
    if (wait == nullptr) {
        m_waits.push_back(Wait{&holder, nullptr, QString()});
        wait = &m_waits.back();
    }
    wait->control = control;
    wait->name = name;
    wait->card = card;
    wait->cardName = card != nullptr ? card->objectName() : cardName;
    wait->changed = false;
    wait->othersBack = false;
    // Focusing sends its events at once, and a handler may add a wait of its
    // own, moving the list: the wait is looked up again afterwards.
    focus(holder);
    // What it waits for may be there already.
    if (Wait* now = waitOn(holder)) schedule(*now);
}

QWidget* FocusKeeper::nearestControl(QWidget& holder, const Wait& wait) {
    QWidget* card = wait.card && holder.isAncestorOf(wait.card) && wait.card->isVisible() ? wait.card.data() : nullptr;
    if (card == nullptr && !wait.cardName.isEmpty()) card = shownNamed(holder, wait.cardName);
    if (card != nullptr && !card->isVisible()) return nullptr;
    if (card != nullptr) {
        if (QWidget* first = FocusVisibility::firstControl(*card)) return first;
    }
    return FocusVisibility::firstControl(holder);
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
        // Still there: it has the focus again once it can take it. One left
        // disabled, and not busy, when the controls disabled with it are
        // back is done with: a submit that the result does not allow again.
        if (!takes(*wait->control)) {
            const auto* button = qobject_cast<TessivButton*>(wait->control);
            if (wait->control->isEnabled() || !wait->othersBack || (button != nullptr && button->isBusy())) return;
            target = nearestStop(*wait->control);
            if (target == nullptr) return;
        } else {
            target = wait->control;
        }
    } else {
        // Gone: its twin, once that can take it, else the nearest control.
        // The twin is looked for in its card first: two cards may each
        // have a control of the name (a Retry of its own).
        bool twinBusy = false;
        if (!wait->name.isEmpty()) {
            QWidget* card = wait->card && holder->isAncestorOf(wait->card) && wait->card->isVisible()
                                ? wait->card.data()
                                : (!wait->cardName.isEmpty() ? shownNamed(*holder, wait->cardName) : nullptr);
            for (QWidget* scope : {card, holder}) {
                if (scope == nullptr || target != nullptr || twinBusy) continue;
                for (QWidget* twin : scope->findChildren<QWidget*>(wait->name)) {
                    if (!twin->isVisible()) {
                        // A rebuilt content still on its way in.
                        if (willShow(*twin, *holder)) twinBusy = true;
                        continue;
                    }
                    if (takes(*twin)) {
                        target = twin;
                        break;
                    }
                    twinBusy = true;
                }
            }
        }
        if (target == nullptr && twinBusy) return;
        // A control that went may come back rebuilt later: the nearest
        // control takes its place only once something new has shown.
        if (target == nullptr && (wait->name.isEmpty() || wait->changed)) target = nearestControl(*holder, *wait);
        if (target == nullptr) return;
    }
    done();
    focus(*target);
    // Moving on, the focus may have scrolled its page away from it.
    scrollIntoView(*target);
}

void FocusKeeper::divert(QWidget& control, QWidget* movedTo, bool dropped) {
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
    QWidget* card = cardOf(control, *holder);
    Divert divert{window,  &control, control.objectName(), holder, movedTo, movedTo == nullptr,
                  dropped, card,     card != nullptr ? card->objectName() : QString()};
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
            // Let go by a control that can still take it: the program
            // cleared the focus on purpose.
            if (due.dropped && due.control) return;
            if (due.control && due.holder->isAncestorOf(due.control) && takes(*due.control)) {
                // Back already.
                focus(*due.control);
                return;
            }
            wait(*due.holder, due.control, due.name, due.card, due.cardName);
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
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            // A list's row widget (a footer's button) is scrolled into view by no one else.
            if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) scrollIntoView(*widget);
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
            // Dropped with a disabled group or a hidden page; or by a control
            // that may be on its way out, deleted with a rebuilt content,
            // which tells only once the event loop turns.
            divert(*widget, nullptr, !lost(*widget));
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
                    if (type == QEvent::EnabledChange && widget->isEnabled() && widget != wait.control &&
                        !widget->isAncestorOf(wait.control))
                        wait.othersBack = true;
                    schedule(wait);
                }
            }
            break;
        }
    }
    return false;
}

}  // namespace tessiv
