#pragma once

#include <QWidget>

namespace tessiv {

// The chat card's picture: a ring, a raised disc and two speech bubbles in
// the palette's colours, hidden from assistive technologies.
class CrispArtwork : public QWidget {
    Q_OBJECT

public:
    explicit CrispArtwork(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {205, 174}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace tessiv
