/*
 * Answers a quit request at once or after one asynchronous preparation, recording the decision
 * before terminate() is emitted so that a slot asking again gets terminateNow without a second
 * signal.
 */
#include "app/QuitCoordinator.h"

#include <QPointer>

namespace tessiv {

QuitCoordinator::Decision QuitCoordinator::requestQuit() {
    if (m_terminated) return Decision::terminateNow;
    if (m_updateReadyToQuit || !m_prepareToQuit) {
        finish();
        return Decision::terminateNow;
    }
    if (m_isQuitting) return Decision::terminateLater;
    m_isQuitting = true;
    Q_EMIT preparationStarted();
    // The preparation captured now is the one that answers this request.
    runPreparation(m_prepareToQuit);
    return Decision::terminateLater;
}

QCoro::Task<void> QuitCoordinator::runPreparation(Preparation preparation) {
    QPointer<QuitCoordinator> self(this);
    const bool mayQuit = co_await preparation();
    if (!self) co_return;
    // Cleared before the signals, so after a refusal the next request, even from a quitCancelled()
    // slot, starts a new preparation.
    m_isQuitting = false;
    if (mayQuit)
        finish();
    else
        Q_EMIT quitCancelled();
}

void QuitCoordinator::finish() {
    m_terminated = true;
    Q_EMIT terminate();
}

}  // namespace tessiv
