#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>

class QDialog;
class QWidget;

namespace tessiv {

// How every sheet is put over its window: a window-modal dialog, centred
// over the window's content while it is up, with the window behind dimmed
// and a soft edge drawn around the sheet so that, with no window manager to
// frame it, its border never reads as part of the page. Where a window
// manager gives it a title bar, the title is the brand name, and it asks
// for no minimise or maximise button.
class SheetFrame final : public QObject {
    Q_OBJECT

public:
    // The veil over the window behind an open sheet.
    static QColor dimColor() { return {0, 0, 0, 96}; }

    // Frames `sheet` over the window of its parent and opens it.
    static void open(QDialog* sheet);
    // The frame of a sheet opened through open(), or null.
    static SheetFrame* of(const QDialog* sheet);

    ~SheetFrame() override;

    // The dimming layer over the window while the sheet is up, or null.
    QWidget* dimmer() const { return m_dimmer; }
    // Where the sheet's frame should stand: centred over the window's
    // content, in global coordinates.
    QRect placement() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit SheetFrame(QDialog* sheet);
    void place();
    void raiseDimmer();
    void dropDimmer();

    QDialog* m_sheet;
    QPointer<QWidget> m_host;
    QPointer<QWidget> m_dimmer;
};

}  // namespace tessiv
