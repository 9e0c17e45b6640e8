#pragma once

#include <QObject>

#include <coroutine>
#include <deque>

namespace tessiv::helper {

// Lets coroutine operations run strictly one after another in the order they
// arrived, each to its end including its waits; none is dropped and none has
// a time limit. An operation awaits its turn (co_await chain.turn()), holds a
// Turn while it runs and hands over when the Turn ends. Main-thread only.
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

    // Ready at once while the chain is free; otherwise the waiting coroutine
    // is queued and resumed in arrival order. The chain keeps the handles, so
    // the awaiter holds nothing across the suspension.
    struct TurnAwaiter {
        SerialChain& chain;
        bool await_ready() const noexcept {
            if (chain.m_busy) return false;
            chain.m_busy = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> waiting) { chain.m_waiting.push_back(waiting); }
        void await_resume() const noexcept {}
    };

    TurnAwaiter turn() { return TurnAwaiter{*this}; }

private:
    // The next operation starts from the event loop, never inside the end of
    // the previous one; the chain stays busy while the turn passes.
    void handOver() {
        if (m_waiting.empty()) {
            m_busy = false;
            return;
        }
        const auto next = m_waiting.front();
        m_waiting.pop_front();
        QMetaObject::invokeMethod(this, [next] { next.resume(); }, Qt::QueuedConnection);
    }

    bool m_busy = false;
    std::deque<std::coroutine_handle<>> m_waiting;
};

}  // namespace tessiv::helper
