#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>

class QDialog;
class QPushButton;
class QWidget;

namespace tessiv {

// How every sheet is put over its window: a window-modal dialog without a
// window manager's frame, centred over the window's content while it is up,
// with the window behind dimmed and a soft edge drawn around the sheet so
// that its border never reads as part of the page. Its window title is the
// brand name; only a sheet with no window to stand over gets a title bar,
// with a close button and no minimise or maximise. A sheet is part of its
// window: it takes the window's language, it keeps the keyboard while it is
// up even when the window behind is activated, and when it closes, the focus
// goes back to the control that opened it. It opens with the focus on its
// default answer, the push button it marks default, when it has chosen no
// focus itself; else on its first control.
class SheetFrame final : public QObject {
    Q_OBJECT

public:
    // The veil over the window behind an open sheet.
    static QColor dimColor() { return {0, 0, 0, 96}; }

    // Frames `sheet` over the window of its parent and opens it.
    static void open(QDialog* sheet);
    // The window flags of a sheet over a window, or of one with none.
    static Qt::WindowFlags windowFlags(bool overWindow);
    // The frame of a sheet opened through open(), or null.
    static SheetFrame* of(const QDialog* sheet);

    ~SheetFrame() override;

    // The dimming layer over the window while the sheet is up, or null.
    QWidget* dimmer() const { return m_dimmer; }
    // Where the sheet should stand: centred over the window's content, in
    // global coordinates.
    QRect placement() const;
    // The control that opened the sheet, which gets the focus back when it
    // closes, or null.
    QWidget* opener() const { return m_opener; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit SheetFrame(QDialog* sheet);
    void place();
    void raiseDimmer();
    void dropDimmer();
    void giveFocusBack();
    // The answer the sheet marks as its default, or null.
    QPushButton* defaultAnswer() const;

    QDialog* m_sheet;
    QPointer<QWidget> m_host;
    QPointer<QWidget> m_dimmer;
    QPointer<QWidget> m_opener;
    QString m_openerName;
    QPointer<QWidget> m_openerHolder;
    // The default answer the sheet waits to show, and the focus its
    // opening put meanwhile, which the answer takes over.
    QPointer<QPushButton> m_awaitedAnswer;
    QPointer<QWidget> m_openingFocus;
};

}  // namespace tessiv
