#pragma once

// Pixel checks for controls grabbed offscreen on a root of a known colour.

#include <QColor>
#include <QImage>
#include <QPalette>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace tessiv::testing {

// A root with a known opaque background, so that grabbed pixels are exact.
inline std::unique_ptr<QWidget> root(QColor background, QSize size = {200, 100}) {
    auto widget = std::make_unique<QWidget>();
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, background);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
    widget->resize(size);
    return widget;
}

// `over` drawn at `alpha` on the opaque `under`.
inline QColor blend(const QColor& over, const QColor& under, qreal alpha) {
    const auto mix = [alpha](int a, int b) { return qRound(alpha * a + (1 - alpha) * b); };
    return QColor(mix(over.red(), under.red()), mix(over.green(), under.green()), mix(over.blue(), under.blue()));
}

// A colour with its own alpha drawn on the opaque `under`.
inline QColor composite(const QColor& over, const QColor& under) { return blend(over, under, over.alphaF()); }

inline bool near(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

inline void expectColor(const QImage& image, QPoint at, const QColor& expected, int tolerance = 2) {
    const QColor actual = image.pixelColor(at);
    EXPECT_NEAR(actual.red(), expected.red(), tolerance) << "at " << at.x() << "," << at.y();
    EXPECT_NEAR(actual.green(), expected.green(), tolerance) << "at " << at.x() << "," << at.y();
    EXPECT_NEAR(actual.blue(), expected.blue(), tolerance) << "at " << at.x() << "," << at.y();
}

inline int countNear(const QImage& image, const QColor& colour, int tolerance) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (near(image.pixelColor(x, y), colour, tolerance)) ++count;
        }
    }
    return count;
}

}  // namespace tessiv::testing
