#pragma once

#include <QAbstractButton>

namespace tessiv {

// The base of a button a screen draws itself: it follows the pointer
// (enter and leave), repaints when the theme changes and takes the focus
// from the keyboard. Each one ends its paintEvent with the theme's focus
// ring (FocusRing).
class HoverButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit HoverButton(QWidget* parent = nullptr);
    bool isHovering() const { return m_hovering; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    bool m_hovering = false;
};

}  // namespace tessiv
