#pragma once

#include <QObject>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <functional>

namespace tessiv::helper {

// Runs coroutine operations strictly one after another in the order they
// were submitted, each to its end including its waits; none is dropped and
// none has a time limit. Main-thread only.
class SerialChain final : public QObject {
    Q_OBJECT
public:
    template <typename T>
    QCoro::Task<T> run(std::function<QCoro::Task<T>()> operation) {
        const quint64 ticket = m_next++;
        while (m_serving != ticket) co_await qCoro(this, &SerialChain::advanced);
        const Turn turn(this);
        co_return co_await operation();
    }

Q_SIGNALS:
    void advanced();

private:
    // Hands the chain to the next ticket once the current operation ends,
    // from the event loop so that it never runs inside the previous one.
    struct Turn {
        explicit Turn(SerialChain* owner) : chain(owner) {}
        ~Turn() {
            ++chain->m_serving;
            QMetaObject::invokeMethod(chain, [c = chain] { Q_EMIT c->advanced(); }, Qt::QueuedConnection);
        }
        SerialChain* chain;
    };

    quint64 m_next = 0;
    quint64 m_serving = 0;
};

}  // namespace tessiv::helper
