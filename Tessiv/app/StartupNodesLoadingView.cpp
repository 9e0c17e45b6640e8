/*
 * Builds the centred start-up card and keeps its progress, language and colours current.
 * setPhase() turns the phase into the bar's fraction and its accessible text, then asks for a
 * repaint. Locale changes go through changeEvent() to retranslate(), and events that affect the
 * palette go through event() to applyTheme(). Most colours are looked up while painting, so a
 * theme change needs little more than a repaint; the shadow is the exception, because its effect
 * stores a colour.
 */
#include "app/StartupNodesLoadingView.h"

#include "ui/Localization.h"
#include "ui/widgets/BrandMark.h"
#include "ui/widgets/TessivCard.h"
#include "ui/widgets/ThemeContext.h"
#include "ui/widgets/ThemedLabel.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessiv {

namespace {

constexpr int kMarkSize = 56;
constexpr qreal kMarkRadius = 15;
constexpr qreal kCardRadius = 24;
constexpr int kBarHeight = 6;

// The mark with rounded corners.
class RoundedBrandMark : public QWidget {
public:
    // The BrandMark child stays hidden and serves only as the picture source for paintEvent(). If
    // it were shown, it would draw its own square corners over the rounded result.
    explicit RoundedBrandMark(QWidget* parent = nullptr) : QWidget(parent), m_mark(new BrandMark(kMarkSize, this)) {
        setFixedSize(kMarkSize, kMarkSize);
        m_mark->hide();
        setAccessibleName(QString());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), kMarkRadius, kMarkRadius);
        painter.setClipPath(clip);
        // grab() renders the hidden child into a pixmap, which the clip path then cuts to the
        // rounded shape.
        painter.drawPixmap(rect(), m_mark->grab());
    }

private:
    BrandMark* m_mark;
};

}  // namespace

// A thin bar: the track in the stroke colour, the filled part in the accent.
class StartupProgressBar : public QWidget {
public:
    explicit StartupProgressBar(QWidget* parent = nullptr) : QWidget(parent) {
        setFixedHeight(kBarHeight);
        setMaximumWidth(StartupNodesLoadingView::kMaximumBarWidth);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // The filled fraction, expected between 0 and 1. Writing it does not repaint, so the writer
    // must call update() afterwards, as setPhase() does.
    double value = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        const ThemePalette palette = ThemeContext::palette(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const QRectF track(rect());
        // Half the height gives fully round ends: 3 for the 6-pixel bar.
        const qreal radius = track.height() / 2;
        painter.setBrush(palette.stroke);
        painter.drawRoundedRect(track, radius, radius);
        if (value <= 0) return;
        painter.setBrush(palette.accent);
        // At the full width of 304 and a value of 0.4, the filled part is 121.6 wide.
        painter.drawRoundedRect(QRectF(track.left(), track.top(), track.width() * value, track.height()), radius,
                                radius);
    }
};

// The widgets start without a parent and get one when they enter a layout that belongs to a
// widget. The closing calls need the bar, labels and shadow to exist already.
StartupNodesLoadingView::StartupNodesLoadingView(StartupPhase phase, QWidget* parent)
    : QWidget(parent),
      m_phase(phase),
      m_card(new TessivCard(kCardRadius, PaletteColor{&ThemePalette::panel})),
      m_title(new ThemedLabel(QString(), &ThemePalette::text)),
      m_subtitle(new ThemedLabel(QString(), &ThemePalette::secondary)),
      m_bar(new StartupProgressBar) {
    m_title->setFont(systemFont(27, QFont::DemiBold));
    m_title->setAlignment(Qt::AlignHCenter);
    m_title->setAccessibleDescription(u"heading"_s);
    m_subtitle->setFont(systemFont(14, QFont::Normal));
    m_subtitle->setAlignment(Qt::AlignHCenter);
    m_subtitle->setWordWrap(true);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);

