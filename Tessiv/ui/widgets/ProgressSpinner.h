#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

class QVariantAnimation;

namespace tessiv {

// A small circular progress indicator tinted with the palette's accent, or
// with a fixed colour (white on a filled button).
class ProgressSpinner : public QWidget {
    Q_OBJECT

public:
    explicit ProgressSpinner(int diameter = 16, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {m_diameter, m_diameter}; }
    void setColor(std::optional<QColor> color);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;

private:
    int m_diameter;
    qreal m_angle = 0;
    std::optional<QColor> m_color;
    QVariantAnimation* m_animation;
};

}  // namespace tessiv
