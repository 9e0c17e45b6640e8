#pragma once

#include "screens/home/OverviewPresentation.h"
#include "ui/Clock.h"
#include "ui/widgets/HoverButton.h"
#include "ui/widgets/ThemedLabel.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QWidget>

#include <functional>
#include <optional>

namespace tessiv {

class ProgressSpinner;

// Where the home page's clocks read the time and wait for the next second.
struct HomeTiming {
    Clock* clock = &Clock::system();
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
};

// The colour with its opacity multiplied by `opacity`.
QColor withOpacity(QColor color, qreal opacity);
// A colour made lighter by adding `amount` to each channel, clamped.
QColor brightened(const QColor& color, qreal amount);
// The power button's core fill: top to bottom from the colour at 0.84 of its
// opacity to the colour itself.
QLinearGradient tessivGradient(const QColor& color, const QRectF& bounds);

// A one-line label that shrinks its font, down to `minimumScale` of its
// size, to fit the width it gets.
class ShrinkingLabel : public ThemedLabel {
    Q_OBJECT

public:
    ShrinkingLabel(PaletteColor color, int pixelSize, QFont::Weight weight, qreal minimumScale,
                   QWidget* parent = nullptr);

    // Sets the text and fits it; use instead of setText.
    void setShownText(const QString& text);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The pixel size the text is drawn at now.
    int shownPixelSize() const { return font().pixelSize(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit();

    int m_pixelSize;
    QFont::Weight m_weight;
    qreal m_minimumScale;
};

// A text that counts the time since a start, redrawn at every whole second
// after it: one wait on the clock at a time, only while shown and running.
class ConnectionClock : public ShrinkingLabel {
    Q_OBJECT

public:
    ConnectionClock(HomeTiming timing, PaletteColor color, int pixelSize, QFont::Weight weight, qreal minimumScale,
                    QWidget* parent = nullptr);

    // Counts from `since` after `prefix`; none shows the prefix and 00:00:00
    // and stops the clock.
    void run(std::optional<QDateTime> since, const QString& prefix);
    const std::optional<QDateTime>& since() const { return m_since; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void tick();
    void schedule();

    HomeTiming m_timing;
    std::optional<QDateTime> m_since;
    QString m_prefix;
    // Bumped whenever a pending wait no longer applies.
    quint64 m_generation = 0;
    bool m_waiting = false;
};

// The state text: large and bold, on at most two lines, shrinking to 0.65 of
// its size before it wraps further.
class HeadlineLabel : public ThemedLabel {
    Q_OBJECT

public:
    static constexpr int kSize = 44;
    static constexpr qreal kMinimumScale = 0.65;

    explicit HeadlineLabel(QWidget* parent = nullptr);
    void setHeadline(const QString& text);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QFont fontFor(int width) const;
    void fit();
};

// The power button: three rings around a core with the state's symbol (or a
// spinner while busy), its label below.
class PowerButton : public HoverButton {
    Q_OBJECT

public:
    static constexpr int kWidth = 190;
    static constexpr int kOuter = 172;
    static constexpr int kMiddle = 142;
    static constexpr int kCore = 111;
    // Room above the outer ring for the focus ring drawn just outside it.
    static constexpr int kRingMargin = 4;

    explicit PowerButton(QWidget* parent = nullptr);

    void setPresentation(const OverviewPresentation& presentation, const QString& label);
    bool isHighlighted() const;
    // The centre of the rings, in the button's coordinates.
    QPointF ringCentre() const;
    ProgressSpinner* spinner() const { return m_spinner; }

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRectF labelRect(int width) const;
    void placeSpinner();

    std::optional<OverviewPresentation> m_presentation;
    ProgressSpinner* m_spinner;
};

// One tile of the route-mode card.
class RouteModeButton : public HoverButton {
    Q_OBJECT

public:
    explicit RouteModeButton(QWidget* parent = nullptr);

    void setChoice(const RouteModeChoice& choice);
    const RouteModeChoice& choice() const { return m_choice; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    // A press never marks the tile itself: the mark follows the model's mode.
    void nextCheckState() override;

private:
    RouteModeChoice m_choice;
};

// A card title marked as a heading for assistive technologies.
ThemedLabel* headingLabel(const QString& text, int pixelSize, QWidget* parent = nullptr);

}  // namespace tessiv
