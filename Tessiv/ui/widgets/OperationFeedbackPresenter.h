#pragma once

#include "ui/Clock.h"
#include "ui/OperationFeedback.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <optional>

class QWidget;
class QPropertyAnimation;

namespace tessiv {

class OperationFeedbackBanner;

// Shows the message of an OperationFeedbackState as a banner in the
// bottom-right corner of a host widget, announces it, and clears it 3 seconds
// after it was shown unless a newer message replaced it. Every kind is
// cleared, progress included.
class OperationFeedbackPresenter : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kDisplayTime{3000};
    static constexpr std::chrono::milliseconds kAnimationTime{160};
    static constexpr int kTrailingInset = 24;
    static constexpr int kBottomInset = 20;

    // Tells assistive technologies about a new banner; the default raises an
    // alert event on the banner (Qt has no announcement request).
    using Announcer = std::function<void(OperationFeedbackBanner* banner)>;
    static void announceWithAlert(OperationFeedbackBanner* banner);

    OperationFeedbackPresenter(QWidget* host, OperationFeedbackState* state, Clock& clock = Clock::system(),
                               Announcer announcer = announceWithAlert);

    OperationFeedbackBanner* banner() const { return m_banner; }
    // With reduce motion on, banners come and go without animation.
    void setReduceMotion(bool reduceMotion) { m_reduceMotion = reduceMotion; }
    bool reduceMotion() const { return m_reduceMotion; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void stateChanged();
    void place();
    void announce();

    QWidget* m_host;
    QPointer<OperationFeedbackState> m_state;
    Clock& m_clock;
    Announcer m_announcer;
    OperationFeedbackBanner* m_banner;
    QPropertyAnimation* m_fade;
    bool m_reduceMotion;
    // The identity of the shown message; a change starts a new wait.
    std::optional<QUuid> m_shownId;
    quint64 m_generation = 0;
};

}  // namespace tessiv
