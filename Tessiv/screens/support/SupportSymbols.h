#pragma once

#include "ui/widgets/ThemedLabel.h"

#include <QList>
#include <QString>
#include <QWidget>

namespace tessiv {

// The symbols of the support page, its sheets and the chat artwork. Safe to
// call many times; names another screen drew first keep that drawing.
void registerSupportSymbols();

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

// Plain text on at most `lines` lines of the label's width; what does not
// fit ends in an ellipsis on the last line.
class SupportElidedLabel : public ThemedLabel {
    Q_OBJECT

public:
    SupportElidedLabel(int lines, PaletteColor color, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return m_fullText; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The text as it shows in `lines` lines of `width` in `font`.
    static QString elided(const QString& text, const QFont& font, int width, int lines);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refit();

    int m_lines;
    QString m_fullText;
    // The part of the text the lines can show; a long text is never laid out whole.
    QString m_laidOutText;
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
