/*
 * Lays the home page out as two layers over the same rectangle: the overview screen fills the
 * layout, while the veil is placed by hand to cover it. The loading flag switches both together,
 * disabling the screen and showing the veil. Separately from that, the start of a connection
 * becomes the key of a task that runs the rate coroutine on the model. Pages without a screen of
 * their own get an empty widget.
 */
#include "app/WorkspacePages.h"

#include "connection/ConnectionModel.h"
#include "screens/home/OverviewScreen.h"
#include "ui/Localization.h"
#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/PageLoadingCard.h"
#include "ui/widgets/ThemeContext.h"
#include "ui/widgets/ThemedLabel.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tessiv {

namespace {

constexpr qreal kOverlayRadius = 18;

// `since` and `token` are taken by value, so the coroutine frame keeps its own copies while
// suspended. The model is a bare pointer and has to outlive the task.
QCoro::Task<void> publishRates(ConnectionModel* model, QDateTime since, std::stop_token token) {
    auto monitoring = model->monitorNetworkRates(since, token);
    co_await std::move(monitoring);
}

// The veil over the overview: canvas at 68 %, clipped to rounded corners,
// with the loading card centred on it.
class LoadingVeil : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The palette is looked up at each paint, so a repaint is enough to follow a theme change. The
    // corners outside the path stay unpainted and show the overview beneath.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), kOverlayRadius, kOverlayRadius);
        QColor veil = ThemeContext::palette(this).canvas;
        veil.setAlphaF(HomePage::kVeilOpacity);
        painter.fillPath(clip, veil);
    }
};

}  // namespace

// `m_overlay` is created after `m_screen` and therefore starts above it in the stacking order. The
// card has no parent until the veil's layout takes it in.
HomePage::HomePage(ConnectionModel& model, bool isDemo, bool signedIn, std::function<void()> connect,
                   std::function<void()> openServers, QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_screen(new OverviewScreen(model, isDemo, signedIn, std::move(connect), std::move(openServers), {}, this)),
      m_overlay(new LoadingVeil(this)),
      m_card(new PageLoadingCard(QString())),
      m_rates([model = &model](QDateTime since, std::stop_token token) { return publishRates(model, since, token); }) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_screen);

    auto* veilLayout = new QVBoxLayout(m_overlay);
    veilLayout->setContentsMargins(20, 20, 20, 20);
    m_card->setMaximumWidth(kOverlayCardWidth);
    auto* shadow = new QGraphicsDropShadowEffect(m_card);
    shadow->setBlurRadius(20);
    shadow->setOffset(0, 8);
    m_card->setGraphicsEffect(shadow);
    veilLayout->addWidget(m_card, 0, Qt::AlignCenter);
    // A child that is not hidden explicitly would appear together with the page.
    m_overlay->hide();
    retranslate();
}

void HomePage::setLoadingInitialNodes(bool loading) {
    // `isVisible()` is also false while a parent is hidden, so a repeated `true` before the window
    // is shown runs through the steps again.
    if (m_loading == loading && m_overlay->isVisible() == loading) return;
    m_loading = loading;
    // The overview is disabled and hidden from assistive technologies while
    // the veil covers it.
    m_screen->setEnabled(!loading);
    setAccessiblyConcealed(m_screen, loading);
    m_overlay->setVisible(loading);
    if (loading) {
        m_overlay->setGeometry(rect());
        m_overlay->raise();
    }
}

void HomePage::setAccount(bool isDemo, bool signedIn) { m_screen->setAccount(isDemo, signedIn); }

void HomePage::setConnectionStart(std::optional<QDateTime> since) { m_rates.setKey(std::move(since)); }

void HomePage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // No layout manages the veil, so it has to follow each resize here.
    m_overlay->setGeometry(rect());
}

void HomePage::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LocaleChange) retranslate();
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::LocaleChange) {
        // The effect holds a fixed colour of its own, so it is refreshed from the palette by hand.
        if (auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(m_card->graphicsEffect())) {
            QColor colour = ThemeContext::palette(this).text;
            colour.setAlphaF(0.1);
            shadow->setColor(colour);
        }
    }
}

void HomePage::retranslate() {
    m_card->setTitle(localized(QStringLiteral("正在加载线路，请稍后"), QStringLiteral("Loading servers, please wait"),
                               locale()));
}

PagePlaceholder::PagePlaceholder(Page page, QWidget* parent) : QWidget(parent), m_page(page) {
    // The heading above shows the page's title; the page itself is empty.
    setObjectName(QStringLiteral("placeholder-") + rawValue(page));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch();
}

}  // namespace tessiv
