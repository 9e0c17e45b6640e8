#include "ui/widgets/OperationFeedbackPresenter.h"

#include "desktop/MotionSettings.h"
#include "ui/widgets/OperationFeedbackBanner.h"

#include <QAccessible>

#include <algorithm>
#include <QApplication>
#include <QEasingCurve>
#include <QEvent>
#include <QPropertyAnimation>
#include <QWidget>

namespace tessiv {

OperationFeedbackPresenter::OperationFeedbackPresenter(QWidget* host, OperationFeedbackState* state, Clock& clock,
                                                       Announcer announcer)
    : QObject(host),
      m_host(host),
      m_state(state),
      m_clock(clock),
      m_announcer(std::move(announcer)),
      m_banner(new OperationFeedbackBanner(host)),
      m_fade(new QPropertyAnimation(m_banner, "opacity", this)),
      m_reduceMotion(platform::MotionSettings::reduceMotion()) {
    m_banner->hide();
    m_fade->setDuration(static_cast<int>(kAnimationTime.count()));
    m_fade->setEasingCurve(QEasingCurve::OutCubic);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    host->installEventFilter(this);
    m_banner->installEventFilter(this);
    connect(state, &OperationFeedbackState::changed, this, &OperationFeedbackPresenter::stateChanged);
    stateChanged();
}

bool OperationFeedbackPresenter::eventFilter(QObject* watched, QEvent* event) {
    // The host's size moves the corner; the banner's own size changes with
    // its text (a new message, a language switch).
    if ((watched == m_host || watched == m_banner) && event->type() == QEvent::Resize) place();
    return QObject::eventFilter(watched, event);
}

void OperationFeedbackPresenter::place() {
    // The banner takes its full width whenever the host leaves room for it.
    const int width = std::clamp(m_host->width() - kTrailingInset, 1, OperationFeedbackBanner::kMaximumWidth);
    const QSize size(width, m_banner->heightForWidth(width));
    m_banner->setGeometry(m_host->width() - kTrailingInset - size.width(),
                          m_host->height() - kBottomInset - size.height(), size.width(), size.height());
    m_banner->raise();
}

void OperationFeedbackPresenter::stateChanged() {
    if (!m_state) return;
    const auto& value = m_state->value();
    if (value) {
        // The same identity shows the new value but keeps its first wait.
        m_banner->setFeedback(*value);
        place();
    }
    const std::optional<QUuid> id = value ? std::optional(value->id) : std::nullopt;
    if (id == m_shownId) return;
    m_shownId = id;
    const quint64 generation = ++m_generation;
    m_fade->stop();
    if (!value) {
        // Removal is immediate, never animated.
        m_banner->hide();
        return;
    }
    m_banner->setOpacity(m_reduceMotion ? 1.0 : 0.0);
    m_banner->show();
    if (!m_reduceMotion) m_fade->start();
    announce();

    const QUuid snapshot = *id;
    m_clock.callAfter(kDisplayTime, this, [this, generation, snapshot] {
        // A newer message or a clearing in between ends this wait silently.
        if (generation != m_generation || !m_state) return;
        const auto& current = m_state->value();
        if (current && current->id == snapshot) m_state->clear();
    });
}

void OperationFeedbackPresenter::announce() {
    // Only while a window of ours is active, as a background application
    // should not speak up.
    if (QApplication::activeWindow() == nullptr || !m_announcer) return;
    m_announcer(m_banner);
}

void OperationFeedbackPresenter::announceWithAlert(OperationFeedbackBanner* banner) {
    QAccessibleEvent event(banner, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

}  // namespace tessiv
