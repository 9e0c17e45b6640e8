#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include "service/PanelError.h"
#include "support/TestEnvironment.h"

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>

namespace tessiv::testing {

// Runs the event loop until the condition holds (or a generous deadline
// passes, which the caller's next assertion then reports).
inline bool pumpUntil(const std::function<bool()>& condition, int deadlineMs = 30'000) {
    QDeadlineTimer deadline(deadlineMs);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// What a finished task threw, or null.
template <typename T>
std::exception_ptr failureOf(QCoro::Task<T>&& task) {
    try {
        run(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// True when the exception is of type E.
template <typename E>
bool isA(const std::exception_ptr& failure) {
    if (!failure) return false;
    try {
        std::rethrow_exception(failure);
    } catch (const E&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The kind of the error of type E thrown, or nothing for no or another error.
template <typename E>
std::optional<typename E::Kind> kindOf(const std::exception_ptr& failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const E& error) {
        return error.kind();
    } catch (...) {
    }
    return std::nullopt;
}

inline std::optional<PanelError::Kind> panelErrorOf(const std::exception_ptr& failure) {
    return kindOf<PanelError>(failure);
}

}  // namespace tessiv::testing
