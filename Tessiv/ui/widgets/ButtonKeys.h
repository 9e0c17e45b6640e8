#pragma once

#include <QObject>

namespace tessiv {

// Return and Enter press the button, link, card or row that has the focus,
// as Space does, the way the desktops and the web have it. Where Return
// already submits, it still does: a text field's own Return, an alert's
// default answer, a sheet's shortcut for the key. One filter on the
// application does it for every control; it is installed as the
// application starts.
class ButtonKeys final : public QObject {
    Q_OBJECT

public:
    // The filter on the running application, made on first use.
    static ButtonKeys& instance();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ButtonKeys() = default;
};

}  // namespace tessiv
