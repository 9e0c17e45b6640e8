#include "async/TaskHandle.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include "async/Notifier.h"

#include <coroutine>
#include <exception>

namespace tessiv::platform {

Q_LOGGING_CATEGORY(lcTask, "tessiv.async")

namespace {

// Resumes the awaiting coroutine from the event loop of the current thread.
struct NextTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

}  // namespace

struct TaskHandle::State {
    std::stop_source source;
    bool finished = false;
    Notifier ended;
};

TaskHandle TaskHandle::start(Body body) {
    TaskHandle handle;
    handle.m_state = std::make_shared<State>();
    // Detached: the coroutine frame owns itself and the shared state.
    run(handle.m_state, std::move(body));
    return handle;
}

QCoro::Task<void> TaskHandle::run(std::shared_ptr<State> state, Body body) {
    co_await NextTurn{};
    // Work cancelled before its first turn never begins: its owner may be
    // gone by now.
    try {
        if (!state->source.stop_requested()) co_await body(state->source.get_token());
    } catch (const std::exception& error) {
        // Bodies report their own failures; one that escapes is a bug.
        qCWarning(lcTask) << "task ended with an uncaught error:" << error.what();
    } catch (...) {
        qCWarning(lcTask) << "task ended with an uncaught error";
    }
    state->finished = true;
    state->ended.notify();
}

void TaskHandle::cancel() const {
    if (m_state) m_state->source.request_stop();
}

bool TaskHandle::isCancelled() const { return m_state && m_state->source.stop_requested(); }

bool TaskHandle::isFinished() const { return !m_state || m_state->finished; }

std::stop_token TaskHandle::token() const { return m_state ? m_state->source.get_token() : std::stop_token(); }

QCoro::Task<void> TaskHandle::finished() const {
    auto state = m_state;
    if (!state || state->finished) co_return;
    co_await state->ended.wait();
}

}  // namespace tessiv::platform
