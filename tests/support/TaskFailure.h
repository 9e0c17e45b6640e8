#pragma once

#include "support/TestEnvironment.h"

#include <qcoro/qcorotask.h>

#include <optional>

namespace tessiv::testing {

// The error of type E a task threw, or nothing when it succeeded. QCoro 0.8's
// waitFor never returns from a task that throws, so the error is caught
// inside a coroutine and handed out as a value.
template <typename E>
QCoro::Task<std::optional<E>> captureFailure(QCoro::Task<void> task) {
    try {
        co_await std::move(task);
    } catch (const E& error) {
        co_return error;
    }
    co_return std::nullopt;
}

template <typename E>
std::optional<E> failureOf(QCoro::Task<void>&& task) {
    return run(captureFailure<E>(std::move(task)));
}

}  // namespace tessiv::testing
