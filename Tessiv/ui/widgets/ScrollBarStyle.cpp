/*
 * Gives scroll bars one look through a style instance they share. apply puts the instance on both
 * bars of an area; from then on Qt asks it for the metrics, for the rectangles of the groove, the
 * handle and the page areas, and for the painting. The painting takes its rectangles from
 * subControlRect, the same method that answers hit tests, so a change to the geometry moves both
 * together. polish also makes the style an event filter of each bar, which repaints the bar when
 * the theme changes. Controls other than scroll bars fall through to the base style.
 */
#include "ui/widgets/ScrollBarStyle.h"

#include "ui/widgets/ThemeContext.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOptionSlider>

namespace tessiv {
namespace {

// Factors on the theme colour's own opacity, not replacements for it.
constexpr qreal kTrackOpacity = 0.7;
constexpr qreal kHandleOpacity = 0.5;
constexpr qreal kActiveHandleOpacity = 0.78;

// A colour already half transparent stays so in proportion: 0.5 with a factor of 0.7 gives 0.35.
QColor withAlpha(QColor color, qreal opacity) {
    color.setAlphaF(color.alphaF() * opacity);
    return color;
}

// Half the shorter side as radius makes the ends full half circles, whichever way the bar runs. A
// box the inset has used up draws nothing.
void fillCapsule(QPainter& painter, const QRectF& box, const QColor& color) {
    if (box.isEmpty()) return;
    const qreal radius = std::min(box.width(), box.height()) / 2;
    QPainterPath shape;
    shape.addRoundedRect(box, radius, radius);
    painter.fillPath(shape, color);
}

}  // namespace

// Fusion underneath, whatever the desktop's style, so that nothing the
// kit leaves to the base style varies from one desktop to the next.
ScrollBarStyle::ScrollBarStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

// setStyle does not take ownership, so the application owns the instance. The QPointer turns null
// when the application deletes it, and a later call then makes a new one instead of returning a
// dangling pointer.
ScrollBarStyle* ScrollBarStyle::shared() {
    static QPointer<ScrollBarStyle> style;
    if (!style) {
        style = new ScrollBarStyle;
        style->setParent(QCoreApplication::instance());
    }
    return style;
}

void ScrollBarStyle::apply(QAbstractScrollArea* area) {
    for (QScrollBar* bar : {area->verticalScrollBar(), area->horizontalScrollBar()}) {
        // A bar that has the style already is left alone, so repeated calls do not polish it
        // again.
        if (bar->style() != shared()) bar->setStyle(shared());
    }
}

QColor ScrollBarStyle::trackColor(const ThemePalette& theme) { return withAlpha(theme.stroke, kTrackOpacity); }

QColor ScrollBarStyle::handleColor(const ThemePalette& theme, bool active) {
    return withAlpha(theme.secondary, active ? kActiveHandleOpacity : kHandleOpacity);
}

int ScrollBarStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    switch (metric) {
    case PM_ScrollBarExtent: return kExtent;
    case PM_ScrollBarSliderMin: return kMinimumHandle;
    default: return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

QRect ScrollBarStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                                     const QWidget* widget) const {
    const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || slider == nullptr) return QProxyStyle::subControlRect(control, option, sub, widget);

    const bool horizontal = slider->orientation == Qt::Horizontal;
    const QRect groove = slider->rect;
    const int length = horizontal ? groove.width() : groove.height();
    // Widened before subtracting: an int would overflow with a minimum and maximum far apart on
    // either side of zero.
    const qint64 range = qint64(slider->maximum) - slider->minimum;
    int handle = length;
    if (range > 0) {
        const qint64 total = range + slider->pageStep;
        // The handle takes the page's share of the whole: a length of 200, a range of 300 and a
        // page of 100 give 200 * 100 / 400 = 50. A range of 1900 would give 10, which the clamp
        // raises to 32.
        handle = int(qint64(length) * slider->pageStep / std::max<qint64>(1, total));
        // The lower bound shrinks with a bar shorter than the minimum handle, since std::clamp
        // needs its low bound not above its high one.
        handle = std::clamp(handle, std::min(kMinimumHandle, length), length);
    }
    // The position is spread over the length the handle leaves free: with 150 free, position 150
    // of 300 starts it at 75.
    const int start = sliderPositionFromValue(slider->minimum, slider->maximum, slider->sliderPosition,
                                              length - handle, slider->upsideDown);
    // Mirrors a horizontal bar within the groove for right-to-left layouts.
    const auto span = [&](int from, int size) {
        const QRect along = horizontal ? QRect(groove.left() + from, groove.top(), size, groove.height())
                                       : QRect(groove.left(), groove.top() + from, groove.width(), size);
        return visualRect(slider->direction, groove, along);
    };
    // Page area, handle and page area cover the length without gap or overlap: 0 to 75, 75 to 125
    // and 125 to 200 in the example above.
    switch (sub) {
    case SC_ScrollBarGroove: return groove;
    case SC_ScrollBarSlider: return span(start, handle);
    case SC_ScrollBarSubPage: return span(0, start);
    case SC_ScrollBarAddPage: return span(start + handle, length - start - handle);
    default: return {};  // no arrow buttons, no first and last
    }
}

void ScrollBarStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                        const QWidget* widget) const {
    const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || slider == nullptr) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    const ThemePalette theme = ThemeContext::palette(widget);
    const bool horizontal = slider->orientation == Qt::Horizontal;
    // Narrows only what is painted. The rectangles for hit tests keep the full thickness, so the
    // margin beside the handle still grabs it.
    const auto inset = [horizontal](QRectF box) {
        return horizontal ? box.adjusted(0, kInset, 0, -kInset) : box.adjusted(kInset, 0, -kInset, 0);
    };
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    fillCapsule(*painter, inset(QRectF(subControlRect(control, option, SC_ScrollBarGroove, widget))),
                trackColor(theme));
    // With nothing to scroll, only the track is drawn.
    if (slider->maximum > slider->minimum) {
        // The state flags speak for the whole bar, so the handle must also be the active part.
        const bool active = (slider->activeSubControls & SC_ScrollBarSlider) &&
                            (slider->state & (State_MouseOver | State_Sunken));
        fillCapsule(*painter, inset(QRectF(subControlRect(control, option, SC_ScrollBarSlider, widget))),
                    handleColor(theme, active));
    }
    painter->restore();
}

void ScrollBarStyle::polish(QWidget* widget) {
    QProxyStyle::polish(widget);
    if (qobject_cast<QScrollBar*>(widget)) widget->installEventFilter(this);
}

void ScrollBarStyle::unpolish(QWidget* widget) {
    widget->removeEventFilter(this);
    QProxyStyle::unpolish(widget);
}

// The cast holds because polish installs the filter on scroll bars alone. The event goes on to the
// base class, so the bar still receives it.
bool ScrollBarStyle::eventFilter(QObject* watched, QEvent* event) {
    // A scroll bar knows nothing of themes; it repaints with the new palette.
    if (ThemeContext::affectsPalette(event)) static_cast<QWidget*>(watched)->update();
    return QProxyStyle::eventFilter(watched, event);
}

}  // namespace tessiv
