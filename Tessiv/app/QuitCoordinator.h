#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>

namespace tessiv {

// Decides whether the application may quit now. The main window installs a
// preparation (shutting the connection down) once its start-up begins; a quit
// request then runs it once, however often it is repeated meanwhile, and quits
// only when it answers true.
class QuitCoordinator : public QObject {
    Q_OBJECT

public:
    using Preparation = std::function<QCoro::Task<bool>()>;
    enum class Decision { terminateNow, terminateLater };

    explicit QuitCoordinator(QObject* parent = nullptr) : QObject(parent) {}

    void setPrepareToQuit(Preparation preparation) { m_prepareToQuit = std::move(preparation); }
    bool hasPrepareToQuit() const { return static_cast<bool>(m_prepareToQuit); }
    bool isQuitting() const { return m_isQuitting; }
    // Set only by the update hand-off: quit at once, without the preparation.
    void setUpdateReadyToQuit(bool ready) { m_updateReadyToQuit = ready; }
    bool updateReadyToQuit() const { return m_updateReadyToQuit; }

    // terminateNow also emits terminate(), once: requests after quitting was
    // decided (closing the windows on the way out asks again) change nothing.
    // terminateLater means a preparation runs and will emit terminate() or
    // quitCancelled().
    Decision requestQuit();
    bool hasTerminated() const { return m_terminated; }

Q_SIGNALS:
    void preparationStarted();
    void terminate();
    // The preparation answered no: the window is brought forward.
    void quitCancelled();

private:
    QCoro::Task<void> runPreparation(Preparation preparation);
    void finish();

    Preparation m_prepareToQuit;
    bool m_isQuitting = false;
    bool m_updateReadyToQuit = false;
    bool m_terminated = false;
};

}  // namespace tessiv
