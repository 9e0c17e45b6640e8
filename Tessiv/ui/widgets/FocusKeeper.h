#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <vector>

class QWidget;

namespace tessiv {

// Where the keyboard waits while the control that has it cannot take it:
// one rule for every page and sheet. A control that is disabled or hidden
// while it works keeps the keyboard: instead of moving on to whatever
// follows it (the list below, the sidebar), the focus waits on the page or
// sheet around it, and the control has it again once it is enabled and
// shown; one that stays disabled, not busy, once the controls disabled
// with it are back (a submit the result left disabled) hands it to the
// nearest control. A control rebuilt or deleted meanwhile hands it to its twin, the
// new control of the same object name under the same holder, looked for
// first in its own card; one gone for good hands it to the nearest control
// left: the first of its card, else of the holder. A page or sheet whose
// controls have not come yet keeps the focus for the first one that does.
//
// One filter on the application watches the focus; while a holder waits,
// the controls under it that are enabled or shown are looked at once the
// event loop turns, so a whole rebuilt content is there first.
class FocusKeeper final : public QObject {
    Q_OBJECT

public:
    // Makes `holder` (a page's place in its window, a sheet) keep the
    // keyboard of the controls under it that are disabled or hidden.
    static void keepWithin(QWidget& holder);
    // Before the content under `holder` is taken out and replaced: a focus
    // on a control under it waits on `holder` for the control's twin, else
    // for the new content's first control.
    static void holdForRebuild(QWidget& holder);
    // Gives the focus to `holder`'s first control (FocusVisibility), now or
    // as soon as one is enabled and shown.
    static void focusFirstControl(QWidget& holder);
    // Gives the focus to `control`, or, while it is disabled or hidden,
    // keeps it for it on its holder. Works also in a window that is not
    // active, where it makes `control` the focus the activation gives.
    static void giveFocus(QWidget& control);
    // Takes the focus from `control`, which is done with it, to the nearest
    // control that can have it: the next one of its card, else the one
    // before; else the next or previous one of its page or sheet.
    static void handOn(QWidget& control);
    // The control handOn gives the focus to, or null.
    static QWidget* nearestStop(QWidget& control);
    // Keeps the focus on `holder` for the control named `name` under it (a
    // control that went while a sheet was up), else its first control.
    static void awaitTwin(QWidget& holder, const QString& name);
    // The holder made by keepWithin nearest above `control`, or null.
    static QWidget* holderOf(const QWidget& control);
    // Whether the keyboard waits on `holder`.
    static bool waits(const QWidget& holder);

    // The filter on the running application, made on first use.
    static FocusKeeper& instance();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Wait {
        QPointer<QWidget> holder;
        QPointer<QWidget> control;
        QString name;
        // Where the control stood: its card, and that card's name for a
        // card rebuilt meanwhile.
        QPointer<QWidget> card;
        QString cardName;
        // Something under the holder was shown or enabled since it began.
        bool changed = false;
        // Another control under the holder was enabled again since it began.
        bool othersBack = false;
        bool scheduled = false;
    };
    // A focus Qt moved on from a busy control, looked at once the loop turns.
    struct Divert {
        QPointer<QWidget> window;
        QPointer<QWidget> control;
        QString name;
        QPointer<QWidget> holder;
        QPointer<QWidget> moved;
        bool toNowhere = false;
        // Let go while it could still have kept it.
        bool dropped = false;
        QPointer<QWidget> card;
        QString cardName;
    };
    struct Seen {
        QPointer<QWidget> window;
        QPointer<QWidget> focus;
    };

    FocusKeeper() = default;
    // Whether `control` can no longer hold the focus it had.
    static bool lost(const QWidget& control);

    Wait* waitOn(const QWidget& holder);
    void wait(QWidget& holder, QWidget* control, const QString& name, QWidget* card = nullptr,
              const QString& cardName = QString());
    // Where a wait that found no control of its own puts the focus: the
    // first control of the control's card (or of its rebuilt twin), else
    // of the holder.
    static QWidget* nearestControl(QWidget& holder, const Wait& wait);
    void focus(QWidget& control);
    void schedule(Wait& wait);
    void restore(QWidget* holder);
    // Takes the focus that Qt moved on from `control` (or dropped) back to
    // its holder, once the event loop turns, unless something else took it.
    // `dropped`: let go by a control that could keep it, which is waited
    // for only if it is deleted meanwhile.
    void divert(QWidget& control, QWidget* movedTo, bool dropped = false);
    void note(QWidget& window, QWidget* focus);
    QWidget* seen(const QWidget& window) const;

    std::vector<Wait> m_waits;
    std::vector<Divert> m_diverts;
    std::vector<Seen> m_seen;
};

}  // namespace tessiv
