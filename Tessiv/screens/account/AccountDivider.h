#pragma once

#include <QWidget>

namespace tessiv {

// A one-pixel line in the palette's stroke colour, hidden from assistive
// technologies: between a card's heading rows and its details.
class AccountDivider final : public QWidget {
    Q_OBJECT

public:
    explicit AccountDivider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
};

}  // namespace tessiv
