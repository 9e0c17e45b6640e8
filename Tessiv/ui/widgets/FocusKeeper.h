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
// shown. A control rebuilt meanwhile hands it to its twin, the new control
// of the same object name under the same holder; one gone for good hands
// it to the holder's first control. A page or sheet whose controls have not
// come yet keeps the focus for the first one that does.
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
    // Keeps the focus on `holder` for the control named `name` under it (a
    // control that went while a sheet was up), else its first control.
    static void awaitTwin(QWidget& holder, const QString& name);
    // The holder made by keepWithin nearest above `control`, or null.
    static QWidget* holderOf(const QWidget& control);
    // Whether the keyboard waits on `holder`, and for which control (null
    // for the first one, or for a twin of a control that is gone).
    static bool waits(const QWidget& holder);
    static QWidget* awaited(const QWidget& holder);

    // The filter on the running application, made on first use.
    static FocusKeeper& instance();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Wait {
        QPointer<QWidget> holder;
        QPointer<QWidget> control;
        QString name;
        // Something under the holder was shown or enabled since it began.
        bool changed = false;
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
    };
    struct Seen {
        QPointer<QWidget> window;
        QPointer<QWidget> focus;
    };

    FocusKeeper() = default;
    // Whether `control` can no longer hold the focus it had.
    static bool lost(const QWidget& control);

    Wait* waitOn(const QWidget& holder);
    void wait(QWidget& holder, QWidget* control, const QString& name);
    void focus(QWidget& control);
    void schedule(Wait& wait);
    void restore(QWidget* holder);
    // Takes the focus that Qt moved on from `control` (or dropped) back to
    // its holder, once the event loop turns, unless something else took it.
    void divert(QWidget& control, QWidget* movedTo);
    void note(QWidget& window, QWidget* focus);
    QWidget* seen(const QWidget& window) const;

    std::vector<Wait> m_waits;
    std::vector<Divert> m_diverts;
    std::vector<Seen> m_seen;
};

}  // namespace tessiv
