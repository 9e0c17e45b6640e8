#pragma once

#include "ui/widgets/ThemedLabel.h"

#include <QList>
#include <QString>
#include <QWidget>

namespace tessiv {

// Paints a sheet on the palette's canvas with its text colour; a text
// field passed too draws on the card behind it, in the theme's colours.
void applySheetCanvas(QWidget* sheet, const QList<QWidget*>& fields = {});

// A 1-point line in the palette's stroke, inset at both ends.
class SupportDivider : public QWidget {
    Q_OBJECT

public:
    explicit SupportDivider(int inset = 0, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_inset;
};

// A card's icon: the symbol in the accent at 23 on a 52 x 52 mint tile,
// hidden from assistive technologies.
class SupportIconTile : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSide = 52;

    explicit SupportIconTile(QString symbol, QWidget* parent = nullptr);

    QString symbol() const { return m_symbol; }
    QSize sizeHint() const override { return {kSide, kSide}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
};

}  // namespace tessiv
