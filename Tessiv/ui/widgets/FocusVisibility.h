#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace tessiv {

// When a focus mark shows, for every control of the application, as the
// desktops and the web's focus-visible rule have it: a focus that came from
// the keyboard (Tab, Backtab, a shortcut, or a move made after a key press)
// is marked; a focus that a mouse press gave, or that moved while the mouse
// was the last input, is not. One filter on the application watches the
// input; it is installed as the application starts.
class FocusVisibility final : public QObject {
    Q_OBJECT

public:
    // Whether `control` holds the focus and its mark shows.
    static bool shows(const QWidget& control);
    // The control a person acted on last: the pressed one after a mouse
    // press (even one that takes no focus by a click), the focused one after
    // a key press. Null when it is gone.
    static QWidget* lastControl();
    // The first control under `root` in Tab order that can show a mark:
    // shown, enabled and taking Tab, and not a page's scroll area, which
    // marks nothing. Null when there is none.
    static QWidget* firstControl(const QWidget& root);
    // The filter on the running application, made on first use.
    static FocusVisibility& instance();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Input { none, keyboard, pointer };

    FocusVisibility() = default;
    void pressed(QWidget* widget, quint64 timestamp);

    Input m_input = Input::none;
    bool m_marked = false;
    QPointer<QWidget> m_lastControl;
    QPointer<QWidget> m_pressedWidget;
    quint64 m_pressTimestamp = 0;
};

}  // namespace tessiv
