#include "ui/widgets/BrandMark.h"

#include "appdir/ApplicationDirectory.h"
#include "ui/ThemePalette.h"
#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/SymbolIcon.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPainter>

#include <algorithm>

namespace tessiv {

BrandMark::BrandMark(int size, QWidget* parent) : BrandMark(size, std::nullopt, parent) { m_processLogo = true; }

BrandMark::BrandMark(int size, std::optional<QImage> logo, QWidget* parent)
    : QWidget(parent), m_size(size), m_logo(std::move(logo)) {
    installAccessibleControls();
    setFixedSize(size, size);
}

const std::optional<QImage>& BrandMark::logo() {
    static const std::optional<QImage> image = [] {
        const auto path = platform::ApplicationDirectory::resourcePath(QStringLiteral("logo.png"));
        return path ? loadLogo(*path) : std::nullopt;
    }();
    return image;
}

std::optional<QImage> BrandMark::loadLogo(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // The limit caps the read; a file is read at its own length, so a small
    // logo does not reserve the limit's worth of memory.
    const qint64 wanted = file.isSequential() ? kMaximumLogoSize : std::min(file.size(), kMaximumLogoSize);
    QByteArray bytes = file.read(wanted + 1);
    if (bytes.size() > kMaximumLogoSize) return std::nullopt;
    // PNG, as the name says, with the built-in reader; only another format
    // makes every image plug-in load to recognise it.
    if (QImage image = readImage(bytes, "png"); !image.isNull()) return image;
    if (QImage image = readImage(bytes, {}); !image.isNull()) return image;
    return std::nullopt;
}

QImage BrandMark::readImage(QByteArray bytes, const QByteArray& format) {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setAutoDetectImageFormat(format.isEmpty());
    reader.setAllocationLimit(64);
    return reader.read();
}

void BrandMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF frame(0, 0, m_size, m_size);
    painter.setClipRect(frame);
    if (const auto& shown = image()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Fill the square, keeping the aspect ratio; the overflow is cut off.
        const QSizeF scaled = QSizeF(shown->size()).scaled(frame.size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target(frame.center().x() - scaled.width() / 2, frame.center().y() - scaled.height() / 2,
                            scaled.width(), scaled.height());
        painter.drawImage(target, *shown);
        return;
    }
    const qreal side = symbolSize();
    SymbolIcon::paint(painter, QStringLiteral("infinity"),
                      QRectF(frame.center().x() - side * 0.7, frame.center().y() - side / 2, side * 1.4, side),
                      Theme::accent());
}

}  // namespace tessiv
