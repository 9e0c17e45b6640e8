#pragma once

#include <QObject>

class QSocketNotifier;

namespace tessiv {

// Turns SIGTERM, SIGINT and SIGHUP into quitRequested() on the main thread.
// The handler only writes the signal number into a close-on-exec pipe that
// the event loop reads. The process's signal mask is left alone, so programs
// the application starts still see these signals as usual. One instance per
// process; destroying it leaves the signals ignored, so a repeated signal
// cannot cut the application's tear-down short.
class QuitSignals : public QObject {
    Q_OBJECT

public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

    bool isActive() const { return m_notifier != nullptr; }

Q_SIGNALS:
    void quitRequested(int signalNumber);

private:
    void readPending();

    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace tessiv
