#pragma once

#include "ui/ThemePalette.h"

#include <QProxyStyle>

class QAbstractScrollArea;

namespace tessiv {

// The one look of every scroll bar: a thin capsule handle on a faint track of
// the same shape, no arrow buttons. The handle is the darker of the two, so
// it reads as where the view stands; it darkens further under the pointer
// and while dragged. Geometry and drawing agree, so clicks land where the
// handle is drawn.
class ScrollBarStyle final : public QProxyStyle {
    Q_OBJECT

public:
    static constexpr int kExtent = 10;
    static constexpr int kInset = 2;
    static constexpr int kMinimumHandle = 32;

    // The instance every scroll bar shares; it lives as long as the application.
    static ScrollBarStyle* shared();
    // Gives both scroll bars of `area` this style.
    static void apply(QAbstractScrollArea* area);

    static QColor trackColor(const ThemePalette& theme);
    // `active`: under the pointer or being dragged.
    static QColor handleColor(const ThemePalette& theme, bool active);

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    void polish(QWidget* widget) override;
    void unpolish(QWidget* widget) override;
    using QProxyStyle::polish;
    using QProxyStyle::unpolish;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ScrollBarStyle();
};

}  // namespace tessiv