    m_card->setMaximumWidth(kMaximumCardWidth);
    // Maximum keeps the card from growing taller than its contents ask, so the two stretches share
    // the spare height and centre it.
    m_card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* column = new QVBoxLayout(m_card);
    column->setContentsMargins(36, 32, 36, 32);
    column->setSpacing(20);
    column->addWidget(new RoundedBrandMark, 0, Qt::AlignHCenter);
    // The two labels become children of the card here, since the texts layout had no widget of its
    // own until now.
    column->addLayout(texts);
    column->addWidget(m_bar);

    // The colour is left to applyTheme(), which finds the effect again through the card.
    auto* shadow = new QGraphicsDropShadowEffect(m_card);
    shadow->setBlurRadius(25);
    shadow->setOffset(0, 10);
    m_card->setGraphicsEffect(shadow);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addStretch();
    layout->addWidget(m_card, 0, Qt::AlignHCenter);
    layout->addStretch();
    // With the maximum set above, this fixes the card at 416 wide, whatever the length of the
    // texts. Adding the side margins, the view asks for at least 464.
    m_card->setMinimumWidth(kMaximumCardWidth);

    setPhase(phase);
    retranslate();
    applyTheme();
}

// For requestingTicket, raw value 2, the bar gets 2 / 5 = 0.4 and the accessible description reads
// "2 / 5". The phase is stored first because progress() reads it.
void StartupNodesLoadingView::setPhase(StartupPhase phase) {
    m_phase = phase;
    m_bar->value = progress();
    m_bar->setAccessibleName(AppLocalization::isEnglish(locale()) ? u"Loading progress"_s : u"加载进度"_s);
    m_bar->setAccessibleDescription(u"%1 / %2"_s.arg(rawValue(phase)).arg(kStartupPhaseTotal));
    m_bar->update();
}

QString StartupNodesLoadingView::title() const { return m_title->text(); }
QString StartupNodesLoadingView::subtitle() const { return m_subtitle->text(); }
// The cast comes before the division; in integers, each phase before ready would give 0.
double StartupNodesLoadingView::progress() const { return double(rawValue(m_phase)) / kStartupPhaseTotal; }
QWidget* StartupNodesLoadingView::bar() const { return m_bar; }

void StartupNodesLoadingView::retranslate() {
    const bool english = AppLocalization::isEnglish(locale());
    m_title->setText(english ? u"Starting up..."_s : u"启动中..."_s);
    m_subtitle->setText(english ? u"You can continue shortly"_s : u"稍后即可操作"_s);
    m_bar->setAccessibleName(english ? u"Loading progress"_s : u"加载进度"_s);
}

// The shadow is the theme's text colour at 8 percent opacity, so it follows the theme. The final
// update() repaints the background gradient.
void StartupNodesLoadingView::applyTheme() {
    const ThemePalette palette = ThemeContext::palette(this);
    if (auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(m_card->graphicsEffect())) {
        QColor colour = palette.text;
        colour.setAlphaF(0.08);
        shadow->setColor(colour);
    }
    update();
}

void StartupNodesLoadingView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LocaleChange) retranslate();
    QWidget::changeEvent(event);
}

bool StartupNodesLoadingView::event(QEvent* event) {
    if (ThemeContext::affectsPalette(event)) applyTheme();
    return QWidget::event(event);
}

void StartupNodesLoadingView::paintEvent(QPaintEvent*) {
    const ThemePalette palette = ThemeContext::palette(this);
    QPainter painter(this);
    const QRectF area(rect());
    // Mint at the centre fading to the canvas between radius 44 and 580.
    QRadialGradient gradient(area.center(), 580);
    gradient.setColorAt(0, palette.mint);
    gradient.setColorAt(44.0 / 580.0, palette.mint);
    gradient.setColorAt(1, palette.canvas);
    // The plain canvas goes down first, so any transparency in the gradient's colours blends with
    // it. Beyond radius 580 the gradient continues with its last colour, the canvas.
    painter.fillRect(area, palette.canvas);
    painter.fillRect(area, gradient);
}

}  // namespace tessiv
