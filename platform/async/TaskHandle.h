#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <stop_token>

namespace tessiv::platform {

// A coroutine started on the caller's thread that can be asked to stop and
// whose end can be awaited. The body starts from the event loop, never inside
// start(), so the caller has stored the handle before the body first runs.
// Copies share one task; an empty handle refers to none.
class TaskHandle {
public:
    using Body = std::function<QCoro::Task<void>(std::stop_token)>;

    TaskHandle() = default;

    static TaskHandle start(Body body);

    // Requests a stop: the body sees it on its token at its next check or
    // cancellable wait.
    void cancel() const;
    bool isCancelled() const;
    bool isFinished() const;
    std::stop_token token() const;
    // Returns once the body has ended, at once when it already has (or the
    // handle is empty).
    QCoro::Task<void> finished() const;

    explicit operator bool() const { return m_state != nullptr; }
    friend bool operator==(const TaskHandle& a, const TaskHandle& b) { return a.m_state == b.m_state; }

private:
    struct State;
    static QCoro::Task<void> run(std::shared_ptr<State> state, Body body);

    std::shared_ptr<State> m_state;
};

}  // namespace tessiv::platform
