#pragma once

#include <QImage>
#include <QWidget>

#include <optional>

namespace tessiv {

// The logo in a square; without a logo, the "infinity" symbol in the green
// accent whatever the theme. Hidden from assistive technologies.
class BrandMark : public QWidget {
    Q_OBJECT

public:
    // Uses the process's logo (logo.png of the resources, read once).
    explicit BrandMark(int size, QWidget* parent = nullptr);
    BrandMark(int size, std::optional<QImage> logo, QWidget* parent = nullptr);

    // The process-wide logo; absent when logo.png is missing or not an image.
    static const std::optional<QImage>& logo();
    // Reads an image file of at most kMaximumLogoSize bytes.
    static std::optional<QImage> loadLogo(const QString& path);
    static constexpr qint64 kMaximumLogoSize = 4 * 1024 * 1024;

    bool showsLogo() const { return image().has_value(); }
    // The fallback symbol's font size: 0.52 of the edge.
    qreal symbolSize() const { return 0.52 * m_size; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Reads the bytes as the given format, or detects it when none is given.
    static QImage readImage(QByteArray bytes, const QByteArray& format);

    // The given logo, or the process's, read on first use: the first paint,
    // not the construction, waits for it.
    const std::optional<QImage>& image() const { return m_processLogo ? logo() : m_logo; }

    int m_size;
    bool m_processLogo = false;
    std::optional<QImage> m_logo;
};

}  // namespace tessiv
