/*
 * Ties a set of buttons together with an event filter on each one, so that Tab reaches the set
 * once and the arrows travel inside it. Arrow keys go from eventFilter() to move(), which focuses
 * and clicks the next choice. The toggled signal and changes of focus, enabling or visibility lead
 * to placeTabStop(), which works out the focus policies from the buttons' current state; no chosen
 * index is stored here.
 */
#include "ui/widgets/OneOfMany.h"

#include "ui/widgets/AccessibleControls.h"

#include <QAbstractButton>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>

namespace tessiv {
namespace {

class OneOfMany final : public QObject {
public:
    // The first choice owns this object, so the list must not be empty, and the set works for as
    // long as that button lives.
    explicit OneOfMany(const QList<QAbstractButton*>& choices) : QObject(choices.front()) {
        for (QAbstractButton* choice : choices) {
            m_choices << choice;
            markAccessibly(choice, kOneOfManyProperty, true);
            choice->installEventFilter(this);
            connect(choice, &QAbstractButton::toggled, this, &OneOfMany::placeTabStop);
        }
        placeTabStop();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            // Qt gives the Tab stop of a button group to the button that last
            // had the focus; it returns to the chosen one when the focus leaves.
            case QEvent::FocusOut:
            case QEvent::EnabledChange:
            case QEvent::ShowToParent:
            case QEvent::HideToParent:
                placeTabStop();
                break;
            case QEvent::KeyPress: {
                const auto* key = static_cast<QKeyEvent*>(event);
                // Keypad arrows count as plain arrows; with Shift, Ctrl or another modifier the
                // key goes on to the button.
                if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) break;
                auto* choice = static_cast<QAbstractButton*>(watched);
                const int forward = choice->isRightToLeft() ? Qt::Key_Left : Qt::Key_Right;
                const int backward = choice->isRightToLeft() ? Qt::Key_Right : Qt::Key_Left;
                if (key->key() == Qt::Key_Down || key->key() == forward) {
                    move(choice, 1);
                    return true;
                }
                if (key->key() == Qt::Key_Up || key->key() == backward) {
                    move(choice, -1);
                    return true;
                }
                break;
            }
            default:
                break;
        }
        return false;
    }

private:
    // Asks about visibility up to the window, not on the screen, so a stop can be placed before
    // the window is first shown.
    static bool canTake(const QAbstractButton& choice) {
        return choice.isEnabled() && choice.isVisibleTo(choice.window());
    }

    // Three passes in falling preference: the last checked choice that can take the focus, the
    // first one that can, then the first checked one although it cannot.
    void placeTabStop() {
        QAbstractButton* stop = nullptr;
        for (const QPointer<QAbstractButton>& choice : std::as_const(m_choices)) {
            if (choice && choice->isChecked() && canTake(*choice)) stop = choice;
        }
        for (const QPointer<QAbstractButton>& choice : std::as_const(m_choices)) {
            if (stop == nullptr && choice && canTake(*choice)) stop = choice;
        }
        // None can take it now: the chosen one keeps it for when they can.
        for (const QPointer<QAbstractButton>& choice : std::as_const(m_choices)) {
            if (stop == nullptr && choice && choice->isChecked()) stop = choice;
        }
        for (const QPointer<QAbstractButton>& choice : std::as_const(m_choices)) {
            if (!choice) continue;
            // The focused choice keeps its stop until the focus leaves it.
            const bool tab = choice == stop || choice->hasFocus();
            // The others keep a click's focus, and with it their place in
            // the Tab order, which passes them.
            const Qt::FocusPolicy policy =
                tab ? Qt::FocusPolicy(choice->focusPolicy() | Qt::TabFocus)
                    : Qt::FocusPolicy((choice->focusPolicy() & ~Qt::TabFocus) | Qt::ClickFocus);
            if (policy != choice->focusPolicy()) choice->setFocusPolicy(policy);
        }
    }

    void move(QAbstractButton* from, int step) {
        const qsizetype count = m_choices.size();
        const qsizetype at = m_choices.indexOf(from);
        if (at < 0) return;
        for (qsizetype n = 1; n < count; ++n) {
            // The double modulo keeps the index in range when going backwards: with 3 choices, at
            // 0 and step -1, -1 % 3 is -1, and adding 3 gives 2, the last one. n stops short of
            // count, so the search does not come back to its start.
            QAbstractButton* next = m_choices[((at + step * n) % count + count) % count];
            if (next == nullptr || !canTake(*next)) continue;
            next->setFocus(step < 0 ? Qt::BacktabFocusReason : Qt::TabFocusReason);
            // Clicked rather than set checked, so the caller's clicked handlers run. A choice
            // already checked is left alone, as a click could uncheck it.
            if (!next->isChecked()) next->click();
            return;
        }
    }

    // A deleted button leaves a null entry, which the loops skip.
    QList<QPointer<QAbstractButton>> m_choices;
};

}  // namespace

void chooseOneOfMany(const QList<QAbstractButton*>& choices) {
    if (!choices.isEmpty()) new OneOfMany(choices);
}

}  // namespace tessiv
