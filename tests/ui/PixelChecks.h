/*
 * Compares pixels of a grabbed image with expected colours, channel by channel and without looking
 * at alpha. expectColor tests one known point, while countNear counts matches in an area, which
 * suits text and shapes whose exact pixels vary.
 */
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>

#include <gtest/gtest.h>

#include <cstdlib>

namespace tessiv::testing {

// Pixel checks of grabbed controls.
inline void expectColor(const QImage& image, QPoint at, const QColor& expected, int tolerance = 3) {
    const QColor actual = image.pixelColor(at);
    EXPECT_NEAR(actual.red(), expected.red(), tolerance) << "at " << at.x() << "," << at.y();
    EXPECT_NEAR(actual.green(), expected.green(), tolerance) << "at " << at.x() << "," << at.y();
    EXPECT_NEAR(actual.blue(), expected.blue(), tolerance) << "at " << at.x() << "," << at.y();
}

inline int countNear(const QImage& image, const QRect& area, const QColor& colour, int tolerance) {
    int count = 0;
    // QRect's bottom() and right() are inclusive, hence <=. An empty area counts 0; the area
    // should lie within the image.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) <= tolerance && std::abs(c.green() - colour.green()) <= tolerance &&
                std::abs(c.blue() - colour.blue()) <= tolerance)
                ++count;
        }
    }
    return count;
}

}  // namespace tessiv::testing
