#pragma once

#include <QObject>

namespace tessiv {

// Return and Enter press the button, link, card or row that has the focus,
// as Space does, the way the desktops and the web have it: in a window, and
// in a sheet or alert too, whatever answer is its default. A sheet names
// its default answer by opening with the focus on it (SheetFrame), so
// Return at once still gives it; a text field's own Return still submits.
// One filter on the application does it for every control; it is installed
// as the application starts (ApplicationFilter).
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
