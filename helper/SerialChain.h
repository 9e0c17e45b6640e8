#pragma once

#include <QObject>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

namespace tessiv::helper {

// Lets coroutine operations run strictly one after another in the order they
// arrived, each to its end including its waits; none is dropped and none has
// a time limit. An operation awaits its turn, holds a Turn while it runs and
// hands over when the Turn ends. Main-thread only.
class SerialChain final : public QObject {
    Q_OBJECT
public:
    class Turn {
    public:
        explicit Turn(SerialChain& chain) : m_chain(chain) {}
        ~Turn() { m_chain.handOver(); }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        SerialChain& m_chain;
    };

    // Completes when every operation that arrived earlier has ended.
    QCoro::Task<void> awaitTurn() {
        const quint64 ticket = m_next++;
        while (m_serving != ticket) co_await qCoro(this, &SerialChain::advanced);
    }

Q_SIGNALS:
    void advanced();

private:
    // From the event loop, so that the next operation never starts inside
    // the end of the previous one.
    void handOver() {
        ++m_serving;
        QMetaObject::invokeMethod(this, [this] { Q_EMIT advanced(); }, Qt::QueuedConnection);
    }

    quint64 m_next = 0;
    quint64 m_serving = 0;
};

}  // namespace tessiv::helper
