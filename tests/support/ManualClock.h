#pragma once

#include "async/Sleep.h"

#include "ui/Clock.h"

#include <QPointer>

#include <algorithm>
#include <chrono>
#include <vector>

namespace tessiv::testing {

// A clock that moves only when a test advances it. Due work runs in the
// order it is due, on the test's thread, skipping work whose context is gone.
class ManualClock final : public Clock {
public:
    void callAfter(std::chrono::milliseconds delay, QObject* context, std::function<void()> work) override {
        m_pending.push_back({m_now + delay, m_sequence++, QPointer<QObject>(context), std::move(work)});
    }

    void advance(std::chrono::milliseconds step) {
        const auto target = m_now + step;
        for (;;) {
            auto next = std::min_element(m_pending.begin(), m_pending.end(), [](const Entry& a, const Entry& b) {
                return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
            });
            if (next == m_pending.end() || next->due > target) break;
            Entry entry = std::move(*next);
            m_pending.erase(next);
            m_now = entry.due;
            if (entry.context) entry.work();
        }
        m_now = target;
    }

    std::chrono::milliseconds now() const { return m_now; }
    std::size_t pendingCount() const { return m_pending.size(); }

private:
    struct Entry {
        std::chrono::milliseconds due;
        quint64 sequence;
        QPointer<QObject> context;
        std::function<void()> work;
    };

    std::chrono::milliseconds m_now{0};
    quint64 m_sequence = 0;
    std::vector<Entry> m_pending;
};

// The platform timer factory over a clock the test moves by hand.
inline platform::TimerFactory timersOf(ManualClock& clock) {
    return [&clock](std::chrono::milliseconds delay, QObject* context, std::function<void()> work) {
        clock.callAfter(delay, context, std::move(work));
    };
}

}  // namespace tessiv::testing
