#pragma once

#include <coroutine>
#include <vector>

namespace tessiv {

// A one-shot event for coroutines on one thread: co_await suspends until
// set() is called (at once when it already was); every waiter is resumed.
class AsyncEvent {
public:
    AsyncEvent() = default;
    AsyncEvent(const AsyncEvent&) = delete;
    AsyncEvent& operator=(const AsyncEvent&) = delete;

    bool isSet() const { return m_set; }

    void set() {
        if (m_set) return;
        m_set = true;
        auto waiters = std::move(m_waiters);
        m_waiters.clear();
        for (auto handle : waiters) handle.resume();
    }

    struct Awaiter {
        AsyncEvent& event;
        bool await_ready() const noexcept { return event.m_set; }
        void await_suspend(std::coroutine_handle<> handle) { event.m_waiters.push_back(handle); }
        void await_resume() const noexcept {}
    };
    Awaiter operator co_await() { return Awaiter{*this}; }

private:
    bool m_set = false;
    std::vector<std::coroutine_handle<>> m_waiters;
};

}  // namespace tessiv
