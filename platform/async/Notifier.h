#pragma once

#include <coroutine>
#include <vector>

namespace tessiv::platform {

// A main-thread wake-up that coroutines wait for. notify() resumes each
// waiter exactly once, from the event loop, however often it is called
// before they run; a later notify() wakes only those waiting by then.
// (Awaiting a Qt signal cannot promise that: two emissions before the queued
// resumption runs would resume one coroutine twice.)
class Notifier {
public:
    struct Awaiter {
        Notifier& notifier;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { notifier.m_waiters.push_back(handle); }
        void await_resume() const noexcept {}
    };

    Notifier() = default;
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    Awaiter wait() { return Awaiter{*this}; }
    void notify();

private:
    std::vector<std::coroutine_handle<>> m_waiters;
};

}  // namespace tessiv::platform
