#pragma once

#include "ui/widgets/ThemeContext.h"

#include <QLabel>

namespace tessiv {

// A label that shows plain text only (server messages and node names pass
// through labels) in a palette colour that follows the theme.
class ThemedLabel : public QLabel {
    Q_OBJECT

public:
    ThemedLabel(const QString& text, PaletteColor color, QWidget* parent = nullptr);

    void setColor(PaletteColor color);

protected:
    bool event(QEvent* event) override;

private:
    void applyColor();

    PaletteColor m_color;
};

}  // namespace tessiv
