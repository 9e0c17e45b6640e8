/*
 * Implements the home page's self-painted buttons and self-fitting labels, with the colour helpers
 * they share. The labels pick the largest font that fits their width, again on each resize and
 * text change, while their size hints are worked out apart from the font currently set. The clock
 * label adds a chain of one-shot callbacks that runs only while it is visible and has a start
 * time. The buttons keep the last presentation or choice they were given and paint from it, so new
 * state has to come through their setters, which also update the enabled state and request a
 * repaint.
 */
#include "screens/home/HomeWidgets.h"

#include "screens/home/LiveNetworkFormat.h"
#include "ui/widgets/FocusRing.h"
#include "ui/widgets/ProgressSpinner.h"
#include "ui/widgets/SymbolIcon.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/TessivCard.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace tessiv {

QColor withOpacity(QColor color, qreal opacity) {
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

namespace {

// A circle of the given diameter centred on `centre`, with a 1-wide border
// drawn inside its edge.
void ring(QPainter& painter, const QPointF& centre, qreal diameter, const QBrush& fill, const QColor& border) {
    const QRectF bounds(centre.x() - diameter / 2, centre.y() - diameter / 2, diameter, diameter);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(bounds);
    painter.setPen(QPen(border, 1));
    painter.setBrush(Qt::NoBrush);
    // The half-unit inset puts the middle of the 1-wide pen inside the edge, so the border doesn't
    // enlarge the circle.
    painter.drawEllipse(bounds.adjusted(0.5, 0.5, -0.5, -0.5));
}

}  // namespace

// Adds the same amount to red, green and blue and keeps alpha. The clamp holds channels within 0
// to 1: 0.97 plus 0.07 gives 1.
QColor brightened(const QColor& color, qreal amount) {
    const auto up = [amount](float channel) { return std::clamp<float>(channel + float(amount), 0.0f, 1.0f); };
    QColor result = color.toRgb();
    result.setRgbF(up(result.redF()), up(result.greenF()), up(result.blueF()), result.alphaF());
    return result;
}

// Runs from 84% of the colour's opacity at the top to the full colour at the bottom. The bounds
// are in painter coordinates and so must be those of the shape being filled.
QLinearGradient tessivGradient(const QColor& color, const QRectF& bounds) {
    QLinearGradient gradient(bounds.topLeft(), bounds.bottomLeft());
    gradient.setColorAt(0, withOpacity(color, 0.84));
    gradient.setColorAt(1, color);
    return gradient;
}

ThemedLabel* headingLabel(const QString& text, int pixelSize, QWidget* parent) {
    auto* label = new ThemedLabel(text, &ThemePalette::text, parent);
    label->setFont(systemFont(pixelSize, QFont::DemiBold));
    label->setProperty(kHeadingProperty, true);
    return label;
}

// ShrinkingLabel

ShrinkingLabel::ShrinkingLabel(PaletteColor color, int pixelSize, QFont::Weight weight, qreal minimumScale,
                               QWidget* parent)
    : ThemedLabel(QString(), color, parent), m_pixelSize(pixelSize), m_weight(weight), m_minimumScale(minimumScale) {
    setFont(systemFont(pixelSize, weight));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Measured at the full size, not with the font now set; otherwise a shrunken label would ask for
// its shrunken width and not grow back. The extra 1 matches the test in fit().
QSize ShrinkingLabel::sizeHint() const {
    const QFontMetrics metrics(systemFont(m_pixelSize, m_weight));
    return {metrics.horizontalAdvance(text()) + 1, metrics.height()};
}

// The width is that of the smallest allowed font, but the height stays that of the full size, so
// shrinking the text doesn't change the row's height.
QSize ShrinkingLabel::minimumSizeHint() const {
    const QFontMetrics metrics(systemFont(int(std::ceil(m_pixelSize * m_minimumScale)), m_weight));
    return {metrics.horizontalAdvance(text()) + 1, QFontMetrics(systemFont(m_pixelSize, m_weight)).height()};
}

// Starts again from the full size each time, so the text can grow as well as shrink. It goes down
// one pixel at a time and stops at the smallest size even if the text is still too wide. With a
// size of 20 and a scale of 0.72, the limit is 14.4 rounded up, 15.
void ShrinkingLabel::fit() {
    const int smallest = int(std::ceil(m_pixelSize * m_minimumScale));
    int size = m_pixelSize;
    while (size > smallest && QFontMetrics(systemFont(size, m_weight)).horizontalAdvance(text()) + 1 > width()) --size;
    if (size != font().pixelSize()) setFont(systemFont(size, m_weight));
}

void ShrinkingLabel::resizeEvent(QResizeEvent* event) {
    ThemedLabel::resizeEvent(event);
    fit();
}

void ShrinkingLabel::setShownText(const QString& text) {
    if (text == this->text()) return;
    // True for a shorter text as well. It has to be taken before setText replaces the text it
    // compares with.
    const bool longer = text.size() != this->text().size();
    setText(text);
    fit();
    // A clock's tick keeps its length, and so the layout stays as it is.
    if (longer) updateGeometry();
}

// ConnectionClock

ConnectionClock::ConnectionClock(HomeTiming timing, PaletteColor color, int pixelSize, QFont::Weight weight,
                                 qreal minimumScale, QWidget* parent)
    : ShrinkingLabel(color, pixelSize, weight, minimumScale, parent), m_timing(std::move(timing)) {
    setText(LiveNetworkFormat::elapsed(0));
}

// A repeated call with the same values leaves a pending tick alone. It does go on when a start is
// set but nothing is pending, as while the label is hidden, and then refreshes the text.
void ConnectionClock::run(std::optional<QDateTime> since, const QString& prefix) {
    if (since == m_since && prefix == m_prefix && (m_waiting || !since)) return;
    m_since = std::move(since);
    m_prefix = prefix;
    // A callback already handed to the clock isn't cancelled here; the new generation makes it
    // return without effect. The waiting flag is cleared with it so that schedule() can start a
    // new chain.
    ++m_generation;
    m_waiting = false;
    tick();
}

void ConnectionClock::showEvent(QShowEvent* event) {
    ThemedLabel::showEvent(event);
    // Shown again: catch up at once, then wait for the next second.
    ++m_generation;
    m_waiting = false;
    tick();
}

// Ends the chain: the pending callback becomes stale, and schedule() starts none until the label
// is visible again.
void ConnectionClock::hideEvent(QHideEvent* event) {
    ++m_generation;
    m_waiting = false;
    ThemedLabel::hideEvent(event);
}

// Shows the time since the start, or zero without one, then arranges the next tick. The time is
// read from the clock afresh on each tick and not counted up, so late callbacks don't add up to an
// error.
void ConnectionClock::tick() {
    double seconds = 0;
    if (m_since) seconds = double(m_since->msecsTo(m_timing.now())) / 1000.0;
    setShownText(m_prefix + LiveNetworkFormat::elapsed(seconds));
    schedule();
}

void ConnectionClock::schedule() {
    if (!m_since || !isVisible() || m_waiting) return;
    // The next whole second after the start (the start itself when it lies ahead).
    const qint64 elapsed = m_since->msecsTo(m_timing.now());
    // At 2350 ms elapsed the wait is 650, and at exactly 3000 it is 1000, not 0. A start 400 ms
    // ahead gives a wait of 400.
    const qint64 delay = elapsed < 0 ? -elapsed : 1000 - elapsed % 1000;
    m_waiting = true;
    const quint64 generation = m_generation;
    m_timing.clock->callAfter(std::chrono::milliseconds(delay), this, [this, generation] {
        // A stale callback must leave before touching the waiting flag, which may by now belong to
        // a newer callback.
        if (generation != m_generation) return;
        m_waiting = false;
        tick();
    });
}

// HeadlineLabel

HeadlineLabel::HeadlineLabel(QWidget* parent) : ThemedLabel(QString(), &ThemePalette::text, parent) {
    setWordWrap(true);
    setProperty(kHeadingProperty, true);
    setFont(fontFor(0));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void HeadlineLabel::setHeadline(const QString& text) {
    if (text == this->text()) return;
    setText(text);
    fit();
    updateGeometry();
}

// Gives the font for a width without changing the label, so fit() and heightForWidth() agree on
// the size. Without a width or text there is nothing to fit, and the full size is returned.
QFont HeadlineLabel::fontFor(int width) const {
    QFont font = systemFont(kSize, QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -1.5);
    if (width <= 0 || text().isEmpty()) return font;
    // The largest size at which the text takes at most two lines.
    const int smallest = int(std::ceil(kSize * kMinimumScale));
    for (int size = kSize; size >= smallest; --size) {
        font.setPixelSize(size);
        const QFontMetrics metrics(font);
        const QRect needed = metrics.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, text());
        // The width is tested too, because word wrapping doesn't break a long single word, which
        // can stick out although the text takes few lines.
        if (needed.height() <= metrics.lineSpacing() * 2 && needed.width() <= width) return font;
    }
    // Reached when even the smallest size doesn't fit; the font then has that size.
    return font;
}

void HeadlineLabel::fit() {
    const QFont font = fontFor(width());
    if (font != this->font()) setFont(font);
}

void HeadlineLabel::resizeEvent(QResizeEvent* event) {
    ThemedLabel::resizeEvent(event);
    fit();
}

// Measures with the font that fit() would choose at this width, not the current one. The result is
// capped at two lines, also when the smallest font needs more.
int HeadlineLabel::heightForWidth(int width) const {
    const QFont font = fontFor(width);
    const QFontMetrics metrics(font);
    const QRect needed = metrics.boundingRect(QRect(0, 0, std::max(width, 1), 10000), Qt::TextWordWrap, text());
    return std::min(needed.height(), metrics.lineSpacing() * 2);
}

QSize HeadlineLabel::sizeHint() const {
    const QFontMetrics metrics(fontFor(0));
    return {metrics.horizontalAdvance(text()), metrics.lineSpacing()};
}

// A minimum width of 0 lets a layout narrow the label freely, leaving it to wrapping and the
// smaller fonts to make the text fit.
QSize HeadlineLabel::minimumSizeHint() const {
    const QFontMetrics metrics(fontFor(0));
    return {0, int(metrics.lineSpacing() * kMinimumScale)};
}

// PowerButton

PowerButton::PowerButton(QWidget* parent) : HoverButton(parent), m_spinner(new ProgressSpinner(32, this)) {
    setFixedWidth(kWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    setFont(systemFont(13, QFont::DemiBold));
    m_spinner->setColor(Qt::white);
    m_spinner->hide();
}

// Takes over the state for painting and passes on the parts Qt or the spinner must know. Only a
// new label changes the geometry, since its wrapped height decides the button's height; colours
// and symbol need just the repaint.
void PowerButton::setPresentation(const OverviewPresentation& presentation, const QString& label) {
    m_presentation = presentation;
    if (label != text()) {
        setText(label);
        setAccessibleName(label);
        updateGeometry();
    }
    setEnabled(presentation.powerEnabled());
    m_spinner->setVisible(presentation.busy());
    placeSpinner();
    update();
}

// False until the first presentation is set; after that the presentation decides, given the hover
// state.
bool PowerButton::isHighlighted() const { return m_presentation && m_presentation->highlighted(isHovering()); }

// The shared centre of the rings, symbol, spinner and focus ring. It hangs from the top edge, so a
// taller label doesn't move the circle.
QPointF PowerButton::ringCentre() const {
    return {width() / 2.0, kRingMargin + kOuter / 2.0};
}

// The label starts 8 below the outer ring and is as high as its wrapped text. Height calculation
// and painting both use this rectangle, so the space reserved matches what is drawn.
QRectF PowerButton::labelRect(int width) const {
    const QFontMetrics metrics(font());
    const QRect needed = metrics.boundingRect(QRect(0, 0, width, 1000), Qt::TextWordWrap | Qt::AlignHCenter, text());
    return {0, qreal(kRingMargin + kOuter + 8), qreal(width), qreal(needed.height())};
}

int PowerButton::heightForWidth(int width) const { return int(std::ceil(labelRect(width).bottom())); }

QSize PowerButton::sizeHint() const { return {kWidth, heightForWidth(kWidth)}; }

// The spinner is a child widget and doesn't follow the painted rings by itself, so it is placed
// again on each resize and new presentation.
void PowerButton::placeSpinner() {
    const QPointF centre = ringCentre();
    m_spinner->move(int(centre.x() - m_spinner->width() / 2.0), int(centre.y() - m_spinner->height() / 2.0));
}

void PowerButton::resizeEvent(QResizeEvent* event) {
    HoverButton::resizeEvent(event);
    placeSpinner();
}

// Paints from back to front: outer ring, middle ring, shadow, core, symbol, label and focus ring.
// The order matters, as the core has to cover the middle of the shadow. Nothing is drawn before
// the first presentation.
void PowerButton::paintEvent(QPaintEvent*) {
    if (!m_presentation) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ThemePalette theme = ThemeContext::palette(this);
    // The presentation names a palette member rather than a colour, so the tint is looked up in
    // the palette in force at this paint.
    const QColor tint = theme.*(m_presentation->tint());
    const bool highlighted = isHighlighted();
    const bool busy = m_presentation->busy();
    const QPointF centre = ringCentre();

    ring(painter, centre, kOuter, withOpacity(theme.panel, 0.25), withOpacity(tint, 0.12));
    ring(painter, centre, kMiddle, highlighted ? withOpacity(tint, 0.1) : withOpacity(theme.mint, 0.7),
         withOpacity(tint, 0.16));

    // The core's shadow: the tint fading out over 16 points, 6 points down.
    const qreal radius = kCore / 2.0;
    const QPointF shadowCentre = centre + QPointF(0, 6);
    QRadialGradient shadow(shadowCentre, radius + 16);
    const QColor shadowColor = withOpacity(tint, highlighted ? 0.2 : 0.1);
    // The first stop sits at the core's radius, and inside it the colour is constant, so the
    // fading takes place in the outer 16 points. A radius of 40 would put the stop at 40 / 56,
    // about 0.71.
    shadow.setColorAt(radius / (radius + 16), shadowColor);
    shadow.setColorAt(1, withOpacity(shadowColor, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(shadow);
    painter.drawEllipse(shadowCentre, radius + 16, radius + 16);

    // A busy button isn't brightened under the pointer.
    const bool brighter = isHovering() && !busy;
    const auto lit = [brighter](const QColor& color) { return brighter ? brightened(color, 0.07) : color; };
    const QRectF core(centre.x() - radius, centre.y() - radius, kCore, kCore);
    const QColor coreColor = highlighted ? tint : withOpacity(theme.panel, 0.9);
    QLinearGradient fill = tessivGradient(lit(coreColor), core);
    ring(painter, centre, kCore, fill, lit(highlighted ? withOpacity(theme.panel, 0.24) : withOpacity(tint, 0.15)));

    // While busy, the spinner stands in this place instead of the symbol.
    if (!busy) {
        const QRectF symbolBox(centre.x() - 17, centre.y() - 17, 34, 34);
        SymbolIcon::paint(painter, m_presentation->symbol(), symbolBox, highlighted ? QColor(Qt::white) : tint);
    }

    // The ring and symbol painting leave their own pen behind, so the label's colour is set here.
    painter.setPen(tint);
    painter.setFont(font());
    painter.drawText(labelRect(width()), Qt::TextWordWrap | Qt::AlignHCenter | Qt::AlignTop, text());
    // Round like the button: just outside its outer ring.
    const qreal ringSide = kOuter + 4 * FocusRing::kWidth;
    FocusRing::paintIfFocused(painter, *this,
                              QRectF(centre.x() - ringSide / 2, centre.y() - ringSide / 2, ringSide, ringSide),
                              ringSide / 2, tint);
}

// RouteModeButton

RouteModeButton::RouteModeButton(QWidget* parent) : HoverButton(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void RouteModeButton::setChoice(const RouteModeChoice& choice) {
    if (choice == m_choice) return;
    m_choice = choice;
    setText(choice.title);
    // The description is only painted, so it is joined to the title here for assistive tools to
    // read.
    setAccessibleName(choice.title + u' ' + choice.description);
    // Must come before setChecked, which has no effect on a button that isn't checkable.
    setCheckable(true);
    setChecked(choice.selected);
    setEnabled(choice.enabled);
    updateGeometry();
    update();
}

// Qt calls this on a click, and its default would toggle the button. Setting the stored selection
// again means that a click alone changes nothing; the mark moves when setChoice brings a new
// selection.
void RouteModeButton::nextCheckState() { setChecked(m_choice.selected); }

QSize RouteModeButton::sizeHint() const {
    const QFontMetrics title(systemFont(12, QFont::DemiBold));
    const QFontMetrics description(systemFont(10, QFont::Normal));
    const int texts = std::max(title.horizontalAdvance(m_choice.title), description.horizontalAdvance(m_choice.description));
    // From left to right: margin 8, symbol 17, gap 7, the wider text, gap 7, mark 13, margin 8.
    // That is 60 plus the text, so a text of 120 gives 180. paintEvent repeats these numbers, and
    // they must change together.
    return {8 + 17 + 7 + texts + 7 + 13 + 8, 58};
}

// Reserves 40 for the texts, 100 in all; longer texts are elided when painted.
QSize RouteModeButton::minimumSizeHint() const { return {8 + 17 + 7 + 40 + 7 + 13 + 8, 58}; }

void RouteModeButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Off while the model takes no change: dimmed as every disabled button.
    painter.setOpacity(TessivButtonStyle::opacity(isEnabled(), false));
    const ThemePalette theme = ThemeContext::palette(this);
    const bool selected = m_choice.selected;
    // Hovering shows only on an unselected button, whose fill goes from 60% to its full opacity.
    const QColor fill = selected ? theme.mint : withOpacity(theme.raised, isHovering() ? 1.0 : 0.6);
    TessivCard::paint(painter, QRectF(rect()), 10, fill, selected ? theme.selection : theme.stroke);

    const qreal middle = height() / 2.0;
    SymbolIcon::paint(painter, m_choice.symbol, QRectF(8, middle - 7, 17, 14), theme.accent);

    const QFont titleFont = systemFont(12, QFont::DemiBold);
    const QFont descriptionFont = systemFont(10, QFont::Normal);
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics descriptionMetrics(descriptionFont);
    const qreal markSize = 13;
    const qreal textLeft = 8 + 17 + 7;
    const int textWidth = int(width() - textLeft - 7 - markSize - 8);
    const qreal block = titleMetrics.height() + 4 + descriptionMetrics.height();
    // Centres title, gap of 4 and description as one block: heights of 15 and 12 make 31, so in a
    // button 58 high the block starts at 13.5.
    const qreal top = middle - block / 2;
    painter.setFont(titleFont);
    painter.setPen(theme.text);
    painter.drawText(QRectF(textLeft, top, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(m_choice.title, Qt::ElideRight, textWidth));
    painter.setFont(descriptionFont);
    painter.setPen(theme.muted);
    painter.drawText(QRectF(textLeft, top + titleMetrics.height() + 4, textWidth, descriptionMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     descriptionMetrics.elidedText(m_choice.description, Qt::ElideRight, textWidth));

    const QRectF markBox(width() - 8 - markSize, middle - markSize / 2, markSize, markSize);
    // Both names are among those registered by registerHomeSymbols and have to stay spelled the
    // same there.
    SymbolIcon::paint(painter, selected ? QStringLiteral("largecircle.fill.circle") : QStringLiteral("circle"),
                      markBox, selected ? theme.signal : withOpacity(theme.muted, 0.65));
    FocusRing::paintIfFocused(painter, *this, QRectF(rect()), 10);
}

}  // namespace tessiv
